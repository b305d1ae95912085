#include "byte_feeding_helpers.h"
#include "logic/async.h"
#include "logic/playback/ByteStreamPlay.h"
#include "testutil.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int playLimitMs = 20000;
} // namespace

// Byte streams fed through real plugins and the real player: one pump woken by a promise or looking
// at its queue, the bytes queued before or after the stream is set; and what the rule does not
// give, on purpose.
class TestByteFeedingPumpsE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<FeedingRig> f;

private Q_SLOTS:
    void initTestCase() { f = std::make_unique<FeedingRig>(); }
    void cleanup() { f->cleanup(); }
    void cleanupTestCase() { f.reset(); }

    void everyWayOfFeedingPlaysEachTrackWhole_data() { addFeedingRows(FeedingWays::pumps); }
    void everyWayOfFeedingPlaysEachTrackWhole() { playsEachTrackWhole(*f); }

    // Not given, on purpose: chunks pushed before the play's stream was set feed nothing (they
    // cannot be told from a feeder's chunks of the track before), and the author is told why.
    void chunksPushedBeforeTheSetFeedNothing() {
        f->loadSource();
        f->playback->load({f->track(u"early"_s, {{"how", "bytes"}})});
        StdoutCapture out;
        // Nothing comes after the set: the play waits for data until it is stopped.
        auto playing = f->playback->playByIdx_n(0);
        QTRY_VERIFY_WITH_TIMEOUT(f->run(u"return plugin.answers.early?.length ?? 0"_s).get<int>() == 4, playLimitMs);
        waitForTask(f->playback->stopWith_n(PlayState::idle));
        waitForTask(std::move(playing));
        // Three chunks and the flush.
        const Json answers = f->run(u"return plugin.answers.early"_s);
        for (size_t i = 0; i + 1 < answers.size(); ++i) QCOMPARE(answers[i], Json(ByteStreamPlay::refused));
        QCOMPARE(answers.back(), Json(false));
        const QByteArray log = out.take();
        QVERIFY2(log.contains("came before its stream was set"), log.constData());
        QCOMPARE(log.count("came before its stream was set"), 1);  // once a play
    }

    // Not given, on purpose (the plugin ordered it): a loop per request that nothing stops goes
    // on feeding once the next track's stream is set. Here the old track's loop pushes one more
    // second after the next track set its stream and pushed its own two: the next track plays three.
    void anUnstoppedLoopFeedsTheNextTrackOnceItIsSet() {
        f->loadSource();
        const auto three = toneLength(3);
        QVERIFY(three);
        Playback& playback = *f->playback;
        playback.load({f->track(u"stepped"_s, {{"how", "stepped"}}), f->track(u"next"_s, {{"how", "setFirst"}, {"times", 2}, {"gate", true}})});
        waitForTask(playback.playByIdx_n(0));
        QCOMPARE(playback.player().playState(), PlayState::playing);
        const EndsRecorder ends(playback);
        auto next = playback.playNext();
        f->waitUntilGated();
        f->run(u"plugin.step(false);"_s);
        // The old loop's push left the worker before the next request's flush.
        f->run(u"plugin.open();"_s);
        waitForTask(std::move(next));
        QTRY_COMPARE_WITH_TIMEOUT(playback.player().playState(), PlayState::endOfQueue, playLimitMs);
        QVERIFY(f->run(u"return plugin.answers.stepped[0]"_s).get<qint64>() >= 0);
        QVERIFY(!ends.positions.isEmpty());
        QVERIFY2(endsNear(ends.positions.last(), *three), qPrintable(durationText(ends.positions.last()) + u" of "_s + durationText(*three)));
    }

    // A plugin never asked to play pushes and flushes while another's track plays: all of it is
    // refused, and the track plays its own audio alone.
    void aPluginNeverAskedFeedsNothing() {
        f->loadSource();
        f->loadOther();
        const auto two = toneLength(2);
        QVERIFY(two);
        Playback& playback = *f->playback;
        playback.load({f->track(u"own"_s, {{"how", "setFirst"}, {"times", 2}, {"gate", true}})});
        const EndsRecorder ends(playback);
        StdoutCapture out;
        auto playing = playback.playByIdx_n(0);
        f->waitUntilGated();
        const Json answers = waitForTask(f->otherProxy->runCodeInAsyncFunc(
            u"const bytes = new Uint8Array(await (await fetch(server + '/audio/tone.mp3')).arrayBuffer());"
            "return [await velmora._PS('playback.pushBufferAsync', Array.from(bytes)), await velmora._PS('playback.flushBuffersAsync')];"_s));
        QCOMPARE(answers, Json({Json(ByteStreamPlay::refused), Json(false)}));
        f->run(u"plugin.open();"_s);
        waitForTask(std::move(playing));
        QTRY_COMPARE_WITH_TIMEOUT(playback.player().playState(), PlayState::endOfQueue, playLimitMs);
        QCOMPARE(ends.positions.size(), 1);
        QVERIFY2(endsNear(ends.positions[0], *two), qPrintable(durationText(ends.positions[0]) + u" of "_s + durationText(*two)));
        QVERIFY(out.take().contains("another plugin's play"));
    }
};

QTEST_GUILESS_MAIN(TestByteFeedingPumpsE2e)
#include "tst_byte_feeding_pumps_e2e.moc"
