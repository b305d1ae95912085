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
    // A set-source still waiting when its player went was failed then and ends at the next turn
    // of the event loop: each test gives it that turn before the next one, or the process's end,
    // as the player's own shutdown does.
    void cleanup() {
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    }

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

    // A download cut short: its Xing header tells the whole file's length, its audio ends early.
    // The track ends with its audio, whose length becomes the track's and goes to the tag cache,
    // also when it ended only a few hundred milliseconds early. Sought past the end of its audio,
    // it ends there without telling where its audio ended.
    void fileEndsWithItsAudio_data() {
        QTest::addColumn<int>("buffers");   // of the whole file: 1024 samples at 44.1 kHz
        QTest::addColumn<double>("kept");   // the part of its bytes left
        QTest::addColumn<double>("seekTo"); // -1: played from its start
        QTest::addColumn<bool>("isLearnt");
        QTest::newRow("played") << 2584 << 1.0 / 30 << -1.0 << true;
        QTest::newRow("sought past its audio") << 2584 << 1.0 / 30 << 0.5 << false;
        QTest::newRow("a few hundred milliseconds short") << 130 << 0.88 << -1.0 << true;
    }
    void fileEndsWithItsAudio() {
        QFETCH(int, buffers);
        QFETCH(double, kept);
        QFETCH(double, seekTo);
        QFETCH(bool, isLearnt);
        QTemporaryDir dir;
        const QString whole = dir.filePath("whole.mp3");
        QVERIFY(gstRun(QStringLiteral("audiotestsrc wave=sine num-buffers=%1 ! audio/x-raw,rate=44100,channels=2 ! lamemp3enc ! "
                                      "xingmux ! filesink location=")
                           .arg(buffers) +
                       whole));
        const QString cut = dir.filePath("cut.mp3");
        const QByteArray bytes = readAll(whole);
        QVERIFY(writeAll(cut, bytes.first(qsizetype(double(bytes.size()) * kept))));
        const std::optional<std::chrono::microseconds> audio = gstDecodedLength(cut);
        QVERIFY(audio && *audio > 1s);
        QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), dir.path() + "/next.mp3"));

        NativeAudioPlugin plugin;
        Rig rig(std::make_shared<PelloqPlatform>(&plugin), true);
        struct Recorder : DurationCache {
            QString id; // of the track whose lengths are recorded
            QList<LengthOrigin> cached;
            bool updateCachedInfoMiDuration(const MusicItem& t, std::function<void(bool)>) override {
                if (t.id == id) cached.append(t.lengthOrigin());
                return true;
            }
        } cache;
        rig.playback->setDurationCache(&cache);
        const MusicItemPtr track = makeTrack(cut);
        rig.playback->load({track, makeTrack(dir.path() + "/next.mp3")});
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        const std::chrono::microseconds headers = track->duration; // the headers', or the player's in their second
        QVERIFY2(headers > *audio + 250ms,
                 qPrintable(QString::number(headers.count()) + " against " + QString::number(audio->count())));
        cache.id = track->id; // from here on: its first play stored the headers' length
        if (seekTo >= 0) waitForTask(rig.playback->seek(seekTo));
        // A bound against a hang only: far less than the minute the track's length would take.
        QTRY_COMPARE_WITH_TIMEOUT(rig.playback->queue().currentIdx, 1, 30'000);
        if (!isLearnt) {
            QCOMPARE(track->duration, headers);
            QCOMPARE(cache.cached, QList<LengthOrigin>{});
            return;
        }
        QCOMPARE(track->lengthOrigin(), LengthOrigin::played);
        QVERIFY2(std::chrono::abs(track->duration - *audio) < 100ms,
                 qPrintable(QString::number(track->duration.count()) + " against " + QString::number(audio->count())));
        QCOMPARE(cache.cached, QList<LengthOrigin>{LengthOrigin::played});
    }

    // An M4A whose movie header tells a length but whose media data is gone: the player's
    // position runs to that length without any audio. The track ends at once, shows no length and
    // stands at 0, and the tag cache learns that it played none.
    void fileWithoutAudioShowsNoLength() {
        QTemporaryDir dir;
        const QString empty = dir.filePath("empty.m4a");
        QVERIFY(writeAll(empty, withoutTopLevelAtom(readAll(fixturePath("audio/tone.m4a")), "mdat")));
        QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), dir.path() + "/next.mp3"));

        NativeAudioPlugin plugin;
        Rig rig(std::make_shared<PelloqPlatform>(&plugin), true);
        struct Recorder : DurationCache {
            QList<LengthOrigin> stored; // of the M4A
            bool updateCachedInfoMiDuration(const MusicItem& t, std::function<void(bool)>) override {
                if (t.extension == ".m4a") stored.append(t.lengthOrigin());
                return true;
            }
        } cache;
        rig.playback->setDurationCache(&cache);
        const MusicItemPtr track = makeTrack(empty);
        rig.playback->load({track, makeTrack(dir.path() + "/next.mp3")});
        QList<qint64> endedAt; // the position when the queue moved on
        QObject::connect(rig.playback.get(), &Playback::currentIndexChanged, [&](int i) {
            if (i == 1 && endedAt.isEmpty()) endedAt.append(rig.playback->positionMs());
        });
        waitForTask(rig.playback->playByIdx_n(0));
        QTRY_COMPARE_WITH_TIMEOUT(rig.playback->queue().currentIdx, 1, 30'000);
        QCOMPARE(track->duration.count(), 0);
        QCOMPARE(endedAt, QList<qint64>{0});
        QVERIFY(!cache.stored.isEmpty());
        QCOMPARE(cache.stored.last(), LengthOrigin::played);
        QVERIFY(track->hasPlayedNoAudio());
    }
};

QTEST_GUILESS_MAIN(TestPlaybackEndToEnd)
#include "tst_playback_e2e.moc"
