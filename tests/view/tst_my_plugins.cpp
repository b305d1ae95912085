// The installed plugins in the window: the list with its title rule, error marks and update
// groups, the settings page that never holds a dead source, deleting (confirmed, cancelled,
// refused, a linked folder, during a reload that hangs) and installing from zip files.
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/Lang.h"
#include "logic/lang/RuLang.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/PluginManager.h"
#include "logic/plugins/PluginSource.h"
#include "logic/plugins/PluginsClient.h"
#include "logic/slowdown.h"
#include "plugins/plugin_server_helpers.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "states/PluginsPages.h"
#include "view/MyPluginsModel.h"
#include "view/PluginControls.h"
#include "view/WindowHost.h"
#include "view/plugins_page_helpers.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// The upper limit for the waits below: 20 seconds, multiplied by sanitizerSlowdown. The QTRY
// macros poll and go on as soon as their condition holds, so a generous limit costs time only when
// a check is going to fail.
constexpr int waitMs = 20000 * sanitizerSlowdown;
// A lyrics plugin that loads and does nothing: initAsync is empty and getLyricsAsync returns null.
// Tests use it where a second, unrelated plugin or one of type js:lyrics is needed.
const QByteArray lyricsScript = "globalThis.plugin = { async initAsync() {}, async getLyricsAsync() { return null; } };";

// Reads the ids from the row items in the window, not from the model, so a comparison covers what
// was really built for display. Rows may follow a change with a delay, which is why checks after a
// delete or an install wrap this in a QTRY wait.
QStringList rowIds(PluginsWindow& w) {
    QStringList ids;
    for (QQuickItem* row : w.rig->items(u"pluginRow"_s)) ids << row->property("pluginId").toString();
    return ids;
}

// Gives null both when the row is missing and when it has no such child. Most callers use the
// result at once, so the row has to exist by then. findChild searches the whole tree below the
// row, not just its direct children.
QQuickItem* inRow(PluginsWindow& w, const QString& id, const QString& objectName) {
    QQuickItem* row = w.row(id);
    return row ? row->findChild<QQuickItem*>(objectName) : nullptr;
}

// Answers the open confirm dialog with its confirm or cancel button.
void answerConfirm(PluginsWindow& w, bool confirm) {
    // The dialog is looked up with the scope cleared, since it is not found inside the part of the
    // window the tests search otherwise. The old scope is put back after the click, so that later
    // lookups are narrowed again.
    QQuickItem* saved = w.rig->scope;
    w.rig->scope = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(w.rig->item(u"confirmDialog"_s), waitMs);
    w.rig->grab();
    w.rig->click(w.rig->item(confirm ? u"confirmButton"_s : u"cancelButton"_s));
    w.rig->scope = saved;
}

// Has the signature of the setup callback that PluginsWindow takes, so tests pass it by name. It
// writes one js:source plugin with the id "radio" and the "settings" option, and the tests that
// use it refer to that id literally.
void installSettingsPlugin(const QString& dir) {
    writeTestPlugin(dir, u"radio"_s, u"js:source"_s, settingsPluginScript(), Json{{"options", {"settings"}}});
}

// A page that exists but is hidden, or that has no text field yet, does not count as shown. The
// checks run in this order so that a missing page ends the expression before it is dereferenced.
bool settingsShown(PluginsWindow& w) {
    QQuickItem* page = w.rig->item(u"pluginSettingsPage"_s);
    return page && page->isVisible() && w.rig->item(u"textInputField"_s);
}
} // namespace

// Qt Test runs the private slots as tests. A slot named with _data fills the table for the slot of
// the same name, which then runs once per row, with init() before and cleanup() after each run.
// Tests that need a window build their own, so rows share no plugins or queue.
class TestMyPlugins : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test. Qt puts the application name into its application-specific
    // standard paths, so it is set before any window exists.
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        // Turns a matching QML warning into a test failure, for instance a binding loop or a
        // TypeError in a binding that would otherwise just be logged. Qt forgets these patterns
        // after each test function, so they are registered in init() and not once in
        // initTestCase().
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }
    // The current language is global. Putting English back here, and not at the end of the test
    // that switches to Russian, also covers a test that stops early at a failed check.
    void cleanup() { setCurrentLang(std::make_shared<EnLang>()); }

    // With nothing installed: the install row and the way to the catalogue only.
    void emptyListOffersTheCatalogue() {
        PluginsWindow w([](const QString&) {});
        QVERIFY(w.start());
        QVERIFY(w.rig->item(u"chooseZipButton"_s)->isVisible());
        QVERIFY(rowIds(w).isEmpty());
        QQuickItem* download = w.rig->item(u"downloadPluginsButton"_s);
        QVERIFY(download->isVisible());
        QCOMPARE(download->property("text").toString(), lang().Download_plugins);
        w.rig->grab();
        w.rig->click(download);
        // Checked right after the click with no wait, so the tab has to change while the click is
        // handled.
        QCOMPARE(w.rig->app().appState()->pluginsPages().currTab(), 1);
    }

    // Together the rows fix an order of preference: the language's long title, the plugin's own
    // long title, the language's title, the plugin's title. With an own "Long" and a Russian title
    // "Ру", Russian therefore still shows "Long", while a Russian long title would win over it.
    void titleRule_data() {
        QTest::addColumn<QByteArray>("info");  // longtitle and langs
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        const QString ru = u"Очень длинное русское название"_s;
        QTest::newRow("Russian long title only") << QByteArray(R"({"langs": {"ru": {"longtitle": "Очень длинное русское название"}}})")
                                                << u"Title"_s << ru;
        QTest::newRow("Russian long title, own long title")
            << QByteArray(R"({"longtitle": "Long", "langs": {"ru": {"longtitle": "Очень длинное русское название"}}})") << u"Long"_s << ru;
        QTest::newRow("titles per language") << QByteArray(R"({"langs": {"en": {"title": "En"}, "ru": {"title": "Ру"}}})")
                                            << u"En"_s << u"Ру"_s;
        QTest::newRow("own long title before a language's title")
            << QByteArray(R"({"longtitle": "Long", "langs": {"ru": {"title": "Ру"}}})") << u"Long"_s << u"Long"_s;
        // A number and a null stand where texts belong. Both are passed over as if absent, so the
        // search falls through to the plain title.
        QTest::newRow("language entry not texts") << QByteArray(R"({"langs": {"ru": {"title": 5, "longtitle": null}}})")
                                                 << u"Title"_s << u"Title"_s;
        QTest::newRow("nothing but the title") << QByteArray("{}") << u"Title"_s << u"Title"_s;
    }
    // Needs no window: the language is an argument of title(), so the same plugin is asked for
    // both languages without touching the current one.
    void titleRule() {
        QFETCH(QByteArray, info);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        const Json given = Json::parse(info.toStdString());
        PluginInfo plugin;
        plugin.title = u"Title"_s;
        if (given.contains("longtitle")) plugin.longtitle = QString::fromStdString(given["longtitle"].get<std::string>());
        // Without a "langs" key this gives a null Json, so the row with "{}" also checks that
        // title() copes with having no language table.
        plugin.langs = given.value("langs", Json());
        QCOMPARE(MyPluginsModel::title(plugin, u"en"_s), english);
        QCOMPARE(MyPluginsModel::title(plugin, u"ru"_s), russian);
    }

    // The rows in id order: the long Russian title in Russian, an error mark on the plugin that
    // failed, the new version beside the update button, settings only where the plugin has them.
    void rowsShowStateAndActions() {
        setCurrentLang(std::make_shared<RuLang>());
        // The plugins are written in the order b, a, c, so the order a, b, c expected below cannot
        // simply come from the order of writing.
        PluginsWindow w([](const QString& dir) {
            writeTestPlugin(dir, u"b_broken"_s, u"js:lyrics"_s, "throw new Error('broken');");
            writeTestPlugin(dir, u"a_radio"_s, u"js:source"_s, settingsPluginScript(),
                            Json{{"options", {"settings"}}, {"langs", {{"ru", {{"longtitle", "Очень длинное русское название радио"}}}}}});
            writeTestPlugin(dir, u"c_words"_s, u"js:lyrics"_s, lyricsScript);
        });
        QVERIFY(w.start());
        QCOMPARE(rowIds(w), (QStringList{u"a_radio"_s, u"b_broken"_s, u"c_words"_s}));
        QCOMPARE(inRow(w, u"a_radio"_s, u"pluginTitle"_s)->property("text").toString(), u"Очень длинное русское название радио"_s);
        QCOMPARE(inRow(w, u"c_words"_s, u"pluginTitle"_s)->property("text").toString(), u"Title of c_words"_s);
        // The subtitle is the plugin type followed by its folder in parentheses.
        QCOMPARE(inRow(w, u"c_words"_s, u"pluginSubtitle"_s)->property("text").toString(),
                 u"js:lyrics ("_s + w.installedDir() + u"/c_words)"_s);
        QVERIFY(inRow(w, u"b_broken"_s, u"pluginErrorMark"_s)->isVisible());
        QVERIFY(!inRow(w, u"a_radio"_s, u"pluginErrorMark"_s)->isVisible());
        // The mark comes with why.
        QVERIFY(inRow(w, u"b_broken"_s, u"pluginErrorText"_s)->isVisible());
        QCOMPARE(inRow(w, u"b_broken"_s, u"pluginErrorText"_s)->property("text").toString(), u"Plugin errored loading"_s);
        QVERIFY(!inRow(w, u"a_radio"_s, u"pluginErrorText"_s)->isVisible());
        QVERIFY(inRow(w, u"a_radio"_s, u"pluginSettingsButton"_s)->isVisible());
        QVERIFY(!inRow(w, u"c_words"_s, u"pluginSettingsButton"_s)->isVisible());
        // The starting point for the second half: no update group before a newer version is known,
        // so its later appearance is due to the change made below.
        QVERIFY(!inRow(w, u"c_words"_s, u"pluginUpdateGroup"_s)->isVisible());

        PluginManager& plugins = *w.rig->app().pluginManager();
        // Index 2 is c_words, by the order checked above. The new version is set by hand in place
        // of an answer from a server, and checkPluginVersions() then makes the row and the count
        // follow. Just one plugin got a newer version, hence the count of 1.
        plugins.installedPlugins()[2]->newVersion = u"2.0.0"_s;
        plugins.checkPluginVersions();
        QTRY_VERIFY_WITH_TIMEOUT(inRow(w, u"c_words"_s, u"pluginUpdateGroup"_s)->isVisible(), waitMs);
        QCOMPARE(inRow(w, u"c_words"_s, u"pluginNewVersion"_s)->property("text").toString(), u"2.0.0"_s);
        QCOMPARE(plugins.pluginUpdatesCount(), 1);
    }

    // A lyrics plugin cannot hear the settings event: no page opens.
    void lyricsPluginSettingsOpenNothing() {
        PluginsWindow w([](const QString& dir) {
            // The "settings" option makes the row offer its settings button although the type is
            // js:lyrics, so the click below really gets as far as trying to open the page.
            writeTestPlugin(dir, u"words"_s, u"js:lyrics"_s, lyricsScript, Json{{"options", {"settings"}}});
        });
        QVERIFY(w.start());
        MyPluginsModel& model = *w.rig->app().myPlugins();
        w.rig->grab();
        w.clickRowButton(u"words"_s, u"pluginSettingsButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!inRow(w, u"words"_s, u"pluginSettingsButton"_s)->property("enabled").toBool() ||
                                     model.data(model.index(0), MyPluginsModel::IsBusyRole) == false, waitMs);
        // While the row is busy a page could still be on its way. That none opened means something
        // only once the row is free again, so this wait has to come before the checks on the page
        // and the stack.
        QTRY_COMPARE_WITH_TIMEOUT(model.data(model.index(0), MyPluginsModel::IsBusyRole).toBool(), false, waitMs);
        QVERIFY(!model.isSettingsOpen());
        QCOMPARE(w.rig->app().appState()->pluginsPages().stack(), QStringList{PluginsPages::myPluginsPage});
        QVERIFY(w.row(u"words"_s)->isVisible());
    }

    // Pressed twice, the settings button opens one page; the back action leaves it.
    void settingsOpenOnceAndCloseByBack() {
        PluginsWindow w(installSettingsPlugin);
        QVERIFY(w.start());
        w.rig->grab();
        MyPluginsModel& model = *w.rig->app().myPlugins();
        // Both calls are made without returning to the event loop, so the second arrives while the
        // first is still under way. A single recorded "open" shows that the second one was
        // dropped, not queued.
        model.openSettings(u"radio"_s);
        model.openSettings(u"radio"_s);
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(w), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.calls(u"radio"_s), Json::parse(R"([["open"]])"), waitMs);
        AppState& state = *w.rig->app().appState();
        QCOMPARE(state.pluginsPages().stack(), (QStringList{PluginsPages::myPluginsPage, PluginsPages::settingsPage}));
        // Opened again after a close: still one page.
        model.openSettings(u"radio"_s);
        // This call comes when the earlier opening is complete and the page still stands. The
        // plugin does hear a second "open", but the stack stays at two pages because the settings
        // page is not pushed again.
        QTRY_COMPARE_WITH_TIMEOUT(w.calls(u"radio"_s), Json::parse(R"([["open"], ["open"]])"), waitMs);
        QCOMPARE(state.pluginsPages().stack().size(), 2);
        state._pageOnTap(Pages::plugins);
        // back() is expected to return false here even though it leaves the settings page:
        // afterwards the row is visible again and the plugin has recorded "close" as its last
        // call.
        QVERIFY(!state.back());
        QTRY_VERIFY_WITH_TIMEOUT(w.row(u"radio"_s) && w.row(u"radio"_s)->isVisible(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(w.calls(u"radio"_s), Json::parse(R"([["open"], ["open"], ["close"]])"), waitMs);
    }

    // The open settings page follows its plugin: rebuilt after a reload, closed when the reload
    // fails or the plugin is deleted.
    void settingsPageFollowsItsPlugin_data() {
        // The word picks the branch in the test: "reload" leaves the script alone, "break"
        // overwrites it before the same reload, and "delete" goes through the confirm dialog
        // instead.
        QTest::addColumn<QString>("change");
        QTest::newRow("reloaded") << u"reload"_s;
        QTest::newRow("reloaded into a failure") << u"break"_s;
        QTest::newRow("deleted") << u"delete"_s;
    }
    void settingsPageFollowsItsPlugin() {
        QFETCH(QString, change);
        PluginsWindow w(installSettingsPlugin);
        QVERIFY(w.start());
        MyPluginsModel& model = *w.rig->app().myPlugins();
        model.openSettings(u"radio"_s);
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(w), waitMs);
        // A QPointer turns null when its object is destroyed. A new page that happens to get the
        // old page's address therefore still compares as different further down.
        const QPointer<QObject> before = w.rig->app().pluginControls()->settingsPage();
        // Holding the old source keeps it alive, so a new source cannot be created at the same
        // address and the comparison after the reload is reliable.
        const std::shared_ptr<PluginSource> oldSource = w.source(u"radio"_s);
        // The spy records from its creation on, so it has to exist before the action whose message
        // is awaited.
        QSignalSpy snacks(&w.rig->host(), &WindowHost::snackBarRequested);
        if (change == u"break"_s) writeAll(w.installedDir() + u"/radio/script.js"_s, "throw new Error('now broken');");
        if (change == u"delete"_s) {
            model.remove(u"radio"_s);
            answerConfirm(w, true);
        } else {
            model.reload(u"radio"_s);
            // The same message is awaited for the good and the broken script, so it marks the end
            // of the reload and not its success. Whether the plugin loaded is seen below from its
            // source or from the error mark.
            QTRY_VERIFY_WITH_TIMEOUT(snacks.contains(QVariantList{lang().The_plugin_has_been_reloaded}), waitMs);
        }
        QVERIFY(w.settled());
        if (change == u"reload"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(settingsShown(w), waitMs);
            QVERIFY(w.source(u"radio"_s) != oldSource);
            QObject* now = w.rig->app().pluginControls()->settingsPage();
            QVERIFY(now && now != before);
            // A rebuilt page is not enough: it must show the controls of the new source, not those
            // of the source that was replaced.
            QCOMPARE(qobject_cast<PluginControlsPage*>(now)->controls(), w.source(u"radio"_s)->settingsControlsList());
        } else {
            // The model, the page stack and the controls object each have their own view of
            // whether settings are open. All three are checked, as one of them left behind would
            // keep a page for a plugin that is no longer running.
            QTRY_VERIFY_WITH_TIMEOUT(!model.isSettingsOpen(), waitMs);
            QCOMPARE(w.rig->app().appState()->pluginsPages().stack(), QStringList{PluginsPages::myPluginsPage});
            QVERIFY(!w.rig->app().pluginControls()->settingsPage());
            QTRY_VERIFY_WITH_TIMEOUT(w.rig->item(u"myPluginsCard"_s), waitMs);
            // The outcomes differ in the list: after a failed reload the row stays and carries the
            // error mark, after a delete it goes away.
            if (change == u"break"_s) QVERIFY(inRow(w, u"radio"_s, u"pluginErrorMark"_s)->isVisible());
            else QTRY_VERIFY_WITH_TIMEOUT(rowIds(w).isEmpty(), waitMs);
        }
    }

    // Delete asks first; confirmed, the plugin's tracks leave the queue and the list loses it.
    void deleteAsksFirst_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void deleteAsksFirst() {
        QFETCH(bool, confirm);
        PluginsWindow w(installSettingsPlugin);
        QVERIFY(w.start());
        Playback& playback = w.rig->app().playbackState()->playback();
        // The sourceId ties a track to a plugin. One track belongs to "FsSource" and one to
        // "radio", so the check can tell removing the plugin's tracks from emptying the queue. The
        // files need not exist, as just the queue is looked at.
        MusicItemPtr own = MusicItem::fromFile(u"/nowhere/a.mp3"_s, {});
        own->sourceId = u"FsSource"_s;
        MusicItemPtr theirs = MusicItem::fromFile(u"/nowhere/b.mp3"_s, {});
        theirs->sourceId = u"radio"_s;
        playback.load({own, theirs});
        w.rig->grab();
        w.clickRowButton(u"radio"_s, u"pluginDeleteButton"_s);
        answerConfirm(w, confirm);
        if (confirm) {
            QTRY_VERIFY_WITH_TIMEOUT(rowIds(w).isEmpty(), waitMs);
            QVERIFY(!QFileInfo::exists(w.installedDir() + u"/radio"_s));
            QCOMPARE(playback.queue().items, MusicItemList{own});
            QVERIFY(!w.rig->app().appState()->sources().contains(u"radio"_s));
        } else {
            // Cancelling changes nothing that could be waited for in the list, so the end of the
            // operation is read from the busy flag. Without this wait the checks below could pass
            // before a wrong removal had happened.
            QTRY_COMPARE_WITH_TIMEOUT(w.rig->app().myPlugins()->data(w.rig->app().myPlugins()->index(0),
                                                                     MyPluginsModel::IsBusyRole).toBool(), false, waitMs);
            QVERIFY(QFileInfo::exists(w.installedDir() + u"/radio/script.js"_s));
            QCOMPARE(playback.queue().items, (MusicItemList{own, theirs}));
            QCOMPARE(rowIds(w), QStringList{u"radio"_s});
        }
    }

    // Deleting, installing or updating a plugin touches that plugin alone, the folder watch on or
    // off: the other plugin keeps its engine, though the watch hears of the change.
    void ownChangesTouchOnlyTheirPlugin_data() {
        QTest::addColumn<bool>("watch");
        QTest::addColumn<QString>("change");
        // Two watch states times three changes give six rows, with names such as "delete, watch
        // on".
        for (const bool watch : {true, false})
            for (const char* change : {"delete", "install from zip", "update"})
                QTest::addRow("%s, watch %s", change, watch ? "on" : "off") << watch << QString::fromLatin1(change);
    }
    void ownChangesTouchOnlyTheirPlugin() {
        QFETCH(bool, watch);
        QFETCH(QString, change);
        // The same bytes serve as the picked file and as the server's archive. The script is the
        // usual one plus the ending "// newer", which later shows that the new script reached the
        // disk.
        const QByteArray newer =
            zipBytes({folderEntry(u"radio/"_s), fileEntry(u"radio/script.js"_s, settingsPluginScript() + "\n// newer"),
                      fileEntry(u"radio/info.json"_s,
                                testPluginInfo(u"radio"_s, u"js:source"_s, Json{{"options", {"settings"}}, {"version", "2.0.0"}}))});
        // Declared before the window, so it is destroyed after it and is still there while the
        // window shuts down.
        FakePluginServer server;
        server.archives.insert(u"radio.zip"_s, newer);
        PluginsWindow w(
            [](const QString& dir) {
                installSettingsPlugin(dir);
                writeTestPlugin(dir, u"words"_s, u"js:lyrics"_s, lyricsScript);
            },
            Json{{"isWatchPluginDirs", watch}});
        QVERIFY(w.start());
        w.rig->config.saveProperty("pluginsServerUrlList", Json::array({server.url().toStdString()}));
        // The saved list has a single address, yet it is selected with 1 and not 0. The other
        // tests that use the fake server choose it the same way.
        w.rig->config.saveProperty("pluginsServerUrlIdx", 1);
        PluginManager& manager = *w.rig->app().pluginManager();
        // The engine of the uninvolved plugin. The shared pointer keeps it alive to the end of the
        // test, so an equal pointer later means the same engine and not a new one at a reused
        // address.
        const std::shared_ptr<DartJsProxy> words = manager.workerOf(u"words"_s);
        QVERIFY(words);
        w.rig->pluginsWatchMs = 10'000;  // past the window in which the watch takes no change
        // The count before the change. Reads made during start-up are left out this way, and any
        // growth comes from what follows.
        const int reads = w.rig->pluginsWatchReads;
        QSignalSpy snacks(&w.rig->host(), &WindowHost::snackBarRequested);
        if (change == u"delete"_s) {
            w.rig->grab();
            w.clickRowButton(u"radio"_s, u"pluginDeleteButton"_s);
            answerConfirm(w, true);
            QTRY_COMPARE_WITH_TIMEOUT(rowIds(w), QStringList{u"words"_s}, waitMs);
        } else {
            if (change == u"update"_s) {
                w.rig->app().myPlugins()->update(u"radio"_s);
            } else {
                const QString zip = w.rig->xdg.root.path() + u"/picked.zip"_s;
                QVERIFY(writeAll(zip, newer));
                w.rig->app().myPlugins()->installFromZip(QUrl::fromLocalFile(zip));
            }
            QTRY_VERIFY_WITH_TIMEOUT(snacks.contains(QVariantList{lang().phrase__Plugin_successfully_installed}), waitMs);
        }
        // With the watch on, the test first waits until the watch has read the folders. Comparing
        // the engines earlier would prove little, because a reload caused by the watch could still
        // follow.
        if (watch) QTRY_VERIFY_WITH_TIMEOUT(w.rig->pluginsWatchReads > reads, waitMs);
        QCoreApplication::processEvents();
        QVERIFY(w.settled());
        // Covers both settings in one comparison: the count must have grown with the watch on and
        // must be unchanged with it off.
        QCOMPARE(w.rig->pluginsWatchReads > reads, watch);
        // The same pointer as before the change: "words" was neither stopped nor loaded again.
        QCOMPARE(manager.workerOf(u"words"_s), words);
        if (change != u"delete"_s) {
            QTRY_VERIFY_WITH_TIMEOUT(w.source(u"radio"_s), waitMs);
            QVERIFY(readAll(w.installedDir() + u"/radio/script.js"_s).endsWith("// newer"));
        }
    }

    // A reload stuck in a script that loops at load: delete still asks, and its end stops the load.
    void deleteDuringAHangingReload() {
        PluginsWindow w(installSettingsPlugin);
        QVERIFY(w.start());
        QSignalSpy snacks(&w.rig->host(), &WindowHost::snackBarRequested);
        // The window has already started with a working script, so the loop is met only by the
        // reload. That load cannot end by itself, which holds the row in its busy state for as
        // long as the test needs it.
        QVERIFY(writeAll(w.installedDir() + u"/radio/script.js"_s, "for (;;) {}"));
        w.rig->grab();
        w.clickRowButton(u"radio"_s, u"pluginReloadButton"_s);
        MyPluginsModel& model = *w.rig->app().myPlugins();
        QTRY_VERIFY_WITH_TIMEOUT(model.data(model.index(0), MyPluginsModel::IsBusyRole).toBool(), waitMs);
        // The old source is gone from the app state while the new script is still loading, so a
        // hanging reload leaves no source of the previous load in use.
        QVERIFY(!w.rig->app().appState()->sources().contains(u"radio"_s));
        w.rig->grab();
        w.clickRowButton(u"radio"_s, u"pluginDeleteButton"_s);
        answerConfirm(w, true);
        QTRY_VERIFY_WITH_TIMEOUT(rowIds(w).isEmpty(), waitMs);
        QVERIFY(w.settled());
        QVERIFY(!QFileInfo::exists(w.installedDir() + u"/radio"_s));
        QVERIFY(!w.rig->app().appState()->sources().contains(u"radio"_s));
        // The message would mean that the reload ran to its end. Its absence shows that the load
        // was broken off by the delete.
        QVERIFY(!snacks.contains(QVariantList{lang().The_plugin_has_been_reloaded}));
    }

    // An update the server cannot serve says why; the installed plugin stays as it was.
    void failedUpdateSaysWhy_data() {
        QTest::addColumn<QByteArray>("archive");  // empty: none on the server
        QTest::addColumn<QString>("message");
        QTest::newRow("not on the server") << QByteArray() << PluginsClient::explain(404);
        // The archive is requested for "radio" but holds the folder "other". The text "hijack"
        // serves as a script that would be noticed in the comparison if it ever replaced the
        // installed one.
        QTest::newRow("archive of another plugin") << zipBytes(pluginEntries(u"other"_s, "hijack"))
                                                  << lang().Error_occurred_while_extracting_zip_archive;
        // "[]" is valid JSON but not an object, so parsing succeeds and the refusal has to come
        // from checking the content.
        QTest::newRow("archive with an invalid info.json")
            << zipBytes({folderEntry(u"radio/"_s), fileEntry(u"radio/script.js"_s, "hijack"), fileEntry(u"radio/info.json"_s, "[]")})
            << lang().Error_occurred_while_extracting_zip_archive;
    }
    void failedUpdateSaysWhy() {
        QFETCH(QByteArray, archive);
        QFETCH(QString, message);
        FakePluginServer server;
        // An empty archive is not registered, so the server has no radio.zip to give. That is the
        // first row, which expects the text for status 404.
        if (!archive.isEmpty()) server.archives.insert(u"radio.zip"_s, archive);
        PluginsWindow w(installSettingsPlugin);
        QVERIFY(w.start());
        w.rig->config.saveProperty("pluginsServerUrlList", Json::array({server.url().toStdString()}));
        w.rig->config.saveProperty("pluginsServerUrlIdx", 1);
        const QByteArray script = readAll(w.installedDir() + u"/radio/script.js"_s);
        QSignalSpy snacks(&w.rig->host(), &WindowHost::snackBarRequested);
        w.rig->app().myPlugins()->update(u"radio"_s);
        QTRY_VERIFY_WITH_TIMEOUT(snacks.contains(QVariantList{message}), waitMs);
        // Comparing the bytes with the copy read before the update shows that the script was not
        // even partly overwritten. The two checks below add that no foreign folder appeared and
        // that the plugin is still loaded.
        QCOMPARE(readAll(w.installedDir() + u"/radio/script.js"_s), script);
        QVERIFY(!QFileInfo::exists(w.installedDir() + u"/other"_s));
        QVERIFY(w.source(u"radio"_s));
    }

    // A plugin whose folder lies elsewhere is not deleted: the message, and nothing changes.
    void deleteOutsideIsRefused() {
        PluginsWindow w(installSettingsPlugin);
        QVERIFY(w.start());
        QTemporaryDir elsewhere;
        writeAll(elsewhere.filePath(u"keep.txt"_s), "keep");
        // Only the path in memory is changed, after the plugin has loaded from its normal folder.
        // The delete then works with a folder outside the installed one, and keep.txt shows
        // whether that folder was touched.
        w.rig->app().pluginManager()->installedPlugins()[0]->path = elsewhere.path();
        Playback& playback = w.rig->app().playbackState()->playback();
        MusicItemPtr theirs = MusicItem::fromFile(u"/nowhere/b.mp3"_s, {});
        theirs->sourceId = u"radio"_s;
        playback.load({theirs});
        QSignalSpy snacks(&w.rig->host(), &WindowHost::snackBarRequested);
        w.rig->app().myPlugins()->remove(u"radio"_s);
        answerConfirm(w, true);
        QTRY_VERIFY_WITH_TIMEOUT(snacks.contains(QVariantList{lang().Error_occurred_while_deleting_plugin}), waitMs);
        QVERIFY(QFileInfo::exists(elsewhere.filePath(u"keep.txt"_s)));
        // The track is still queued and the source still registered after the refusal, so a delete
        // that fails must not have taken the plugin's tracks out of the queue.
        QCOMPARE(playback.queue().items, MusicItemList{theirs});
        QVERIFY(w.source(u"radio"_s));
    }

    // Only a folder directly in the installed-plugins folder goes; anything else is refused.
    void deleteOnlyInstalledFolders_data() {
        QTest::addColumn<QString>("path");  // under the test root; "<installed>" is the installed folder
        QTest::addColumn<bool>("deleted");
        QTest::newRow("plugin folder") << u"<installed>/p"_s << true;
        QTest::newRow("plugin folder, trailing slash") << u"<installed>/p/"_s << true;
        QTest::newRow("the installed folder") << u"<installed>"_s << false;
        // The folder lies below the installed one, but its parent is "p". Being somewhere inside
        // is not enough; the parent must be the installed folder itself.
        QTest::newRow("a folder inside a plugin") << u"<installed>/p/lib"_s << false;
        // Step by step the path goes up to the root, down to "installed", into "p" and back out,
        // so it names the installed folder itself. A plain comparison of the path's beginning
        // would accept it and delete every plugin.
        QTest::newRow("up and back") << u"<installed>/../installed/p/.."_s << false;
        QTest::newRow("beside the installed folder") << u"other"_s << false;
        // The parent is right but nothing is there, and that is reported as false and not as a
        // successful delete.
        QTest::newRow("missing") << u"<installed>/nothing"_s << false;
    }
    void deleteOnlyInstalledFolders() {
        QFETCH(QString, path);
        QFETCH(bool, deleted);
        QTemporaryDir root;
        const QString installed = root.filePath(u"installed"_s);
        QVERIFY(QDir().mkpath(installed + u"/p/lib"_s));
        QVERIFY(QDir().mkpath(root.filePath(u"other"_s)));
        writeAll(installed + u"/p/lib/a.js"_s, "a");
        path.replace(u"<installed>"_s, installed);
        // Turns a bare name into a path under the test root: "other" becomes the folder beside
        // "installed", while the rows with the placeholder are absolute already.
        if (!path.startsWith(u'/')) path = root.filePath(path);
        QCOMPARE(MyPluginsModel::deletePlugin(path, installed), deleted);
        // The file lies two levels down, so it vanishes only if the whole tree was removed, and it
        // must survive each refused row, including the one that names its own folder.
        QCOMPARE(QFileInfo::exists(installed + u"/p/lib/a.js"_s), !deleted);
        QVERIFY(QFileInfo::exists(root.filePath(u"other"_s)));
        QVERIFY(QFileInfo::exists(installed));
    }

    // A plugin folder that is a link to a developer's folder: the link goes, the folder stays whole.
    void linkedPluginFolderGoesAsALink() {
        QTemporaryDir root;
        const QString installed = root.filePath(u"installed"_s);
        const QString source = root.filePath(u"dev/plugin"_s);
        QVERIFY(QDir().mkpath(installed));
        QVERIFY(QDir().mkpath(source));
        writeAll(source + u"/script.js"_s, "mine");
        QVERIFY(QFile::link(source, installed + u"/p"_s));
        QVERIFY(MyPluginsModel::deletePlugin(installed + u"/p"_s, installed));
        // QFileInfo::exists() follows links and would also say false for a link whose target is
        // gone. Asking for the link itself as well shows that the entry was removed and not left
        // dangling.
        QVERIFY(!QFileInfo(installed + u"/p"_s).isSymLink());
        QVERIFY(!QFileInfo::exists(installed + u"/p"_s));
        QCOMPARE(readAll(source + u"/script.js"_s), QByteArray("mine"));
    }

    // A zip file: a good one lands and loads; a broken one, one that reaches outside or one whose
    // info.json the plugin host cannot take leaves nothing and says so.
    void installFromZip_data() {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("installed");
        QTest::newRow("good") << zipBytes(pluginEntries(u"fresh"_s, "globalThis.plugin = {};")) << true;
        QTest::newRow("not a zip") << QByteArray("just some text, no archive") << false;
        // The archive holds a complete plugin plus one entry that climbs out of the folder. The
        // whole archive is refused, so the valid entries must not stay behind either.
        QTest::newRow("reaching outside") << zipBytes(pluginEntries(u"fresh"_s) + QList{fileEntry(u"../x"_s, "out")}) << false;
        // Folder and script are the same as in the good archive, so a refusal of these rows can
        // only be due to info.json.
        const auto withInfo = [](const QByteArray& info) {
            return zipBytes({folderEntry(u"fresh/"_s), fileEntry(u"fresh/script.js"_s, "globalThis.plugin = {};"),
                             fileEntry(u"fresh/info.json"_s, info)});
        };
        QTest::newRow("info.json that is no JSON") << withInfo("{\"type\": ") << false;
        QTest::newRow("info.json without a title")
            << withInfo(R"({"type": "js:source", "version": "1.0.0", "minimum_app_version": "1.0.0", "permissions": []})") << false;
        // Here the JSON is well formed and the version is a text, but "abc" does not have the
        // three-part form.
        QTest::newRow("info.json with a version that is not major.minor.patch")
            << withInfo(infoJson(u"js:source"_s, u"abc"_s)) << false;
    }
    void installFromZip() {
        QFETCH(QByteArray, archive);
        QFETCH(bool, installed);
        PluginsWindow w([](const QString&) {});
        QVERIFY(w.start());
        const QString zip = w.rig->xdg.root.path() + u"/picked.zip"_s;
        QVERIFY(writeAll(zip, archive));
        QSignalSpy snacks(&w.rig->host(), &WindowHost::snackBarRequested);
        w.rig->app().myPlugins()->installFromZip(QUrl::fromLocalFile(zip));
        // All the refused archives share one message, whatever was wrong with them.
        const QString expected = installed ? lang().phrase__Plugin_successfully_installed
                                           : lang().Error_occurred_while_extracting_zip_archive;
        QTRY_VERIFY_WITH_TIMEOUT(snacks.contains(QVariantList{expected}), waitMs);
        QVERIFY(w.settled());
        QCOMPARE(QFileInfo::exists(w.installedDir() + u"/fresh/script.js"_s), installed);
        QVERIFY(!QFileInfo::exists(w.installedDir() + u"/x"_s));
        QVERIFY(!QFileInfo::exists(w.rig->xdg.appDir() + u"/plugins/x"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rowIds(w), installed ? QStringList{u"fresh"_s} : QStringList{}, waitMs);
        // Lists hidden entries too, so a temporary file or a half-unpacked folder left behind
        // would fail the check. After a good install the plugin's folder must be the only entry.
        QCOMPARE(QDir(w.installedDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 installed ? QStringList{u"fresh"_s} : QStringList{});
    }

    // One plugin's whole life on the tab, against the plugin server: installed from a zip file,
    // its settings changed through every kind of input and kept across a visit elsewhere,
    // reloaded, updated once the server offers a newer version, deleted with a track of it in
    // the queue, and installed again from the same file.
    void pluginLifeOnTheTab() {
        FakePluginServer server;
        // Builds the same plugin with a chosen version and a closing remark in the script.
        // "picked" marks the local file at 1.0.0 and "served" the server's copy at 2.0.0, so the
        // script on disk tells which one is installed.
        const auto archive = [](const QByteArray& version, const QByteArray& marker) {
            Json extra{{"options", {"settings"}}, {"version", version.toStdString()}};
            return zipBytes({folderEntry(u"radio/"_s), fileEntry(u"radio/script.js"_s, settingsPluginScript() + "\n// " + marker),
                             fileEntry(u"radio/info.json"_s, testPluginInfo(u"radio"_s, u"js:source"_s, extra))});
        };
        server.archives.insert(u"radio.zip"_s, archive("2.0.0", "served"));
        PluginsWindow w([](const QString&) {});
        QVERIFY(w.start());
        w.rig->config.saveProperty("pluginsServerUrlList", Json::array({server.url().toStdString()}));
        w.rig->config.saveProperty("pluginsServerUrlIdx", 1);
        QSignalSpy snacks(&w.rig->host(), &WindowHost::snackBarRequested);
        MyPluginsModel& model = *w.rig->app().myPlugins();
        AppState& state = *w.rig->app().appState();

        const QString zip = w.rig->xdg.root.path() + u"/radio.zip"_s;
        QVERIFY(writeAll(zip, archive("1.0.0", "picked")));
        model.installFromZip(QUrl::fromLocalFile(zip));
        QTRY_VERIFY_WITH_TIMEOUT(w.row(u"radio"_s) && w.source(u"radio"_s), waitMs);
        QVERIFY(w.settled());
        QVERIFY(snacks.contains(QVariantList{lang().phrase__Plugin_successfully_installed}));

        // Settings: every input once, then away and back.
        w.rig->grab();
        w.clickRowButton(u"radio"_s, u"pluginSettingsButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(w), waitMs);
        w.rig->grab();
        QQuickItem* field = w.rig->item(u"textInputField"_s);
        w.rig->click(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), waitMs);
        // Quotes, a backslash and a line break all need escaping on the way to the script and into
        // storage. The exact text is expected both in the recorded call and on the page when it is
        // opened again.
        const QString typed = u"a \"quoted\" \\ value\nsecond line"_s;
        field->setProperty("text", typed);
        w.rig->key(Qt::Key_Return);
        w.rig->click(w.rig->items(u"radioRow"_s)[1]);
        w.rig->click(w.rig->items(u"checkboxInput"_s)[0]);
        w.rig->click(w.rig->items(u"checkboxInput"_s)[1]);
        w.rig->click(w.rig->items(u"buttonInput"_s)[0]->findChild<QQuickItem*>(u"standardButton"_s));
        w.rig->click(w.rig->item(u"selectInput"_s));
        // The entries of the open select list are searched for without the scope, like the confirm
        // dialog. It is set back to the plugins view once an entry has been chosen.
        w.rig->scope = nullptr;
        QTRY_COMPARE_WITH_TIMEOUT(w.rig->items(u"selectEntry"_s).size(), 2, waitMs);
        QQuickItem* high = w.rig->items(u"selectEntry"_s)[1];
        // An entry can exist before it has been laid out. Waiting for a height above zero makes
        // sure there is something to click on.
        QTRY_VERIFY_WITH_TIMEOUT(high->isVisible() && high->height() > 0, waitMs);
        w.rig->grab();
        w.rig->click(high);
        w.rig->scope = w.view;
        // One call per input, in the order of the clicks: the second radio row sends "b", the two
        // checkboxes send "box" and "toggle", and the button sends "press" without a value. A
        // lost, doubled or reordered event breaks the comparison.
        const Json expected = Json::array({Json::array({"open"}), Json::array({"name", typed.toStdString()}),
                                           Json::array({"mode", "b"}), Json::array({"box", true}),
                                           Json::array({"toggle", true}), Json::array({"press"}),
                                           Json::array({"quality", "high"})});
        QTRY_COMPARE_WITH_TIMEOUT(w.calls(u"radio"_s), expected, waitMs);
        state._pageOnTap(Pages::plugins);
        QVERIFY(!state.back());
        QTRY_VERIFY_WITH_TIMEOUT(w.row(u"radio"_s), waitMs);
        w.rig->grab();
        w.clickRowButton(u"radio"_s, u"pluginSettingsButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown(w), waitMs);
        // The page was closed and opened again, so these values come from what was kept and not
        // from the old input fields. The select shows the label "High" although the value sent to
        // the plugin was "high".
        QCOMPARE(w.rig->item(u"textInputField"_s)->property("text").toString(), typed);
        QCOMPARE(w.rig->items(u"radioRow"_s)[1]->findChild<QQuickItem*>(u"radio"_s)->property("checked").toBool(), true);
        QCOMPARE(w.rig->items(u"checkboxInput"_s)[0]->property("isChecked").toBool(), true);
        QCOMPARE(w.rig->items(u"checkboxInput"_s)[1]->property("isChecked").toBool(), true);
        QCOMPARE(w.rig->item(u"selectInput"_s)->property("displayText").toString(), u"High"_s);
        QVERIFY(!state.back());
        QTRY_VERIFY_WITH_TIMEOUT(w.row(u"radio"_s), waitMs);

        // Reload: the message, then the row again.
        w.rig->grab();
        w.clickRowButton(u"radio"_s, u"pluginReloadButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(snacks.contains(QVariantList{lang().The_plugin_has_been_reloaded}), waitMs);
        QVERIFY(w.settled());

        // The server offers 2.0.0: the mark, then the update.
        server.versions = Json::parse(R"([{"name": "radio", "version": "2.0.0"}])");
        waitForTask(w.rig->app().pluginManager()->checkPluginUpdatesAsync());
        QTRY_VERIFY_WITH_TIMEOUT(inRow(w, u"radio"_s, u"pluginUpdateGroup"_s)->isVisible(), waitMs);
        QCOMPARE(inRow(w, u"radio"_s, u"pluginNewVersion"_s)->property("text").toString(), u"2.0.0"_s);
        // The zip install above already recorded the same success message. Without clearing, the
        // wait after the update would be met at once by the old entry.
        snacks.clear();
        w.rig->grab();
        w.clickRowButton(u"radio"_s, u"pluginUpdateButton"_s);
        QTRY_VERIFY_WITH_TIMEOUT(snacks.contains(QVariantList{lang().phrase__Plugin_successfully_installed}), waitMs);
        QVERIFY(w.settled());
        QTRY_VERIFY_WITH_TIMEOUT(w.row(u"radio"_s) && !inRow(w, u"radio"_s, u"pluginUpdateGroup"_s)->isVisible(), waitMs);
        QVERIFY(readAll(w.installedDir() + u"/radio/script.js"_s).endsWith("// served"));
        // The installed version is now the 2.0.0 the server offers, so nothing is left to update.
        QCOMPARE(w.rig->app().pluginManager()->pluginUpdatesCount(), 0);

        // Delete with one of its tracks in the queue, then install the same file again.
        Playback& playback = w.rig->app().playbackState()->playback();
        MusicItemPtr theirs = MusicItem::fromFile(u"/nowhere/b.mp3"_s, {});
        theirs->sourceId = u"radio"_s;
        playback.load({theirs});
        w.rig->grab();
        w.clickRowButton(u"radio"_s, u"pluginDeleteButton"_s);
        answerConfirm(w, true);
        QTRY_VERIFY_WITH_TIMEOUT(rowIds(w).isEmpty(), waitMs);
        // The queue held just the plugin's own track, so it ends up empty.
        QVERIFY(playback.queue().items.isEmpty());
        QVERIFY(w.settled());
        // The file still holds 1.0.0, older than what was installed before the delete. The ending
        // "// picked" shows that it was really unpacked again and that nothing of the served copy
        // remained in the script.
        model.installFromZip(QUrl::fromLocalFile(zip));
        QTRY_VERIFY_WITH_TIMEOUT(w.row(u"radio"_s) && w.source(u"radio"_s), waitMs);
        QVERIFY(readAll(w.installedDir() + u"/radio/script.js"_s).endsWith("// picked"));
    }
};

// Defines main() for this test. The class is declared in a .cpp file, so the moc output for its
// Q_OBJECT has to be included after it, as the next line does.
QTEST_MAIN(TestMyPlugins)
#include "tst_my_plugins.moc"
