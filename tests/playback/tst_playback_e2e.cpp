#include "logic/async.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "playback/playback_rig.h"
#include "testutil.h"

#include <QtTest>

// Two real ~1 s MP3s through the GStreamer player into a fake sink.
class TestPlaybackEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queueOfTwoPlaysToItsEnd() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), dir.path() + "/one.mp3"));
        QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), dir.path() + "/two.mp3"));
        NativeAudioPlugin plugin;
        Rig rig(std::make_shared<PelloqPlatform>(&plugin), true);
        rig.playback->load({makeTrack(dir.path() + "/one.mp3"), makeTrack(dir.path() + "/two.mp3")});
        QList<int> indices;
        QObject::connect(rig.playback.get(), &Playback::currentIndexChanged, [&](int i) { indices.append(i); });
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        QVERIFY(rig.playback->queue().items[0]->durationInSeconds() >= 1); // learnt from the player
        QTRY_COMPARE_WITH_TIMEOUT(rig.playback->queue().currentIdx, 1, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), PlayState::endOfQueue, 8000);
        QCOMPARE(indices, (QList<int>{0, 1, 1})); // the queue moves on, then the play sets the index again
        QVERIFY(!rig.playback->progressCounter().isActive());
        QVERIFY(rig.source->events.isEmpty()); // no PlayFailure
    }
};

QTEST_GUILESS_MAIN(TestPlaybackEndToEnd)
#include "tst_playback_e2e.moc"
