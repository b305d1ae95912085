#include "byte_feeding_helpers.h"

#include <QtTest>

// Byte streams fed through real plugins and the real player: one feeder of the current track,
// started by the first request or by the plugin's init, the track cleared at the request's start or
// after its fetch, the stream primed by the request.
class TestByteFeedingFeedersE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<FeedingRig> f;

private Q_SLOTS:
    void initTestCase() { f = std::make_unique<FeedingRig>(); }
    void cleanup() { f->cleanup(); }
    void cleanupTestCase() { f.reset(); }

    void everyWayOfFeedingPlaysEachTrackWhole_data() { addFeedingRows(FeedingWays::feeders); }
    void everyWayOfFeedingPlaysEachTrackWhole() { playsEachTrackWhole(*f); }
};

QTEST_GUILESS_MAIN(TestByteFeedingFeedersE2e)
#include "tst_byte_feeding_feeders_e2e.moc"
