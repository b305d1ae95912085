/*
 * Lists the installed plugins as rows and runs the operations on them: install from an archive,
 * update, open settings, reload and delete. Operations on one plugin go through _start, which
 * refuses conflicting ones, marks the row busy and clears the mark at the end; the archive install
 * has a flag of its own. The work is done in coroutines that can outlive the model, so each keeps
 * a QPointer to it and checks that after an await before touching members. Changes reported by the
 * plugin manager arrive in _sync, which refreshes the rows and then closes a settings page whose
 * source is gone for good.
 */
#include "view/MyPluginsModel.h"

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/Source.h"
#include "logic/UiHost.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/PluginInstaller.h"
#include "logic/plugins/PluginManager.h"
#include "logic/plugins/PluginsClient.h"
#include "states/AppState.h"
#include "states/PluginsPages.h"
#include "view/App.h"
#include "view/PluginsCatalogue.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// Gives none for an unknown language and for entries of an unexpected type, so badly formed
// language data makes title() fall through to its next choice instead of throwing.
std::optional<QString> textAt(const Json& langs, const std::string& code, const char* key) {
    if (!langs.is_object()) return std::nullopt;
    const auto entry = langs.find(code);
    if (entry == langs.end() || !entry->is_object()) return std::nullopt;
    const auto value = entry->find(key);
    if (value == entry->end() || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}
} // namespace

MyPluginsModel::MyPluginsModel(App& app, Config& config, QObject* parent)
    : QAbstractListModel(parent), _app(app), _config(config), _appState(*app.appState()), _plugins(*app.pluginManager()) {
    _rows = _plugins.installedPlugins();
    connect(&_plugins, &PluginManager::changed, this, &MyPluginsModel::_sync);
    connect(&_appState, &AppState::changed, this, &MyPluginsModel::_guardSettingsPage);
    // Taken at the start so that _guardSettingsPage signals only a real change from here on.
    _isSettingsOpen = _appState.pluginsPages().isSettingsOpen();
}

int MyPluginsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant MyPluginsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_rows.size())) return {};
    const PluginInfo& info = *_rows[size_t(index.row())];
    switch (role) {
    case IdRole: return info.id;
    case TitleRole: return title(info, lang().code);
    case SubtitleRole: return info.type + u" ("_s + info.path + u')';
    case IsErroredRole: return info.status == PluginInfoStatus::errored;
    case NewVersionRole: return info.newVersion.value_or(QString());
    case HasSettingsRole: return info.options.contains(u"settings"_s);
    case IsBusyRole: return _busy.contains(info.id);
    case ErrorTextRole: return info.status == PluginInfoStatus::errored ? info.errorText : QString();
    case CanDeleteRole: return _canDelete(info.id);
    default: return {};
    }
}

QHash<int, QByteArray> MyPluginsModel::roleNames() const {
    return {{IdRole, "pluginId"},         {TitleRole, "title"},          {SubtitleRole, "subtitle"},
            {IsErroredRole, "isErrored"}, {NewVersionRole, "newVersion"}, {HasSettingsRole, "hasSettings"},
            {IsBusyRole, "isBusy"},           {ErrorTextRole, "errorText"},   {CanDeleteRole, "canDelete"}};
}

// A long title beats a short one even across languages: a plugin with a general longtitle and only
// a translated title shows the general longtitle. The plain title is the last resort.
QString MyPluginsModel::title(const PluginInfo& info, const QString& code) {
    const std::string key = code.toStdString();
    if (auto longtitle = textAt(info.langs, key, "longtitle")) return *longtitle;
    if (info.longtitle) return *info.longtitle;
    if (auto own = textAt(info.langs, key, "title")) return *own;
    return info.title;
}

bool MyPluginsModel::deletePlugin(const QString& givenPath, const QString& installedDir) {
    // Also drops a trailing slash, with which fileName() would be empty and the folder refused.
    const QString path = QDir::cleanPath(givenPath);
    try {
        const QFileInfo folder(path);
        const QString name = folder.fileName();
        // The removal below is recursive, so the path must name a direct child of the installed
        // folder. With "/p" as that folder, "/p/a" passes, while "/p" itself, "/p/a/b" and
        // "/p/../x" are refused.
        if (name.isEmpty() || name == u"."_s || name == u".."_s ||
            QDir::cleanPath(folder.absolutePath()) != QDir::cleanPath(QFileInfo(installedDir).absoluteFilePath()))
            throw AppException(u"Not a folder of the installed plugins"_s);
        // Tested before isDir(), which follows links and would be true for a link to a folder.
        if (folder.isSymLink()) {
            // Only the link goes: its target may be a developer's own source folder.
            if (!QFile::remove(path)) throw AppException(u"The link could not be removed"_s);
            return true;
        }
        if (!folder.isDir()) throw AppException(u"No such folder"_s);
        if (!QDir(path).removeRecursively()) throw AppException(u"Some files could not be removed"_s);
        return true;
    } catch (...) {
        Logger(u"MyPlugins: "_s).view(u"Exception while deleting plugin "_s + path + u": "_s +
                                     exceptionText(std::current_exception()));
    }
    return false;
}

void MyPluginsModel::installFromZip(const QUrl& file) {
    if (_isInstalling) return;
    // Set before the task is created, because a QCoro task runs at once up to its first
    // suspension.
    _isInstalling = true;
    Q_EMIT busyChanged();
    const QPointer<MyPluginsModel> self(this);
    // The lambda captures nothing and takes what it needs as parameters: those are kept in the
    // coroutine's frame, while captures would die with the lambda when this method returns.
    auto run = [](QPointer<MyPluginsModel> self, QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            if (self) self->_logger.error(u"Error while extracting zip: "_s + exceptionText(std::current_exception()));
        }
        // Reached after success and failure alike, so an error cannot leave the install flag set.
        if (!self) co_return;
        self->_isInstalling = false;
        Q_EMIT self->busyChanged();
    };
    startWithoutWaiting(run(self, installFromZipAsync(file.isLocalFile() ? file.toLocalFile() : file.toString())),
                        u"installFromZip"_s, _logger);
}

QCoro::Task<> MyPluginsModel::installFromZipAsync(QString path) {
    const QPointer<MyPluginsModel> self(this);
    _logger.view(path);
    QString id;
    // Kept until the coroutine ends, whichever way it exits, so the hold spans the follow-up after
    // the extraction too.
    const std::shared_ptr<void> ownChange = _plugins.holdOwnFolderChange();
    try {
        auto installing = installPluginArchiveAsync(path, _installedDir());
        id = co_await std::move(installing);
    } catch (...) {
        // The logger and the snack bar belong to the model, so with the model gone even the error
        // goes unreported here.
        if (!self) co_return;
        _logger.error(u"Error while extracting zip: "_s + exceptionText(std::current_exception()));
        _showSnackBar(lang().Error_occurred_while_extracting_zip_archive);
        co_return;
    }
    if (!self) co_return;
    onSuccessfulPluginInstall(id);
    _logger.view(u"Picking END"_s);
}

void MyPluginsModel::onSuccessfulPluginInstall(const QString& pluginId) {
    PluginsCatalogue::onSuccessfulPluginInstall(_snackBar(), &_appState, pluginId);
}

// Safe to call after this model went.
PluginsCatalogue::SnackBar MyPluginsModel::_snackBar() {
    return [self = QPointer<MyPluginsModel>(this)](const QString& message) {
        if (self) self->_showSnackBar(message);
    };
}

void MyPluginsModel::update(const QString& id) {
    _start(id, [this, id] { return updateAsync(id); }, u"update"_s);
}

QCoro::Task<> MyPluginsModel::updateAsync(QString id) {
    const QPointer<MyPluginsModel> self(this);
    _logger.blue(u"update plugin: "_s + id);
    try {
        auto client = std::make_shared<const PluginsClient>(_config.pluginsServerUrl());
        // Gets _snackBar() rather than the model itself, since the download may still want to show
        // a message after the model went.
        auto downloading = PluginsCatalogue::downloadPluginAndExtract(_snackBar(), &_appState, std::move(client), id,
                                                                      _config.pluginsArchivesDir(), _installedDir());
        co_await std::move(downloading);
    } catch (...) {
        if (self) _logger.error(u"update failed: "_s + exceptionText(std::current_exception()));
    }
}

void MyPluginsModel::openSettings(const QString& id) {
    _start(id, [this, id] { return openSettingsAsync(id); }, u"openSettings"_s);
}

QCoro::Task<> MyPluginsModel::openSettingsAsync(QString id) {
    const QPointer<MyPluginsModel> self(this);
    try {
        // The source hears the event first; the page opens only when that ended without an
        // exception.
        auto opening = _appState.triggerSourceEvent(id, SourceEvent::PluginSettingsOpen, {});
        co_await std::move(opening);
    } catch (...) {
        // A lyrics plugin or one that did not load has no source to hear it: no settings page.
        if (self) _logger.error(u"PluginSettingsOpen failed: "_s + exceptionText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    _appState.pluginsPages().openSettings(id);
    _appState.update();
}

void MyPluginsModel::reload(const QString& id) {
    _start(id, [this, id] { return reloadAsync(id); }, u"reload"_s);
}

QCoro::Task<> MyPluginsModel::reloadAsync(QString id) {
    const QPointer<MyPluginsModel> self(this);
    _logger.blue(u"reloadPlugin: "_s + id);
    // Looked up before the await and used after it: the path is needed to see whether the folder
    // still exists.
    const PluginInfoPtr info = _info(id);
    if (!info) co_return;
    try {
        auto reloading = _appState.reloadPlugin(info);
        co_await std::move(reloading);
    } catch (...) {
        // The row shows how the load ended; the message comes either way.
        if (self) _logger.error(u"reloadPlugin failed: "_s + exceptionText(std::current_exception()));
    }
    if (!self) co_return;
    // Deleted meanwhile: there is nothing reloaded to speak of.
    if (!_info(id) || !QFileInfo(info->path).exists()) co_return;
    const QString message = lang().The_plugin_has_been_reloaded;
    _logger.log(message);
    _showSnackBar(message);
}

void MyPluginsModel::remove(const QString& id) {
    _start(id, [this, id] { return removeAsync(id); }, u"delete"_s);
}

QCoro::Task<> MyPluginsModel::removeAsync(QString id) {
    const QPointer<MyPluginsModel> self(this);
    const PluginInfoPtr info = _info(id);
    UiHost* host = _app.uiHost();
    // Without a host the question cannot be asked, and nothing is deleted unasked.
    if (!info || !host) co_return;
    const Lang& texts = lang();
    auto asking = host->showConfirmDialog(texts.Delete__q, {}, texts.Ok, texts.Cancel);
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self) co_return;
    // The answer is optional: no answer at all counts as a cancel, just like false.
    if (answer != true) {
        _logger.view(u"canceled"_s);
        co_return;
    }
    _logger.view(u"deleting plugin"_s);
    // Taken only after the answer, so the hold does not last for as long as the dialog stays open.
    const std::shared_ptr<void> ownChange = _plugins.holdOwnFolderChange();
    // The folder goes first: when that fails, the queue and the application state are left as they
    // were.
    if (!deletePlugin(info->path, _installedDir())) {
        _logger.error(lang().Error_occurred_while_deleting_plugin);
        _showSnackBar(lang().Error_occurred_while_deleting_plugin);
        co_return;
    }
    _logger.view(u"Plugin in \""_s + info->path + u"\" deleted"_s);
    auto removing = _appState.playback().removeSourceItemsFromQueue(id);
    co_await std::move(removing);
    if (!self) co_return;
    // Not awaited, so the row's busy mark does not wait for this step to finish.
    startWithoutWaiting(_appState.takeInstalledPluginChange(id), u"takeInstalledPluginChange"_s, _logger);
}

void MyPluginsModel::_sync() {
    const PluginInfoList& now = _plugins.installedPlugins();
    // A reset makes views rebuild their rows, so it is kept for a list that really differs. With
    // an equal list the plugins behind the rows may still have changed, and the other branch
    // announces just the listed roles.
    if (now != _rows) {
        beginResetModel();
        _rows = now;
        endResetModel();
        Q_EMIT countChanged();
    } else if (!_rows.empty()) {
        Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1), {TitleRole, IsErroredRole, NewVersionRole, ErrorTextRole});
    }
    _guardSettingsPage();
}

void MyPluginsModel::toCatalogue() {
    _appState.pluginsPages().setCurrTab(1);
    _appState.update();
}

void MyPluginsModel::_guardSettingsPage() {
    PluginsPages& pages = _appState.pluginsPages();
    // Compared before the early return below, so that closing the page is signalled as well as
    // opening it.
    if (pages.isSettingsOpen() != _isSettingsOpen) {
        _isSettingsOpen = pages.isSettingsOpen();
        Q_EMIT settingsOpenChanged();
    }
    if (!pages.isSettingsOpen()) return;
    const QString& id = pages.selectedPluginId;
    if (_appState.sources().contains(id)) return;
    const PluginInfoPtr info = _info(id);
    // A source plugin that is (about to be) loading again comes back: the page waits for it.
    const bool mayComeBack = info && info->isSource() && info->status != PluginInfoStatus::errored;
    if (mayComeBack) return;
    // Logged before closing, because id refers to the page state itself, which closeSettings() may
    // change.
    _logger.log(u"The settings page of \""_s + id + u"\" closes: its source is gone"_s);
    // Closed before update(): should that lead back into this method, the page already counts as
    // closed and the call returns early.
    pages.closeSettings();
    _appState.update();
}

// Searches the manager's current list, not _rows, so a plugin removed there is missed at once,
// before _sync has run. Null when there is none with that id.
PluginInfoPtr MyPluginsModel::_info(const QString& id) const {
    for (const PluginInfoPtr& info : _plugins.installedPlugins())
        if (info->id == id) return info;
    return nullptr;
}

bool MyPluginsModel::_start(const QString& id, const std::function<QCoro::Task<>()>& makeTask, const QString& what) {
    // Deleting has a looser rule than the rest. While a reload runs, a delete may start but an
    // update may not; while an update runs, neither may.
    if (what == u"delete"_s ? !_canDelete(id) : _busy.contains(id)) return false;
    // Has to come before makeTask(), since the task starts running as soon as it is created. The
    // mark also stays on while a delete waits for its confirmation, which keeps a second dialog
    // from opening.
    _setBusy(id, what, true);
    QCoro::Task<> task = makeTask();
    auto run = [](QPointer<MyPluginsModel> self, QString id, QCoro::Task<> task, QString what) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            if (self) self->_logger.error(what + u" failed: "_s + exceptionText(std::current_exception()));
        }
        // Clears just this operation's mark, after a failure too.
        if (self) self->_setBusy(id, what, false);
    };
    startWithoutWaiting(run(QPointer<MyPluginsModel>(this), id, std::move(task), what), what, _logger);
    return true;
}

// With nothing running, all_of over the empty list is true, so an idle plugin can be deleted.
// "reload" alone keeps it true; "reload" with "delete" makes it false.
bool MyPluginsModel::_canDelete(const QString& id) const {
    const QList<QString> running = _busy.values(id);
    return std::all_of(running.begin(), running.end(), [](const QString& what) { return what == u"reload"_s; });
}

// One id can have two marks at once, a reload and a delete, so removal names the operation as well
// and leaves the other mark in place.
void MyPluginsModel::_setBusy(const QString& id, const QString& what, bool busy) {
    if (busy) _busy.insert(id, what);
    else _busy.remove(id, what);
    // After a delete the row may already be gone; then no row matches and nothing is signalled.
    // Both roles are computed from _busy, so they are announced together.
    for (size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i]->id == id) Q_EMIT dataChanged(index(int(i)), index(int(i)), {IsBusyRole, CanDeleteRole});
}

void MyPluginsModel::_showSnackBar(const QString& text) {
    // Without a host to show it, the message still reaches the log.
    if (UiHost* host = _app.uiHost()) host->showSnackBar(text);
    else _logger.log(text);
}

QString MyPluginsModel::_installedDir() const { return _plugins.pluginsDir(); }
