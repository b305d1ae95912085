#include "byte_feeding_helpers.h"

#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestByteFeedingLeftBehindE2e)
#include "tst_byte_feeding_left_behind_e2e.moc"
