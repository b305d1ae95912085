#include "audio/encode_helpers.h"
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

    // A download cut short: its Xing header says a minute, its audio lasts two seconds. The track
    // ends with its audio, whose length becomes the track's and goes to the tag cache. Sought past
    // the end of its audio, it ends there without telling where its audio ended.
    void fileEndsWithItsAudio_data() {
        QTest::addColumn<double>("seekTo"); // -1: played from its start
        QTest::addColumn<bool>("isLearnt");
        QTest::newRow("played") << -1.0 << true;
        QTest::newRow("sought past its audio") << 0.5 << false;
    }
    void fileEndsWithItsAudio() {
        QFETCH(double, seekTo);
        QFETCH(bool, isLearnt);
        QTemporaryDir dir;
        const QString whole = dir.filePath("whole.mp3");
        QVERIFY(gstRun("audiotestsrc wave=sine num-buffers=2584 ! audio/x-raw,rate=44100,channels=2 ! lamemp3enc ! xingmux ! "
                       "filesink location=" + whole));
        const QString cut = dir.filePath("cut.mp3");
        const QByteArray bytes = readAll(whole);
        QVERIFY(writeAll(cut, bytes.first(bytes.size() / 30)));
        const std::optional<std::chrono::microseconds> audio = gstDecodedLength(cut);
        QVERIFY(audio && *audio > 1s && *audio < 3s);
        QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), dir.path() + "/next.mp3"));

        NativeAudioPlugin plugin;
        Rig rig(std::make_shared<PelloqPlatform>(&plugin), true);
        struct Recorder : DurationCache {
            QString id; // of the track whose lengths are recorded
            QList<LengthOrigin> cached;
            bool updateCachedInfoMiDuration(const MusicItem& t) override {
                if (t.id == id) cached.append(t.lengthOrigin());
                return true;
            }
        } cache;
        rig.playback->setDurationCache(&cache);
        const MusicItemPtr track = makeTrack(cut);
        rig.playback->load({track, makeTrack(dir.path() + "/next.mp3")});
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        QCOMPARE(track->lengthOrigin(), LengthOrigin::headers);
        QVERIFY(track->duration > 59s);
        cache.id = track->id; // from here on: its first play stored the headers' length
        if (seekTo >= 0) waitForTask(rig.playback->seek(seekTo));
        // A bound against a hang only: far less than the minute the track's length would take.
        QTRY_COMPARE_WITH_TIMEOUT(rig.playback->queue().currentIdx, 1, 30'000);
        if (!isLearnt) {
            QVERIFY(track->duration > 59s);
            QCOMPARE(cache.cached, QList<LengthOrigin>{});
            return;
        }
        QCOMPARE(track->lengthOrigin(), LengthOrigin::played);
        QVERIFY2(std::chrono::abs(track->duration - *audio) < 100ms,
                 qPrintable(QString::number(track->duration.count()) + " against " + QString::number(audio->count())));
        QCOMPARE(cache.cached, QList<LengthOrigin>{LengthOrigin::played});
    }
};

QTEST_GUILESS_MAIN(TestPlaybackEndToEnd)
#include "tst_playback_e2e.moc"
