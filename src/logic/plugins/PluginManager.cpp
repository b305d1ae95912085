/*
 * Loads plugins into workers one at a time, keeps the sources and lyrics plugins they yield, and
 * tracks changes in the installed folder and newer versions on the server. Each load request takes
 * a turn in a queue and waits for the one before it; a running load that is no longer wanted is
 * stopped first, so the queue does not hang on it. The loading steps run under a time limit in
 * functions that hold no reference to the manager. As the manager may be destroyed during a wait,
 * its coroutines test a QPointer before touching members again.
 */
#include "logic/plugins/PluginManager.h"

#include "logic/Completion.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/plugins/PluginsClient.h"
#include "logic/utils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <set>

namespace {
// Keeps the order of the remaining entries, which getLyricsPluginId relies on when it takes the
// first one.
template <class T> void eraseId(ById<T>& map, const QString& id) {
    map.erase(std::remove_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == id; }), map.end());
}

// An unknown id gives T(), a null pointer for the maps kept here.
template <class T> T findId(const ById<T>& map, const QString& id) {
    const auto found = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == id; });
    return found == map.end() ? T() : found->second;
}


// Thrown by a coroutine that finds the manager destroyed after a wait.
const QString gone = QStringLiteral("The plugin manager is gone");

// The current exception's text, and the script's stack when a script failed.
QString failureWithStack() {
    // Call this only from within a catch block: a bare throw with no exception in flight ends the
    // program.
    try {
        throw;
    } catch (const RemoteException& e) {
        return e.stack().isEmpty() ? e.text() : e.text() + QLatin1Char('\n') + e.stack();
    } catch (...) {
        return exceptionText(std::current_exception());
    }
}

// A plugin folder's scripts as the folder watch sees them: every ".js" file by name, time, size,
// permissions and content.
QByteArray scriptStampOf(const QString& folder) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QDir dir(folder);
    // The "*.js" filter leaves out settings.json in the same folder, so a plugin saving its
    // settings does not look like a changed script. Sorting by name keeps the hash independent of
    // the order in which the file system lists the files.
    for (const QFileInfo& entry : dir.entryInfoList({QStringLiteral("*.js")}, QDir::Files | QDir::Hidden, QDir::Name)) {
        // The zero bytes keep neighbouring fields apart: size 12 with time 3 and size 1 with time
        // 23 would otherwise run together into the same digits.
        const QByteArray head = entry.fileName().toUtf8() + '\0' + QByteArray::number(entry.size()) + '\0' +
                                QByteArray::number(entry.lastModified().toMSecsSinceEpoch()) + '\0' +
                                QByteArray::number(int(entry.permissions())) + '\0';
        hash.addData(head);
        QFile file(entry.filePath());
        // The marker takes the place of the content, so the stamp changes once the file can be
        // read again.
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) hash.addData(QByteArrayView("\1unreadable"));
    }
    return hash.result();
}

// Each sub-folder gets an entry, even one without scripts, so adding or removing a folder changes
// the map just as editing a script does.
std::map<QString, QByteArray> scriptStampsOf(const QString& dir) {
    std::map<QString, QByteArray> stamps;
    for (const QString& name : QDir(dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        stamps[name] = scriptStampOf(dir + QLatin1Char('/') + name);
    return stamps;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QCoro::Task<> waitFor(std::shared_ptr<Completion> completion) {
    // The first turn in the queue has no predecessor to wait for.
    if (!completion) co_return;
    auto waiting = Completion::wait(completion);
    co_await std::move(waiting);
}

// The load's outcome, kept for its waiter, who may have given up on it.
struct LoadOutcome {
    std::shared_ptr<Completion> done = std::make_shared<Completion>();
    std::optional<PluginDescr> descr;
};

QCoro::Task<> runInto(QCoro::Task<PluginDescr> steps, std::shared_ptr<LoadOutcome> outcome) {
    try {
        // descr is set before `done` completes, so a waiter that wakes without an error can rely
        // on it. The outcome is shared, so the steps can still finish into it after the waiter has
        // given up.
        outcome->descr = co_await std::move(steps);
        outcome->done->complete();
    } catch (...) {
        outcome->done->fail(std::current_exception());
    }
}

// A script that never finishes loading (a loop at its top level, an init that never answers) must
// not hold back the plugins after it: past `limit` its worker is stopped, which interrupts the
// script and fails what the steps still wait for.
QCoro::Task<PluginDescr> withinLoadLimit(QCoro::Task<PluginDescr> steps, std::shared_ptr<DartJsProxy> proxy,
                                         std::chrono::milliseconds limit) {
    const auto outcome = std::make_shared<LoadOutcome>();
    // The steps run on their own while this coroutine waits on `done` with a limit; awaiting them
    // directly would leave no way to give up.
    startWithoutWaiting(runInto(std::move(steps), outcome), QStringLiteral("loading a plugin"));
    try {
        // The limit is turned into seconds for the message: 1500 ms reads as "1.5 s".
        auto waiting = Completion::wait(outcome->done, limit,
                                        QStringLiteral("The plugin did not finish loading within %1 s").arg(limit.count() / 1000.0));
        co_await std::move(waiting);
    } catch (...) {
        // An unsettled `done` means that the wait itself ended, as on a timeout, while the steps
        // are still running. If the steps failed, `done` is settled, and the worker is left for
        // _loadPluginNow to unload.
        if (!outcome->done->isSettled()) proxy->shutdown();
        throw;
    }
    co_return std::move(*outcome->descr);
}

// Both arguments are references, so they must stay alive until this finishes; runLoadSteps awaits
// it while holding the shared pointers in its own frame.
QCoro::Task<> loadPluginScript(const PluginInfo& info, DartJsProxy& proxy) {
    auto loading = proxy.loadPlugin(info.path + QStringLiteral("/script.js"));
    if (!co_await std::move(loading)) throw AppException(QStringLiteral("Plugin errored loading"));
}

// The loading steps after the worker has started; they touch only what they are given.
QCoro::Task<PluginDescr> runLoadSteps(PluginSourceMaker makeSource, PluginInfoPtr info, std::shared_ptr<DartJsProxy> proxy,
                                      KyJsRuntime::JsLibs jsLibs, std::shared_ptr<Logger> logger) {
    // A type that is neither source nor lyrics runs no script and returns this with both pointers
    // null; it still counts as loaded.
    PluginDescr descr{info, nullptr, nullptr};
    QStringList permissions;
    for (const PluginPermissions permission : info->permissions) permissions << PluginPermissionsNames::name(permission);
    // The worker gets its libraries and permissions first, since the source, the lyrics plugin and
    // the script all work through this proxy.
    auto starting = proxy->initAsync(std::move(jsLibs), permissions);
    co_await std::move(starting);
    logger->debug(QStringLiteral("after initAsync"));
    if (info->isSource()) {
        logger->log(QStringLiteral("Creating PluginSource. isAsset=") + boolText(info->isAsset));
        if (!makeSource) throw AppException(QStringLiteral("No music source can be made for the plugin"));
        PluginSourceParts parts = makeSource(*info, proxy, JsonStorage(info->path + QStringLiteral("/settings.json")));
        if (!parts.source) throw AppException(QStringLiteral("The plugin's music source was not made"));
        // The order matters: the source initializes before the script is loaded, and
        // afterPluginLoaded runs once the script has loaded. Either hook may be unset.
        if (parts.initAsync) {
            auto initializing = parts.initAsync();
            co_await std::move(initializing);
        }
        auto loading = loadPluginScript(*info, *proxy);
        co_await std::move(loading);
        if (parts.afterPluginLoaded) {
            auto finishing = parts.afterPluginLoaded();
            co_await std::move(finishing);
        }
        descr.source = parts.source;
    } else if (info->isLyrics()) {
        auto lyrics = std::make_shared<LyricsPlugin>(QStringLiteral("plugin"), proxy);
        auto loading = loadPluginScript(*info, *proxy);
        co_await std::move(loading);
        auto finishing = lyrics->afterPluginLoaded();
        co_await std::move(finishing);
        descr.lyricsPlugin = lyrics;
    }
    co_return descr;
}
} // namespace

// One place in the queue of loads: wait for `previous`, complete `mine` when done.
struct PluginManager::Turn {
    // Null for the first turn taken.
    std::shared_ptr<Completion> previous;
    std::shared_ptr<Completion> mine;
};

namespace {
// Completes the turn however the load ends, so the next one never waits for ever.
struct TurnEnd {
    std::shared_ptr<Completion> mine;
    // complete, not fail: a load that threw must not make the next one in the queue fail too.
    ~TurnEnd() { mine->complete(); }
};
} // namespace

PluginManager::PluginManager(Config& config, JsLibsProvider jsLibs, PluginLimits limits)
    : _config(config),
      _pluginsDir(config.appDir + QStringLiteral("/plugins") + QStringLiteral("/installed")),
      _provideJsLibs(std::move(jsLibs)),
      _limits(limits) {}

PluginManager::~PluginManager() {
    // Stops the scripts still running. A load that resumes after the manager is gone finds its
    // QPointer empty.
    for (const auto& [id, worker] : _workers) worker->shutdown();
}

void PluginManager::setInstalledPlugins(PluginInfoList plugins) {
    _installedPlugins = std::move(plugins);
    Q_EMIT changed();
}

void PluginManager::rescanInstalledPlugins() {
    // Stamped before the scan: a change in between makes the watch reload once more, never less.
    _scriptStamps = scriptStampsOf(_pluginsDir);
    setInstalledPlugins(getInstalledPlugins());
}

// Compares by id alone: a folder whose content was replaced under the same name is not new. The
// installed list and the stamps stay as they are.
PluginInfoList PluginManager::getNewInstalledPlugins() const {
    PluginInfoList fresh;
    for (auto& info : getInstalledPlugins()) {
        const bool known = std::any_of(_installedPlugins.begin(), _installedPlugins.end(),
                                       [&](const auto& installed) { return installed->id == info->id; });
        if (!known) fresh.push_back(std::move(info));
    }
    return fresh;
}

SourcePtr PluginManager::source(const QString& id) const { return findId(_sources, id); }

std::shared_ptr<LyricsPlugin> PluginManager::lyricsPlugin(const QString& id) const { return findId(_lyricsPlugins, id); }

// The earliest loaded of the lyrics plugins still present, or an empty text for none. Reloading a
// plugin moves it to the end of the list.
QString PluginManager::getLyricsPluginId() const { return _lyricsPlugins.empty() ? QString() : _lyricsPlugins.front().first; }

std::shared_ptr<DartJsProxy> PluginManager::workerOf(const QString& id) const {
    const auto found = _workers.find(id);
    return found == _workers.end() ? nullptr : found->second;
}

// Links the requests into a chain: with A, B and C taken in that order, B waits for A's completion
// and C for B's. Nothing suspends between reading and replacing _lastTurn, so two coroutines on
// one thread cannot get the same predecessor.
PluginManager::Turn PluginManager::_takeTurn() {
    Turn turn{_lastTurn, std::make_shared<Completion>()};
    _lastTurn = turn.mine;
    return turn;
}

QCoro::Task<> PluginManager::loadPlugins(PluginSourceMaker makeSource, PluginInfoList plugins) {
    const QPointer<PluginManager> self(this);
    // Done before waiting in the queue: otherwise a running load of a plugin that is no longer
    // listed would first have to end by itself.
    _stopLoadingUnlisted(plugins);
    const Turn turn = _takeTurn();
    // Declared before the first wait, so the turn is completed on each way out, the throw below
    // included.
    const TurnEnd end{turn.mine};
    auto waiting = waitFor(turn.previous);
    co_await std::move(waiting);
    if (!self) throw AppException(gone);
    auto loading = _loadPluginsNow(std::move(makeSource), std::move(plugins));
    co_await std::move(loading);
}

QCoro::Task<bool> PluginManager::loadPlugin(PluginSourceMaker makeSource, PluginInfoPtr info) {
    const QPointer<PluginManager> self(this);
    _stopLoading(info->id);  // it is about to load again: the old load must not keep this one waiting
    const Turn turn = _takeTurn();
    const TurnEnd end{turn.mine};
    auto waiting = waitFor(turn.previous);
    co_await std::move(waiting);
    if (!self) throw AppException(gone);
    auto loading = _loadPluginNow(std::move(makeSource), std::move(info));
    co_return co_await std::move(loading);
}

QCoro::Task<> PluginManager::reloadPluginsAsync(PluginSourceMaker makeSource) {
    if (_pendingReload) {
        // A follow-up is queued and has not scanned yet: it covers this request too.
        auto merged = waitFor(_pendingReload);
        co_await std::move(merged);
        co_return;
    }
    const QPointer<PluginManager> self(this);
    // The extra scan is made only while a load is running, as the plugin being loaded may have
    // been deleted from the folder meanwhile.
    if (!_loadingId.isEmpty()) _stopLoadingUnlisted(getInstalledPlugins());
    const auto reload = std::make_shared<Completion>();
    _pendingReload = reload;
    const Turn turn = _takeTurn();
    const TurnEnd end{turn.mine};
    auto waiting = waitFor(turn.previous);
    co_await std::move(waiting);
    if (!self) {
        reload->fail(gone);
        throw AppException(gone);
    }
    // Cleared before the scan: a request that arrives from here on may concern a change this scan
    // misses, so it has to queue a reload of its own.
    if (_pendingReload == reload) _pendingReload.reset();
    try {
        rescanInstalledPlugins();
        // The list is passed by value, so replacing _installedPlugins during a wait does not
        // disturb the loop over it.
        auto loading = _loadPluginsNow(std::move(makeSource), _installedPlugins);
        co_await std::move(loading);
        if (!self) throw AppException(gone);
        // The rescan made new PluginInfo objects without newVersion, so the last server answer is
        // applied to them again.
        checkPluginVersions();
    } catch (...) {
        // Requests merged into this one wait on `reload` and get the same failure as the direct
        // caller.
        reload->fail(std::current_exception());
        throw;
    }
    reload->complete();
}

// Takes in a change of one plugin without loading it: the caller gets the freshly read info, or
// null when the folder no longer holds a valid plugin.
PluginInfoPtr PluginManager::takeInstalledChange(const QString& id) {
    // Needed for a plugin whose folder is gone: its stamp is erased here, as the scan below yields
    // no path for it.
    for (const auto& info : _installedPlugins)
        if (info->id == id) _restampFolderOf(info->path);
    PluginInfoList scanned = getInstalledPlugins();
    PluginInfoPtr changed;
    for (auto& info : scanned) {
        if (info->id == id) {
            changed = info;
            continue;
        }
        const auto kept = std::find_if(_installedPlugins.begin(), _installedPlugins.end(),
                                       [&](const auto& installed) { return installed->id == info->id; });
        // Other plugins keep their present objects, and with them status, errorText and
        // newVersion, which a freshly read info lacks.
        if (kept != _installedPlugins.end()) info = *kept;
    }
    if (!changed) {
        _stopLoading(id);
        _unload(id);
    } else {
        // Covers a plugin that was not in the installed list before, which the first loop could
        // not find.
        _restampFolderOf(changed->path);
    }
    setInstalledPlugins(std::move(scanned));
    return changed;
}

// Only this plugin's folder: a change of another one made meanwhile still counts as not taken in.
void PluginManager::_restampFolderOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty()) return;
    const QString folder = _pluginsDir + QLatin1Char('/') + name;
    if (QFileInfo(folder).isDir()) _scriptStamps[name] = scriptStampOf(folder);
    else _scriptStamps.erase(name);
}

// Counts one folder change made by the program itself. Copies of the handle share one hold, which
// ends when the last copy goes, also when an exception unwinds its owner.
std::shared_ptr<void> PluginManager::holdOwnFolderChange() {
    ++_ownFolderChanges;
    // The pointer is only a handle: nothing is freed when the last hold goes.
    return std::shared_ptr<void>(static_cast<void*>(this), [self = QPointer<PluginManager>(this)](void*) {
        // The handle may outlive the manager, so the count is touched only while the manager
        // exists.
        if (self) self->_endOwnFolderChange();
    });
}

void PluginManager::_endOwnFolderChange() {
    if (--_ownFolderChanges > 0 || _afterOwnFolderChanges.empty()) return;
    // Not inside whatever dropped the hold: the waiters run on the next turn of the event loop.
    QTimer::singleShot(0, this, [this] {
        // A new hold may have begun before the timer fired; the waiters then stay listed until
        // that one ends.
        if (_ownFolderChanges > 0) return;
        // The list is emptied before the calls, so a waiter that registers another one does not
        // change the vector being walked.
        for (const auto& then : std::exchange(_afterOwnFolderChanges, {})) then();
    });
}

// With no hold active, `then` runs at once, inside this call.
void PluginManager::whenOwnFolderChangesEnd(std::function<void()> then) {
    if (_ownFolderChanges > 0) _afterOwnFolderChanges.push_back(std::move(then));
    else then();
}

// Reads and hashes the scripts again, so the cost grows with what is installed. Comparing the maps
// finds added and removed folders as well as edited scripts.
bool PluginManager::isFolderChangedFromOutside() const { return scriptStampsOf(_pluginsDir) != _scriptStamps; }

QCoro::Task<> PluginManager::_loadPluginsNow(PluginSourceMaker makeSource, PluginInfoList plugins) {
    const QPointer<PluginManager> self(this);
    // Read afresh for each full load, then reused by the single loads that follow it.
    _jsLibs = _loadJsLibs();
    _jsLibsRead = true;
    std::set<QString> listed;
    for (const auto& info : plugins) listed.insert(info->id);
    // Collected first, because _unload erases from _workers, which would invalidate the loop's
    // iterator and the key passed to it.
    std::vector<QString> dropped;
    for (const auto& [id, worker] : _workers)
        if (!listed.count(id)) dropped.push_back(id);
    for (const QString& id : dropped) _unload(id);
    for (const auto& info : plugins) {
        // Loaded one after the other. A plugin whose script fails only returns false here, and the
        // rest still load.
        auto loading = _loadPluginNow(makeSource, info);
        co_await std::move(loading);
        if (!self) throw AppException(gone);
    }
}

QCoro::Task<bool> PluginManager::_loadPluginNow(PluginSourceMaker makeSource, PluginInfoPtr info) {
    const QPointer<PluginManager> self(this);
    // The previous instance goes first: otherwise its worker entry would be overwritten without a
    // shutdown and its id listed twice in _sources or _lyricsPlugins.
    _unload(info->id);
    if (!_jsLibsRead) {
        // A plugin loaded before any loadPlugins still gets its libraries.
        _jsLibs = _loadJsLibs();
        _jsLibsRead = true;
    }
    info->status = PluginInfoStatus::loading;
    info->errorText.clear();
    // From here until the load returns, _stopLoading can reach this plugin.
    _loadingId = info->id;
    Q_EMIT changed();
    auto loading = _loadPlugin(std::move(makeSource), info, _jsLibs);
    const PluginDescr descr = co_await std::move(loading);
    if (!self) throw AppException(gone);
    _loadingId.clear();
    Q_EMIT changed();
    // _loadPlugin does not throw when a load step fails; it records the result in info->status,
    // which is read here.
    if (info->status != PluginInfoStatus::loaded) {
        // A failed plugin keeps no worker running.
        _unload(info->id);
        co_return false;
    }
    if (descr.source)
        _sources.emplace_back(info->id, descr.source);
    else if (descr.lyricsPlugin)
        _lyricsPlugins.emplace_back(info->id, descr.lyricsPlugin);
    co_return true;
}

QCoro::Task<PluginDescr> PluginManager::_loadPlugin(PluginSourceMaker makeSource, PluginInfoPtr info,
                                                    KyJsRuntime::JsLibs jsLibs) {
    const QPointer<PluginManager> self(this);
    // Copied into the coroutine, so logging still works after the manager is gone.
    const auto logger = _logger;
    const auto proxy = DartJsProxy::self(info->id, _limits);
    // Registered before the first step, so that a stop request or the destructor can shut the
    // worker down during the load.
    _workers[info->id] = proxy;
    PluginDescr descr{info, nullptr, nullptr};
    try {
        auto loading = withinLoadLimit(runLoadSteps(std::move(makeSource), info, proxy, std::move(jsLibs), logger), proxy,
                                       _limits.loadLimit);
        descr = co_await std::move(loading);
        info->status = PluginInfoStatus::loaded;
    } catch (...) {
        // The log gets the script's stack as well; errorText, which is meant for display, goes
        // without it.
        logger->warn(QStringLiteral("Exception while creating Plugin source \"%1\": %2").arg(info->id, failureWithStack()));
        info->status = PluginInfoStatus::errored;
        info->errorText = cutText(exceptionText(std::current_exception()));
    }
    // Listens for a failure after loading, which can come at any later time. The weak pointer lets
    // the handler recognise the worker it was set up for without keeping it alive.
    if (self && info->status == PluginInfoStatus::loaded && proxy->messager()) {
        // Queued: the messager reports from inside its own handling, and unloading may end it.
        connect(
            proxy->messager(), &IsolateMessager::errored, this,
            [this, info, worker = std::weak_ptr<DartJsProxy>(proxy)](const QString& reason) { _onWorkerFailed(info, worker, reason); },
            Qt::QueuedConnection);
    }
    co_return descr;
}

void PluginManager::_stopLoading(const QString& id) {
    // A plugin that is still queued or already loaded is left alone. Shutting down the worker
    // makes the running steps fail, and _loadPluginNow then unloads it.
    if (id.isEmpty() || id != _loadingId) return;
    if (const auto worker = workerOf(id)) {
        _logger->warn(QStringLiteral("Stopping the load of \"%1\"").arg(id));
        worker->shutdown();
    }
}

void PluginManager::_stopLoadingUnlisted(const PluginInfoList& plugins) {
    // With nothing loading, _loadingId is empty and _stopLoading returns at once.
    const bool listed = std::any_of(plugins.begin(), plugins.end(), [&](const auto& info) { return info->id == _loadingId; });
    if (!listed) _stopLoading(_loadingId);  // deleted while it loads
}

void PluginManager::_onWorkerFailed(const PluginInfoPtr& info, const std::weak_ptr<DartJsProxy>& worker, const QString& reason) {
    const auto failed = worker.lock();
    if (!failed || workerOf(info->id) != failed) return;  // already unloaded or loaded again
    _logger->warn(QStringLiteral("The plugin \"%1\" stopped: %2").arg(info->id, reason));
    // Status and text are set before the signal, so a listener that reads the info on changed()
    // sees the failure and finds the plugin already unloaded.
    info->status = PluginInfoStatus::errored;
    info->errorText = cutText(reason);
    _unload(info->id);
    Q_EMIT changed();
}

void PluginManager::_unload(const QString& id) {
    eraseId(_sources, id);
    eraseId(_lyricsPlugins, id);
    const auto found = _workers.find(id);
    if (found == _workers.end()) return;
    // The copy keeps the worker alive past the erase. Erasing before the shutdown means that a
    // failure reported late finds another worker, or none, under the id and is ignored by
    // _onWorkerFailed.
    const auto worker = found->second;
    _workers.erase(found);
    worker->shutdown();
}

// Failures are logged and not passed on to the awaiting caller, and a failed request leaves the
// previous server answer in place.
QCoro::Task<> PluginManager::checkPluginUpdatesAsync() {
    const QPointer<PluginManager> self(this);
    const auto logger = _logger;
    try {
        // Lives in the coroutine's frame, so it outlasts the request awaited below.
        const PluginsClient client(_config.pluginsServerUrl());
        QStringList names;
        for (const auto& info : _installedPlugins) names.append(info->id);
        auto asking = client.getPluginsVersions(names);
        const Json answer = co_await std::move(asking);
        if (!self) co_return;
        if (!answer.is_array()) throw AppException(QStringLiteral("The plugin versions are not a list: ") + jsonForLog(answer));
        // Stored only after the check that it is a list. reloadPluginsAsync applies it again after
        // a rescan, without asking the server.
        _serverPluginVersions = answer;
        checkPluginVersions();
    } catch (...) {
        logger->exception(QStringLiteral("checkPluginUpdatesAsync"), exceptionText(std::current_exception()));
    }
}

void PluginManager::checkPluginVersions() {
    _logger->blue(jsonForLog(_serverPluginVersions));
    for (const Json& entry : _serverPluginVersions) {
        const auto name = entry.is_object() ? entry.find("name") : entry.end();
        if (!entry.is_object() || name == entry.end() || !name->is_string()) {
            _logger->warn(QStringLiteral("Skipped a server version entry without a name: ") + jsonForLog(entry));
            continue;
        }
        const QString id = QString::fromStdString(name->get<std::string>());
        const auto plugin = std::find_if(_installedPlugins.begin(), _installedPlugins.end(),
                                         [&](const auto& info) { return info->id == id; });
        // The server may name a plugin that has left the installed list since the question was
        // sent.
        if (plugin == _installedPlugins.end()) continue;
        // One try per entry, so that a bad version text is logged and the remaining entries are
        // still compared.
        try {
            const auto version = entry.find("version");
            if (version == entry.end() || !version->is_string()) throw AppException(QStringLiteral("the version is not a text"));
            const QString text = QString::fromStdString(version->get<std::string>());
            // Installed "1.2.0" against "1.10.0" gives -1, as 2 < 10, and newVersion becomes
            // "1.10.0". An equal or older server version leaves newVersion as it was.
            if ((*plugin)->versionsCompareTo(text) < 0) (*plugin)->newVersion = text;
        } catch (...) {
            _logger->warn(QStringLiteral("Skipped the server version of \"%1\": %2 (%3)")
                              .arg(id, exceptionText(std::current_exception()), jsonForLog(entry)));
        }
    }
    // Counted afresh from the installed list rather than added up in the loop, so running this
    // twice on the same answer gives the same number.
    _pluginUpdatesCount = _calcPluginUpdatesCount();
    Q_EMIT changed();
}

int PluginManager::_calcPluginUpdatesCount() const {
    return int(std::count_if(_installedPlugins.begin(), _installedPlugins.end(),
                             [](const auto& info) { return info->newVersion.has_value(); }));
}
