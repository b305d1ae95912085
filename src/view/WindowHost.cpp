#include "view/WindowHost.h"

#include "logic/Completion.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "states/AppState.h"

#include <QFileInfo>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
const QString fsSourceId = u"FsSource"_s;

QString _kindName(WindowHost::RouteKind kind) {
    switch (kind) {
    case WindowHost::RouteKind::dialog: return u"dialog"_s;
    case WindowHost::RouteKind::sheet: return u"sheet"_s;
    case WindowHost::RouteKind::menu: return u"menu"_s;
    case WindowHost::RouteKind::page: return u"page"_s;
    }
    return u"dialog"_s;
}
} // namespace

WindowHost::WindowHost(QObject* parent) : QObject(parent) {}

WindowHost::~WindowHost() { windowGone(); }

// ---- Snack bars

void WindowHost::showSnackBar(const QString& text) {
    if (!_hasWindow) {
        _keptSnackBars << text;
        return;
    }
    Q_EMIT snackBarRequested(text);
}

std::function<void(const QString&)> WindowHost::getSnackBarMessangerFunc() {
    return [host = QPointer<WindowHost>(this)](const QString& text) {
        if (host) host->showSnackBar(text);
        else gLogger().warn(u"Snack bar without a window: "_s + text);
    };
}

// ---- Routes

std::optional<QString> WindowHost::_componentUrl(const QString& name) const {
    for (const QString& dir : componentDirs) {
        const QString path = dir + u'/' + name + u".qml"_s;
        if (!QFileInfo::exists(path)) continue;
        if (path.startsWith(u":/"_s)) return u"qrc"_s + path;
        return QUrl::fromLocalFile(path).toString();
    }
    return std::nullopt;
}

WindowHost::RoutePtr WindowHost::_find(int id) const {
    for (const RoutePtr& route : _routes)
        if (route->id == id) return route;
    return nullptr;
}

std::optional<int> WindowHost::pushRoute(const QString& component, RouteKind kind, const QVariantMap& props,
                                         bool dismissible, std::any payload, QObject* owner) {
    const std::optional<QString> url = _componentUrl(component);
    if (!url) {
        _logger.warn(u"No screen component "_s + component + u": nothing is shown"_s);
        return std::nullopt;
    }
    auto route = std::make_shared<Route>();
    route->id = _nextRouteId++;
    route->component = component;
    route->url = *url;
    route->props = props;
    route->kind = kind;
    route->dismissible = dismissible;
    route->payload = std::move(payload);
    route->done = std::make_shared<Completion>();
    if (owner) route->ownerGone = connect(owner, &QObject::destroyed, this, [this, id = route->id] { _close(id, std::nullopt); });
    _routes.push_back(route);
    if (_hasWindow) Q_EMIT routePushed(route->id, route->url, route->props, _kindName(kind), dismissible);
    return route->id;
}

QCoro::Task<std::optional<QVariant>> WindowHost::waitForRoute(int id) {
    const RoutePtr route = _find(id);
    if (!route) co_return std::nullopt;
    auto waiting = Completion::wait(route->done);
    co_await std::move(waiting);
    co_return route->answer;
}

QStringList WindowHost::routeNames() const {
    QStringList names;
    for (const RoutePtr& route : _routes) names << route->component;
    return names;
}

std::any WindowHost::routePayload(int id) const {
    const RoutePtr route = _find(id);
    return route ? route->payload : std::any();
}

void WindowHost::_close(int id, std::optional<QVariant> answer) {
    const auto it = std::find_if(_routes.begin(), _routes.end(), [id](const RoutePtr& r) { return r->id == id; });
    if (it == _routes.end()) return;
    const RoutePtr route = *it;
    _routes.erase(it);
    disconnect(route->ownerGone);
    if (_isActions(*route)) _logDidPop(*route, true);
    route->answer = std::move(answer);
    route->done->complete();
    if (_hasWindow) Q_EMIT routeClosed(id);
}

bool WindowHost::_isActions(const Route& route) { return route.component.startsWith(u"Actions"_s); }

void WindowHost::_logDidPop(const Route& route, bool popped) {
    const QString line = u"didPop: "_s + (popped ? u"true"_s : u"false"_s);
    // The context menu's lines are debugging detail; the sheet's and the dialog's are not.
    if (route.kind == RouteKind::menu) _logger.debug(line);
    else _logger.log(line);
}

void WindowHost::answerRoute(int id, const QVariant& value) { _close(id, value); }

void WindowHost::dismissRoute(int id) {
    const RoutePtr route = _find(id);
    if (!route || !route->dismissible) return;
    const bool isActions = _isActions(*route);
    // The action list refuses the request; the focus manager closes it itself when it leaves its state.
    if (isActions) _logDidPop(*route, false);
    if (isActions && onActionsDismissed) onActionsDismissed();
    _close(id, std::nullopt);
}

bool WindowHost::dismissTopRoute() {
    if (_routes.empty()) return false;
    const RoutePtr top = _routes.back();
    if (top->kind == RouteKind::page) {
        _close(top->id, std::nullopt);
        return true;
    }
    dismissRoute(top->id);
    return true;
}

bool WindowHost::closeTopPage() {
    if (_routes.empty() || _routes.back()->kind != RouteKind::page) return false;
    _close(_routes.back()->id, std::nullopt);
    return true;
}

void WindowHost::closeTopRoute() {
    // The focus manager closes its action list: that route by identity, never a dialog an action
    // opened over it.
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        if (!_isActions(**it)) continue;
        _close((*it)->id, std::nullopt);
        return;
    }
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        // Pages are not modal routes: a dialog over a page closes first, the page stays.
        if ((*it)->kind == RouteKind::page) continue;
        _close((*it)->id, std::nullopt);
        return;
    }
}

void WindowHost::toPage(const QString& component, const QVariantMap& props) {
    pushRoute(component, RouteKind::page, props, true);
}

// ---- The action list

void WindowHost::_pushActions(const QString& component, QVariantMap props) {
    const RouteKind kind = component == u"ActionsBottomSheet"_s ? RouteKind::sheet
                           : component == u"ActionsContextMenu"_s ? RouteKind::menu
                                                                   : RouteKind::dialog;
    if (pushRoute(component, kind, props, true)) return;
    // Nothing to show: the focus manager must not wait in its Actions state for a menu that never opened.
    QTimer::singleShot(0, this, [this] {
        if (onActionsDismissed) onActionsDismissed();
    });
}

void WindowHost::showActionsBottomSheet() { _pushActions(u"ActionsBottomSheet"_s, {}); }

void WindowHost::showActionsDialog() { _pushActions(u"ActionsDialog"_s, {}); }

void WindowHost::showActionsContextMenu(QPointF position) {
    _pushActions(u"ActionsContextMenu"_s, {{u"tapX"_s, position.x()}, {u"tapY"_s, position.y()}});
}

// ---- Dialogs that answer

QCoro::Task<std::optional<bool>> WindowHost::showConfirmDialog(QString heading, QString content, QString confirmLabel,
                                                               QString cancelLabel) {
    const std::optional<int> id =
        pushRoute(u"ConfirmDialog"_s, RouteKind::dialog,
                  {{u"heading"_s, heading}, {u"content"_s, content}, {u"confirmLabel"_s, confirmLabel},
                   {u"cancelLabel"_s, cancelLabel}});
    if (!id) co_return std::nullopt;
    auto waiting = waitForRoute(*id);
    const std::optional<QVariant> answer = co_await std::move(waiting);
    if (!answer) co_return std::nullopt;
    co_return answer->toBool();
}

void WindowHost::showAddToPlaylistDialog(DialogFuncs::AddToPlaylistArgs args) {
    const QVariantMap props{{u"trackCount"_s, int(args.tracklist.size())}};
    pushRoute(u"AddToPlaylistDialog"_s, RouteKind::dialog, props, true, std::move(args));
}

void WindowHost::answerAddToPlaylist(int id, const QString& playlistName, bool isNewPlaylist) {
    const RoutePtr route = _find(id);
    const auto* args = route ? std::any_cast<DialogFuncs::AddToPlaylistArgs>(&route->payload) : nullptr;
    if (!args) return;
    const DialogFuncs::PlaylistCallback callback = isNewPlaylist ? args->onNewPlaylist : args->onAdd;
    const MusicItemList tracks = args->tracklist;
    _close(id, playlistName);
    if (callback) startWithoutWaiting(callback(playlistName, tracks), u"addToPlaylist"_s, _logger);
}

QCoro::Task<std::optional<QString>> WindowHost::showRenameFileDialog(QString proposedPath) {
    const std::optional<int> id = pushRoute(u"RenameFileDialog"_s, RouteKind::dialog, {{u"proposedPath"_s, proposedPath}});
    if (!id) co_return std::nullopt;
    auto waiting = waitForRoute(*id);
    const std::optional<QVariant> answer = co_await std::move(waiting);
    if (!answer) co_return std::nullopt;
    co_return answer->toString();
}

QCoro::Task<std::optional<QString>> WindowHost::showTextDialog(QString title, QString hint, TextRefusal refusal) {
    const std::optional<int> id =
        pushRoute(u"TextDialog"_s, RouteKind::dialog, {{u"title"_s, title}, {u"hint"_s, hint}}, true, std::move(refusal));
    if (!id) co_return std::nullopt;
    auto waiting = waitForRoute(*id);
    const std::optional<QVariant> answer = co_await std::move(waiting);
    if (!answer) co_return std::nullopt;
    co_return answer->toString();
}

QString WindowHost::textRefusal(int id, const QString& text) const {
    const RoutePtr route = _find(id);
    const auto* refusal = route ? std::any_cast<TextRefusal>(&route->payload) : nullptr;
    if (!refusal || !*refusal) return {};
    return (*refusal)(text).value_or(QString());
}

QCoro::Task<std::optional<QString>> WindowHost::showPriorityDialog() {
    // Neither a tap outside nor back closes it: only an answer or closePriorityDialog.
    const std::optional<int> id = pushRoute(u"PriorityDialog"_s, RouteKind::dialog, {}, false);
    if (!id) co_return std::nullopt;
    auto waiting = waitForRoute(*id);
    const std::optional<QVariant> answer = co_await std::move(waiting);
    if (!answer) co_return std::nullopt;
    co_return answer->toString();
}

void WindowHost::closePriorityDialog() {
    for (const RoutePtr& route : std::vector<RoutePtr>(_routes))
        if (route->component == u"PriorityDialog"_s) _close(route->id, std::nullopt);
}

// ---- Window life

void WindowHost::windowReady() {
    if (_hasWindow) return;
    _hasWindow = true;
    for (const RoutePtr& route : _routes)
        Q_EMIT routePushed(route->id, route->url, route->props, _kindName(route->kind), route->dismissible);
    for (const QString& text : std::exchange(_keptSnackBars, {})) Q_EMIT snackBarRequested(text);
}

void WindowHost::windowGone() {
    _hasWindow = false;
    // A picker open in the window goes with it, as if cancelled.
    _settleFolderPick(std::nullopt);
    for (const RoutePtr& route : std::exchange(_routes, {})) {
        route->answer.reset();
        route->done->complete();
    }
}

// ---- Layout

void WindowHost::setLayout(bool wide) {
    if (!_appState) return;
    _appState->isWide = wide;
    const bool becameWide = wide && _lastWide != true;
    _lastWide = wide;
    if (!wide) return;
    if (_sheetResetPending || (!becameWide && _appState->controlsSheetDegree() == OpenDegree::closed)) return;
    // After the frame, once for all the passes of this one: the appearance may restore the theme
    // colours from the toggle.
    _sheetResetPending = true;
    QTimer::singleShot(0, this, [this, state = QPointer<AppState>(_appState)] {
        _sheetResetPending = false;
        if (state && state->isWide) state->resetControlsSheetForWide();
    });
}

// ---- Folder choice

void WindowHost::chooseMusicDir() { startWithoutWaiting(chooseMusicDirAsync(), u"chooseMusicDir"_s, _logger); }

QCoro::Task<> WindowHost::chooseMusicDirAsync() {
    const QPointer<WindowHost> self(this);
    // Not a wait on the host's signal: that would never end once the host went first.
    if (!_folderPick) _folderPick = std::make_shared<FolderPick>(FolderPick{std::make_shared<Completion>(), std::nullopt});
    const std::shared_ptr<FolderPick> pick = _folderPick;
    Q_EMIT folderPickerRequested();
    auto answered = Completion::wait(pick->done);
    co_await std::move(answered);
    if (!pick->path) {
        gLogger().log(u"Canceled picker"_s);
        co_return;
    }
    if (!self || !self->_hasWindow) {
        gLogger().warn(u"chooseMusicDir: ctx.mounted == false"_s);
        co_return;
    }
    auto loading = self->loadMusicDir(*pick->path);
    co_await std::move(loading);
}

void WindowHost::_settleFolderPick(std::optional<QString> path) {
    const std::shared_ptr<FolderPick> pick = std::exchange(_folderPick, nullptr);
    if (!pick) return;
    pick->path = std::move(path);
    pick->done->complete();
}

void WindowHost::folderPicked(const QUrl& folder) {
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : folder.toString();
    _settleFolderPick(path);
    Q_EMIT folderAnswered(true, path);
}

void WindowHost::folderPickerCanceled() {
    _settleFolderPick(std::nullopt);
    Q_EMIT folderAnswered(false, QString());
}

QCoro::Task<> WindowHost::loadMusicDir(QString path) {
    gLogger().log(u"selectedDirectory: "_s + path);
    const auto showSnackBarLater = getSnackBarMessangerFunc();
    const QPointer<AppState> appState = _appState;
    if (!appState) co_return;
    auto loading = appState->loadFromDirectoryAsync(path);
    const bool loaded = co_await std::move(loading);
    if (!loaded) {
        gLogger().warn(u"Failed to load folder"_s);
        showSnackBarLater(u"Failed to load folder"_s);
        co_return;
    }
    // The old folder's tracks are gone from the library; tracks of other sources stay queued.
    if (appState)
        startWithoutWaiting(appState->playback().removeSourceItemsFromQueue(fsSourceId), u"removeSourceItemsFromQueue"_s);
}
