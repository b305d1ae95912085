/*
 * Drives the plugin manager against plugin folders written to a temporary directory, with real
 * script workers and a fake server for the update checks. init() gives a test an empty plugins
 * folder; the test writes the plugins it needs, makes a manager over the shared config and then
 * either scans and loads through loadAll() or calls the manager's steps itself. A plugin folder
 * must be on disk before the scan that is meant to see it. Results are read back through the
 * installed list, the lyrics and source maps, the workers and _libLoads, which counts how often
 * the manager asked for the libraries.
 */
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/plugins/PluginManager.h"
#include "StubSource.h"
#include "plugin_server_helpers.h"
#include "testutil.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Stands in for the libraries: what the engine host calls on `velmora` when a script fails.
const QString testLib = uR"js(
globalThis.velmora = {
  runtime: {
    addMappingsToErrorAsync: async (error) => ({ message: String(error.message), stack: String(error.stack) }),
    logger: { error: () => {} },
    _mapper: { mapStacktraceAsync: async (text) => text },
  },
  logger: { error: () => {}, warn: () => {} },
};
globalThis.libLoaded = true;
)js"_s;

// initAsync leaves globalThis.inited behind, so a test can ask a worker whether its script was
// initialised. getLyricsAsync picks its answer by the track's title: null, a map without descr, a
// map whose isSynced is text, a list in place of a map, or a thrown error. Other titles come back
// as the text itself with descr "echo".
const QByteArray lyricsScript = R"js(
globalThis.plugin = {
  initAsync: async () => { globalThis.inited = true; },
  getLyricsAsync: async (track) => {
    const t = track.title;
    if (t === "none") return null;
    if (t === "nodescr") return { text: "[00:01.00]la", isSynced: true };
    if (t === "badSynced") return { text: "x", isSynced: "true" };
    if (t === "notAMap") return ["x"];
    if (t === "throws") throw new Error("no lyrics here");
    return { text: t, isSynced: false, descr: "echo" };
  },
};
)js";

QByteArray info(const QString& type, const QString& version = u"1.0.0"_s) { return infoJson(type, version); }

// Takes the proxy and the list as shared pointers by value, so the coroutine's frame owns both
// across the co_await; references could dangle once the calling lambda has returned. The answer is
// 'after:ran' only if the plugin's own script had set globalThis.ran before this call.
QCoro::Task<> recordScriptState(std::shared_ptr<DartJsProxy> proxy, std::shared_ptr<QStringList> steps) {
    auto asking = proxy->runCodeInAsyncFunc(u"return globalThis.ran === true ? 'after:ran' : 'after:not run';"_s);
    const Json answer = co_await std::move(asking);
    steps->append(QString::fromStdString(answer.get<std::string>()));
}

// The step is taken by value for the same reason: a coroutine may run on after its caller's
// temporaries are gone.
QCoro::Task<> recordStep(std::shared_ptr<QStringList> steps, QString step) {
    steps->append(step);
    co_return;
}

// A maker that records the steps the manager runs around the script.
PluginSourceMaker recordingMaker(std::shared_ptr<QStringList> steps) {
    // The lambdas here are not coroutines themselves; they call one and hand it copies of the
    // captures. A coroutine lambda would read its captures through the lambda object, which may be
    // gone after a suspension.
    return [steps](const PluginInfo& info, std::shared_ptr<DartJsProxy> proxy, JsonStorage settings) {
        // Records the settings path the manager chose for the plugin, so that the test can check
        // it against the plugin's folder.
        steps->append(u"made:"_s + info.id + u" settings:"_s + settings.file());
        return PluginSourceParts{std::make_shared<StubSource>(info.id),
                                 [steps] { return recordStep(steps, u"initAsync"_s); },
                                 [steps, proxy] { return recordScriptState(proxy, steps); }};
    };
}

// Keeps the container's own iteration order, because the tests read the loading order from it.
// Sorting here would hide a change of order.
QStringList idsOf(const auto& byId) {
    QStringList ids;
    for (const auto& [id, value] : byId) ids.append(id);
    return ids;
}
} // namespace

// The plugin manager with real plugin workers and engines, and a fake plugin server.
class TestPluginManager : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<Config> _config;
    // How many times a manager asked for the libraries. Loading an empty list already counts one,
    // so this also tells how many load runs there were: three reloads asked for together leave it
    // at 2.
    int _libLoads = 0;

    QString installed() const { return _root->filePath(u"plugins/installed"_s); }

    // The folder's name is the plugin's id: the info text made by info() carries a type and a
    // version but is not given an id, and the manager still reports "bad" for the folder "bad".
    void writePlugin(const QString& id, const QByteArray& infoJson, const QByteArray& script) {
        const QString dir = installed() + u'/' + id;
        QDir().mkpath(dir);
        QVERIFY(writeAll(dir + u"/info.json"_s, infoJson));
        QVERIFY(writeAll(dir + u"/script.js"_s, script));
    }

    // The callback captures this, so the manager must not outlive the test object; the managers
    // are locals of the tests. It hands over a single library, which is why jsLibs() has size 1
    // after a load.
    std::unique_ptr<PluginManager> makeManager() {
        return std::make_unique<PluginManager>(*_config, [this] {
            ++_libLoads;
            return KyJsRuntime::JsLibs{{u"test-lib.js"_s, testLib}};
        });
    }

    // Scans and loads everything, as the start-up does.
    void loadAll(PluginManager& manager, PluginSourceMaker maker = {}) {
        // The list is set first and then read back from the manager for the load, so the statuses
        // are written to the same shared records that the tests look at later. With the default
        // empty maker a js:source plugin ends as errored.
        manager.setInstalledPlugins(manager.getInstalledPlugins());
        waitForTask(manager.loadPlugins(std::move(maker), manager.installedPlugins()));
    }

    // The list holds one address and the index is 1, so the first address is counted as 1, not 0.
    void useServer(const QString& url) {
        _config->properties["pluginsServerUrlList"] = Json::array({url.toStdString()});
        _config->properties["pluginsServerUrlIdx"] = 1;
    }

private Q_SLOTS:
    // A new root, config and count for each test, so that plugins and properties of an earlier one
    // are not seen. appDir is set before a manager is made, and the plugin directories are created
    // here because some tests scan without having written a plugin.
    void init() {
        _root = std::make_unique<QTemporaryDir>();
        _config = std::make_unique<Config>();
        _config->appDir = _root->path();
        QVERIFY(ensurePluginDirectoriesCreated(_root->filePath(u"plugins"_s)));
        _libLoads = 0;
    }

    void pluginsDirIsUnderTheAppDir() { QCOMPARE(makeManager()->pluginsDir(), _root->path() + u"/plugins/installed"_s); }

    // With nothing to load, the libraries are still asked for once and kept, and the id of the
    // lyrics plugin is an empty string rather than an error.
    void emptyFolderStillReadsTheLibraries() {
        auto manager = makeManager();
        loadAll(*manager);
        QVERIFY(manager->installedPlugins().empty());
        QCOMPARE(_libLoads, 1);
        QCOMPARE(manager->jsLibs().size(), size_t(1));
        QCOMPARE(manager->getLyricsPluginId(), QString());
    }

    // The script would throw if it ran, so the result true and the status loaded show that the
    // worker is started without running it. The worker is usable all the same: libLoaded, set by
    // testLib, can be read in it.
    void otherTypeStartsAndLandsInNoMap() {
        writePlugin(u"theme"_s, info(u"js:theme"_s), "throw new Error('never run');");
        auto manager = makeManager();
        manager->setInstalledPlugins(manager->getInstalledPlugins());
        const PluginInfoPtr theme = manager->installedPlugins().at(0);
        QVERIFY(waitForTask(manager->loadPlugin({}, theme)));
        QCOMPARE(theme->status, PluginInfoStatus::loaded);
        QVERIFY(manager->sources().empty() && manager->lyricsPlugins().empty());
        const auto worker = manager->workerOf(u"theme"_s);
        QVERIFY(worker && worker->messager() && !worker->messager()->isShutDown());
        QCOMPARE(waitForTask(worker->runCodeInAsyncFunc(u"return globalThis.libLoaded === true;"_s)), Json(true));
    }

    // Loading a plugin again moves it to the end of the map: a, b becomes b, a when a is loaded a
    // second time. getLyricsPluginId() gives the first entry here, so it changes from a to b.
    void lyricsOrderFollowsLoadOrder() {
        writePlugin(u"a"_s, info(u"js:lyrics"_s), lyricsScript);
        writePlugin(u"b"_s, info(u"js:lyrics"_s), lyricsScript);
        auto manager = makeManager();
        loadAll(*manager);
        QCOMPARE(idsOf(manager->lyricsPlugins()), (QStringList{u"a"_s, u"b"_s}));
        QCOMPARE(manager->getLyricsPluginId(), u"a"_s);
        // Taken before the second load, because afterwards workerOf() gives the new worker and the
        // old one could no longer be asked for its state.
        const auto oldWorker = manager->workerOf(u"a"_s);
        QVERIFY(waitForTask(manager->loadPlugin({}, manager->installedPlugins().at(0))));
        QCOMPARE(idsOf(manager->lyricsPlugins()), (QStringList{u"b"_s, u"a"_s}));
        QCOMPARE(manager->getLyricsPluginId(), u"b"_s);
        // The earlier load's worker is stopped, the new one serves.
        QVERIFY(oldWorker->messager()->isShutDown());
        QVERIFY(manager->workerOf(u"a"_s) != oldWorker);
        QCOMPARE(waitForTask(manager->workerOf(u"a"_s)->runCodeInAsyncFunc(u"return globalThis.inited;"_s)), Json(true));
    }

    // Covers how script answers become results: null gives no result at all, a missing descr stays
    // unset instead of becoming empty text, and answers of the wrong shape raise AppException.
    void lyricsAnswers() {
        writePlugin(u"lyrics"_s, info(u"js:lyrics"_s), lyricsScript);
        auto manager = makeManager();
        loadAll(*manager);
        const auto lyrics = manager->lyricsPlugin(u"lyrics"_s);
        QVERIFY(lyrics);
        QCOMPARE(lyrics->jsName(), u"plugin"_s);
        auto ask = [&](const QString& title) {
            return waitForTask(lyrics->getLyricsAsync(fileTrack(u"/music/a.mp3"_s, Tags{.title = title})));
        };
        QVERIFY(!ask(u"none"_s));
        const auto synced = ask(u"nodescr"_s);
        QVERIFY(synced && synced->isSynced && !synced->descr);
        QCOMPARE(synced->text, u"[00:01.00]la"_s);
        // Holds characters that matter when text is put into script code: quotes end a literal, a
        // backslash starts an escape, and ${x} would be evaluated between backticks. The echo must
        // come back equal to the title, character for character.
        const QString tricky = u"a \"quote\" \\ back ${x} `tick` \u00e9"_s;
        const auto echoed = ask(tricky);
        QVERIFY(echoed);
        QCOMPARE(echoed->text, tricky);
        QCOMPARE(echoed->descr, std::optional<QString>(u"echo"_s));
        // isSynced given as the text "true" is refused rather than converted, and an error thrown
        // in the script ends in the same exception type as a malformed answer.
        for (const QString& bad : {u"badSynced"_s, u"notAMap"_s, u"throws"_s})
            QVERIFY_THROWS_EXCEPTION(AppException, ask(bad));
    }

    // Four ways for a load to fail: the script throws, its initAsync throws, it leaves no plugin
    // object, or it is a source while loadAll() passes no maker. In the last row the script itself
    // is fine.
    void failedPluginsAreErroredAndStopped_data() {
        QTest::addColumn<QByteArray>("infoJson");
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("script throws") << info(u"js:lyrics"_s) << QByteArray("throw new Error('broken');");
        QTest::newRow("initAsync throws")
            << info(u"js:lyrics"_s) << QByteArray("globalThis.plugin = { initAsync: async () => { throw new Error('no'); } };");
        QTest::newRow("no plugin object") << info(u"js:lyrics"_s) << QByteArray("1;");
        QTest::newRow("source without a maker") << info(u"js:source"_s) << QByteArray("globalThis.plugin = {};");
    }

    // "bad" sorts before "good", so at(0) and at(1) are fixed and the working plugin is loaded
    // after the failing one. The failure must leave no worker and no map entry behind and must not
    // stop the next plugin. Loading the errored record again gives false, not an exception.
    void failedPluginsAreErroredAndStopped() {
        QFETCH(QByteArray, infoJson);
        QFETCH(QByteArray, script);
        writePlugin(u"bad"_s, infoJson, script);
        writePlugin(u"good"_s, info(u"js:lyrics"_s), lyricsScript);
        auto manager = makeManager();
        loadAll(*manager);
        const PluginInfoPtr bad = manager->installedPlugins().at(0);
        QCOMPARE(bad->id, u"bad"_s);
        QCOMPARE(bad->status, PluginInfoStatus::errored);
        QVERIFY(!manager->workerOf(u"bad"_s));
        QCOMPARE(manager->installedPlugins().at(1)->status, PluginInfoStatus::loaded);
        QCOMPARE(idsOf(manager->lyricsPlugins()), QStringList{u"good"_s});
        QVERIFY(!waitForTask(manager->loadPlugin({}, bad)));
    }

    // The maker comes first, then the initAsync step it returned, and last the step that runs once
    // the script is done. The script sets globalThis.ran, so a last step that came too early would
    // record 'after:not run'.
    void sourcePluginStepsRunAroundTheScript() {
        writePlugin(u"src"_s, info(u"js:source"_s), "globalThis.ran = true; globalThis.plugin = {};");
        auto manager = makeManager();
        const auto steps = std::make_shared<QStringList>();
        // The spy is connected before the scan so that the signal for setting the list is counted
        // too; connected after it, the count would be 2.
        QSignalSpy changes(manager.get(), &PluginManager::changed);
        loadAll(*manager, recordingMaker(steps));
        QCOMPARE(changes.count(), 3);  // the list, loading, loaded
        const QString settings = installed() + u"/src/settings.json"_s;
        QCOMPARE(*steps, (QStringList{u"made:src settings:"_s + settings, u"initAsync"_s, u"after:ran"_s}));
        // The maker above writes nothing to its storage, yet the file is there after the load and
        // holds an empty object.
        QCOMPARE(readAll(settings), QByteArray("{}"));
        QCOMPARE(idsOf(manager->sources()), QStringList{u"src"_s});
        QCOMPARE(manager->source(u"src"_s)->id(), u"src"_s);
        QCOMPARE(manager->installedPlugins().at(0)->status, PluginInfoStatus::loaded);
    }

    // The second reload scans the folder again, so b loses its record, its map entry and its
    // worker together. b's worker is fetched before the deletion, since workerOf() gives null
    // afterwards and the stop could not be checked.
    void reloadDropsDeletedPlugins() {
        writePlugin(u"a"_s, info(u"js:lyrics"_s), lyricsScript);
        writePlugin(u"b"_s, info(u"js:lyrics"_s), lyricsScript);
        auto manager = makeManager();
        waitForTask(manager->reloadPluginsAsync({}));
        const auto workerOfB = manager->workerOf(u"b"_s);
        QVERIFY(QDir(installed() + u"/b"_s).removeRecursively());
        waitForTask(manager->reloadPluginsAsync({}));
        QCOMPARE(idsOf(manager->lyricsPlugins()), QStringList{u"a"_s});
        QCOMPARE(manager->installedPlugins().size(), size_t(1));
        QVERIFY(!manager->workerOf(u"b"_s) && workerOfB->messager()->isShutDown());
    }

    // A deletion or an install while another plugin is stuck in its load touches that plugin only:
    // the others keep their records (and error marks) and stay loaded and usable.
    void installedChangeTouchesOnlyItsPlugin() {
        // The ids set the order of the list: broken, good, other, stuck. The endless script comes
        // last, so by the time its worker has a messager the three before it have been dealt with
        // and the checks below can rely on their results.
        writePlugin(u"broken"_s, info(u"js:lyrics"_s), "throw new Error('broken');");
        writePlugin(u"good"_s, info(u"js:lyrics"_s), lyricsScript);
        writePlugin(u"other"_s, info(u"js:lyrics"_s), lyricsScript);
        writePlugin(u"stuck"_s, info(u"js:lyrics"_s), "for (;;) {}");
        auto manager = makeManager();
        manager->setInstalledPlugins(manager->getInstalledPlugins());
        // Kept as a task and not awaited here: it cannot finish while the endless script runs. It
        // is awaited further down, after stuck has been deleted.
        auto loading = manager->loadPlugins({}, manager->installedPlugins());
        QTRY_VERIFY_WITH_TIMEOUT(manager->workerOf(u"stuck"_s) && manager->workerOf(u"stuck"_s)->messager(), 10000);
        // A copy, not a reference, so it still holds the old records after the manager's list has
        // changed.
        const PluginInfoList before = manager->installedPlugins();
        const auto good = manager->lyricsPlugin(u"good"_s);
        const auto otherWorker = manager->workerOf(u"other"_s);
        const auto stuckWorker = manager->workerOf(u"stuck"_s);
        QVERIFY(good && otherWorker);
        // Compares the shared pointers, so a record made anew under the same id fails the check as
        // well, and a count of 1 also catches a record listed twice. "other" is left out because
        // the first step deletes it.
        const auto verifyKept = [&](const PluginInfoList& now) {
            for (const PluginInfoPtr& info : before)
                if (info->id != u"other"_s) QVERIFY2(std::count(now.begin(), now.end(), info) == 1, qPrintable(info->id));
            QCOMPARE(before.at(0)->status, PluginInfoStatus::errored);
            QVERIFY(before.at(0)->errorText.contains(u"Plugin errored loading"_s));
            QCOMPARE(manager->lyricsPlugin(u"good"_s), good);
            QCOMPARE(waitForTask(manager->workerOf(u"good"_s)->runCodeInAsyncFunc(u"return 'good'"_s)), Json("good"));
            QVERIFY(!stuckWorker->messager()->isShutDown());
        };

        QVERIFY(QDir(installed() + u"/other"_s).removeRecursively());
        // takeInstalledChange() looks at the plugin's folder: with the folder gone it drops the
        // plugin and returns null, with a new folder it returns the new record.
        QVERIFY(!manager->takeInstalledChange(u"other"_s));
        QCOMPARE(idsOf(manager->lyricsPlugins()), QStringList{u"good"_s});
        QVERIFY(!manager->workerOf(u"other"_s) && otherWorker->messager()->isShutDown());
        verifyKept(manager->installedPlugins());
        // A failed check inside the lambda returns from the lambda alone, so the test has to ask
        // for itself whether to go on.
        if (QTest::currentTestFailed()) return;

        writePlugin(u"fresh"_s, info(u"js:lyrics"_s), lyricsScript);
        const PluginInfoPtr fresh = manager->takeInstalledChange(u"fresh"_s);
        QVERIFY(fresh);
        // The record is marked as loading before loadPlugin() has been called for it.
        QCOMPARE(fresh->status, PluginInfoStatus::loading);
        QCOMPARE(manager->installedPlugins().at(1), fresh);  // in the order of the ids
        verifyKept(manager->installedPlugins());
        if (QTest::currentTestFailed()) return;
        // Asked for while the first load still hangs in the stuck script, so its result is awaited
        // after stuck is gone.
        auto loadingFresh = manager->loadPlugin({}, fresh);

        // Deleting the stuck one ends its load at once; the fresh one then loads beside the good one.
        QVERIFY(QDir(installed() + u"/stuck"_s).removeRecursively());
        QVERIFY(!manager->takeInstalledChange(u"stuck"_s));
        QVERIFY(stuckWorker->messager()->isShutDown());
        // The first load ends without an exception even though two of its plugins were removed
        // while it ran.
        waitForTask(std::move(loading));
        QVERIFY(waitForTask(std::move(loadingFresh)));
        // In the installed list fresh stands before good, but this map follows the order of
        // loading, so it comes after. The three records left are broken, fresh and good.
        QCOMPARE(idsOf(manager->lyricsPlugins()), (QStringList{u"good"_s, u"fresh"_s}));
        QCOMPARE(manager->lyricsPlugin(u"good"_s), good);
        QCOMPARE(manager->installedPlugins().size(), size_t(3));
    }

    // The second and third calls, both made while the first reload runs, share one follow-up run,
    // so the libraries are read twice and not three times. That run scans after "late" was written
    // and therefore finds it.
    void reloadsAskedTogetherRunAsTwo() {
        writePlugin(u"a"_s, info(u"js:lyrics"_s), lyricsScript);
        auto manager = makeManager();
        auto first = manager->reloadPluginsAsync({});
        // Installed while the first reload runs: only a later scan sees it.
        writePlugin(u"late"_s, info(u"js:lyrics"_s), lyricsScript);
        auto second = manager->reloadPluginsAsync({});
        auto third = manager->reloadPluginsAsync({});
        waitForTask(std::move(first));
        waitForTask(std::move(second));
        waitForTask(std::move(third));
        QCOMPARE(_libLoads, 2);
        QCOMPARE(idsOf(manager->lyricsPlugins()), (QStringList{u"a"_s, u"late"_s}));
    }

    // reloadPluginsAsync() has already filled the installed list when it returns its task, so the
    // record can be taken at once. Both loads then concern the same record; at the end it is
    // loaded and stands in the map once.
    void singleLoadWaitsForARunningReload() {
        writePlugin(u"a"_s, info(u"js:lyrics"_s), lyricsScript);
        auto manager = makeManager();
        auto reloading = manager->reloadPluginsAsync({});
        const PluginInfoPtr a = manager->installedPlugins().at(0);
        auto single = manager->loadPlugin({}, a);
        waitForTask(std::move(reloading));
        QVERIFY(waitForTask(std::move(single)));
        QCOMPARE(idsOf(manager->lyricsPlugins()), QStringList{u"a"_s});
        QCOMPARE(a->status, PluginInfoStatus::loaded);
    }

    // The record is taken before the reset because its shared pointer keeps it alive without the
    // manager. Both the running reload and the one waiting behind it must end with an exception
    // instead of hanging, and the record must not stay in the loading state.
    void managerGoneWhileLoading() {
        writePlugin(u"a"_s, info(u"js:lyrics"_s), lyricsScript);
        writePlugin(u"b"_s, info(u"js:lyrics"_s), lyricsScript);
        auto manager = makeManager();
        auto loading = manager->reloadPluginsAsync({});
        auto followUp = manager->reloadPluginsAsync({});
        const PluginInfoPtr a = manager->installedPlugins().at(0);
        manager.reset();
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(std::move(loading)));
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(std::move(followUp)));
        QCOMPARE(a->status, PluginInfoStatus::errored);
    }

    // With an empty list the check completes without sending a request, and the stored versions
    // are an empty array, not null.
    void updateCheckWithoutPluginsSendsNothing() {
        FakePluginServer server;
        useServer(server.url());
        auto manager = makeManager();
        waitForTask(manager->checkPluginUpdatesAsync());
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(manager->serverPluginVersions(), Json::array());
        QCOMPARE(manager->pluginUpdatesCount(), 0);
    }

    // One row after the other: "unknown" has no record; a gets an unreadable version, then a
    // number instead of text, then the older 0.9.0; 1.2 is not newer than c's 1.2.0; d's version
    // is equal. That leaves b, where 1.0.1 is newer than 1.0.0, so the count is 1.
    void updateCheckMarksNewerVersions() {
        writePlugin(u"a"_s, info(u"js:theme"_s, u"1.0.0"_s), "");
        writePlugin(u"b"_s, info(u"js:theme"_s, u"1.0.0"_s), "");
        writePlugin(u"c"_s, info(u"js:theme"_s, u"1.2.0"_s), "");
        writePlugin(u"d"_s, info(u"js:theme"_s, u"2.0.0"_s), "");
        FakePluginServer server;
        server.versions = Json::parse(R"([
            {"name": "unknown", "version": "9.0.0"},
            {"name": "a", "version": "not.a.version"},
            {"name": "c", "version": "1.2"},
            {"name": "a", "version": 2},
            {"name": "b", "version": "1.0.1"},
            {"name": "d", "version": "2.0.0"},
            {"name": "a", "version": "0.9.0"}])");
        useServer(server.url());
        auto manager = makeManager();
        manager->setInstalledPlugins(manager->getInstalledPlugins());
        waitForTask(manager->checkPluginUpdatesAsync());
        QCOMPARE(server.query(0).queryItemValue(u"plugins_names"_s, QUrl::FullyDecoded), u"a,b,c,d"_s);
        QCOMPARE(manager->serverPluginVersions(), server.versions);
        const auto& plugins = manager->installedPlugins();
        QVERIFY(!plugins[0]->newVersion && !plugins[2]->newVersion && !plugins[3]->newVersion);
        QCOMPARE(plugins[1]->newVersion, std::optional<QString>(u"1.0.1"_s));
        QCOMPARE(manager->pluginUpdatesCount(), 1);
        // A fresh scan forgets the marks until the stored answer is applied again.
        manager->setInstalledPlugins(manager->getInstalledPlugins());
        QVERIFY(!manager->installedPlugins()[1]->newVersion);
        manager->checkPluginVersions();
        QCOMPARE(manager->installedPlugins()[1]->newVersion, std::optional<QString>(u"1.0.1"_s));
    }

    // Three bodies without a list of versions: data that is an object, data that is null, and text
    // that is not JSON.
    void failedUpdateCheckChangesNothing_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not a list") << QByteArray(R"({"data": {"a": "2.0.0"}})");
        QTest::newRow("no data") << QByteArray(R"({"data": null})");
        QTest::newRow("bad json") << QByteArray("<html>");
    }

    // A good check first stores an answer and marks a, so there is something to lose. The override
    // then replaces the body of the versions answer; the failing check must complete without an
    // exception and leave both the stored answer and the mark.
    void failedUpdateCheckChangesNothing() {
        QFETCH(QByteArray, body);
        writePlugin(u"a"_s, info(u"js:theme"_s, u"1.0.0"_s), "");
        FakePluginServer server;
        server.versions = Json::parse(R"([{"name": "a", "version": "1.1.0"}])");
        useServer(server.url());
        auto manager = makeManager();
        manager->setInstalledPlugins(manager->getInstalledPlugins());
        waitForTask(manager->checkPluginUpdatesAsync());
        QCOMPARE(manager->pluginUpdatesCount(), 1);
        TestResponse response;
        response.body = body;
        server.overrides.insert(u"plugins_versions"_s, response);
        waitForTask(manager->checkPluginUpdatesAsync());
        QCOMPARE(manager->serverPluginVersions(), server.versions);
        QCOMPARE(manager->pluginUpdatesCount(), 1);
    }

    // Compares the folder with the list set earlier: a is in that list and is left out, b was
    // written after it and is returned.
    void newInstalledPluginsLeaveOutKnownOnes() {
        writePlugin(u"a"_s, info(u"js:theme"_s), "");
        auto manager = makeManager();
        manager->setInstalledPlugins(manager->getInstalledPlugins());
        writePlugin(u"b"_s, info(u"js:theme"_s), "");
        const PluginInfoList fresh = manager->getNewInstalledPlugins();
        QCOMPARE(fresh.size(), size_t(1));
        QCOMPARE(fresh[0]->id, u"b"_s);
    }
};

// The guiless main makes a core application: the tasks need an event loop, but no display.
QTEST_GUILESS_MAIN(TestPluginManager)
#include "tst_plugin_manager.moc"
