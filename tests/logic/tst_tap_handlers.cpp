// The tap handlers over a real application state (music folder, fake native player, one fake
// plugin source), the real focus manager and selection, and a fake window host.
#include "StubSource.h"
#include "audio/fake_native_player_helpers.h"
#include "fakes/FakeUiHost.h"
#include "logic/Config.h"
#include "logic/GroupItem.h"
#include "logic/KeyboardHandler.h"
#include "logic/async.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/dialogFuncs.h"
#include "logic/fs/download_funcs.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/PluginManager.h"
#include "logic/tapHandlers.h"
#include "logic/webFileCache.h"
#include "pelloq/AudioPlayer.h"
#include "states/AppState.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/SelectionState.h"
#include "states/focus_states/ActionsStatePattern.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QtTest>


using namespace Qt::StringLiterals;

namespace {
// The script library handed to PluginManager as lib.js. Its logger functions do nothing, so a
// plugin script that logs an error or a warning leaves no trace in a test.
const QString minimalLib = u"globalThis.velmora = { runtime: {}, logger: { error: () => {}, warn: () => {} } };"_s;
// One id serves as the plugin's folder name, as the source id of the fake tracks and groups, and
// as the argument of changeSource. The three must agree, since an entry whose source id is not
// registered gets no action list.
const QString pluginId = u"plug"_s;

// Answers at once without suspending, so the start of the application state does not wait for a
// permission prompt.
QCoro::Task<bool> granted() { co_return true; }

// A plugin's music source that records what it is asked and offers one entry of its own.
class RecordingSource final : public StubSource {
public:
    RecordingSource() : StubSource(pluginId) {}
    QList<QPair<int, int>> actionsAsked; // (entry index, section index)
    QList<SortedSelection> multiAsked;
    QStringList groupsChosen;

    // Records the two indexes exactly as the handlers pass them, then adds one entry. Tests can
    // thus check the call itself and also where the source's entry lands after the default ones.
    QCoro::Task<QList<ItemAction>> buildActionsAsync(IndexedItem item, int sectionIndex) override {
        actionsAsked << qMakePair(item.index, sectionIndex);
        co_return QList<ItemAction>{{u"Source entry"_s, {}, IconName::plus}};
    }
    // The callback parameter is left unnamed and uncalled, so in these tests the selection is
    // cleared by the default entries and not by the source.
    QCoro::Task<QList<ItemAction>> buildMultiActionsAsync(SortedSelection selection, std::function<void()>) override {
        multiAsked << selection;
        co_return QList<ItemAction>{{u"Source multi"_s, {}, IconName::plus}};
    }
    // Notes the id and leaves the page and the queue alone, so a tap on a group can be told from a
    // tap on a track by its effects.
    QCoro::Task<> chooseGroupAsync(std::shared_ptr<GroupItem> group) override {
        groupsChosen << group->id;
        co_return;
    }
};

// The title falls back to the id only when none is given. An empty string is kept as an empty
// title, which the "empty" row of hostileNames needs to get "Unknown Title.ogg".
MusicItemPtr pluginTrack(const QString& id, std::optional<QString> title = {}, const QString& extension = u".mp3"_s) {
    MusicItem::Fields fields;
    fields.id = id;
    fields.extension = extension;
    auto track = std::make_shared<MusicItem>(fields);
    track->sourceId = pluginId;
    track->tags.title = title.value_or(id);
    return track;
}

std::shared_ptr<GroupItem> pluginGroup(const QString& id) {
    auto group = std::make_shared<GroupItem>(GroupItem::Fields{.id = id, .title = id});
    group->sourceId = pluginId;
    return group;
}

// Copies the pointers into a list of the base item type. The entries are the same track objects,
// so a queue can later be compared with the original list by pointer.
ItemList itemsOf(const MusicItemList& tracks) { return ItemList(tracks.begin(), tracks.end()); }

QStringList idsOf(const MusicItemList& tracks) {
    QStringList ids;
    for (const auto& t : tracks) ids << t->id;
    return ids;
}

QStringList textsOf(const QList<ItemAction>& actions) {
    QStringList texts;
    for (const auto& a : actions) texts << a.text;
    return texts;
}

// Hidden and system entries are listed too, so a leftover temporary file whose name starts with a
// dot shows up in a before and after comparison. Sorting by name makes two listings comparable as
// plain lists.
QStringList listDir(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The window as the focus manager sees it: its top route is the host's.
class HostScreen final : public FocusScreen {
public:
    // Keeps a reference to the host, so the host must outlive the screen; Rig declares `ui` before
    // `screen` for that.
    explicit HostScreen(FakeUiHost& ui) : ui(ui) {}
    // Forwarding to the fake host is what puts "closeTopRoute" into its call log when an action
    // list closes.
    void closeTopRoute() override { ui.closeTopRoute(); }
    FocusNode* searchFocusNode() const override { return nullptr; }
    FakeUiHost& ui;
};

// The whole application around the handlers. The order of the members matters: `root`, `music` and
// `screen` are initialised from members above them, and destruction runs in reverse, so the
// handlers go before the focus manager, playback, state and config they were built with. Lambdas
// set up in start() capture `this`, so a Rig must stay where it was made.
struct Rig {
    TempXdg xdg;
    QString root = xdg.root.path();
    QString music = root + u"/Music"_s;
    FakeNativePlayer native;
    Config config;
    DownloadsState downloads;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<PluginManager> manager;
    std::unique_ptr<AppState> state;
    std::shared_ptr<RecordingSource> plugin;
    KeyboardHandler keyboard;
    std::unique_ptr<BindingsHandler> bindings;
    FakeUiHost ui;
    HostScreen screen{ui};
    std::unique_ptr<FocusManagerState> focus;
    SelectionState selection;
    std::unique_ptr<WebFileCache> cache;
    std::unique_ptr<TapHandlers> taps;

    // Lays out the files on disk before anything reads them: a music folder with one real MP3, a
    // config naming that folder, and an installed plugin. It must run before start(), which loads
    // the config and then the plugins.
    Rig() {
        QDir().mkpath(music);
        QFile::copy(fixturePath(u"audio/tone.mp3"_s), music + u"/m.mp3"_s);
        Json settings = Json::object();
        settings["musicSourceDir"] = music.toStdString();
        QDir().mkpath(xdg.appDir());
        writeAll(xdg.appDir() + u"/config.json"_s, QByteArray::fromStdString(settings.dump()));
        const QString pluginDir = xdg.appDir() + u"/plugins/installed/"_s + pluginId;
        QDir().mkpath(pluginDir);
        writeAll(pluginDir + u"/info.json"_s,
                 R"({"type":"js:source","title":"Plug","version":"1.0.0","minimum_app_version":"1.0.0","permissions":[]})");
        // The script does next to nothing because the plugin's behaviour comes from
        // RecordingSource, which start() puts in place of a script-driven source.
        writeAll(pluginDir + u"/script.js"_s, "globalThis.plugin = {};");
    }

    // Builds the objects in the order of their dependencies and ends with the plugin as the
    // current source. Returns false if the state does not finish within 20 seconds, if no plugin
    // source was made, or if the source cannot be changed, so tests wrap the call in QVERIFY.
    bool start() {
        waitForTask(config.init());
        playback = std::make_unique<Playback>([] {}, downloads, std::make_unique<AudioPlayer>(native.platform()));
        manager = std::make_unique<PluginManager>(config, [] { return KyJsRuntime::JsLibs{{u"lib.js"_s, minimalLib}}; });
        AppStateLinks links;
        links.makePlayer = [this] { return std::make_unique<AudioPlayer>(native.platform()); };
        links.requestAudioPermission = granted;
        // Called when the state sets up the installed plugin. It keeps a shared pointer in the
        // rig, so tests look at the very object that the application uses.
        links.pluginSources = [this](const PluginInfo&, std::shared_ptr<DartJsProxy>, JsonStorage, PluginAppHooks) {
            plugin = std::make_shared<RecordingSource>();
            return PluginSourceParts{plugin, {}, {}};
        };
        // `taps` is still null when this lambda is made. It is read when the dialog is asked for,
        // which must be after the handlers are created further down.
        links.tapHandlers.showCreatePlaylistDialog = [this] { startWithoutWaiting(taps->showCreatePlaylistDialog(), u"t"_s); };
        state = std::make_unique<AppState>(config, *playback, *manager, std::move(links));
        // The spy is attached after the constructor has returned, so it catches initDone only when
        // that comes from a later turn of the event loop. Do not run the event loop between these
        // two lines.
        QSignalSpy done(state.get(), &AppState::initDone);
        if (!done.wait(20'000) || !plugin) return false;
        bindings = std::make_unique<BindingsHandler>(config.keyMappingsFilepath(), keyboard);
        focus = std::make_unique<FocusManagerState>(*state, *playback, config, *bindings, screen);
        focus->init();
        cache = std::make_unique<WebFileCache>(root + u"/cache_files"_s);
        taps = std::make_unique<TapHandlers>(config, *state, *playback, selection, *focus, *cache, &ui);
        // The focus manager gets a plain pointer. A test that destroys the handlers early has to
        // reset it first, as handlersGoneWhileTheDialogAsks does.
        focus->setItemTaps(taps.get());
        // Connects the selection to the handlers: selection.act() ends up in showMultiActions with
        // the sorted selection and a callback that clears it.
        selection.setMultiActions([this](SortedSelection s, std::function<void()> u) {
            return taps->showMultiActions(std::move(s), std::move(u));
        });
        return waitForTask(state->changeSource(pluginId));
    }

    // Shows a page of the plugin source with these sections.
    void showPage(QList<SectionDescrPtr> sections) {
        // Replaces the whole page. A tap names its section by id and is resolved against this
        // page, so a section left out here cannot be found.
        plugin->page = std::make_shared<MusicPageDescr>(u"Page"_s, std::move(sections));
    }
    ActionsStatePattern& actions() const { return *focus->actionsState(); }
    // Runs the open list's entry with that text, as a tap on it does.
    void choose(const QString& text) {
        // Returns straight after the first match. The tap may close the list that is being walked,
        // so the loop must not go on to another entry.
        for (const ItemAction& action : actions().actions)
            if (action.text == text) return waitForTask(action.onTap(actions().dialogFuncs));
        // QFAIL marks the test as failed and leaves this helper, but the calling test goes on to
        // its next check.
        QFAIL(qPrintable(u"no entry "_s + text));
    }
    // Runs the event loop until the save ends, so any dialog needs its answer scripted beforehand.
    // Tests that act while the dialog is open start the save with startSavingOverOld instead.
    std::optional<QString> save(MusicItemPtr track, QByteArray bytes) {
        return waitForTask(taps->saveMiAsync(std::move(track), std::move(bytes)));
    }
};

// The outer optional says whether the save has ended, the inner one holds its answer, where empty
// means success. `taps` is used only to start the save and not after the await, so a test may
// destroy the handlers in between. `result` must outlive the coroutine.
QCoro::Task<> saveSong(TapHandlers& taps, std::optional<std::optional<QString>>& result) {
    auto task = taps.saveMiAsync(pluginTrack(u"s"_s, u"Song"_s, u".ogg"_s), "new");
    result = co_await std::move(task);
}

// Starts saving the plugin's track "Song" as "new" over an old "Song.ogg"; true once the rename
// dialog asks. `result` gets the save's answer.
bool startSavingOverOld(Rig& rig, std::optional<std::optional<QString>>& result) {
    writeAll(rig.music + u"/Song.ogg"_s, "old");
    startWithoutWaiting(saveSong(*rig.taps, result), u"save"_s);
    // Waits for the dialog instead of assuming it is there, because the save reaches it
    // asynchronously. On return `result` is still empty and the test decides what happens next.
    return QTest::qWaitFor([&] { return rig.ui.openDialogs().size() == 1; }, 20'000);
}

// The index is set by hand and is independent of the section's place on the page, which lets a
// test put sections out of order.
SectionDescrPtr gridSection(int index, ItemList items) {
    auto section = std::make_shared<SectionDescr>(2, std::move(items));
    section->index = index;
    return section;
}
} // namespace

class TestTapHandlers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt derives application-specific standard paths from this name, so it is set once, before the
    // first Rig creates its folders.
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }

    // ---- Gestures and item action lists

    void secondaryClickOnGridEntry_data() {
        QTest::addColumn<bool>("isTrack");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("track") << true << QStringList{u"Add to queue"_s, u"Play next"_s, u"Clear queue"_s, u"Source entry"_s};
        // A group cannot be queued as it is, so the two entries that add to the queue are absent.
        // Clearing the queue does not depend on the entry and stays.
        QTest::newRow("album") << false << QStringList{u"Clear queue"_s, u"Source entry"_s};
    }
    void secondaryClickOnGridEntry() {
        QFETCH(bool, isTrack);
        QFETCH(QStringList, texts);
        Rig rig;
        QVERIFY(rig.start());
        const ItemPtr item = isTrack ? ItemPtr(pluginTrack(u"t"_s)) : ItemPtr(pluginGroup(u"album"_s));
        // Entry 1 of section 2 at the point 120,45: the first two numbers must reach the source as
        // {1, 2}, the point must reach the host as "120,45".
        waitForTask(rig.taps->onItemSecondaryTap(1, item, 2, QPointF(120, 45)));
        QCOMPARE(rig.plugin->actionsAsked, (QList<QPair<int, int>>{{1, 2}}));
        QCOMPARE(textsOf(rig.actions().actions), texts);
        QCOMPARE(rig.focus->stateName(), u"Actions"_s);
        QCOMPARE(rig.ui.calls, QStringList{u"actionsContextMenu: 120,45"_s});
    }

    void longPressOnGridEntry_data() {
        QTest::addColumn<bool>("isTrack");
        QTest::newRow("track") << true;
        QTest::newRow("album") << false;
    }
    void longPressOnGridEntry() {
        QFETCH(bool, isTrack);
        Rig rig;
        QVERIFY(rig.start());
        int redraws = 0;
        // The callback runs when the set changes, so one selected track gives one redraw and a
        // refused album gives none.
        const SelectionSetPtr grid = rig.selection.makeSet(2, [&] { ++redraws; });
        const ItemPtr item = isTrack ? ItemPtr(pluginTrack(u"t"_s)) : ItemPtr(pluginGroup(u"album"_s));
        rig.taps->onItemLongPress(*grid, 1, item);
        QCOMPARE(rig.selection.count(), isTrack ? 1 : 0);
        QCOMPARE(grid->contains({1, item}), isTrack);
        QCOMPARE(redraws, isTrack ? 1 : 0);
        // In selection mode a secondary click opens nothing.
        waitForTask(rig.taps->onItemSecondaryTap(1, item, 2, QPointF(1, 1)));
        // For the album nothing was selected, so the same click does open its menu and the log is
        // not empty.
        QCOMPARE(rig.ui.calls.isEmpty(), isTrack);
    }

    void actionListForm_data() {
        QTest::addColumn<bool>("wide");
        QTest::addColumn<bool>("withPosition");
        QTest::addColumn<QString>("call");
        QTest::newRow("narrow") << false << false << u"actionsBottomSheet"_s;
        QTest::newRow("wide") << true << false << u"actionsDialog"_s;
        // A position wins over the width: the window is wide here too, yet the context menu opens
        // at 3,4 and not the dialog.
        QTest::newRow("at the pointer") << true << true << u"actionsContextMenu: 3,4"_s;
    }
    void actionListForm() {
        QFETCH(bool, wide);
        QFETCH(bool, withPosition);
        QFETCH(QString, call);
        Rig rig;
        QVERIFY(rig.start());
        rig.state->isWide = wide;
        waitForTask(rig.taps->showItemDialog(0, pluginTrack(u"t"_s), -1,
                                             withPosition ? std::optional<QPointF>(QPointF(3, 4)) : std::nullopt));
        QCOMPARE(rig.ui.calls, QStringList{call});
    }

    // The current track's list; the queue and the current track pass section -1.
    void currentTrackDialogAndClearQueue() {
        Rig rig;
        QVERIFY(rig.start());
        const MusicItemPtr t = pluginTrack(u"t"_s);
        rig.playback->load({t, pluginTrack(u"u"_s)});
        waitForTask(rig.taps->showCurrItemDialog(t));
        // The entry index is -1 as well, although the track is the first of the queue: the source
        // is told of no place in a section.
        QCOMPARE(rig.plugin->actionsAsked, (QList<QPair<int, int>>{{-1, -1}}));
        rig.choose(u"Clear queue"_s);
        QVERIFY(rig.playback->queue().items.isEmpty());
        // The order shows that the entry's tap also closes the list, after which the focus state
        // is back at the page.
        QCOMPARE(rig.ui.calls, (QStringList{u"actionsBottomSheet"_s, u"closeTopRoute"_s}));
        QCOMPARE(rig.focus->stateName(), u"BodyNav"_s);
    }

    // Covers an item whose source id is unknown and a null item. Both end before the focus manager
    // enters its "Actions" state, so no list is left open in the focus state without a route on
    // screen.
    void unregisteredSourceShowsNothing() {
        Rig rig;
        QVERIFY(rig.start());
        auto stray = pluginTrack(u"t"_s);
        stray->sourceId = u"gone"_s;
        waitForTask(rig.taps->showItemDialog(0, stray, 0, QPointF(1, 1)));
        waitForTask(rig.taps->showItemDialog(0, nullptr, 0));
        QVERIFY(rig.ui.calls.isEmpty());
        QCOMPARE(rig.focus->stateName(), u"BodyNav"_s);
    }

    // Without a window the list is not shown, and its on-close still runs once.
    void noWindowShowsNoActions() {
        Rig rig;
        QVERIFY(rig.start());
        rig.taps->setUiHost(nullptr);
        int closed = 0;
        waitForTask(rig.taps->showActionsDialog({{u"x"_s, {}, IconName::plus}}, [&] { ++closed; }));
        QCOMPARE(closed, 1);
        QCOMPARE(rig.focus->stateName(), u"BodyNav"_s);
        // A snack bar without a window is dropped. The fake host still exists but is detached, so
        // its log must stay empty.
        rig.taps->showSnackBarNoContext(u"hello"_s);
        QVERIFY(rig.ui.snackBars.isEmpty());
    }

    // ---- Taps

    void tapOnSectionEntry_data() {
        QTest::addColumn<bool>("groups");
        QTest::newRow("group") << true;
        QTest::newRow("third track") << false;
    }
    void tapOnSectionEntry() {
        QFETCH(bool, groups);
        Rig rig;
        QVERIFY(rig.start());
        // A queue that differs from the section, so that both replacing it and leaving it alone
        // can be seen.
        const MusicItemList queued{pluginTrack(u"q"_s)};
        rig.playback->load(queued);
        const MusicItemList tracks{pluginTrack(u"a"_s), pluginTrack(u"b"_s), pluginTrack(u"c"_s), pluginTrack(u"d"_s)};
        const SectionDescrPtr section = groups ? gridSection(0, {pluginGroup(u"g0"_s), pluginGroup(u"g1"_s), pluginGroup(u"g2"_s)})
                                               : gridSection(0, itemsOf(tracks));
        // The tapped section has index 0 but stands second on the page, so the handler must find
        // it by id and not by position.
        rig.showPage({gridSection(1, {pluginGroup(u"other"_s)}), section});
        // Any offset other than -1 will do, so that the reset is visible. The spy is made after
        // this call and therefore does not count this change.
        rig.state->setQueueScrollOffset(340);
        QSignalSpy offsetChanges(rig.state.get(), &AppState::queueScrollOffsetChanged);
        // Index 2 gives "g2" to the source in the group row. In the track row all four tracks
        // become the queue and playback is set to the third, with index 2.
        waitForTask(rig.taps->onItemTapHandler(2, section->id));
        if (groups) {
            QCOMPARE(rig.plugin->groupsChosen, QStringList{u"g2"_s});
            QCOMPARE(rig.playback->queue().items, queued);
            QCOMPARE(rig.state->queueScrollOffset(), 340.0);
            QCOMPARE(offsetChanges.count(), 0);
            return;
        }
        QVERIFY(rig.plugin->groupsChosen.isEmpty());
        QCOMPARE(rig.playback->queue().items, tracks);
        QCOMPARE(rig.playback->queue().currentIdx, 2);
        QCOMPARE(rig.state->queueScrollOffset(), -1.0);
        // The queue views hear of the drop.
        QCOMPARE(offsetChanges.count(), 1);
        // A copy: the section may change without changing the queue.
        section->itemlist.removeLast();
        QCOMPARE(rig.playback->queue().items.size(), 4);
    }

    void tapThatNamesNothingDoesNothing_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("sectionChoice"); // 0: tracks, 1: empty, 2: mixed, 3: not on the page
        // Section 0 holds two tracks, so 4 lies beyond its end and -1 before its start. The other
        // rows use index 0 to show that the section itself is what stops the tap.
        QTest::newRow("index past the end") << 4 << 0;
        QTest::newRow("negative index") << -1 << 0;
        QTest::newRow("empty section") << 0 << 1;
        QTest::newRow("mixed tracks and groups") << 0 << 2;
        QTest::newRow("section of another page") << 0 << 3;
    }
    void tapThatNamesNothingDoesNothing() {
        QFETCH(int, index);
        QFETCH(int, sectionChoice);
        Rig rig;
        QVERIFY(rig.start());
        const MusicItemList queued{pluginTrack(u"q"_s)};
        rig.playback->load(queued);
        const QList<SectionDescrPtr> sections{gridSection(0, itemsOf({pluginTrack(u"a"_s), pluginTrack(u"b"_s)})),
                                              gridSection(1, {}),
                                              gridSection(2, {pluginTrack(u"c"_s), pluginGroup(u"g"_s)}),
                                              gridSection(3, itemsOf({pluginTrack(u"d"_s)}))};
        // Takes the first three sections. The fourth is a real section with an id of its own, but
        // this page does not contain it.
        rig.showPage(sections.mid(0, 3));
        waitForTask(rig.taps->onItemTapHandler(index, sections[sectionChoice]->id));
        QCOMPARE(rig.playback->queue().items, queued);
        QVERIFY(rig.plugin->groupsChosen.isEmpty());
        // Also rules out that the tap started the old queue: the native player got no call with
        // "play" in its name.
        QVERIFY(rig.native.methods().filter(u"play"_s).isEmpty());
    }

    void shuffleMakesTheFirstSectionTheQueue() {
        Rig rig;
        QVERIFY(rig.start());
        MusicItemList tracks;
        // Eight tracks from the first section against one "x" from the second, so a queue built
        // from the wrong section or from both would differ.
        for (int i = 0; i < 8; ++i) tracks << pluginTrack(QString::number(i));
        rig.showPage({gridSection(0, itemsOf(tracks)), gridSection(1, itemsOf({pluginTrack(u"x"_s)}))});
        QSignalSpy changed(rig.state.get(), &AppState::changed);
        waitForTask(rig.taps->shuffleAction());
        // Both lists are sorted before they are compared, because the shuffled order is random.
        // The check is that no track is lost, doubled or taken from the second section.
        QStringList queued = idsOf(rig.playback->queue().items);
        queued.sort();
        QStringList expected = idsOf(tracks);
        expected.sort();
        QCOMPARE(queued, expected);
        QCOMPARE(rig.state->queueScrollOffset(), -1.0);
        QVERIFY(changed.count() >= 1);
    }

    // ---- Multi-selection

    void multiPlayNext() {
        Rig rig;
        QVERIFY(rig.start());
        const MusicItemList queue{pluginTrack(u"q0"_s), pluginTrack(u"q1"_s)};
        rig.playback->load(queue);
        // "Play next" inserts after the current track, so the position must be fixed: with q0
        // current, the new tracks land between q0 and q1.
        rig.playback->setCurrIdx(0);
        MusicItemList tracks;
        for (int i = 0; i < 6; ++i) tracks << pluginTrack(u"t"_s + QString::number(i));
        const SelectionSetPtr list = rig.selection.makeSet(0, {});
        // Selected in the order 5, 1, 3 on purpose. The queue must follow the order of the list,
        // so the result is t1, t3, t5.
        for (int i : {5, 1, 3}) list->selectItem({i, tracks[i]});
        rig.selection.act();
        // act() does not wait for the list, which opens only after the source has been asked, so
        // the state is polled.
        QTRY_COMPARE(rig.focus->stateName(), u"Actions"_s);
        QCOMPARE(textsOf(rig.actions().actions), (QStringList{u"Add to queue"_s, u"Play next"_s, u"Source multi"_s}));
        QCOMPARE(rig.plugin->multiAsked.size(), 1);
        // The source sees each selected entry together with its set's key as text: the set made
        // with 0 arrives as "0".
        QCOMPARE(rig.plugin->multiAsked.first().last().first, u"0"_s);
        rig.choose(u"Play next"_s);
        QCOMPARE(rig.selection.count(), 0);
        QCOMPARE(rig.ui.calls, (QStringList{u"actionsBottomSheet"_s, u"closeTopRoute"_s}));
        QCOMPARE(rig.focus->stateName(), u"BodyNav"_s);
        QCOMPARE(idsOf(rig.playback->queue().items), (QStringList{u"q0"_s, u"t1"_s, u"t3"_s, u"t5"_s, u"q1"_s}));
    }

    // Tracks of two sources get the default entries only.
    void multiMixedSources() {
        Rig rig;
        QVERIFY(rig.start());
        const SelectionSetPtr list = rig.selection.makeSet(0, {});
        list->selectItem({0, pluginTrack(u"a"_s)});
        // Selected in the queue's own set, and from the music folder instead of the plugin. Both
        // entries have index 0, but being in different sets they do not replace each other.
        rig.selection.queueSet().selectItem({0, fileTrack(rig.music + u"/m.mp3"_s)});
        QVERIFY(!rig.selection.isSingleSource());
        // Calls the handler directly with its own clearing callback, so the count of 0 below shows
        // that the chosen entry ran that callback.
        waitForTask(rig.taps->showMultiActions(rig.selection.getSortedMap(), [&] { rig.selection.unselectAll(); }));
        QCOMPARE(textsOf(rig.actions().actions), (QStringList{u"Add to queue"_s, u"Play next"_s}));
        QVERIFY(rig.plugin->multiAsked.isEmpty());
        rig.choose(u"Add to queue"_s);
        QCOMPARE(rig.selection.count(), 0);
        QCOMPARE(rig.playback->queue().items.size(), 2);
    }

    // ---- Dialog functions

    void confirm_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("window");
        QTest::addColumn<QString>("ran");
        QTest::newRow("confirmed") << QVariant(true) << true << u"confirm"_s;
        QTest::newRow("cancelled") << QVariant(false) << true << u"cancel"_s;
        QTest::newRow("dismissed") << QVariant() << true << u"cancel"_s;
        // The scripted answer would confirm, but there is no host to ask. The cancel branch runs,
        // so an action that needs consent is not carried out unasked.
        QTest::newRow("no window") << QVariant(true) << false << u"cancel"_s;
    }
    void confirm() {
        QFETCH(QVariant, answer);
        QFETCH(bool, window);
        QFETCH(QString, ran);
        Rig rig;
        QVERIFY(rig.start());
        rig.ui.script << answer;
        // The functions can be built with a null host; the choice between asking and cancelling
        // falls when showConfirm runs.
        const DialogFuncs funcs = getDialogFuncs(*rig.focus, window ? &rig.ui : nullptr);
        QString seen;
        DialogFuncs::ConfirmArgs args;
        args.heading = u"Delete?"_s;
        args.onConfirm = [&] { seen = u"confirm"_s; return done(); };
        args.onCancel = [&] { seen = u"cancel"_s; return done(); };
        waitForTask(funcs.showConfirm(std::move(args)));
        QCOMPARE(seen, ran);
        // The part between the two bars is empty because no body text was given, and "Ok" and
        // "Cancel" are the default button labels.
        if (window) QCOMPARE(rig.ui.calls, QStringList{u"confirm: Delete?||Ok|Cancel"_s});
    }

    // ---- Creating playlists

    void createPlaylist_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("snackBar");
        QTest::addColumn<bool>("created");
        QTest::newRow("new name") << QVariant(u"Road"_s) << QString() << true;
        QTest::newRow("existing name") << QVariant(u"Rock"_s) << u"The file Rock already exists"_s << false;
        // Both the file name and the shown name of the favourites are refused, since a playlist
        // with either would be confused with the built-in one.
        QTest::newRow("favourites' file") << QVariant(u"__favourites__"_s) << lang().phrase__name_of_favourites << false;
        QTest::newRow("favourites' shown name") << QVariant(u"Favourites"_s) << lang().phrase__name_of_favourites << false;
        // The message is filled with the offending character, here the slash, so the user learns
        // what to change.
        QTest::newRow("not a file name") << QVariant(u"a/b"_s) << Lang::fill(lang().phrase__name_cannot_contain, u"/"_s) << false;
        QTest::newRow("empty") << QVariant(u""_s) << QString() << false;
        QTest::newRow("dismissed") << QVariant() << QString() << false;
    }
    void createPlaylist() {
        QFETCH(QVariant, answer);
        QFETCH(QString, snackBar);
        QFETCH(bool, created);
        Rig rig;
        QVERIFY(rig.start());
        // Compared byte for byte at the end, so in the "existing name" row the refused creation
        // must leave this playlist as it is.
        const QByteArray rock = "#EXTM3U\n#EXTINF:1,A - B\nm.mp3\n";
        writeAll(rig.music + u"/Rock.m3u"_s, rock);
        // Playlists belong to the file source, not to the plugin that start() selected, so the
        // source and the tab are changed before the dialog is asked for.
        QVERIFY(waitForTask(rig.state->changeSource(u"FsSource"_s)));
        waitForTask(rig.state->chooseTabAsync(1)); // the playlists page, whose "+" opens the dialog
        QVERIFY(rig.state->fsSource().playlistHandler());
        const QStringList before = listDir(rig.music);
        rig.ui.script << answer;
        waitForTask(rig.taps->showCreatePlaylistDialog());
        QCOMPARE(rig.ui.calls.first(), u"text: New playlist|Name"_s);
        QCOMPARE(rig.ui.snackBars, snackBar.isEmpty() ? QStringList() : QStringList{snackBar});
        QCOMPARE(readAll(rig.music + u"/Rock.m3u"_s), rock);
        // Counting the entries also catches a stray file under an unexpected name in the refused
        // rows, where the number must not change.
        QCOMPARE(listDir(rig.music).size(), before.size() + (created ? 1 : 0));
        // A new playlist holds just the M3U header, without a line break after it.
        if (created) QCOMPARE(readAll(rig.music + u"/Road.m3u"_s), QByteArray("#EXTM3U"));
    }

    // ---- Saving tracks

    void saveIntoTakenName_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<QString>("written"); // the file with the new bytes; "" for none
        QTest::newRow("rename") << QVariant(u"rename"_s) << std::optional<QString>() << u"Song (2).ogg"_s;
        QTest::newRow("overwrite") << QVariant(u"overwrite"_s) << std::optional<QString>() << u"Song.ogg"_s;
        QTest::newRow("cancel") << QVariant(u"cancel"_s) << std::optional<QString>(u"FILE_WRITE_FAILED"_s) << QString();
        QTest::newRow("dismissed") << QVariant() << std::optional<QString>(u"FILE_WRITE_FAILED"_s) << QString();
    }
    void saveIntoTakenName() {
        QFETCH(QVariant, answer);
        QFETCH(std::optional<QString>, result);
        QFETCH(QString, written);
        Rig rig;
        QVERIFY(rig.start());
        writeAll(rig.music + u"/Song.ogg"_s, "old");
        // With "Song.ogg" and "Song (1).ogg" both taken, the first free name is "Song (2).ogg",
        // which is the path the dialog must propose.
        writeAll(rig.music + u"/Song (1).ogg"_s, "one");
        rig.ui.script << answer;
        // An empty optional means the track was saved. Cancelling and dismissing both count as a
        // failed write, so the caller does not report a file that is not there.
        QCOMPARE(rig.save(pluginTrack(u"s"_s, u"Song"_s, u".ogg"_s), "new bytes"), result);
        QCOMPARE(rig.ui.calls, QStringList{u"renameFile: "_s + rig.music + u"/Song (2).ogg"_s});
        QCOMPARE(readAll(rig.music + u"/Song (1).ogg"_s), QByteArray("one"));
        QCOMPARE(readAll(rig.music + u"/Song.ogg"_s), QByteArray(written == u"Song.ogg"_s ? "new bytes" : "old"));
        QCOMPARE(QFile::exists(rig.music + u"/Song (2).ogg"_s), written == u"Song (2).ogg"_s);
        if (!written.isEmpty()) QCOMPARE(readAll(rig.music + u'/' + written), QByteArray("new bytes"));
        // The bytes go through a temporary file with this prefix. None may remain, whichever
        // answer was given.
        QCOMPARE(listDir(rig.music).filter(u".corvane-save-"_s), QStringList());
    }

    // An MP3 gets its tags written into the saved bytes.
    void saveWritesTags() {
        Rig rig;
        QVERIFY(rig.start());
        // Characters that cannot stand in a file name are spelled out: "Tagged: one/two" becomes
        // "Tagged[colon] one[slash]two".
        auto track = pluginTrack(u"s"_s, u"Tagged: one/two"_s);
        track->tags.artist = u"Someone"_s;
        QCOMPARE(rig.save(track, readAll(fixturePath(u"audio/tone.mp3"_s))), std::optional<QString>());
        const QString path = rig.music + u"/Tagged[colon] one[slash]two.mp3"_s;
        // An ID3v2 tag stands at the very start of an MP3 file and begins with these three
        // letters.
        QVERIFY(readAll(path).startsWith("ID3"));
        QVERIFY(rig.ui.calls.isEmpty());
    }

    void hostileNames_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("fileName"); // "" when refused
        QTest::newRow("separators") << u"../../etc/passwd"_s << u".ogg"_s << u"..[slash]..[slash]etc[slash]passwd.ogg"_s;
        QTest::newRow("backslash and drive") << u"C:\\x"_s << u".ogg"_s << u"C[colon][backslash]x.ogg"_s;
        // Dots are spelled out only when they make up the whole title. In the "separators" row
        // they stay, because with the slashes replaced they no longer name a folder.
        QTest::newRow("dot dot") << u".."_s << u".ogg"_s << u"[dot][dot].ogg"_s;
        QTest::newRow("dot") << u"."_s << u".ogg"_s << u"[dot].ogg"_s;
        QTest::newRow("empty") << u""_s << u".ogg"_s << u"Unknown Title.ogg"_s;
        // The literal carries its length, so the NUL is a real character in the middle of the
        // title and does not end it.
        QTest::newRow("NUL") << QString(u"a\0b"_s) << u".ogg"_s << u"a_b.ogg"_s;
        QTest::newRow("line break") << u"a\nb"_s << u".ogg"_s << u"a_b.ogg"_s;
        // The letter takes two bytes in UTF-8, and the limit is 255 bytes. 125 letters and ".ogg"
        // make 250 + 4 = 254 bytes; one more letter would make 256.
        QTest::newRow("long title") << QString(300, QChar(0xe9)) << u".ogg"_s << QString(125, QChar(0xe9)) + u".ogg"_s;
        // Unlike a title, a bad extension is not rewritten but refuses the whole save, as in all
        // the rows from here on.
        QTest::newRow("extension with a separator") << u"s"_s << u".mp3/../../x"_s << QString();
        QTest::newRow("extension going up") << u"s"_s << u"/../x"_s << QString();
        QTest::newRow("extension without dot") << u"s"_s << u"mp3"_s << QString();
        QTest::newRow("empty extension") << u"s"_s << QString() << QString();
        QTest::newRow("long extension") << u"s"_s << u".abcdef"_s << QString();
        QTest::newRow("extension with space") << u"s"_s << u".m p3"_s << QString();
        QTest::newRow("extension with NUL") << u"s"_s << QString(u".m\0"_s) << QString();
    }
    void hostileNames() {
        QFETCH(QString, title);
        QFETCH(QString, extension);
        QFETCH(QString, fileName);
        Rig rig;
        QVERIFY(rig.start());
        // The parent folder is listed as well, because a title such as "../../etc/passwd" that
        // kept its slashes would write outside the music folder.
        const QStringList around = listDir(rig.root);
        const QStringList before = listDir(rig.music);
        const std::optional<QString> result = rig.save(pluginTrack(u"s"_s, title, extension), "bytes");
        QCOMPARE(listDir(rig.root), around);
        if (fileName.isEmpty()) {
            QCOMPARE(result, std::optional<QString>(u"FILE_WRITE_FAILED"_s));
            QCOMPARE(listDir(rig.music), before);
            return;
        }
        QCOMPARE(result, std::optional<QString>());
        QVERIFY(fileName.toUtf8().size() <= 255);
        QStringList after = before + QStringList{fileName};
        // listDir returns names in order, so the appended name has to be sorted into its place
        // before the comparison.
        after.sort();
        QCOMPARE(listDir(rig.music), after);
        QCOMPARE(readAll(rig.music + u'/' + fileName), QByteArray("bytes"));
    }

    void noMusicFolderTouchesNothing_data() {
        QTest::addColumn<bool>("unset");
        QTest::newRow("not set") << true;
        QTest::newRow("missing") << false;
    }
    void noMusicFolderTouchesNothing() {
        QFETCH(bool, unset);
        Rig rig;
        QVERIFY(rig.start());
        const QString missing = rig.root + u"/Gone"_s;
        // Changed after start(), which needed a valid folder. From here on the handlers find
        // either no folder at all or the path of one that does not exist.
        rig.config.musicSourceDirectory = unset ? std::nullopt : std::optional<QString>(missing);
        const auto track = pluginTrack(u"s"_s, u"m"_s);
        // With the bytes in the cache, the cached save can fail for no reason but the folder.
        // Otherwise it would report FILE_WRITE_FAILED, as in the first row of saveCached.
        rig.cache->putFile(QLatin1String(cachedWebFilePrefix) + track->id, "cached");
        const QStringList before = listDir(rig.root);
        QCOMPARE(rig.save(track, "bytes"), std::optional<QString>(u"INVALID_SOURCE_DIR"_s));
        QCOMPARE(waitForTask(rig.taps->saveCachedMiAsync(track)), std::optional<QString>(u"INVALID_SOURCE_DIR"_s));
        QCOMPARE(listDir(rig.root), before);
        // A missing folder must not be created by the save: it may be on a drive that is not
        // mounted at the moment.
        QVERIFY(!QFileInfo::exists(missing));
        QVERIFY(rig.ui.calls.isEmpty());
    }

    // A write that fails half-way leaves the old file as it was, and no temporary file behind.
    void writeFailingHalfWay_data() {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("overwrite") << true;
        QTest::newRow("new file") << false;
    }
    void writeFailingHalfWay() {
        QFETCH(bool, overwrite);
        Rig rig;
        QVERIFY(rig.start());
        if (overwrite) writeAll(rig.music + u"/Song.ogg"_s, "original");
        // Used in the overwrite row only; the new file's name is free, so no dialog asks for an
        // answer.
        rig.ui.script << QVariant(u"overwrite"_s);
        const QStringList before = listDir(rig.music);
        std::optional<QString> result;
        {
            // Allows 64 KiB per file against 1 MiB of data, so the write starts and then breaks
            // off. The limit lives in its own block so that it is gone before the checks below.
            const FileSizeLimit limit(64 * 1024);
            result = rig.save(pluginTrack(u"s"_s, u"Song"_s, u".ogg"_s), QByteArray(1024 * 1024, 'x'));
        }
        QCOMPARE(result, std::optional<QString>(u"FILE_WRITE_FAILED"_s));
        // The same listing serves both rows: no temporary file remains, and in the "new file" row
        // no partial "Song.ogg" either.
        QCOMPARE(listDir(rig.music), before);
        if (overwrite) QCOMPARE(readAll(rig.music + u"/Song.ogg"_s), QByteArray("original"));
    }

    // The proposed name taken while the dialog is open: the newcomer stays untouched.
    void renamedTargetAppearingMeanwhile() {
        Rig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<QString>> result;
        QVERIFY(startSavingOverOld(rig, result));
        // With "Song.ogg" taken, the dialog has already proposed "Song (1).ogg". Creating that
        // file now, before the answer, takes the name away between the proposal and the write.
        writeAll(rig.music + u"/Song (1).ogg"_s, "newcomer");
        rig.ui.answer(u"rename"_s);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, std::optional<QString>(u"FILE_WRITE_FAILED"_s));
        QCOMPARE(readAll(rig.music + u"/Song (1).ogg"_s), QByteArray("newcomer"));
        QCOMPARE(readAll(rig.music + u"/Song.ogg"_s), QByteArray("old"));
    }

    // The handlers go (with the window) while the rename dialog asks, which the window's going
    // then dismisses: the save ends as failed, and nothing of the handlers is touched any more.
    void handlersGoneWhileTheDialogAsks() {
        Rig rig;
        QVERIFY(rig.start());
        std::optional<std::optional<QString>> result;
        QVERIFY(startSavingOverOld(rig, result));
        // The order matters: first the focus manager lets go of its pointer, then the handlers are
        // destroyed, and only then is the dialog dismissed, which resumes the suspended save.
        rig.focus->setItemTaps(nullptr);
        rig.taps.reset();
        rig.ui.dismiss();
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, std::optional<QString>(u"FILE_WRITE_FAILED"_s));
        // The single match shows that no new file was made under another name.
        QCOMPARE(listDir(rig.music).filter(u"Song"_s), QStringList{u"Song.ogg"_s});
        QCOMPARE(readAll(rig.music + u"/Song.ogg"_s), QByteArray("old"));
    }

    void saveCached_data() {
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<QByteArray>("songOgg");
        // An empty `songOgg` stands for a missing file, since reading one gives no bytes in these
        // checks.
        QTest::newRow("nothing cached") << false << false << QVariant() << std::optional<QString>(u"FILE_WRITE_FAILED"_s) << QByteArray();
        QTest::newRow("free name") << true << false << QVariant() << std::optional<QString>() << QByteArray("cached");
        // After a rename the cached bytes go to "Song (1).ogg", which is checked separately below,
        // and "Song.ogg" keeps its old content.
        QTest::newRow("taken, rename") << true << true << QVariant(u"rename"_s) << std::optional<QString>() << QByteArray("old");
        QTest::newRow("taken, overwrite") << true << true << QVariant(u"overwrite"_s) << std::optional<QString>() << QByteArray("cached");
        QTest::newRow("taken, dismissed") << true << true << QVariant() << std::optional<QString>(u"FILE_WRITE_FAILED"_s) << QByteArray("old");
    }
    void saveCached() {
        QFETCH(bool, cached);
        QFETCH(bool, taken);
        QFETCH(QVariant, answer);
        QFETCH(std::optional<QString>, result);
        QFETCH(QByteArray, songOgg);
        Rig rig;
        QVERIFY(rig.start());
        const auto track = pluginTrack(u"s"_s, u"Song"_s, u".ogg"_s);
        // The key must be built from the prefix and the track's id, as here, for saveCachedMiAsync
        // to find the bytes.
        if (cached) rig.cache->putFile(QLatin1String(cachedWebFilePrefix) + track->id, "cached");
        if (taken) writeAll(rig.music + u"/Song.ogg"_s, "old");
        rig.ui.script << answer;
        QCOMPARE(waitForTask(rig.taps->saveCachedMiAsync(track)), result);
        QCOMPARE(readAll(rig.music + u"/Song.ogg"_s), songOgg);
        QCOMPARE(readAll(rig.music + u"/Song (1).ogg"_s),
                 answer == QVariant(u"rename"_s) ? QByteArray("cached") : QByteArray());
        // The dialog belongs to a taken name alone: a free name is written without asking, and
        // with nothing cached there is nothing to ask about.
        QCOMPARE(rig.ui.dialogs.size(), taken ? 1 : 0);
    }
};

// Runs under a QCoreApplication: the windows are fakes, but timers and coroutines still need an
// event loop.
QTEST_GUILESS_MAIN(TestTapHandlers)
#include "tst_tap_handlers.moc"
