// The application state over a real settings store, a folder of one-second tones, the fake native
// player and a plugin manager with real plugin workers whose source plugins become fake sources,
// or, where a test says so, the application's own plugin sources.
#include "audio/fake_native_player_helpers.h"
#include "fs/fs_source_helpers.h"
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/RuLang.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/PluginManager.h"
#include "logic/webFileCache.h"
#include "pelloq/AudioPlayer.h"
#include "plugins/plugin_server_helpers.h"
#include "states/AppState.h"
#include "states/DownloadsState.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// The whole script library of a worker when the sources are fakes. It has only an empty runtime
// and a silent logger, so a plugin script run on it can do little more than assign
// globalThis.plugin. Tests that call velmora._PS need realPluginSources, which loads the
// application's libraries instead.
const QString minimalLib = u"globalThis.velmora = { runtime: {}, logger: { error: () => {}, warn: () => {} } };"_s;

// A plugin's music source that records what it is asked.
class FakeSource final : public Source {
public:
    FakeSource(QString id, int tabs) : _id(std::move(id)), tabCount(tabs) {}
    QString id() const override { return _id; }
    NavType navType() const override { return NavType::none; }
    bool isShowSearch() const override { return false; }
    bool isShowPreloader() const override { return false; }
    QString errorText() const override { return {}; }
    QStringList rightControls() const override { return {}; }
    int currTabIdx() const override { return tabIdx; }
    int currSearchTabIdx() const override { return 0; }
    // The descriptors are all alike because the tab tests look only at how many there are. A count
    // of 0 gives an empty list, the case in which stepping to another tab must choose nothing.
    QList<TabDescr> getTabs() const override { return QList<TabDescr>(tabCount, TabDescr{u"t"_s, std::nullopt}); }
    QStringList getSearchTabs() const override { return {}; }
    PageDescrPtr currPage() const override { return nullptr; }
    // Records the request before moving, so chosenTabs keeps the order of the calls while tabIdx
    // gives the next step its starting point. A test may set tabIdx directly to choose where it
    // starts without leaving a record.
    QCoro::Task<> chooseTabAsync(int index) override {
        chosenTabs << index;
        tabIdx = index;
        co_return;
    }
    QCoro::Task<> chooseSearchTabAsync(int) override { co_return; }
    QCoro::Task<> chooseGroupAsync(std::shared_ptr<GroupItem>) override { co_return; }
    // The throw happens inside a coroutine, so it is kept in the task and reaches whoever awaits
    // it, not the expression that made the call. That is how changeSource gets to see a page that
    // fails to build.
    QCoro::Task<> chooseSourceAsync() override {
        ++chooses;
        if (failChoose) throw AppException(u"the plugin page could not be built"_s);
        co_return;
    }
    QCoro::Task<> reloadAsync() override { co_return; }
    QCoro::Task<> searchAsync(QString) override { co_return; }
    QCoro::Task<std::optional<QStringList>> getSuggestionsAsync(QString) override { co_return std::nullopt; }
    // pages is how many steps back the source has, and backs is how many were taken. With pages =
    // 1, the first back() raises backs to 1 and answers false; after that canBack() is false and
    // back() answers true.
    bool canBack() const override { return backs < pages; }
    // Follows the same convention as AppState::back(): false means the step was used up here, true
    // means there was nothing left to go back to.
    bool back() override {
        if (!canBack()) return true;
        ++backs;
        return false;
    }
    QCoro::Task<QList<ItemAction>> buildActionsAsync(IndexedItem, int) override { co_return QList<ItemAction>{}; }
    QCoro::Task<QList<ItemAction>> buildMultiActionsAsync(SortedSelection, std::function<void()>) override {
        co_return QList<ItemAction>{};
    }
    // Only the name is kept. The arguments are dropped, so a test can check which events came and
    // in what order, but not what they carried.
    QCoro::Task<> triggerEventAsync(QString name, SourceEventArgs) override {
        events << name;
        co_return;
    }
    QCoro::Task<bool> seekAsync(qint64) override { co_return false; }
    QCoro::Task<> setPlaybackSourceAsync(MusicItemPtr) override { co_return; }

    QString _id;
    int tabCount;
    int tabIdx = 0;
    QList<int> chosenTabs;
    int chooses = 0;
    bool failChoose = false;
    int pages = 0;
    int backs = 0;
    QStringList events;
};

// Answers the audio permission at once, so the start-up chain never waits for a user.
QCoro::Task<bool> granted() { co_return true; }

// Everything the application state is made from, and the state once made.
struct Rig {
    // Declared first because root, music and pictureCache are initialised from it, and members are
    // built in the order of their declaration. For the same reason the temporary folder is the
    // last member to go.
    TempXdg xdg;
    QString root = xdg.root.path();
    QString music = root + u"/Music"_s;
    // One fake stands behind both the playback's player and the players the state makes through
    // its links. Counts of native calls are therefore totals over all of them.
    FakeNativePlayer native;
    Config config;
    DownloadsState downloads;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<PluginManager> manager;
    // Declared after config, playback and manager, which the state is given by reference. Members
    // are destroyed in reverse order, so the state is gone before those three.
    std::unique_ptr<AppState> state;
    // Source plugins made so far, by id (the latest instance).
    std::map<QString, std::shared_ptr<FakeSource>> made;
    // Goes up each time a fake source is built, at start-up and on every reload, and is never set
    // back. The reload tests read it as the proof of how many plugins were really loaded again. It
    // stays 0 with realPluginSources.
    int makes = 0;
    // Tabs of each fake plugin source.
    std::map<QString, int> tabsOf;
    // Read at the moment a source is made, as is tabsOf. An id added after start() has no effect
    // until its plugin is loaded again.
    QSet<QString> failingChoose;
    // The plugins become the application's own plugin sources, on the application's libraries.
    bool realPluginSources = false;
    EventRegistrar registrar;
    WebFileCache pictureCache{root + u"/pictures"_s};
    // The plugin-folder watch's clock and how often it was read (once per folder event).
    qint64 now = 0;
    int clockReads = 0;

    // The settings must be on disk before start() runs config.init(), so they are written here.
    // The music folder is put over whatever the caller passed; a test that needs other settings
    // hands them in and still gets the folder with one track, m.mp3.
    explicit Rig(Json settings = Json::object()) {
        folderOfTones(music, {u"m.mp3"_s});
        settings["musicSourceDir"] = music.toStdString();
        QDir().mkpath(xdg.appDir());
        writeAll(xdg.appDir() + u"/config.json"_s, QByteArray::fromStdString(settings.dump()));
    }

    QString pluginDir(const QString& id) const { return xdg.appDir() + u"/plugins/installed/"_s + id; }
    // Only puts the plugin's files in place. The state learns of them in start(), or later through
    // a reload or takeInstalledPluginChange().
    void addPlugin(const QString& id, const QString& type = u"js:source"_s, const QByteArray& script = "globalThis.plugin = {};") {
        installPlugin(xdg.appDir(), id, type, script);
    }

    // Makes the state with `args` as the command line and waits for its start-up chain.
    bool start(QStringList args = {}) {
        // The arguments have to be in the config before the state is made, since its start-up
        // chain opens the file or folder they name.
        config.cliArgs = std::move(args);
        waitForTask(config.init());
        playback = std::make_unique<Playback>([] {}, downloads, std::make_unique<AudioPlayer>(native.platform()));
        // The library set has to match the kind of source: the application's own plugin sources
        // need its real libraries, while the fakes get by with the minimal one.
        manager = realPluginSources
                      ? std::make_unique<PluginManager>(config, loadJsLibs)
                      : std::make_unique<PluginManager>(config, [] { return KyJsRuntime::JsLibs{{u"lib.js"_s, minimalLib}}; });
        AppStateLinks links;
        links.makePlayer = [this] { return std::make_unique<AudioPlayer>(native.platform()); };
        links.requestAudioPermission = granted;
        links.downloads = &downloads;
        links.registrar = &registrar;
        links.pictureCache = &pictureCache;
        links.pluginsWatchClock = [this] {
            ++clockReads;
            return now;
        };
        // Left unset for real plugin sources, so that the state makes them itself. When set, it is
        // called for each source plugin that is loaded, and again for that plugin on each reload.
        if (!realPluginSources) links.pluginSources = [this](const PluginInfo& info, std::shared_ptr<DartJsProxy>, JsonStorage, PluginAppHooks) {
            ++makes;
            auto source = std::make_shared<FakeSource>(info.id, tabsOf.count(info.id) ? tabsOf.at(info.id) : 0);
            source->failChoose = failingChoose.contains(info.id);
            // A reload replaces the entry, so a reference taken from the map earlier speaks of the
            // old source. Look the source up again after anything that may have loaded it anew.
            made[info.id] = source;
            return PluginSourceParts{source, {}, {}};
        };
        state = std::make_unique<AppState>(config, *playback, *manager, std::move(links));
        // The spy is attached only once the constructor has returned, so this relies on initDone
        // coming later, from the event loop that wait() runs. If the chain has not ended after 20
        // seconds, start() answers false and the test's QVERIFY stops there.
        QSignalSpy done(state.get(), &AppState::initDone);
        return done.wait(20'000);
    }

    // Turns each entry into one string, \"page:\" and the enum value for a fixed page or the plain
    // id for a source. A single list comparison then checks kind, presence and order together.
    QStringList sidebarIds() {
        QStringList ids;
        for (const SidebarEntry& entry : state->getSidebarEntries())
            ids << (entry.page ? u"page:"_s + QString::number(int(*entry.page)) : entry.sourceId);
        return ids;
    }
    int count(const QString& method) const { return int(native.methods().count(method)); }
    // Runs a snippet in the plugin's engine and answers its value.
    Json runIn(const QString& id, const QString& code) {
        // The code runs as the body of an async function, which is why snippets may use both
        // return and await. The line break after the first line matters: without it the snippet
        // would be part of that comment. The plugin must be loaded, because its worker is used
        // without a check.
        return waitForTask(manager->workerOf(id)->runCodeInAsyncFunc(u"// js\n"_s + code));
    }
};

// The fixed pages that lead every sidebar. Sources start at index 4, which is where the 4 +
// sources.size() in the checks comes from.
const QStringList pageIds{u"page:0"_s, u"page:1"_s, u"page:2"_s, u"page:3"_s};
} // namespace

class TestAppState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }

    void sidebarEntries_data() {
        QTest::addColumn<bool>("cliFolder");
        QTest::addColumn<QStringList>("plugins");
        QTest::addColumn<QStringList>("sources");
        QTest::newRow("nothing more") << false << QStringList() << QStringList{u"FsSource"_s};
        // The plugins are installed as beta, then Alpha, and expected as Alpha, then beta, so the
        // order is not that of installation. The command-line folder's source comes between the
        // music folder's and the plugins'.
        QTest::newRow("folder and plugins")
            << true << QStringList{u"beta"_s, u"Alpha"_s}
            << QStringList{u"FsSource"_s, u"TempFsSource"_s, u"Alpha"_s, u"beta"_s};
    }
    void sidebarEntries() {
        QFETCH(bool, cliFolder);
        QFETCH(QStringList, plugins);
        QFETCH(QStringList, sources);
        Rig rig;
        for (const QString& id : plugins) rig.addPlugin(id);
        QStringList args;
        if (cliFolder) args << folderOfTones(rig.root + u"/Other"_s, {u"a.mp3"_s});
        QVERIFY(rig.start(args));
        QCOMPARE(rig.sidebarIds(), pageIds + sources);
        QCOMPARE(rig.state->sidebarLabels().size(), 4 + sources.size());
        QCOMPARE(rig.state->currentSourceId(), cliFolder ? u"TempFsSource"_s : u"FsSource"_s);

        // The same list runs the taps: the last entry makes its source current and shows its page.
        rig.state->_pageOnTap(Pages::settings);
        // The tap list runs parallel to the entries: index 1 is the appearance page and the last
        // index is the last source. An entry added to one list and not the other would send taps
        // to the wrong place.
        const QList<std::function<void()>> taps = rig.state->getSidebarButtonOnTaps();
        QCOMPARE(taps.size(), 4 + sources.size());
        taps.last()();
        QCOMPARE(rig.state->currentSourceId(), sources.last());
        QCOMPARE(rig.state->page(), Pages::source);
        // A tap returns nothing that could be awaited, so the source and the page change at once
        // while the load is waited for here.
        QTRY_VERIFY(rig.state->isSourceLoaded());
        taps[1]();
        QCOMPARE(rig.state->page(), Pages::appearance);
    }

    // Plugin entries take the title of the current language when the plugin has one, and only
    // loaded source plugins have an entry; the Plugins entry carries the update badge.
    void sidebarPluginEntries() {
        Rig rig;
        rig.addPlugin(u"lyr"_s, u"js:lyrics"_s);
        const QString dir = installPlugin(rig.xdg.appDir(), u"radio"_s, u"js:source"_s, "globalThis.plugin = {};");
        // The title for another language is added to the installed info.json before start(), since
        // the manager reads the file while loading the plugins.
        Json info = Json::parse(readAll(dir + u"/info.json"_s).toStdString());
        info["langs"] = {{"ru", {{"title", "Радио"}}}};
        QVERIFY(writeAll(dir + u"/info.json"_s, QByteArray::fromStdString(info.dump())));
        QVERIFY(rig.start());
        // The lyrics plugin is installed too but must be missing here, as only source plugins get
        // an entry.
        QCOMPARE(rig.sidebarIds(), pageIds + QStringList({u"FsSource"_s, u"radio"_s}));
        QCOMPARE(rig.state->sidebarLabels().last(), u"Title of radio"_s);
        setCurrentLang(std::make_shared<const RuLang>());
        QCOMPARE(rig.state->sidebarLabels().last(), u"Радио"_s);
        QCOMPARE(rig.state->sidebarLabels().first(), RuLang().Settings);
        // The current language belongs to the whole process and not to the rig, so it is put back
        // for the tests that follow.
        setCurrentLang(std::make_shared<const EnLang>());

        const auto badges = [&rig] {
            QList<bool> shown;
            for (const SidebarEntry& entry : rig.state->getSidebarEntries()) shown << entry.hasBadge;
            return shown;
        };
        QCOMPARE(badges(), QList<bool>({false, false, false, false, false, false}));
        FakePluginServer server;
        server.versions = Json::parse(R"([{"name": "radio", "version": "2.0.0"}])");
        rig.config.properties["pluginsServerUrlList"] = Json::array({server.url().toStdString()});
        rig.config.properties["pluginsServerUrlIdx"] = 1;
        QSignalSpy changed(rig.state.get(), &AppState::changed);
        waitForTask(rig.manager->checkPluginUpdatesAsync());
        QVERIFY(!changed.isEmpty());
        // Index 3 is the Plugins page. The badge belongs there alone, and the entry of radio, the
        // plugin with the newer version, stays without one.
        QCOMPARE(badges(), QList<bool>({false, false, false, true, false, false}));
    }

    void backLadder() {
        Rig rig;
        rig.addPlugin(u"deep"_s);
        QVERIFY(rig.start());
        AppState& state = *rig.state;
        QVERIFY(waitForTask(state.changeSource(u"deep"_s)));
        // Gives the source exactly one step back, so the ladder has a rung inside the source and
        // then an end.
        rig.made.at(u"deep"_s)->pages = 1;
        int sheetCollapses = 0;
        // Plays the part of the screen. The state only asks for the collapse and learns the result
        // from onControlsSheetChanged(), so the callback reports a size equal to the second
        // number, which counts as closed. Without that report the next back() would meet an open
        // sheet again.
        state.collapseControlsSheet = [&] {
            ++sheetCollapses;
            state.onControlsSheetChanged(0.1, 0.1);
        };
        state.setSearchShown(true);
        // The sheet need not report exactly 1 to count as opened: 0.9995 is enough. The search box
        // is already open, so the next steps show that the sheet is closed before it.
        state.onControlsSheetChanged(0.9995, 0.1);
        QCOMPARE(state.controlsSheetDegree(), OpenDegree::opened);

        QVERIFY(state.canBack());
        QCOMPARE(state.back(), false); // the player sheet
        QCOMPARE(sheetCollapses, 1);
        QCOMPARE(state.controlsSheetDegree(), OpenDegree::closed);
        QVERIFY(state.isSearchShown());
        QCOMPARE(state.back(), false); // the search box
        QVERIFY(!state.isSearchShown());
        QCOMPARE(state.back(), false); // inside the source
        QCOMPARE(rig.made.at(u"deep"_s)->backs, 1);
        QVERIFY(!state.canBack());
        QCOMPARE(state.back(), true);

        // A drawer goes first, whatever the page.
        int drawerCloses = 0;
        // This callback only counts and reports nothing back, unlike the one for the sheet. The
        // test therefore has to tell the state itself that the drawer has closed before it goes on
        // to the pages.
        state.closeDrawer = [&] { ++drawerCloses; };
        state.setDrawerOpened(true);
        QVERIFY(state.canBack());
        QCOMPARE(state.back(), false);
        QCOMPARE(drawerCloses, 1);
        state.setDrawerOpened(false);

        for (const Pages page : {Pages::appearance, Pages::sync}) {
            state._pageOnTap(page);
            QVERIFY(!state.canBack());
            QCOMPARE(state.back(), true);
            QCOMPARE(state.page(), page);
        }

        state._pageOnTap(Pages::settings);
        state.settings().open(Settings::keyBindingsPage);
        QVERIFY(state.canBack());
        QCOMPARE(state.back(), false);
        QCOMPARE(state.settings().page(), Settings::mainPage);
        QCOMPARE(state.back(), true);

        // Leaving a plugin's settings page tells its source.
        state._pageOnTap(Pages::plugins);
        QVERIFY(!state.canBack());
        // The id must be set before the settings page is pushed and still stand when it is left,
        // as it names the source that gets the closing event.
        state.pluginsPages().selectedPluginId = u"deep"_s;
        state.pluginsPages().push(PluginsPages::settingsPage);
        QVERIFY(state.canBack());
        QCOMPARE(state.back(), false);
        QTRY_COMPARE(rig.made.at(u"deep"_s)->events, QStringList{SourceEvent::PluginSettingsClose});
        // The bottom page stays on the stack, so the next back() finds nothing to pop and answers
        // true.
        QCOMPARE(state.pluginsPages().stack(), QStringList{PluginsPages::myPluginsPage});
        QCOMPARE(state.back(), true);
    }

    void tabWrap_data() {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("start");
        // The first half holds what toNextTab() must choose and the second half what toPrevTab()
        // must choose after it. With three tabs from index 2, next wraps to 0 and previous wraps
        // to 2 again, giving {0, 2}. A single tab wraps onto itself and is still chosen both
        // times.
        QTest::addColumn<QList<int>>("nextThenPrev");
        QTest::newRow("no tabs") << 0 << 0 << QList<int>{};
        QTest::newRow("one tab") << 1 << 0 << QList<int>{0, 0};
        QTest::newRow("last to first") << 3 << 2 << QList<int>{0, 2};
        // No wrap in this row: next goes from 0 to 1 and previous returns from 1 to 0.
        QTest::newRow("first to last") << 3 << 0 << QList<int>{1, 0};
    }
    void tabWrap() {
        QFETCH(int, tabs);
        QFETCH(int, start);
        QFETCH(QList<int>, nextThenPrev);
        Rig rig;
        rig.addPlugin(u"tabs"_s);
        rig.tabsOf[u"tabs"_s] = tabs;
        QVERIFY(rig.start());
        QVERIFY(waitForTask(rig.state->changeSource(u"tabs"_s)));
        FakeSource& source = *rig.made.at(u"tabs"_s);
        source.tabIdx = start;
        rig.state->toNextTab();
        // Half the list is the share of the first call. Waiting for it matters because toPrevTab()
        // starts from the tab the source is on by then. With no tabs the size is 0 and the wait
        // ends at once.
        QTRY_COMPARE(source.chosenTabs.size(), nextThenPrev.size() / 2);
        rig.state->toPrevTab();
        QTRY_COMPARE(source.chosenTabs.size(), nextThenPrev.size());
        // Gives a call that was still on its way the chance to show up. Without it, the row with
        // no tabs would pass before a wrong choice could be recorded.
        QCoreApplication::processEvents();
        QCOMPARE(source.chosenTabs, nextThenPrev);
    }

    // A file outside the music folder gets a source of its own; one inside does not. Both play
    // once the plugins have loaded, right after the current track.
    void commandLineFile_data() {
        QTest::addColumn<bool>("outside");
        QTest::newRow("outside the music folder") << true;
        QTest::newRow("inside the music folder") << false;
    }
    void commandLineFile() {
        QFETCH(bool, outside);
        Rig rig;
        // The outside folder holds two tracks and only b.mp3 is named, so the list of one item
        // checked below shows that its neighbour a.mp3 was not taken in.
        const QString file = outside ? folderOfTones(rig.root + u"/Other"_s, {u"a.mp3"_s, u"b.mp3"_s}) + u"/b.mp3"_s
                                     : rig.music + u"/m.mp3"_s;
        QVERIFY(rig.start({file}));
        AppState& state = *rig.state;
        QCOMPARE(state.tempFsSource() != nullptr, outside);
        QCOMPARE(state.currentSourceId(), outside ? u"TempFsSource"_s : u"FsSource"_s);
        if (outside) {
            QCOMPARE(state.tempFsSource()->tabs(), QStringList{FsSource::keyAll});
            QCOMPARE(state.tempFsSource()->musicItems.size(), 1);
        }
        QVERIFY(state.isSourceLoaded());
        const MusicItemPtr current = rig.playback->getCurrentMusicItem();
        QVERIFY(current);
        QCOMPARE(current->filepath, std::optional<QString>(file));
        QCOMPARE(rig.playback->playState(), PlayState::playing);
    }

    // Each row names something that start-up must survive without playing: nothing is queued, the
    // native player gets no play call, and a line in the log tells why.
    void commandLineNotPlayed_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("a folder") << u"Other"_s;
        QTest::newRow("not audio") << u"Other/notes.txt"_s;
        QTest::newRow("missing") << u"Other/gone.mp3"_s;
    }
    void commandLineNotPlayed() {
        QFETCH(QString, name);
        Rig rig;
        folderOfTones(rig.root + u"/Other"_s, {u"a.mp3"_s});
        writeAll(rig.root + u"/Other/notes.txt"_s, "hello");
        // The capture has to begin before start(), since the message is written during the
        // start-up chain.
        StdoutCapture out;
        QVERIFY(rig.start({rig.root + u'/' + name}));
        QVERIFY(rig.playback->queue().items.isEmpty());
        QCOMPARE(rig.count(u"play"_s), 0);
        const QByteArray log = out.take();
        QVERIFY2(log.contains("_playFileFromPath: "), log.constData());
    }

    void deletedCurrentPluginFallsBackToFsSource() {
        Rig rig;
        rig.addPlugin(u"gamma"_s);
        QVERIFY(rig.start());
        QVERIFY(waitForTask(rig.state->changeSource(u"gamma"_s)));
        QVERIFY(QDir(rig.pluginDir(u"gamma"_s)).removeRecursively());
        // The plugin's folder is already gone when the reload looks, so its source is dropped. The
        // current source must then be a loaded one, not an id that sources() no longer has.
        waitForTask(rig.state->reloadPlugins());
        QCOMPARE(rig.state->currentSourceId(), u"FsSource"_s);
        QVERIFY(!rig.state->sources().contains(u"gamma"_s));
        QVERIFY(rig.state->isSourceLoaded());
    }

    // A deletion or an install goes, or loads, that plugin alone; the other one stays as it was.
    void installedChangeTouchesOnlyItsPlugin() {
        Rig rig;
        rig.addPlugin(u"delta"_s);
        rig.addPlugin(u"gamma"_s);
        QVERIFY(rig.start());
        QVERIFY(waitForTask(rig.state->changeSource(u"gamma"_s)));
        // Keeping the pointer lets the end of the test see that delta is the very same object. As
        // the old source is held alive, a new one could not turn up at its address and pass for
        // it.
        const SourcePtr delta = rig.state->sources().value(u"delta"_s);
        QVERIFY(delta);
        QCOMPARE(rig.makes, 2);
        QVERIFY(QDir(rig.pluginDir(u"gamma"_s)).removeRecursively());
        // The same call serves both directions: the folder of gamma is missing, so it is taken as
        // a deletion, while the folder of epsilon is there and new, so it is loaded.
        waitForTask(rig.state->takeInstalledPluginChange(u"gamma"_s));
        QCOMPARE(rig.state->currentSourceId(), u"FsSource"_s);
        QVERIFY(!rig.state->sources().contains(u"gamma"_s));
        rig.addPlugin(u"epsilon"_s);
        waitForTask(rig.state->takeInstalledPluginChange(u"epsilon"_s));
        QVERIFY(rig.state->sources().contains(u"epsilon"_s));
        QCOMPARE(rig.state->sources().value(u"delta"_s), delta);
        QCOMPARE(rig.makes, 3);  // epsilon's only
    }

    void failedReloadOfCurrentPluginFallsBackToFsSource() {
        Rig rig;
        rig.addPlugin(u"gamma"_s);
        QVERIFY(rig.start());
        QVERIFY(waitForTask(rig.state->changeSource(u"gamma"_s)));
        // The script is broken only after a good load, so it is the reload that fails. The old
        // source must not stay behind as if it still worked.
        writeAll(rig.pluginDir(u"gamma"_s) + u"/script.js"_s, "throw new Error('broken');");
        PluginInfoPtr info = rig.manager->installedPlugins().front();
        waitForTask(rig.state->reloadPlugin(info));
        QCOMPARE(rig.state->currentSourceId(), u"FsSource"_s);
        QVERIFY(!rig.state->sources().contains(u"gamma"_s));
    }

    void reloadsRunOneAtATime() {
        Rig rig;
        rig.addPlugin(u"gamma"_s);
        QVERIFY(rig.start());
        QCOMPARE(rig.makes, 1);
        // The three calls are made with no wait between them, so the second and third arrive while
        // the first is running. The count goes from 1 at start-up to 2 for the running reload and
        // 3 for the one they share. All three tasks must still finish.
        auto first = rig.state->reloadPlugins();
        auto second = rig.state->reloadPlugins();
        auto third = rig.state->reloadPlugins(true);
        waitForTask(std::move(first));
        waitForTask(std::move(second));
        waitForTask(std::move(third));
        QCOMPARE(rig.makes, 3); // the running reload and one follow-up for both others
        QVERIFY(rig.state->sources().contains(u"gamma"_s));
    }

    void failingSourceLoadEndsTheSpinner() {
        Rig rig;
        rig.addPlugin(u"bad"_s);
        rig.failingChoose << u"bad"_s;
        QVERIFY(rig.start());
        // The failure has to do three things: reach the caller, end the loading state and leave
        // its text for the page to show.
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(rig.state->changeSource(u"bad"_s)));
        QVERIFY(rig.state->isSourceLoaded());
        QVERIFY(rig.state->sourceLoadError().contains(u"could not be built"_s));
        // An unknown id is refused before anything changes, so the current source is still the one
        // chosen last, even though that one failed to load.
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(rig.state->changeSource(u"nowhere"_s)));
        QCOMPARE(rig.state->currentSourceId(), u"bad"_s);
    }

    void autoplaySources() {
        Rig rig;
        QVERIFY(rig.start());
        AutoplaySources& autoplay = rig.state->autoplaySources();
        QSignalSpy changes(rig.state.get(), &AppState::changed);
        QCOMPARE(autoplay.current(), u"-"_s);
        QCOMPARE(autoplay.sources()->size(), 1);
        // Kept to show that adding puts a new list in place of the old one, so whoever holds the
        // old one can tell by comparing that it has changed.
        const AutoplaySources::Entries before = autoplay.sources();
        autoplay.add_n(u"one"_s, u"One"_s);
        QVERIFY(autoplay.sources() != before);
        autoplay.add_n(u"two"_s, u"Two"_s);
        autoplay.add_n(u"two"_s, u"Two"_s);
        // The three are the \"-\" entry, one and two. Adding two a second time changes nothing and
        // sends no signal, hence only two changes below.
        QCOMPARE(autoplay.sources()->size(), 3);
        QCOMPARE(autoplay.current(), u"one"_s);
        QCOMPARE(changes.size(), 2);
        autoplay.remove_n(u"one"_s);
        // Removing the current entry falls back to \"-\" and not to the next source, although two
        // is still in the list.
        QCOMPARE(autoplay.current(), u"-"_s);
        QCOMPARE(autoplay.get(u"two"_s).second, u"Two"_s);
        QVERIFY_THROWS_EXCEPTION(AppException, autoplay.get(u"one"_s));
    }

    // A source plugin loaded by the start-up chain is a source of the sidebar and of the autoplay
    // list, and opening it shows the page its script pushed.
    void pluginSourceThroughStartUp() {
        Rig rig;
        rig.realPluginSources = true;
        rig.addPlugin(u"radio"_s, u"js:source"_s, readAll(fixturePath(u"plugins/app_source_plugin.js"_s)));
        QVERIFY(rig.start());
        AppState& state = *rig.state;
        QVERIFY(std::dynamic_pointer_cast<PluginSource>(state.sources().value(u"radio"_s)));
        QCOMPARE(rig.sidebarIds(), pageIds + QStringList({u"FsSource"_s, u"radio"_s}));
        QCOMPARE(state.sidebarLabels().last(), u"Title of radio"_s);
        QCOMPARE(state.autoplaySources().current(), u"radio"_s);
        QCOMPARE(state.autoplaySources().get(u"radio"_s).second, u"Title of radio"_s);
        QCOMPARE(state.currentSourceId(), u"FsSource"_s);
        // Fired while the music folder's source is current. The plugin must not hear of it, which
        // the last check proves by finding only the later value, 2, in the list its script keeps.
        rig.registrar.scrollEndListeners.fire(Json{{"extentTotal", 1}});

        QVERIFY(waitForTask(state.changeSource(u"radio"_s)));
        QVERIFY(state.isSourceLoaded());
        QCOMPARE(state.headlineTitle(), u"Radio"_s);
        const MusicPageDescrPtr page = state.currMusicPage();
        QVERIFY(page);
        QCOMPARE(page->sectionlist.size(), 1);
        QCOMPARE(page->sectionlist[0]->itemlist.size(), 2);
        QCOMPARE(page->sectionlist[0]->itemlist[0]->id, u"r1"_s);
        QVERIFY(state.findMusicItem(u"r2"_s));
        rig.registrar.scrollEndListeners.fire(Json{{"extentTotal", 2}});
        QCOMPARE(rig.runIn(u"radio"_s, u"return plugin.scrolls;"_s), Json::array({2}));
    }

    // The screens' handlers arrive after the plugin sources are made: until then a save answers a
    // failure and a snack bar is dropped; afterwards the same source reaches them.
    void pluginTapHandlersFilledLater() {
        Rig rig;
        rig.realPluginSources = true;
        rig.addPlugin(u"radio"_s, u"js:source"_s, readAll(fixturePath(u"plugins/app_source_plugin.js"_s)));
        QVERIFY(rig.start());
        const QString save = u"return await velmora._PS('saveCachedMiAsync', {mi: {id: 'r1', title: 'Song', "
                             "artist: {id: 'a', title: 'A'}, album: {id: 'b', title: 'B'}, extension: '.mp3'}});"_s;
        const QString snack = u"return await velmora._PS('showSnackBarAsync', {message: 'hi'});"_s;
        // The missing handler shows up inside the plugin as a string that starts with \"EXCEPTION:
        // \", so the script gets an answer and is not left waiting.
        const Json unsaved = rig.runIn(u"radio"_s, save);
        QVERIFY(unsaved.is_string());
        QVERIFY(unsaved.get<std::string>().starts_with("EXCEPTION: "));
        QCOMPARE(rig.runIn(u"radio"_s, snack), Json(nullptr));

        QStringList seen;
        PluginSourceTapHandlers handlers;
        handlers.showSnackBar = [&](const QString& message) { seen << message; };
        handlers.saveCachedMiAsync = [&](MusicItemPtr track) -> QCoro::Task<std::optional<QString>> {
            seen << track->id;
            co_return std::nullopt;
        };
        // Nothing is reloaded here: the sources made at start-up must find the handlers at the
        // time of the call, not keep what was there when they were made.
        rig.state->setPluginTapHandlers(std::move(handlers));
        QCOMPARE(rig.runIn(u"radio"_s, save), Json(nullptr));
        rig.runIn(u"radio"_s, snack);
        // Each handler ran once, so the snack bar asked for before they were set was dropped for
        // good and not shown late.
        QCOMPARE(seen, (QStringList{u"r1"_s, u"hi"_s}));
    }

    void deletedCurrentPluginSource() {
        Rig rig;
        rig.realPluginSources = true;
        rig.addPlugin(u"radio"_s, u"js:source"_s, readAll(fixturePath(u"plugins/app_source_plugin.js"_s)));
        QVERIFY(rig.start());
        QVERIFY(waitForTask(rig.state->changeSource(u"radio"_s)));
        QVERIFY(QDir(rig.pluginDir(u"radio"_s)).removeRecursively());
        waitForTask(rig.state->reloadPlugins());
        QCOMPARE(rig.state->currentSourceId(), u"FsSource"_s);
        QVERIFY(rig.state->isSourceLoaded());
        QCOMPARE(rig.sidebarIds(), pageIds + QStringList({u"FsSource"_s}));
        // Only the \"-\" entry is left: a source that goes must leave the autoplay list as well as
        // the sidebar.
        QCOMPARE(rig.state->autoplaySources().sources()->size(), 1);
        QCOMPARE(rig.state->autoplaySources().current(), u"-"_s);
    }

    // Saving a plugin's script several times at once reloads the plugins once; a save after the
    // watch's window reloads them again.
    void pluginFolderWatchReloadsOnce() {
        Rig rig(Json{{"isWatchPluginDirs", true}});
        rig.addPlugin(u"gamma"_s);
        QVERIFY(rig.start());
        QCOMPARE(rig.makes, 1);
        // The clock stands still during the writes, so all their events carry the same time and
        // fall into one window, however slow the machine is.
        rig.now = 10'000;
        const QString script = rig.pluginDir(u"gamma"_s) + u"/script.js"_s;
        // Alternating files: the kernel merges repeated identical events that were not read yet.
        const QString other = rig.pluginDir(u"gamma"_s) + u"/helper.js"_s;
        for (int i = 0; i < 3; ++i) {
            writeAll(script, "globalThis.plugin = {}; // " + QByteArray::number(i));
            writeAll(other, "// " + QByteArray::number(i));
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.makes > 1 && !rig.state->_isReloadingPlugins(), 10'000);
        // The writes were read together: every one of their events met the window.
        QVERIFY2(rig.clockReads >= 6, QByteArray::number(rig.clockReads).constData());
        QCOMPARE(rig.makes, 2);

        // One millisecond past the window counted from the burst, the earliest time at which a
        // further save must reload again.
        rig.now = 10'000 + watchWindowMs + 1;
        writeAll(script, "globalThis.plugin = {}; // later");
        QTRY_COMPARE_WITH_TIMEOUT(rig.makes, 3, 10'000);
    }

    // The watch tells the player's own deletion from anyone else's change: one taken in for its
    // plugin alone reloads nothing more, whether the watch hears of it before or after it has
    // been taken in; a script changed by someone else meanwhile still reloads every plugin.
    void pluginFolderWatchTellsOwnChanges_data() {
        QTest::addColumn<bool>("heardWhileHeld");
        QTest::addColumn<bool>("editedBySomeoneElse");
        QTest::newRow("heard while held") << true << false;
        QTest::newRow("heard once taken in") << false << false;
        QTest::newRow("heard while held, another script edited") << true << true;
        QTest::newRow("heard once taken in, another script edited") << false << true;
    }
    void pluginFolderWatchTellsOwnChanges() {
        QFETCH(bool, heardWhileHeld);
        QFETCH(bool, editedBySomeoneElse);
        Rig rig(Json{{"isWatchPluginDirs", true}});
        rig.addPlugin(u"alpha"_s);
        rig.addPlugin(u"beta"_s);
        QVERIFY(rig.start());
        QCOMPARE(rig.makes, 2);
        rig.now = 10'000;
        // The clock is read once per folder event, so a count above this one tells that the watch
        // has heard of a change. The test needs this because a change that is rightly ignored
        // leaves no other trace.
        const int reads = rig.clockReads;
        // While this is held, folder changes count as the player's own. It is taken before the
        // deletion and let go only after the change has been handed to the state.
        std::shared_ptr<void> hold = rig.manager->holdOwnFolderChange();
        if (editedBySomeoneElse) QVERIFY(writeAll(rig.pluginDir(u"alpha"_s) + u"/script.js"_s, "globalThis.plugin = {}; // edited"));
        QVERIFY(QDir(rig.pluginDir(u"beta"_s)).removeRecursively());
        // Waiting runs the event loop, so the watch hears of the deletion here, with the hold
        // still in place. In the other rows the loop does not turn and the event stays unread
        // until later.
        if (heardWhileHeld) QTRY_VERIFY_WITH_TIMEOUT(rig.clockReads > reads, 10'000);
        // The deletion is taken in before the event loop turns again.
        auto taking = rig.state->takeInstalledPluginChange(u"beta"_s);
        hold.reset();
        waitForTask(std::move(taking));
        QTRY_VERIFY_WITH_TIMEOUT(rig.clockReads > reads, 10'000);
        // Lets a reload that the watch has asked for begin, so that the next wait sees it running
        // and does not pass too early.
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.state->_isReloadingPlugins(), 10'000);
        // A reload of all makes alpha's source again.
        QCOMPARE(rig.makes, editedBySomeoneElse ? 3 : 2);
        QCOMPARE(rig.manager->installedPlugins().size(), size_t(1));
        QCOMPARE(rig.sidebarIds(), pageIds + QStringList({u"FsSource"_s, u"alpha"_s}));
    }

    void equalizer_data() {
        QTest::addColumn<int>("bands");
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<int>("setBands");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("10 bands, nothing saved") << 10 << QByteArray("{}") << 20 << true << false;
        QTest::newRow("saved gain and switch") << 10 << QByteArray(R"({"isEqEnabled": true, "EQ.gain-3": 2.5})") << 20
                                               << true << true;
        QTest::newRow("12 bands") << 12 << QByteArray("{}") << 20 << false << false;
    }
    void equalizer() {
        QFETCH(int, bands);
        QFETCH(QByteArray, saved);
        QFETCH(int, setBands);
        QFETCH(bool, ok);
        QFETCH(bool, enabled);
        Rig rig(Json::parse(saved.toStdString()));
        rig.native.numberOfBands = bands;
        StdoutCapture out;
        QVERIFY(rig.start());
        // The native calls are counted before the outcome is looked at, and the numbers are the
        // same for 12 bands: the player's ten bands are set and read whatever the native side
        // reports.
        QCOMPARE(rig.count(u"equalizer.setBand"_s), setBands);
        QCOMPARE(rig.count(u"equalizer.getBand"_s), 10);
        QCOMPARE(rig.native.lastCall(u"equalizer.setEnabled"_s).args.at("isEnabled").get<bool>(), enabled);
        const Json& eq = rig.state->eqSettings();
        // An unexpected number of bands must not stop the start-up: start() has already succeeded,
        // the settings stay empty and the reason is in the log.
        if (!ok) {
            QVERIFY(eq.empty());
            QVERIFY(out.take().contains("Exception in EqualizerWidget: "));
            return;
        }
        QCOMPARE(eq.size(), size_t(4));
        QCOMPARE(eq.at("numBands").get<int>(), 10);
        QCOMPARE(eq.at("isEnabled").get<bool>(), enabled);
        QCOMPARE(eq.at("bands").size(), size_t(10));
        QCOMPARE(eq.at("bands").at(9).at("frequency").get<double>(), 16000.0);
        // The number in the saved key is the band's index from zero, so \"EQ.gain-3\" is the
        // fourth band. Without a saved value the gain is 0.
        QCOMPARE(eq.at("bands").at(3).at("gain").get<double>(), saved.contains("EQ.gain-3") ? 2.5 : 0.0);
        QCOMPARE(eq.at("bands").at(0).at("bandwidth").get<double>(), 32 / 1.5);
    }
};

// Gives the tests a QCoreApplication, whose event loop the signals, folder events and waits depend
// on, without needing a display.
QTEST_GUILESS_MAIN(TestAppState)
#include "tst_app_state.moc"
