#include "byte_feeding_helpers.h"

#include "logic/async.h"
#include "testutil.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Byte streams fed through real plugins and the real player: a request that leaves a timer, a fetch
// or an interval behind it, a feeder in the position listener, the plugin's own guarded loop per
// request.
class TestByteFeedingLeftBehindE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<FeedingRig> f;

private Q_SLOTS:
    void initTestCase() { f = std::make_unique<FeedingRig>(); }
    void cleanup() { f->cleanup(); }
    void cleanupTestCase() { f.reset(); }

    void everyWayOfFeedingPlaysEachTrackWhole_data() { addFeedingRows(FeedingWays::leftBehind); }
    void everyWayOfFeedingPlaysEachTrackWhole() { playsEachTrackWhole(*f); }

    // A feeder in the position listener that primes its stream with too little for the decoder
    // to find the type (8 KB of a tagged MP3) waits for ever, as the position never moves: the
    // log says how much the stream held and why, once.
    void aStreamTooShortToFindItsTypeSaysWhy() {
        f->loadSource();
        f->playback->load({f->track(u"tagged"_s, {{"how", "listened"}, {"prime", 8192}, {"chunk", 2048}}, u"?tagged"_s)});
        StdoutCapture out;
        waitForTask(f->playback->playByIdx_n(0));
        const QByteArray logged = out.take();
        QVERIFY2(logged.contains("resume: playback did not start"), logged.constData());
        QCOMPARE(logged.count("did not start: it holds 8192 bytes, and the decoder needs more to find their type"), 1);
    }
};

QTEST_GUILESS_MAIN(TestByteFeedingLeftBehindE2e)
#include "tst_byte_feeding_left_behind_e2e.moc"
