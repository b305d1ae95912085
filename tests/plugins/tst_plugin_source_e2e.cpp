#include "logic/Exception.h"
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/playback/PlaybackLinks.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginSource.h"
#include "net_helpers.h"
#include "plugin_source_helpers.h"
#include "testutil.h"

#include <QtTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Json)

namespace {
constexpr int playLimitMs = 20000;

// What the media controls are told: the length of the track of each state change.
struct RecordedNotifications : PlaybackNotifications {
    QList<std::chrono::microseconds> lengths;
    QCoro::Task<> setUniversalState(PlayState, MusicItemPtr track, std::chrono::milliseconds) override {
        lengths.append(track->duration);
        co_return;
    }
    void updateControlsIfChanged(std::chrono::milliseconds) override {}
};
} // namespace

// A plugin from the local server's folder plays its tracks by address and by pushed bytes through
// the real player; its pages fetch pictures from the server in batches.
class TestPluginSourceE2e : public QObject, public SourceLookup {
    Q_OBJECT

    TestHttpServer server;
    std::unique_ptr<PluginSourceRig> rig;
    Playback* playback = nullptr;
    DownloadsState* downloads = nullptr;
    WebFileCache* cache = nullptr;
    std::shared_ptr<DartJsProxy> proxy;
    std::shared_ptr<PluginSource> source;
    // A second plugin, loaded from the same script, for the tests that need one.
    std::shared_ptr<DartJsProxy> otherProxy;
    std::shared_ptr<PluginSource> other;
    QList<PlayState> playStates;

    Source& getSourceByMi(const MusicItem& track) override { return other && track.sourceId == u"other"_s ? *other : *source; }

    MusicItemPtr streamTrack(const QString& id, Json props, int duration = 1, const QString& sourceId = u"e2e"_s) {
        return e2eStreamTrack(server, id, std::move(props), duration, sourceId);
    }
    std::shared_ptr<PluginSource> loadPlugin(const QString& id, std::shared_ptr<DartJsProxy>& into) {
        return loadE2ePlugin(*rig, server, id, into);
    }

    // Plays `track`, the queue's only one, to the queue's end: it plays the one-second tone whole.
    void playsTheToneWhole(const MusicItemPtr& track) {
        const auto real = gstDecodedLength(fixturePath(u"audio/tone.mp3"_s));
        QVERIFY(real);
        playback->load({track});
        const EndsRecorder ends(*playback);
        waitForTask(playback->playByIdx_n(0));
        QTRY_COMPARE_WITH_TIMEOUT(playback->player().playState(), PlayState::endOfQueue, playLimitMs);
        QVERIFY(!playStates.contains(PlayState::notReady));
        QCOMPARE(ends.positions.size(), 1);
        QVERIFY2(std::chrono::abs(ends.positions[0] - *real) <= std::chrono::milliseconds(30),
                 qPrintable(durationText(ends.positions[0]) + u" of "_s + durationText(*real)));
    }

    Json run(const QString& code) { return waitForTask(proxy->runCodeInAsyncFunc(u"// js\n"_s + code)); }
    Json ps(const QString& name, const Json& arg = nullptr) {
        return run(u"return await velmora._PS(%1, %2);"_s.arg(jsLiteral(name), jsLiteral(arg)));
    }
    Json tracks(int count, const QString& prefix) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            const QString id = prefix + QString::number(i);
            const QString picture = i % 10 == 9 ? server.url(u"/status/404?"_s + id) : server.url(u"/picture/"_s + id + u".png"_s);
            list.push_back(Json{{"id", id.toStdString()}, {"title", id.toStdString()}, {"thumbnailUrl", picture.toStdString()}});
        }
        return list;
    }

private Q_SLOTS:
    void initTestCase() {
        server.serveRoutes();
        rig = std::make_unique<PluginSourceRig>([this] { playStates << playback->player().playState(); });
        playback = &rig->playback;
        downloads = &rig->downloads;
        cache = &rig->cache;
        playback->setSourceLookup(this);
    }

    void init() {
        source = loadPlugin(u"e2e"_s, proxy);
        QVERIFY(source);
    }

    void cleanup() {
        dropPlugins(*playback, {&source, &other}, {&proxy, &otherProxy});
    }

    void playsByUrlAndByPushedBytesUntilTheQueueEnds() {
        waitForTask(source->chooseSourceAsync());
        const auto page = std::dynamic_pointer_cast<MusicPageDescr>(source->currPage());
        QVERIFY(page);
        QCOMPARE(page->sectionlist.size(), 1);
        MusicItemList list;
        for (const auto& item : page->sectionlist[0]->itemlist) list.append(std::static_pointer_cast<MusicItem>(item));
        QCOMPARE(list.size(), 2);
        playback->addAll_n(list);
        waitForTask(playback->playByIdx_n(0));
        QTRY_COMPARE_WITH_TIMEOUT(playback->player().playState(), PlayState::endOfQueue, playLimitMs);
        QCOMPARE(run(u"return plugin.played"_s), Json({"byUrl", "byBytes"}));
        QVERIFY(!playStates.contains(PlayState::notReady));
    }

    // A plugin that pushes its bytes and never flushes: the track ends once the player has played
    // all it was given (at once at the track's length, else after the player's dry limit), and
    // the queue goes on. A plugin that stalls short of the length is waited for.
    void unflushedByteStreamEndsAndTheQueueGoesOn_data() {
        QTest::addColumn<int>("times");       // copies of the one-second tone
        QTest::addColumn<int>("duration");    // the track's, in seconds; 0 for none
        QTest::addColumn<double>("stallAt");  // share pushed before the stall; 1 for none
        QTest::addColumn<int>("dryLimitMs");
        QTest::newRow("its length given") << 1 << 1 << 1.0 << 3'600'000;
        QTest::newRow("no length") << 1 << 0 << 1.0 << 300;
        QTest::newRow("stalls short of its length") << 4 << 4 << 0.25 << 3'600'000;
    }
    void unflushedByteStreamEndsAndTheQueueGoesOn() {
        QFETCH(int, times);
        QFETCH(int, duration);
        QFETCH(double, stallAt);
        QFETCH(int, dryLimitMs);
        rig->nativeAudio.setStreamDryLimit(std::chrono::milliseconds(dryLimitMs));
        const auto real = toneLength(times);
        QVERIFY(real);
        Json json{{"id", "unflushed"}, {"title", "Unflushed"}, {"props", {{"how", "unflushed"}, {"times", times}, {"stallAt", stallAt}}},
                  {"url", server.url(u"/audio/tone.mp3"_s).toStdString()}};
        if (duration > 0) json["duration"] = duration;
        // The rest comes in one push: pushed a chunk a round trip, a slow machine would let it play
        // out again within a second of its length, where the length rule rightly ends it.
        if (stallAt < 1) json["props"]["tailInOnePush"] = true;
        const auto byUrl = MusicItem::fromJson(Json{{"id", "byUrl"}, {"title", "byUrl"}, {"props", {{"how", "url"}}},
                                                    {"url", server.url(u"/audio/tone.mp3"_s).toStdString()}},
                                               u"e2e"_s);
        playback->load({MusicItem::fromJson(json, u"e2e"_s), byUrl});
        QList<std::chrono::microseconds> endedAt;
        const auto recording = connect(&playback->player().audioPlayer(), &AudioPlayer::eventReceived, this, [&](const AudioEvent& e) {
            if (e.eventType == AudioEventType::complete) endedAt << e.position.value_or(std::chrono::microseconds(-1));
        });
        StdoutCapture out;
        QByteArray logged;
        waitForTask(playback->playByIdx_n(0));
        if (stallAt < 1) {
            QTRY_VERIFY_WITH_TIMEOUT((logged += out.take()).contains("The byte stream played out at"), playLimitMs);
            QCOMPARE(playback->queue().currentIdx, 0);
            QCOMPARE(playback->player().playState(), PlayState::playing);
            run(u"plugin.resumePushing();"_s);
        }
        QTRY_COMPARE_WITH_TIMEOUT(playback->player().playState(), PlayState::endOfQueue, playLimitMs);
        disconnect(recording);
        QCOMPARE(run(u"return plugin.played"_s), Json({"unflushed", "byUrl"}));
        QVERIFY(!playStates.contains(PlayState::notReady));
        // The unflushed track ended where all its audio did: nothing it pushed was cut.
        QCOMPARE(endedAt.size(), 2);
        QVERIFY2(std::chrono::abs(endedAt[0] - *real) <= std::chrono::milliseconds(30), qPrintable(durationText(endedAt[0]) + u" of "_s + durationText(*real)));
    }

    // A byte stream is prepared once it is set, not once its data has come: the plugin may set it
    // before it pushes, while it pushes or after, and in each order it plays whole.
    void byteStreamPlaysInEveryOrder_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("set, then push") << u"setFirst"_s;
        // The set reached the host first, though its answer is still to come.
        QTest::newRow("push while setting") << u"pushWhileSetting"_s;
    }
    void byteStreamPlaysInEveryOrder() {
        QFETCH(QString, how);
        playStates.clear();
        playsTheToneWhole(streamTrack(u"ordered"_s, {{"how", how.toStdString()}}));
    }

    // The player ended a stream that stood played out for its dry limit; its plugin then goes on
    // pushing it, or flushes it. None of that reaches the next stream, which plays its own audio
    // whole, in every order its plugin may feed it.
    void lateChunksOfAnEndedStreamReachNoOther_data() {
        QTest::addColumn<bool>("lateTail");  // the old stream's last 3 s come late, then its flush
        QTest::addColumn<QString>("nextHow");
        QTest::newRow("late tail, the next pushed while set") << true << u"pushWhileSetting"_s;
        QTest::newRow("late tail, the next set, then pushed") << true << u"setFirst"_s;
        QTest::newRow("late flush, the next pushed while set") << false << u"pushWhileSetting"_s;
        QTest::newRow("late flush, the next set, then pushed") << false << u"setFirst"_s;
    }
    void lateChunksOfAnEndedStreamReachNoOther() {
        QFETCH(bool, lateTail);
        QFETCH(QString, nextHow);
        rig->nativeAudio.setStreamDryLimit(std::chrono::milliseconds(300));
        playStates.clear();
        playback->load({streamTrack(u"stalled"_s, {{"how", "unflushed"}, {"times", 4}, {"stallAt", 0.25},
                                                  {"lateTail", lateTail}, {"lateFlush", true}}, 0)});
        StdoutCapture out;
        waitForTask(playback->playByIdx_n(0));
        QTRY_COMPARE_WITH_TIMEOUT(playback->player().playState(), PlayState::endOfQueue, playLimitMs);
        run(u"plugin.resumePushing(); await plugin.resumed;"_s);
        playsTheToneWhole(streamTrack(u"next"_s, {{"how", nextHow.toStdString()}}));
        QVERIFY(out.take().contains("No byte stream takes the"));
    }

    // The user presses Next while the plugin still feeds the stream it was playing. What it pushed
    // or flushed for that stream reaches the host after the next play began and before the next
    // stream was set (or while another plugin plays the next track): it feeds nothing, and the
    // next track, given two seconds, plays two seconds, in every order its plugin may feed it.
    void feedOfAPlayLeftReachesNoOther_data() {
        QTest::addColumn<bool>("lateFlush");  // the old stream's late call: a flush, else a chunk of 1 s
        QTest::addColumn<QString>("nextHow");
        QTest::addColumn<QString>("nextFrom");  // the plugin of the next track
        QTest::newRow("late chunk, the next pushed while set") << false << u"pushWhileSetting"_s << u"e2e"_s;
        QTest::newRow("late chunk, the next set, then pushed") << false << u"setFirst"_s << u"e2e"_s;
        QTest::newRow("late flush, the next pushed while set") << true << u"pushWhileSetting"_s << u"e2e"_s;
        QTest::newRow("late flush, the next set, then pushed") << true << u"setFirst"_s << u"e2e"_s;
        QTest::newRow("late chunk, another plugin's next pushed while set") << false << u"pushWhileSetting"_s << u"other"_s;
        QTest::newRow("late flush, another plugin's next set, then pushed") << true << u"setFirst"_s << u"other"_s;
    }
    void feedOfAPlayLeftReachesNoOther() {
        QFETCH(bool, lateFlush);
        QFETCH(QString, nextHow);
        QFETCH(QString, nextFrom);
        if (nextFrom == u"other"_s) QVERIFY((other = loadPlugin(nextFrom, otherProxy)));
        rig->nativeAudio.setStreamDryLimit(std::chrono::milliseconds(3'600'000));
        const auto real = toneLength(2);
        QVERIFY(real);
        playStates.clear();
        playback->load({streamTrack(u"fed"_s, {{"how", "stepped"}}, 0),
                        streamTrack(u"next"_s, {{"how", nextHow.toStdString()}, {"times", 2}}, 2, nextFrom)});
        waitForTask(playback->playByIdx_n(0));
        QCOMPARE(playback->player().playState(), PlayState::playing);
        const EndsRecorder ends(*playback);
        StdoutCapture out;
        // The worker takes the step before it is asked for the next track, the host reads its call after.
        auto feeding = proxy->runCodeInAsyncFunc(u"plugin.step(%1);"_s.arg(lateFlush ? u"true"_s : u"false"_s));
        waitForTask(playback->playNext());
        waitForTask(std::move(feeding));
        QTRY_COMPARE_WITH_TIMEOUT(playback->player().playState(), PlayState::endOfQueue, playLimitMs);
        QCOMPARE(run(u"return plugin.played"_s), nextFrom == u"e2e"_s ? Json({"fed", "next"}) : Json({"fed"}));
        QVERIFY(!playStates.contains(PlayState::notReady));
        QVERIFY(!ends.positions.isEmpty());
        QVERIFY2(std::chrono::abs(ends.positions.last() - *real) <= std::chrono::milliseconds(30),
                 qPrintable(durationText(ends.positions.last()) + u" of "_s + durationText(*real)));
        QVERIFY(out.take().contains("No byte stream takes the"));
    }

    // A 20 s VBR MP3 without a Xing frame: the player's first guess is a few seconds, the plugin's
    // "duration" stands, and the track plays past the guess with the source's length on the controls.
    void headerlessVbrByAddressPlaysPastThePlayersGuess() {
        RecordedNotifications notifications;
        playback->setNotifications(&notifications);
        const auto track = MusicItem::fromJson(
            Json{{"id", "vbr"}, {"title", "VBR"}, {"duration", 20}, {"props", {{"how", "url"}}},
                 {"url", server.url(u"/audio/vbr_headerless.mp3"_s).toStdString()}},
            u"e2e"_s);
        playback->load({track});
        StdoutCapture out;
        waitForTask(playback->playByIdx_n(0));
        const QByteArray log = out.take();
        playback->setNotifications(nullptr);
        QCOMPARE(playback->player().playState(), PlayState::playing);
        QVERIFY2(log.contains("The player's duration is a guess"), log.constData());
        QCOMPARE(playback->progressCounter().endMillisecs(), qint64(20000));
        QCOMPARE(notifications.lengths.value(0), std::chrono::microseconds(20'000'000));
        QTRY_VERIFY_WITH_TIMEOUT(playback->progressCounter().currMillisecs() > 10500, 15000);
        QCOMPARE(playback->player().playState(), PlayState::playing);
        QCOMPARE(playback->getCurrentMusicItem()->duration, std::chrono::microseconds(20'000'000));
    }

    // 20 pictures, two of them failing, redraw after the 15th and after the last.
    void picturesRedrawInBatches_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("redraws");
        QTest::newRow("20") << 20 << 2;
        QTest::newRow("3") << 3 << 3;
    }
    void picturesRedrawInBatches() {
        QFETCH(int, count);
        QFETCH(int, redraws);
        const int before = source->redrawCount();
        const QString prefix = u"b%1_"_s.arg(count);
        ps(u"currPageStack.pushAsync"_s,
           Json{{"type", "music"},
                {"sectionlist", Json::array({Json{{"listType", "tracklist"}, {"rowsCount", -1}, {"itemlist", tracks(count, prefix)}}})}});
        QCOMPARE(source->pictureBatch(), count >= 15 ? 15 : 1);
        QTRY_COMPARE_WITH_TIMEOUT(source->redrawCount() - before, redraws, 10000);
        const auto page = std::dynamic_pointer_cast<MusicPageDescr>(source->currPage());
        int withPicture = 0;
        for (const auto& item : page->sectionlist[0]->itemlist) withPicture += item->picture().has_value();
        QCOMPARE(withPicture, count - count / 10);
        // The cache is written in the background: the pictures that came are found there, the failed ones not.
        QTRY_VERIFY_WITH_TIMEOUT(cache->getFileFromCache(server.url(u"/picture/"_s + prefix + u"0.png"_s)).has_value(), 5000);
        if (count >= 10) QVERIFY(!cache->getFileFromCache(server.url(u"/status/404?"_s + prefix + u"9"_s)));
    }

    void failedDownloadAnswersNullAndLeaves() {
        run(u"const pool = velmora._poolManager.makePool('dl');\n"
            "pool.add('fetch', async () => { throw new Error('broken'); });\n"
            "pool.add('abort', () => {});"_s);
        QCOMPARE(ps(u"DownloadsState.download"_s, Json{{"poolName", "dl"}, {"downloadType", "download"}, {"id", "t"}, {"text", "T"}}),
                 Json(nullptr));
        QVERIFY(downloads->keys().isEmpty());
        run(u"velmora._poolManager.getPool('dl').add('fetch', async () => 42);"_s);
        QCOMPARE(ps(u"DownloadsState.download"_s, Json{{"poolName", "dl"}, {"downloadType", "play"}, {"id", "t"}, {"text", "T"}}),
                 Json(42));
        QVERIFY(downloads->keys().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPluginSourceE2e)
#include "tst_plugin_source_e2e.moc"
