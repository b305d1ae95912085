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

    // A plugin that sets its stream, pushes 8 KB of a tagged MP3 and then waits for the stream to
    // play (as one feeding from the player's position would) waits for ever: too little for the
    // decoder to find the type. The log says how much the stream held and why, once a play.
    void aStreamTooShortToFindItsTypeSaysWhy() {
        f->loadSource();
        f->playback->load({f->track(u"tagged"_s, {{"how", "unflushed"}, {"stallAfter", 8192}}, u"?tagged"_s)});
        StdoutCapture out;
        QByteArray logged;
        waitForTask(f->playback->playByIdx_n(0));
        QTRY_VERIFY2_WITH_TIMEOUT((logged += out.take()).contains("resume: playback did not start"), logged.right(2000).constData(), 3 * 10'000);
        logged += out.take();
        QCOMPARE(logged.count("did not start: it holds 8192 bytes, and the decoder needs more to find their type"), 1);
    }
};

QTEST_GUILESS_MAIN(TestByteFeedingLeftBehindE2e)
#include "tst_byte_feeding_left_behind_e2e.moc"
