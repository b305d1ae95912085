/*
 * Runs a plugin source over a real script engine with a test plugin loaded, and checks both
 * directions: the channels the script calls through velmora._PS, and the calls and events the host
 * sends into the script. The rig with the playback, the downloads and the cache is built once,
 * while proxy, source and the fake's state are new for each test. ps() and run() wait for an
 * answer, psFailure() for an error text, and seen() reads what the plugin noted, which shows that
 * a call arrived. cleanup() empties the shared queue, so a test starts without tracks; the
 * settings file stays between tests.
 */
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginSavePath.h"
#include "logic/plugins/PluginSource.h"
#include "audio/failure_of.h"
#include "plugin_source_helpers.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// QTest looks up the values of a data table by their meta type; Json and the optional point are
// column types in the tables below.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QPointF>)
Q_DECLARE_METATYPE(Json)

namespace {
// The application's autoplay choice as the application state keeps it.
class FakeAutoplay : public AutoplayChoice {
public:
    // "-" means that nothing is chosen. add_n() replaces it with the first id offered, and
    // remove_n() puts it back when the chosen id is withdrawn.
    QString chosenId = u"-"_s;
    QStringList offered;
    QString chosen() const override { return chosenId; }
    // An offer becomes the choice only while nothing is chosen. With "other" chosen, the id is
    // listed in offered and the choice stays "other".
    void add_n(const QString& id, const QString&) override {
        offered.append(id);
        if (chosenId == u"-"_s) chosenId = id;
    }
    void remove_n(const QString& id) override {
        offered.removeAll(id);
        if (chosenId == id) chosenId = u"-"_s;
    }
};

// An actions menu the source asked the screens to show.
struct ShownMenu {
    QList<ItemAction> actions;
    std::optional<QPointF> tapPos;
    // A test calls this in place of a screen that closes the menu; the pool holding the menu's
    // callbacks is freed in answer to it.
    std::function<void()> onClose;
};
} // namespace

// A plugin source over a real engine running the test plugin, with the real playback beside it.
class TestPluginSource : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Built in initTestCase() and kept for the whole run. playback, downloads and cache point into
    // it, so it must not be replaced while they are in use.
    std::unique_ptr<PluginSourceRig> rig;
    Playback* playback = nullptr;
    DownloadsState* downloads = nullptr;
    WebFileCache* cache = nullptr;
    std::shared_ptr<DartJsProxy> proxy;
    std::shared_ptr<PluginSource> source;
    int updates = 0;
    FakeAutoplay autoplay;
    QList<ShownMenu> menus;
    MusicItemPtr known;  // the one track the application state finds by id
    // What the isCurrentSource hook answers. The hook reads it when asked, so a test can switch it
    // after the source has been made.
    bool isCurrent = true;

    // The code becomes the body of an async function, so it may use await and return. Code without
    // a return answers a null Json, which the rows of queueChannels_data() rely on.
    Json run(const QString& code) { return waitForTask(proxy->runCodeInAsyncFunc(u"// js\n"_s + code)); }
    QStringList queueIds() const {
        QStringList ids;
        for (const auto& track : playback->queue().items) ids.append(track->id);
        return ids;
    }

    // Name and argument go in as script literals, so quotes inside them do not end the call. Both
    // are given to a single arg() call, which replaces %1 and %2 in one pass; with two calls in a
    // row, a "%2" inside the first value would be filled in as well.
    Json ps(const QString& name, const Json& arg = nullptr) {
        return waitForTask(proxy->runCodeInAsyncFunc(
            u"// js\nreturn await velmora._PS(%1, %2);"_s.arg(jsLiteral(name), jsLiteral(arg))));
    }
    // For calls that are expected to fail: it gives the error's text, and the tests take a text
    // that is not empty as proof that the call was refused.
    QString psFailure(const QString& name, const Json& arg = nullptr) {
        return failureOf(proxy->runCodeInAsyncFunc(u"// js\nreturn await velmora._PS(%1, %2);"_s.arg(jsLiteral(name), jsLiteral(arg))));
    }
    // The list lives in the engine, so it starts anew with the proxy that init() makes.
    Json seen() { return waitForTask(proxy->runCodeInAsyncFunc(u"return plugin.seen"_s)); }
    Json musicPage(const QString& title) {
        return Json{{"type", "music"}, {"title", title.toStdString()}, {"sectionlist", Json::array()}};
    }

private Q_SLOTS:
    void initTestCase() {
        rig = std::make_unique<PluginSourceRig>();
        playback = &rig->playback;
        downloads = &rig->downloads;
        cache = &rig->cache;
    }

    // The order follows the one the plugin manager keeps around a script: the libraries go into
    // the engine first, then the source is made and initialised, then the plugin's script is
    // loaded, and afterPluginLoaded() comes last.
    void init() {
        proxy = DartJsProxy::self(u"testplugin"_s);
        waitForTask(proxy->initAsync(loadJsLibs()));
        // Assigned in place, so the object keeps its address; the environment of the source is
        // given a pointer to it below.
        autoplay = FakeAutoplay();
        PluginSourceHooks hooks;
        // The hooks capture this and read the fields when they are called, so a test can change
        // known or isCurrent after the source was made.
        hooks.updateAppState = [this] { ++updates; };
        hooks.findMusicItem = [this](const QString& id) { return known && known->id == id ? known : nullptr; };
        hooks.isCurrentSource = [this] { return isCurrent; };
        PluginSourceTapHandlers tapHandlers;
        tapHandlers.showActionsDialog = [this](QList<ItemAction> actions, std::optional<QPointF> tapPos, std::function<void()> onClose) {
            // Stores the menu instead of showing it. It counts as open until a test calls the
            // stored onClose.
            menus.append({std::move(actions), tapPos, std::move(onClose)});
        };
        source = PluginSource::create(u"testplugin"_s, proxy, u"Test plugin"_s, JsonStorage(dir.path() + u"/settings.json"_s),
                                      rig->env(&autoplay), hooks, tapHandlers);
        waitForTask(source->initAsync());
        QVERIFY(waitForTask(proxy->loadPlugin(QStringLiteral(CORVANE_FIXTURES_DIR) + u"/plugins/source_plugin.js"_s)));
        waitForTask(source->afterPluginLoaded());
    }

    void cleanup() {
        // The actions in these menus run script in this test's engine, so they are dropped before
        // it is shut down.
        menus.clear();
        known.reset();
        isCurrent = true;
        playback->setCurrIdx(-1);  // a clear keeps the current track
        playback->clearQueue_n();
        // A source that goes frees the pools of its pages in the engine, so it is dropped while
        // the proxy still runs; the shutdown comes after.
        source.reset();
        proxy->shutdown();
        proxy.reset();
    }

    // The order is checked by position: index 79 holds a helpers channel, index 80 a WebView one,
    // and the last of the 88 is at 87. The WebView state channels answer false and true here,
    // while asking for its current address is an error and not a null answer.
    void channelsAreRegisteredInOrder() {
        const auto& names = PluginSource::channelNames();
        QCOMPARE(names.size(), 88);
        QCOMPARE(names.first(), u"initPageStacksAsync"_s);
        QCOMPARE(names[79], u"helpers.setAttrsAsync"_s);
        QCOMPARE(names[80], u"WebView.isSupportedAsync"_s);
        QCOMPARE(names.last(), u"WebView.cookieManager.setCookiesAsync"_s);
        QCOMPARE(ps(u"WebView.isSupportedAsync"_s), Json(false));
        QCOMPARE(ps(u"WebView.isNullAsync"_s), Json(true));
        QVERIFY(!psFailure(u"WebView.currentUrlAsync"_s).isEmpty());
    }

    // A page's id is the name of its stack and its index there: "main.-1" on an empty stack,
    // "main.0" after the first push. The first pop finds one page, answers false and leaves it, so
    // the next push becomes "main.1" and the pop after that answers true.
    void pushesGetIdsAndPopGoesBack() {
        QCOMPARE(ps(u"currPage.IdAsync"_s), Json("main.-1"));
        ps(u"currPageStack.pushAsync"_s, musicPage(u"A"_s));
        QCOMPARE(ps(u"currPage.IdAsync"_s), Json("main.0"));
        QCOMPARE(ps(u"currPageStack.popAsync"_s), Json(false));  // one page: nothing popped
        ps(u"currPageStack.pushAsync"_s, musicPage(u"B"_s));
        QCOMPARE(ps(u"currPage.IdAsync"_s), Json("main.1"));
        QCOMPARE(ps(u"currPageStack.popAsync"_s), Json(true));
        QCOMPARE(ps(u"currPageStack.length_getAsync"_s), Json(1));
        // The event may reach the script after the pop has answered, so the list is polled instead
        // of being read once.
        QTRY_VERIFY_WITH_TIMEOUT(seen().dump().find("AfterBack") != std::string::npos, 5000);
    }

    // back() removes C and still returns false, so false is not a refusal here: two pages remain
    // and B is the current one.
    void backWithThreePages() {
        for (const auto& title : {u"A"_s, u"B"_s, u"C"_s}) ps(u"currPageStack.pushAsync"_s, musicPage(title));
        QVERIFY(source->canBack());
        QCOMPARE(source->back(), false);
        QCOMPARE(source->pageStacks().at(u"main"_s).size(), 2);
        QCOMPARE(source->currPage()->title, u"B"_s);
    }

    // Pop, replace, a stack made again and the source's unload: each page's pool goes once.
    void everyPageLeavingItsStackFreesItsPoolOnce() {
        // A pool is named after the page's place in its stack, so the next page at that place uses
        // the name again. The counts at the end are therefore per name, not per page.
        for (const auto& title : {u"A"_s, u"B"_s, u"C"_s}) ps(u"currPageStack.pushAsync"_s, musicPage(title));
        ps(u"currPageStack.popAsync"_s);
        ps(u"currPageStack.last_setAsync"_s, musicPage(u"B2"_s));
        QCOMPARE(source->currPage()->title, u"B2"_s);
        // Making the stacks again drops the pages that are still on main, A and B2, and leaves an
        // empty main and a new side.
        ps(u"initPageStacksAsync"_s, Json({"main", "side"}));
        QCOMPARE(source->pageStacks().at(u"main"_s).size(), 0);
        ps(u"currPageStack.pushAsync"_s, musicPage(u"D"_s));
        ps(u"currPageStackName_setAsync"_s, "side");
        ps(u"currPageStack.pushAsync"_s, musicPage(u"E"_s));
        // D and E still have their pools at this point, so their frees can only come from the
        // source going away. The engine stays up after source.reset(), which is why the counts can
        // still be read from it.
        const Json live = waitForTask(proxy->runCodeInAsyncFunc(
            u"return [velmora._poolManager.hasPool('main.0'), velmora._poolManager.hasPool('side.0')]"_s));
        QCOMPARE(live, Json({true, true}));
        source.reset();
        // main.2 goes once, with C popped. main.1 goes twice: B replaced by B2, then B2 when the
        // stacks are made again. main.0 goes twice: A at that same step and D with the source.
        // side.0 goes once, for E.
        const Json expected = Json::parse(R"({"main.2": 1, "main.1": 2, "main.0": 2, "side.0": 1})");
        QTRY_COMPARE_WITH_TIMEOUT(waitForTask(proxy->runCodeInAsyncFunc(u"return plugin.frees"_s)), expected, 5000);
        const Json left = waitForTask(proxy->runCodeInAsyncFunc(
            u"return ['main.0', 'main.1', 'main.2', 'side.0'].filter((name) => velmora._poolManager.hasPool(name))"_s));
        QCOMPARE(left, Json::array());
    }

    // An unknown page type and an unknown section type are refused with the name in the message,
    // and the length 0 shows that no half-built page was left on the stack. A stack name that does
    // not exist is accepted by the setter; the push after it is what fails.
    void badPagesAreRejected() {
        QVERIFY(psFailure(u"currPageStack.pushAsync"_s, Json{{"type", "foo"}}).contains(u"Wrong branch: foo"_s));
        Json badSection = musicPage(u"X"_s);
        badSection["sectionlist"] = Json::array({Json{{"listType", "nope"}, {"itemlist", Json::array()}, {"rowsCount", 1}}});
        QVERIFY(psFailure(u"currPageStack.pushAsync"_s, badSection).contains(u"Wrong type name \"nope\""_s));
        QCOMPARE(ps(u"currPageStack.length_getAsync"_s), Json(0));
        ps(u"currPageStackName_setAsync"_s, "nowhere");
        QVERIFY(!psFailure(u"currPageStack.pushAsync"_s, musicPage(u"Lost"_s)).isEmpty());
    }

    // An unknown navigation type is no error and reads back as "none", whereas an unknown icon
    // name fails the call. Tabs read back as pairs of text and icon, with null where no icon was
    // given. The tab index must be a whole number: text and 1.5 are both refused.
    void sourceStateRoundTrips() {
        ps(u"navType_setAsync"_s, "foo");
        QCOMPARE(ps(u"navType_getAsync"_s), Json("none"));
        ps(u"tabs_setAsync"_s, Json::array({Json{{"text", "A"}}, Json{{"text", "B"}, {"icon", "heart"}}}));
        QCOMPARE(ps(u"tabs_getAsync"_s), Json::parse(R"([["A", null], ["B", "heart"]])"));
        QVERIFY(psFailure(u"tabs_setAsync"_s, Json::array({Json{{"text", "A"}, {"icon", "nope"}}})).contains(u"Wrong icon name"_s));
        QVERIFY(!psFailure(u"currTabIdx_setAsync"_s, "two").isEmpty());
        QVERIFY(!psFailure(u"currTabIdx_setAsync"_s, 1.5).isEmpty());
    }

    // A name without a value answers null. The value must be in the file once the set call has
    // answered, so the file is read straight away without polling.
    void propertyStoreWritesSettings() {
        QCOMPARE(ps(u"propertyStorage.getAsync"_s, "never"), Json(nullptr));
        ps(u"propertyStorage.setAsync"_s, Json{{"name", "n"}, {"value", 3}});
        QFile file(dir.path() + u"/settings.json"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(parseJson(file.readAll())["n"], Json(3));
    }

    // Half of a character cut off (a lone surrogate) reaches the host as U+FFFD, as the web
    // platform reads script text: in a channel's argument, names included, and in a log line. A
    // whole pair and a backslash written before "ud800" stay as they are.
    void loneSurrogatesReachTheHostReplaced_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("host");
        // slice() counts UTF-16 units and the note sign takes two of them, so slice(0, 1) cuts out
        // its high half, and in the next row slice(2) skips the letter and the high half.
        QTest::newRow("pair cut after its high half") << u"'🎵x'.slice(0, 1)"_s << u"\uFFFD"_s;
        QTest::newRow("low half alone") << u"'a🎵'.slice(2)"_s << u"\uFFFD"_s;
        // A low half followed by a high half forms no pair, so both are replaced and two marks
        // come out.
        QTest::newRow("halves in the wrong order") << u"'\\udc00\\ud800'"_s << u"\uFFFD\uFFFD"_s;
        // The first high half stands alone and is replaced; the second joins the low half after it
        // into U+10000, which must survive.
        QTest::newRow("a high half before a pair") << u"'\\ud800\\ud800\\udc00!'"_s << u"\uFFFD\U00010000!"_s;
        QTest::newRow("whole pairs") << u"'a🎵\\ud83c\\udfb5'"_s << u"a🎵🎵"_s;
        // In the script the backslash is itself escaped, so the text is a plain backslash followed
        // by the letters ud800. A replacement that merely searched for that spelling would damage
        // it.
        QTest::newRow("escaped backslash before u") << u"'\\\\ud800\\\\'"_s << u"\\ud800\\"_s;
    }
    // The same text takes four ways to the host: as a stored value, as a stored name, as a page
    // title and as a log line. The capture starts before the script runs, so the log line falls
    // into it.
    void loneSurrogatesReachTheHostReplaced() {
        QFETCH(QString, expression);
        QFETCH(QString, host);
        StdoutCapture out;
        QCOMPARE(run(u"const t = %1;"
                     "await velmora._PS('propertyStorage.setAsync', {name: 'title', value: t});"
                     "await velmora._PS('propertyStorage.setAsync', {name: t, value: 'key'});"
                     "await velmora._PS('currPageStack.pushAsync', {type: 'music', title: t, sectionlist: []});"
                     "console.log('line [' + t + ']'); return 1"_s.arg(expression)),
                 Json(1));
        QFile file(dir.path() + u"/settings.json"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json stored = parseJson(file.readAll());
        QCOMPARE(textOf(stored["title"]), host);
        // The name is looked up in its replaced form. The default Json() makes a missing name show
        // up as a failed comparison.
        QCOMPARE(stored.value(toWtf8(host).toStdString(), Json()), Json("key"));
        QCOMPARE(textOf(ps(u"currPageStack.last_getAsync"_s)["title"]), host);
        const QByteArray logged = out.take();
        QVERIFY2(logged.contains("line [" + host.toUtf8() + "]"), logged.constData());
    }

    // The queue is empty here, so index 0 is already past the end, and so is the range from 0 to
    // 5.
    void queueIndexesAreChecked() {
        QVERIFY(!psFailure(u"queue.getTrackAsync"_s, 0).isEmpty());
        QVERIFY(!psFailure(u"queue.getTrackAsync"_s, "x").isEmpty());
        QVERIFY(!psFailure(u"queue.removeRange"_s, Json{{"start", 0}, {"end", 5}}).isEmpty());
    }

    // The search text holds a quote, a backslash, a line break and ${x}, and must arrive in the
    // script as the same string. For suggestions, no answer at all is kept apart from a list: "ab"
    // gives an unset value, "x" gives two entries.
    void operationsReachTheScript() {
        const QString text = u"a\"b\\c\nd${x}"_s;
        waitForTask(source->searchAsync(text));
        QCOMPARE(seen().back(), Json({"search", jsonText(text)}));
        QCOMPARE(waitForTask(source->seekAsync(5000)), false);
        QCOMPARE(waitForTask(source->getSuggestionsAsync(u"ab"_s)), std::nullopt);
        QCOMPARE(waitForTask(source->getSuggestionsAsync(u"x"_s)), std::optional<QStringList>({u"x1"_s, u"x2"_s}));
        waitForTask(source->triggerEventAsync(SourceEvent::SourceSettingsClick, {}));  // no handler: completes
        waitForTask(source->chooseGroupAsync(GroupItem::fromJson(Json{{"id", "g"}, {"title", "G"}}, u"testplugin"_s)));
    }

    // With 99 as the last argument the plugin builds no actions, which gives an empty list and not
    // an error. With 0 it builds one, and its onTap runs the script's callback, seen as "liked"
    // with the id of the track.
    void actionsAreBuilt() {
        const auto item = MusicItem::fromJson(Json{{"id", "t1"}, {"title", "T"}}, u"testplugin"_s);
        QVERIFY(waitForTask(source->buildActionsAsync(IndexedItem{0, item}, 99)).isEmpty());
        const auto actions = waitForTask(source->buildActionsAsync(IndexedItem{0, item}, 0));
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions[0].text, u"Like"_s);
        QCOMPARE(actions[0].icon, IconName::heart);
        waitForTask(actions[0].onTap(DialogFuncs{}));
        QCOMPARE(seen().back(), Json({"liked", "t1"}));
    }

    // A cookie set through the channel is found and read back. A name with a semicolon is refused,
    // because a semicolon separates the pairs in a cookie header and would split the name.
    void cookiesStayWithTheirPlugin() {
        ps(u"WebView.cookieManager.setCookiesAsync"_s,
           Json{{"cookies", Json::array({Json{{"name", "a"}, {"value", "1"}}})}, {"origin", "http://127.0.0.1/"}});
        QCOMPARE(ps(u"WebView.cookieManager.hasCookiesAsync"_s), Json(true));
        QCOMPARE(ps(u"WebView.cookieManager.getCookiesAsync"_s)[0]["name"], Json("a"));
        QVERIFY(!psFailure(u"WebView.cookieManager.setCookiesAsync"_s,
                           Json{{"cookies", Json::array({Json{{"name", "a;b"}, {"value", "1"}}})}, {"origin", nullptr}}).isEmpty());
    }

    // A path under assets/ answers with the file's text; an absolute path and one that climbs up
    // with ".." both fail.
    void assetsOnlyFromTheBundle() {
        QVERIFY(textOf(ps(u"readAssetAsync"_s, Json{{"path", "assets/corvane_js_libs/Velmora.js"}})).contains(u"velmora"_s));
        QVERIFY(!psFailure(u"readAssetAsync"_s, Json{{"path", "/etc/passwd"}}).isEmpty());
        QVERIFY(!psFailure(u"readAssetAsync"_s, Json{{"path", "../../etc/passwd"}}).isEmpty());
    }

    // A slow listener gets the first position and then the latest, never a backlog.
    void counterUpdatesDoNotPileUp() {
        // The listener takes 300 ms for a call. 100 is delivered at once; 200 to 500 come in while
        // it is still busy, and of these the last one is kept, so counts ends as 100, 500 instead
        // of five entries.
        waitForTask(proxy->runCodeInAsyncFunc(
            u"// js\nglobalThis.counts = [];\n"
             "velmora.playback.eventListeners.counterUpdate = async (ms) => {\n"
             "  counts.push(ms);\n  await new Promise((done) => setTimeout(done, 300));\n};"_s));
        ps(u"playback.addEventListener_counterUpdate"_s);
        playback->load({MusicItem::fromJson(Json{{"id", "c"}, {"title", "C"}}, u"testplugin"_s)});
        playback->setCurrIdx(0);
        for (const qint64 ms : {100, 200, 300, 400, 500}) playback->setPosition(ms);
        QTRY_COMPARE_WITH_TIMEOUT(waitForTask(proxy->runCodeInAsyncFunc(u"return counts"_s)), Json({100, 500}), 5000);
        playback->clearQueue_n();
    }

    // A page without a title and without sections is made all the same: a notice goes to stdout,
    // the title is an empty string, and the page gets its id and its pool like one with content.
    void emptySectionListMakesAnEmptyPage() {
        StdoutCapture out;
        ps(u"currPageStack.pushAsync"_s, Json{{"type", "music"}, {"sectionlist", Json::array()}});
        QVERIFY(out.take().contains("Sectionlist is empty"));
        QCOMPARE(ps(u"currPage.IdAsync"_s), Json("main.0"));
        const auto page = std::dynamic_pointer_cast<MusicPageDescr>(source->currPage());
        QVERIFY(page);
        QCOMPARE(page->title, QString());
        QCOMPARE(ps(u"currMusicPage.sectionlist_getAsync"_s), Json::array());
        QCOMPARE(run(u"return velmora._poolManager.hasPool('main.0')"_s), Json(true));
    }

    // A point may mix fractions and whole numbers. A null point, a missing one and a missing
    // argument all mean the same: the menu opens without a position.
    void actionsDialogAt_data() {
        QTest::addColumn<Json>("arg");
        QTest::addColumn<std::optional<QPointF>>("tapPos");
        QTest::newRow("at a point") << Json{{"tapPos", {10.5, 20}}} << std::optional<QPointF>(QPointF(10.5, 20));
        QTest::newRow("null point") << Json{{"tapPos", nullptr}} << std::optional<QPointF>();
        QTest::newRow("no point") << Json::object() << std::optional<QPointF>();
        QTest::newRow("no argument") << Json() << std::optional<QPointF>();
    }
    // The menu gets the script's actions, in a pool of its own that goes when the menu closes.
    void actionsDialogAt() {
        QFETCH(Json, arg);
        QFETCH(std::optional<QPointF>, tapPos);
        // The menu takes its actions from velmora._actions, so they must be set before the call;
        // the argument carries nothing but the position.
        run(u"velmora._actions = [{text: 'Like', icon: 'heart', callback: () => plugin.seen.push(['menu', 'play'])},\n"
            "                     {text: 'Bare', callback: () => plugin.seen.push(['menu', 'bare'])}];"_s);
        // The call answers null while the menu is still open; the callbacks must therefore stay
        // alive until onClose.
        QCOMPARE(ps(u"showActionsDialogAsync"_s, arg), Json(nullptr));
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus[0].tapPos, tapPos);
        QCOMPARE(menus[0].actions.size(), 2);
        QCOMPARE(menus[0].actions[0].text, u"Like"_s);
        QCOMPARE(menus[0].actions[0].icon, IconName::heart);
        // An action without an icon gets this one as a default instead of being refused.
        QCOMPARE(menus[0].actions[1].icon, IconName::dots_three_vertical);
        waitForTask(menus[0].actions[0].onTap(DialogFuncs{}));
        QCOMPARE(seen().back(), Json({"menu", "play"}));
        menus[0].onClose();
        // The pool's full name is not fixed here, so the frees are filtered by their prefix. One
        // name in the result means that one menu pool was freed.
        QTRY_COMPARE_WITH_TIMEOUT(run(u"return Object.keys(plugin.frees).filter((n) => n.startsWith('actionsPool.'))"_s).size(),
                                  size_t(1), 5000);
    }

    // Two menus open one over the other: closing the first leaves the second's callbacks.
    void overlappingMenusKeepTheirOwnPools() {
        run(u"velmora._actions = [{text: 'One', callback: () => plugin.seen.push(['menu', 'one'])}];"_s);
        ps(u"showActionsDialogAsync"_s);
        // Replaces the list while the first menu is still open. The second menu must take the new
        // actions, and the first one's closing below must not free them.
        run(u"velmora._actions = [{text: 'Two', callback: () => plugin.seen.push(['menu', 'two'])}];"_s);
        ps(u"showActionsDialogAsync"_s, Json{{"tapPos", {1, 2}}});
        QCOMPARE(menus.size(), 2);
        menus[0].onClose();
        waitForTask(menus[1].actions[0].onTap(DialogFuncs{}));
        QCOMPARE(seen().back(), Json({"menu", "two"}));
    }

    void badTapPositionsAreRejected_data() {
        QTest::addColumn<Json>("tapPos");
        QTest::newRow("text") << Json("10,20");
        QTest::newRow("one number") << Json({1});
        QTest::newRow("three numbers") << Json({1, 2, 3});
        QTest::newRow("not numbers") << Json({"1", "2"});
        QTest::newRow("object") << Json{{"x", 1}, {"y", 2}};
    }
    // Numbers written as text are refused too, not converted. The empty menus list shows that the
    // position is checked before the dialog is shown.
    void badTapPositionsAreRejected() {
        QFETCH(Json, tapPos);
        QVERIFY(psFailure(u"showActionsDialogAsync"_s, Json{{"tapPos", tapPos}}).contains(u"\"tapPos\" must be two numbers"_s));
        QVERIFY(menus.isEmpty());
    }

    // The second row uses the cached address but an id the application state does not find; the
    // third has the right id and an address that yields no picture. Both answer false and are not
    // errors.
    void thumbnailFromUrl_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("pictureSet");
        QTest::newRow("cached picture") << u"t"_s << u"http://127.0.0.1:9/cached.png"_s << true << true;
        QTest::newRow("unknown track") << u"other"_s << u"http://127.0.0.1:9/cached.png"_s << false << false;
        QTest::newRow("no picture there") << u"t"_s << u"nope://picture"_s << false << false;
    }
    void thumbnailFromUrl() {
        QFETCH(QString, id);
        QFETCH(QString, url);
        QFETCH(bool, answer);
        QFETCH(bool, pictureSet);
        // Puts the picture in the cache under its address, so the first row gets it without a
        // server having been started.
        QVERIFY(cache->putFile(u"http://127.0.0.1:9/cached.png"_s, "PNG bytes", {}, {}, u"png"_s));
        known = MusicItem::fromJson(Json{{"id", "t"}, {"title", "T"}}, u"testplugin"_s);
        QCOMPARE(ps(u"updateThumbnailFromUrlAsync"_s, Json{{"id", id.toStdString()}, {"url", url.toStdString()}}), Json(answer));
        QCOMPARE(known->picture().has_value(), pictureSet);
        if (pictureSet) {
            QCOMPARE(known->picture()->bytes, QByteArray("PNG bytes"));
            // The stored bytes are not a real picture, so the type cannot have come from looking
            // at them.
            QCOMPARE(known->picture()->mime, u"image/png"_s);
            QCOMPARE(known->thumbnailUrl(), std::optional<QString>(url));
        }
        // An id that is not text is an error, unlike an id that is text but unknown.
        QVERIFY(!psFailure(u"updateThumbnailFromUrlAsync"_s, Json{{"id", 5}, {"url", url.toStdString()}}).isEmpty());
    }

    void queueChannels_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<Json>("answer");
        QTest::newRow("add all") << u"await q('addAllAsync', [t('a'), t('b')]);"_s << QStringList{u"a"_s, u"b"_s} << Json();
        // The new tracks go in front of the one that stood at the index: x and y at index 1 of a,
        // b give a, x, y, b.
        QTest::newRow("insert in the middle")
            << u"await q('addAllAsync', [t('a'), t('b')]); await q('insertAllAsync', {index: 1, list: [t('x'), t('y')]});"_s
            << QStringList{u"a"_s, u"x"_s, u"y"_s, u"b"_s} << Json();
        // An index equal to the length is still valid for an insertion and appends: the queue
        // holds one track and the index is 1.
        QTest::newRow("insert at the end") << u"await q('addAllAsync', [t('a')]); await q('insertAllAsync', {index: 1, list: [t('x')]});"_s
                                          << QStringList{u"a"_s, u"x"_s} << Json();
        // The end is exclusive: from 0 to 2 takes out a and b and leaves c, which stood at index
        // 2.
        QTest::newRow("remove a range")
            << u"await q('addAllAsync', [t('a'), t('b'), t('c')]); await q('removeRange', {start: 0, end: 2});"_s
            << QStringList{u"c"_s} << Json();
        QTest::newRow("clear") << u"await q('addAllAsync', [t('a')]); await q('clearAsync');"_s << QStringList() << Json();
        QTest::newRow("set a track") << u"await q('addAllAsync', [t('a'), t('b')]); await q('setTrackAsync', {index: 1, mi: t('z')});"_s
                                     << QStringList{u"a"_s, u"z"_s} << Json();
        QTest::newRow("read back")
            << u"await q('addAllAsync', [t('a'), t('b')]); await q('currTrackIdx_setAsync', 1);\n"
               "return [await q('lengthAsync'), await q('currTrackIdx_getAsync'), (await q('getTrackAsync', 0)).id];"_s
            << QStringList{u"a"_s, u"b"_s} << Json({2, 1, "a"});
        // -1 is a valid value here and means that no track is current; it reads back unchanged.
        QTest::newRow("no current track") << u"await q('addAllAsync', [t('a')]); await q('currTrackIdx_setAsync', -1); return await q('currTrackIdx_getAsync');"_s
                                          << QStringList{u"a"_s} << Json(-1);
    }
    void queueChannels() {
        QFETCH(QString, code);
        QFETCH(QStringList, ids);
        QFETCH(Json, answer);
        const QString helpers = u"const t = (id) => ({id, title: id});\nconst q = (name, arg) => velmora._PS('queue.' + name, arg);\n"_s;
        QCOMPARE(run(helpers + code), answer);
        QCOMPARE(queueIds(), ids);
    }

    void badQueueCallsChangeNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Json>("arg");
        // The queue holds two tracks, so 2 would still be a valid place to insert and 3 is the
        // first one past the end. Setting a track or the current index needs an existing track, so
        // 2 is already refused in the rows for those.
        QTest::newRow("insert past the end") << u"queue.insertAllAsync"_s << Json{{"index", 3}, {"list", Json::array()}};
        QTest::newRow("insert at a fraction") << u"queue.insertAllAsync"_s << Json{{"index", 0.5}, {"list", Json::array()}};
        QTest::newRow("insert no list") << u"queue.insertAllAsync"_s << Json{{"index", 0}, {"list", "a"}};
        QTest::newRow("add a text") << u"queue.addAllAsync"_s << Json("a");
        QTest::newRow("add a number") << u"queue.addAllAsync"_s << Json({1});
        QTest::newRow("range backwards") << u"queue.removeRange"_s << Json{{"start", 1}, {"end", 0}};
        QTest::newRow("set past the end") << u"queue.setTrackAsync"_s << Json{{"index", 2}, {"mi", Json{{"id", "z"}, {"title", "z"}}}};
        QTest::newRow("current past the end") << u"queue.currTrackIdx_setAsync"_s << Json(2);
        QTest::newRow("current below -1") << u"queue.currTrackIdx_setAsync"_s << Json(-2);
        // This value fits no integer type, and converting such a number in C++ without a range
        // check is undefined behaviour.
        QTest::newRow("huge index") << u"queue.getTrackAsync"_s << Json(1e300);
    }
    // The queue is filled first, so that a call which did part of its work before failing would
    // show in the ids.
    void badQueueCallsChangeNothing() {
        QFETCH(QString, name);
        QFETCH(Json, arg);
        ps(u"queue.addAllAsync"_s, Json::array({Json{{"id", "a"}, {"title", "a"}}, Json{{"id", "b"}, {"title", "b"}}}));
        QVERIFY(!psFailure(name, arg).isEmpty());
        QCOMPARE(queueIds(), (QStringList{u"a"_s, u"b"_s}));
    }

    // With nothing chosen, the offer itself makes this source the choice, so canAutoplayAsync
    // turns true; the withdrawal puts "-" back. The text "yes" is not taken for true: the call
    // fails and adds no offer.
    void autoplayIsOfferedAndWithdrawn() {
        QCOMPARE(ps(u"queue.canAutoplayAsync"_s), Json(false));
        ps(u"queue.setAutoplayAsync"_s, true);
        QCOMPARE(autoplay.offered, QStringList{u"testplugin"_s});
        QCOMPARE(ps(u"queue.canAutoplayAsync"_s), Json(true));
        ps(u"queue.setAutoplayAsync"_s, false);
        QCOMPARE(autoplay.chosenId, u"-"_s);
        QCOMPARE(ps(u"queue.canAutoplayAsync"_s), Json(false));
        QVERIFY(!psFailure(u"queue.setAutoplayAsync"_s, "yes").isEmpty());
        QVERIFY(autoplay.offered.isEmpty());
    }

    // Another source chosen for autoplay: this one is not asked to fill the queue.
    void autoplayOfAnotherSource() {
        // Offering autoplay is not enough to be asked for tracks: the source must also be the
        // chosen one, and its offer must not replace a choice already made.
        autoplay.chosenId = u"other"_s;
        ps(u"queue.setAutoplayAsync"_s, true);
        QCOMPARE(ps(u"queue.canAutoplayAsync"_s), Json(false));
        QCOMPARE(autoplay.chosenId, u"other"_s);
    }

    void itemChangeListener() {
        ps(u"queue.addEventListener_musicItemChange"_s);
        rig->registrar.musicItemChangeListeners.fire(Json{{"index", 1}});  // the slot is still empty: skipped
        // The function is put into the slot after the channel was called, and still gets the later
        // events: the slot is looked up when an event is fired.
        run(u"velmora.queue.eventListeners.musicItemChange = (event) => plugin.seen.push(['item', event.index]);"_s);
        rig->registrar.musicItemChangeListeners.fire(Json{{"index", 3}});
        // An event without an index reaches the script as -1, so the listener gets a number in
        // both cases.
        rig->registrar.musicItemChangeListeners.fire(Json::object());
        QTRY_COMPARE_WITH_TIMEOUT(seen(), Json::parse(R"([["item", 3], ["item", -1]])"), 5000);
    }

    // Scroll ends reach the script only while its source is the current one.
    void scrollEndListener() {
        // The report fired while another source is current is dropped, not kept for later: after
        // the switch back, the list holds the second report alone.
        ps(u"source.addEventListener_scrollEnd"_s);
        run(u"velmora.source.eventListeners.scrollEnd = (report) => plugin.seen.push(['scroll', report.extentAfter]);"_s);
        isCurrent = false;
        rig->registrar.scrollEndListeners.fire(Json{{"extentAfter", 1}});
        isCurrent = true;
        rig->registrar.scrollEndListeners.fire(Json{{"extentAfter", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(seen(), Json::parse(R"([["scroll", 2]])"), 5000);
    }

    // A listener of a source that is gone is dropped, never called.
    void listenersDieWithTheirSource() {
        // The engine and the script's function are still there after source.reset(), so a call
        // that got through would add an entry to seen().
        ps(u"source.addEventListener_scrollEnd"_s);
        ps(u"queue.addEventListener_musicItemChange"_s);
        run(u"velmora.source.eventListeners.scrollEnd = () => plugin.seen.push(['scroll']);"_s);
        source.reset();
        rig->registrar.scrollEndListeners.fire(Json::object());
        rig->registrar.musicItemChangeListeners.fire(Json{{"index", 0}});
        QCOMPARE(seen(), Json::array());
    }

    void settingsHooks() {
        waitForTask(source->triggerEventAsync(SourceEvent::PluginSettingsOpen, {}));
        waitForTask(source->triggerEventAsync(SourceEvent::PluginSettingsClose, {}));
        QCOMPARE(seen(), Json::parse(R"([["settings", "open"], ["settings", "close"]])"));
        const Json controls = Json::parse(R"([{"type": "switch", "id": "s", "value": true}])");
        ps(u"settings.setControlsAsync"_s, controls);
        QCOMPARE(source->settingsControls(), controls);
        // The controls must be a list. A single control given as an object is refused, and the
        // list set before stays in force.
        QVERIFY(!psFailure(u"settings.setControlsAsync"_s, Json{{"type", "switch"}}).isEmpty());
        QCOMPARE(source->settingsControls(), controls);
    }

    // The extension needs its leading dot and has a limit on its length, and the name must be a
    // single file name: separators of both kinds, "." and "..", an empty name and control
    // characters are refused.
    void savePaths_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << u"Song"_s << u".mp3"_s << true;
        QTest::newRow("no dot") << u"Song"_s << u"mp3"_s << false;
        QTest::newRow("long ext") << u"Song"_s << u".abcdef"_s << false;
        // This one starts with a dot, as an extension should, but its slashes would lead out of
        // the folder, so a check of the first character alone would not do.
        QTest::newRow("slash ext") << u"Song"_s << u"./../x"_s << false;
        QTest::newRow("separator") << u"a/b"_s << u".mp3"_s << false;
        QTest::newRow("backslash") << u"a\\b"_s << u".mp3"_s << false;
        QTest::newRow("dotdot") << u".."_s << u".mp3"_s << false;
        QTest::newRow("dot") << u"."_s << u".mp3"_s << false;
        QTest::newRow("empty") << QString() << u".mp3"_s << false;
        // The _s literal takes its length from the compiler, so the NUL is a character inside a
        // text of three. File functions that take C strings would end the name there.
        QTest::newRow("nul") << u"a\u0000b"_s << u".mp3"_s << false;
        QTest::newRow("newline") << u"a\nb"_s << u".mp3"_s << false;
    }
    // A refused name gives an empty optional, not a corrected name. Accepted parts are joined
    // unchanged: "/music", "Song" and ".mp3" give /music/Song.mp3.
    void savePaths() {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(bool, ok);
        const auto path = pluginTrackSavePath(u"/music"_s, name, extension);
        QCOMPARE(path.has_value(), ok);
        if (ok) QCOMPARE(*path, u"/music/"_s + name + extension);
    }
};

QTEST_GUILESS_MAIN(TestPluginSource)
#include "tst_plugin_source.moc"
