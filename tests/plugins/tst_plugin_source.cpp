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
#include "logic/webFileCache.h"
#include "audio/failure_of.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "states/DownloadsState.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<QString>)

// A plugin source over a real engine running the test plugin, with the real playback beside it.
class TestPluginSource : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<NativeAudioPlugin> nativeAudio;
    std::shared_ptr<PelloqPlatform> audioPlatform;
    std::unique_ptr<DownloadsState> downloads;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<WebFileCache> cache;
    EventRegistrar registrar;
    std::shared_ptr<DartJsProxy> proxy;
    std::shared_ptr<PluginSource> source;
    int updates = 0;

    Json ps(const QString& name, const Json& arg = nullptr) {
        return waitForTask(proxy->runCodeInAsyncFunc(
            u"// js\nreturn await velmora._PS(%1, %2);"_s.arg(jsLiteral(name), jsLiteral(arg))));
    }
    QString psFailure(const QString& name, const Json& arg = nullptr) {
        return failureOf(proxy->runCodeInAsyncFunc(u"// js\nreturn await velmora._PS(%1, %2);"_s.arg(jsLiteral(name), jsLiteral(arg))));
    }
    Json seen() { return waitForTask(proxy->runCodeInAsyncFunc(u"return plugin.seen"_s)); }
    Json musicPage(const QString& title) {
        return Json{{"type", "music"}, {"title", title.toStdString()}, {"sectionlist", Json::array()}};
    }

private Q_SLOTS:
    void initTestCase() {
        nativeAudio = std::make_unique<NativeAudioPlugin>();
        audioPlatform = std::make_shared<PelloqPlatform>(nativeAudio.get());
        downloads = std::make_unique<DownloadsState>();
        playback = std::make_unique<Playback>([] {}, *downloads, std::make_unique<AudioPlayer>(audioPlatform));
        cache = std::make_unique<WebFileCache>(dir.path() + u"/cache"_s);
    }

    void init() {
        proxy = DartJsProxy::self(u"testplugin"_s);
        waitForTask(proxy->initAsync(loadJsLibs()));
        source = PluginSource::create(u"testplugin"_s, proxy, u"Test plugin"_s, JsonStorage(dir.path() + u"/settings.json"_s),
                                      PluginSourceEnv{*playback, *downloads, registrar, *cache, nullptr},
                                      PluginSourceHooks{.updateAppState = [this] { ++updates; }});
        waitForTask(source->initAsync());
        QVERIFY(waitForTask(proxy->loadPlugin(QStringLiteral(CORVANE_FIXTURES_DIR) + u"/plugins/source_plugin.js"_s)));
        waitForTask(source->afterPluginLoaded());
    }

    void cleanup() {
        source.reset();
        proxy->shutdown();
        proxy.reset();
    }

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

    void pushesGetIdsAndPopGoesBack() {
        QCOMPARE(ps(u"currPage.IdAsync"_s), Json("main.-1"));
        ps(u"currPageStack.pushAsync"_s, musicPage(u"A"_s));
        QCOMPARE(ps(u"currPage.IdAsync"_s), Json("main.0"));
        QCOMPARE(ps(u"currPageStack.popAsync"_s), Json(false));  // one page: nothing popped
        ps(u"currPageStack.pushAsync"_s, musicPage(u"B"_s));
        QCOMPARE(ps(u"currPage.IdAsync"_s), Json("main.1"));
        QCOMPARE(ps(u"currPageStack.popAsync"_s), Json(true));
        QCOMPARE(ps(u"currPageStack.length_getAsync"_s), Json(1));
        QTRY_VERIFY_WITH_TIMEOUT(seen().dump().find("AfterBack") != std::string::npos, 5000);
    }

    void backWithThreePages() {
        for (const auto& title : {u"A"_s, u"B"_s, u"C"_s}) ps(u"currPageStack.pushAsync"_s, musicPage(title));
        QVERIFY(source->canBack());
        QCOMPARE(source->back(), false);
        QCOMPARE(source->pageStacks().at(u"main"_s).size(), 2);
        QCOMPARE(source->currPage()->title, u"B"_s);
    }

    // Pop, replace, a stack made again and the source's unload: each page's pool goes once.
    void everyPageLeavingItsStackFreesItsPoolOnce() {
        for (const auto& title : {u"A"_s, u"B"_s, u"C"_s}) ps(u"currPageStack.pushAsync"_s, musicPage(title));
        ps(u"currPageStack.popAsync"_s);
        ps(u"currPageStack.last_setAsync"_s, musicPage(u"B2"_s));
        QCOMPARE(source->currPage()->title, u"B2"_s);
        ps(u"initPageStacksAsync"_s, Json({"main", "side"}));
        QCOMPARE(source->pageStacks().at(u"main"_s).size(), 0);
        ps(u"currPageStack.pushAsync"_s, musicPage(u"D"_s));
        ps(u"currPageStackName_setAsync"_s, "side");
        ps(u"currPageStack.pushAsync"_s, musicPage(u"E"_s));
        const Json live = waitForTask(proxy->runCodeInAsyncFunc(
            u"return [velmora._poolManager.hasPool('main.0'), velmora._poolManager.hasPool('side.0')]"_s));
        QCOMPARE(live, Json({true, true}));
        source.reset();
        const Json expected = Json::parse(R"({"main.2": 1, "main.1": 2, "main.0": 2, "side.0": 1})");
        QTRY_COMPARE_WITH_TIMEOUT(waitForTask(proxy->runCodeInAsyncFunc(u"return plugin.frees"_s)), expected, 5000);
        const Json left = waitForTask(proxy->runCodeInAsyncFunc(
            u"return ['main.0', 'main.1', 'main.2', 'side.0'].filter((name) => velmora._poolManager.hasPool(name))"_s));
        QCOMPARE(left, Json::array());
    }

    void badPagesAreRejected() {
        QVERIFY(psFailure(u"currPageStack.pushAsync"_s, Json{{"type", "foo"}}).contains(u"Wrong branch: foo"_s));
        Json badSection = musicPage(u"X"_s);
        badSection["sectionlist"] = Json::array({Json{{"listType", "nope"}, {"itemlist", Json::array()}, {"rowsCount", 1}}});
        QVERIFY(psFailure(u"currPageStack.pushAsync"_s, badSection).contains(u"Wrong type name \"nope\""_s));
        QCOMPARE(ps(u"currPageStack.length_getAsync"_s), Json(0));
        ps(u"currPageStackName_setAsync"_s, "nowhere");
        QVERIFY(!psFailure(u"currPageStack.pushAsync"_s, musicPage(u"Lost"_s)).isEmpty());
    }

    void sourceStateRoundTrips() {
        ps(u"navType_setAsync"_s, "foo");
        QCOMPARE(ps(u"navType_getAsync"_s), Json("none"));
        ps(u"tabs_setAsync"_s, Json::array({Json{{"text", "A"}}, Json{{"text", "B"}, {"icon", "heart"}}}));
        QCOMPARE(ps(u"tabs_getAsync"_s), Json::parse(R"([["A", null], ["B", "heart"]])"));
        QVERIFY(psFailure(u"tabs_setAsync"_s, Json::array({Json{{"text", "A"}, {"icon", "nope"}}})).contains(u"Wrong icon name"_s));
        QVERIFY(!psFailure(u"currTabIdx_setAsync"_s, "two").isEmpty());
        QVERIFY(!psFailure(u"currTabIdx_setAsync"_s, 1.5).isEmpty());
    }

    void propertyStoreWritesSettings() {
        QCOMPARE(ps(u"propertyStorage.getAsync"_s, "never"), Json(nullptr));
        ps(u"propertyStorage.setAsync"_s, Json{{"name", "n"}, {"value", 3}});
        QFile file(dir.path() + u"/settings.json"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(parseJson(file.readAll())["n"], Json(3));
    }

    void queueIndexesAreChecked() {
        QVERIFY(!psFailure(u"queue.getTrackAsync"_s, 0).isEmpty());
        QVERIFY(!psFailure(u"queue.getTrackAsync"_s, "x").isEmpty());
        QVERIFY(!psFailure(u"queue.removeRange"_s, Json{{"start", 0}, {"end", 5}}).isEmpty());
    }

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

    void cookiesStayWithTheirPlugin() {
        ps(u"WebView.cookieManager.setCookiesAsync"_s,
           Json{{"cookies", Json::array({Json{{"name", "a"}, {"value", "1"}}})}, {"origin", "http://127.0.0.1/"}});
        QCOMPARE(ps(u"WebView.cookieManager.hasCookiesAsync"_s), Json(true));
        QCOMPARE(ps(u"WebView.cookieManager.getCookiesAsync"_s)[0]["name"], Json("a"));
        QVERIFY(!psFailure(u"WebView.cookieManager.setCookiesAsync"_s,
                           Json{{"cookies", Json::array({Json{{"name", "a;b"}, {"value", "1"}}})}, {"origin", nullptr}}).isEmpty());
    }

    void assetsOnlyFromTheBundle() {
        QVERIFY(textOf(ps(u"readAssetAsync"_s, Json{{"path", "assets/corvane_js_libs/Velmora.js"}})).contains(u"velmora"_s));
        QVERIFY(!psFailure(u"readAssetAsync"_s, Json{{"path", "/etc/passwd"}}).isEmpty());
        QVERIFY(!psFailure(u"readAssetAsync"_s, Json{{"path", "../../etc/passwd"}}).isEmpty());
    }

    // A slow listener gets the first position and then the latest, never a backlog.
    void counterUpdatesDoNotPileUp() {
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

    void savePaths_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << u"Song"_s << u".mp3"_s << true;
        QTest::newRow("no dot") << u"Song"_s << u"mp3"_s << false;
        QTest::newRow("long ext") << u"Song"_s << u".abcdef"_s << false;
        QTest::newRow("slash ext") << u"Song"_s << u"./../x"_s << false;
        QTest::newRow("separator") << u"a/b"_s << u".mp3"_s << false;
        QTest::newRow("backslash") << u"a\\b"_s << u".mp3"_s << false;
        QTest::newRow("dotdot") << u".."_s << u".mp3"_s << false;
        QTest::newRow("dot") << u"."_s << u".mp3"_s << false;
        QTest::newRow("empty") << QString() << u".mp3"_s << false;
        QTest::newRow("nul") << u"a\u0000b"_s << u".mp3"_s << false;
        QTest::newRow("newline") << u"a\nb"_s << u".mp3"_s << false;
    }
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
