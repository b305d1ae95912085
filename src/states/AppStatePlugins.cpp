/*
 * Makes music sources out of installed plugins and keeps the source map, the lyrics flag and the
 * autoplay list in step as plugins load, reload or go. The plugin manager is handed the function
 * from pluginSourceMaker, which packs the application's services into hooks and, unless a link
 * supplies its own maker, ends in _makePluginSourceParts. Loaded sources are copied from the
 * manager into _sources, and a reload finishes with a current source that exists and the changed
 * signal. The state may be destroyed while a coroutine waits, so a QPointer is tested before
 * members are touched again.
 */
#include "states/AppState.h"

// The plugins of the application state: the maker of their music sources, loading and reloading.
#include "states/appStateIds.h"

#include "logic/Completion.h"
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/fs/scan.h"
#include "logic/fs/watchSubDirs.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/utils_host.h"
#include "pelloq/AudioPlayer.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <array>

using namespace Qt::StringLiterals;


using namespace appStateIds;

namespace {
void logMissingHandler(const char* name) {
    gLogger().warn(u"Plugin source: no handler for "_s + QString::fromLatin1(name) + u" yet"_s);
}

// Holds the handler until its task ends, though the handlers be replaced meanwhile.
template <class Save, class... Args>
QCoro::Task<std::optional<QString>> saveWith(Save save, const char* name, Args... args) {
    // The handler and its arguments are taken by value, so they live in the coroutine frame and
    // stay valid until the save has ended.
    if (!save) {
        logMissingHandler(name);
        co_return u"EXCEPTION: Tracks cannot be saved yet"_s;
    }
    auto saving = save(std::move(args)...);
    co_return co_await std::move(saving);
}

// The plugin sources' tap handlers as they are at each call: the screens' helpers fill them after
// the sources may have been made. A missing one is logged; a save then answers a failure, and an
// actions list counts as closed at once.
PluginSourceTapHandlers forwardingTapHandlers(std::shared_ptr<const PluginSourceTapHandlers> current) {
    // The lambdas capture the shared pointer, not the handlers themselves: the struct lives as
    // long as they do, and a field filled or replaced later is read at the next call.
    PluginSourceTapHandlers forward;
    forward.showActionsDialog = [current](QList<ItemAction> actions, std::optional<QPointF> tapPos,
                                          std::function<void()> onClose) {
        // The local copy keeps the function alive while it runs, even if the handlers are replaced
        // from inside the call.
        const auto show = current->showActionsDialog;
        if (show) return show(std::move(actions), tapPos, std::move(onClose));
        logMissingHandler("showActionsDialog");
        // With no list on screen nothing else would report the closing, so whoever waits for
        // onClose gets the answer here.
        if (onClose) onClose();
    };
    forward.closeActions = [current] {
        const auto close = current->closeActions;
        if (close) return close();
        logMissingHandler("closeActions");
    };
    forward.showSnackBar = [current](const QString& message) {
        const auto show = current->showSnackBar;
        if (show) return show(message);
        logMissingHandler("showSnackBar");
    };
    forward.saveCachedMiAsync = [current](MusicItemPtr track) {
        // The field is passed on without a test, because saveWith catches an empty one.
        return saveWith(current->saveCachedMiAsync, "saveCachedMiAsync", std::move(track));
    };
    forward.saveMiAsync = [current](MusicItemPtr track, QByteArray bytes) {
        return saveWith(current->saveMiAsync, "saveMiAsync", std::move(track), std::move(bytes));
    };
    return forward;
}
} // namespace

// The returned function may be called after the state is gone, hence the QPointer. Asking for a
// source then throws, as there is nothing left to build it from, while the function hooks handed
// out earlier turn into neutral answers: no track, a finished task, not current.
PluginSourceMaker AppState::pluginSourceMaker() {
    const QPointer<AppState> self(this);
    return [self](const PluginInfo& info, std::shared_ptr<DartJsProxy> proxy, JsonStorage settings) {
        if (!self) throw AppException(u"The application state is gone"_s);
        PluginAppHooks hooks;
        hooks.pluginId = info.id;
        hooks.update = [self] {
            if (self) self->update();
        };
        hooks.findMusicItem = [self](const QString& id) { return self ? self->findMusicItem(id) : nullptr; };
        // The id is copied into the lambda, because info is a reference that need not outlive this
        // call.
        hooks.toSource = [self, id = info.id] { return self ? self->toSource(id) : done(); };
        hooks.isCurrent = [self](const Source* source) { return self && self->currentSource() == source; };
        hooks.reloadFsSource = [self]() -> QCoro::Task<> {
            if (self) co_await self->reloadFsSource();
        };
        // These two are plain pointers to objects reached through the state, without the QPointer
        // test of the hooks above, so whatever uses them must not outlive the state.
        hooks.autoplaySources = &self->autoplaySources();
        hooks.playback = &self->_playback;
        // A maker set in the links takes the place of the standard one and receives the same
        // hooks.
        if (self->_links.pluginSources)
            return self->_links.pluginSources(info, std::move(proxy), std::move(settings), std::move(hooks));
        return self->_makePluginSourceParts(info, std::move(proxy), std::move(settings), std::move(hooks));
    };
}

// The one place a source plugin becomes a music source.
PluginSourceParts AppState::_makePluginSourceParts(const PluginInfo& info, std::shared_ptr<DartJsProxy> proxy,
                                                   JsonStorage settings, PluginAppHooks hooks) {
    // The environment below dereferences all three links, so a missing one has to stop the
    // construction here.
    if (!_links.downloads || !_links.registrar || !_links.pictureCache)
        throw AppException(u"No downloads, screen events or picture cache for the plugin source "_s + info.id);
    // The instance made below: a reload makes a new one, and the old one is current no more.
    const auto made = std::make_shared<const Source*>(nullptr);
    PluginSourceHooks sourceHooks;
    sourceHooks.toSource = std::move(hooks.toSource);
    sourceHooks.updateAppState = std::move(hooks.update);
    sourceHooks.updatePlaybackState = _links.updatePlaybackState;
    sourceHooks.findMusicItem = std::move(hooks.findMusicItem);
    // The hook must exist before the source it asks about, so both share a slot that is null
    // during create and gets the address right after it. The hook of an old instance keeps the old
    // address and answers false once a new instance is current.
    sourceHooks.isCurrentSource = [isCurrent = std::move(hooks.isCurrent), made] { return isCurrent(*made); };
    sourceHooks.reloadFsSource = std::move(hooks.reloadFsSource);
    sourceHooks.languageName = [] { return lang().name; };
    // Only function members were moved out of hooks above; its two pointers are still good here.
    const PluginSourceEnv env{*hooks.playback, *_links.downloads, *_links.registrar, *_links.pictureCache,
                              hooks.autoplaySources};
    const std::shared_ptr<PluginSource> source =
        PluginSource::create(info.id, std::move(proxy), info.title, std::move(settings), env, std::move(sourceHooks),
                             forwardingTapHandlers(_pluginTapHandlers));
    *made = source.get();
    // Both steps capture the shared pointer, so the source lives at least as long as someone may
    // still run them.
    return PluginSourceParts{source, [source] { return source->initAsync(); },
                             [source] { return source->afterPluginLoaded(); }};
}

// Removes the autoplay entries whose source is no longer in _sources; the entry "-" stays whatever
// the map holds. Call it once the map is complete: in the middle of a reload, when the map holds
// just the folder sources, it would drop the plugins' entries too.
void AppState::_dropGoneAutoplaySources() {
    if (!_autoplaySources) return;
    QStringList gone;
    for (const AutoplaySources::Entry& entry : *_autoplaySources->sources())
        if (entry.first != u"-"_s && !_sources.contains(entry.first)) gone << entry.first;
    // The ids were gathered first so that nothing is removed from the list while it is being
    // walked.
    for (const QString& id : gone) _autoplaySources->remove_n(id);
}

// Adds the plugins' sources to _sources without clearing it, so a reload has to take the old ones
// out beforehand. An exception from the manager passes to the caller, and then neither the map nor
// the lyrics flag has been touched.
QCoro::Task<> AppState::_loadPlugins() {
    const QPointer<AppState> self(this);
    _pluginManager.rescanInstalledPlugins();
    auto loading = _pluginManager.loadPlugins(pluginSourceMaker(), _pluginManager.installedPlugins());
    co_await std::move(loading);
    if (!self) co_return;
    QStringList ids;
    for (const auto& [id, source] : _pluginManager.sources()) {
        ids << id + u": PluginSource"_s;
        _sources.insert(id, source);
    }
    _logger.log(u"Plugins: {"_s + ids.join(u", "_s) + u'}');
    _hasLyricsPlugin = !_pluginManager.getLyricsPluginId().isEmpty();
}

// Runs one reload at a time. Say B and C call while A reloads: both wait on one Completion, and A
// makes a second pass for them. If D calls during that second pass, it gets a new Completion and
// causes a third.
QCoro::Task<> AppState::reloadPlugins(bool) {
    // Every installed plugin loads again whatever the flag says: a plugin replaced in place runs
    // its new script afterwards.
    if (_reloadingPlugins) {
        // One follow-up covers every request made while a reload runs.
        if (!_reloadFollowUp) _reloadFollowUp = std::make_shared<Completion>();
        auto waiting = Completion::wait(_reloadFollowUp);
        co_await std::move(waiting);
        co_return;
    }
    const QPointer<AppState> self(this);
    _reloadingPlugins = true;
    // A catch block may not contain co_await, and the waiting requests must be served before the
    // first error leaves, so it is kept here and rethrown at the end.
    std::exception_ptr error;
    try {
        auto reloading = _reloadPluginsNow();
        co_await std::move(reloading);
    } catch (...) {
        error = std::current_exception();
    }
    while (self && _reloadFollowUp) {
        // The field is emptied before the pass starts. A request made during the pass may concern
        // a change the pass has already gone by, so it has to create a follow-up of its own.
        const std::shared_ptr<Completion> followUp = std::exchange(_reloadFollowUp, nullptr);
        try {
            auto reloading = _reloadPluginsNow();
            co_await std::move(reloading);
            followUp->complete();
        } catch (...) {
            followUp->fail(std::current_exception());
        }
    }
    // Nothing is awaited between the loop's last test and this line, so a request made on this
    // thread cannot fall between them and be left waiting.
    if (self) _reloadingPlugins = false;
    if (error) std::rethrow_exception(error);
}

QCoro::Task<> AppState::_reloadPluginsNow() {
    const QPointer<AppState> self(this);
    // Read before _sources is replaced, because the same source is to be chosen again afterwards.
    QString id = currentSourceId();
    // The map starts over with the folder sources alone; plugin sources that load again are put
    // back by _loadPlugins.
    QMap<QString, SourcePtr> sources{{fsSourceId, _fsSource}};
    if (_isAddTempFsSource() && _tempFsSource) sources.insert(tempFsSourceId, _tempFsSource);
    _sources = std::move(sources);
    try {
        auto loading = _loadPlugins();
        co_await std::move(loading);
    } catch (...) {
        // The folder sources stay usable whatever the plugins did.
        if (self) _logger.error(u"Plugins failed to load: "_s + exceptionText(std::current_exception()));
    }
    if (!self) co_return;
    _dropGoneAutoplaySources();
    // The source in use may belong to a plugin that is gone or did not load; the main library
    // takes over then. For an unchanged id changeSource is called all the same, since the instance
    // behind it is new.
    if (!_sources.contains(id)) id = fsSourceId;
    auto changing = changeSource(id);
    co_await std::move(changing);
    if (!self) co_return;
    _pluginManager.checkPluginVersions();
    Q_EMIT changed();
}

// Takes in a change of one plugin. When the manager answers with an info, reloadPlugin does the
// rest; a null one means there is nothing to load, so the source leaves the map.
QCoro::Task<> AppState::takeInstalledPluginChange(QString id) {
    _logger.log(u"takeInstalledPluginChange: "_s + id);
    if (const PluginInfoPtr installed = _pluginManager.takeInstalledChange(id)) {
        auto loading = reloadPlugin(installed);
        co_await std::move(loading);
        co_return;
    }
    // Asked before the removal, so that the answer does not depend on a map that already lacks the
    // source.
    const bool wasCurrent = currentSourceId() == id;
    _sources.remove(id);
    _hasLyricsPlugin = !_pluginManager.getLyricsPluginId().isEmpty();
    auto settling = _settlePluginChange(wasCurrent);
    co_await std::move(settling);
}

// The common end of a change to a single plugin. The caller brings _sources up to date first, as
// the autoplay clean-up reads it, and passes true when the current source has left the map.
QCoro::Task<> AppState::_settlePluginChange(bool currentIsGone) {
    const QPointer<AppState> self(this);
    if (currentIsGone) {
        // The old instance is gone with its worker: the main library takes over.
        auto changing = changeSource(fsSourceId);
        co_await std::move(changing);
        if (!self) co_return;
    }
    _dropGoneAutoplaySources();
    _pluginManager.checkPluginVersions();
    Q_EMIT changed();
}

// Loads one plugin anew. Its source leaves the map first and comes back only after a successful
// load, so a failed one ends with the source absent and, if it was current, with the main library
// chosen.
QCoro::Task<> AppState::reloadPlugin(PluginInfoPtr info) {
    const QPointer<AppState> self(this);
    _logger.log(u"reloadPlugin: "_s + info->id);
    const QString current = currentSourceId();
    if (info->isSource()) {
        _sources.remove(info->id);
        _logger.blue(u"notifyListeners"_s);
        // Listeners learn at once that the source is away, not just when the load has ended.
        Q_EMIT changed();
    }
    // Stays false when loading throws, so an exception and a refusal take the same way below.
    bool ok = false;
    try {
        auto loading = _pluginManager.loadPlugin(pluginSourceMaker(), info);
        ok = co_await std::move(loading);
    } catch (...) {
        if (self) _logger.error(u"reloadPlugin failed: "_s + exceptionText(std::current_exception()));
    }
    if (!self) co_return;
    if (ok) {
        QStringList ids;
        for (const auto& [id, source] : _pluginManager.sources()) ids << id + u": PluginSource"_s;
        _logger.log(u"Plugins: {"_s + ids.join(u", "_s) + u'}');
        if (info->isSource()) {
            if (const SourcePtr source = _pluginManager.source(info->id)) {
                _sources.insert(info->id, source);
                if (info->id == current) {
                    // The id is the same but the instance is new, so it has to be chosen again.
                    auto changing = changeSource(info->id);
                    co_await std::move(changing);
                    if (!self) co_return;
                }
            }
        } else if (info->isLyrics()) {
            _hasLyricsPlugin = !_pluginManager.getLyricsPluginId().isEmpty();
        }
    }
    // True just for a source that was current before the load and did not come back. For a plugin
    // that is no source it is false, and the current source is left alone.
    auto settling = _settlePluginChange(info->isSource() && info->id == current && !_sources.contains(info->id));
    co_await std::move(settling);
}
