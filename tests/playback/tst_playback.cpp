#include "logic/Exception.h"
#include "logic/files.h"
#include "logic/ID3/mp3Duration.h"
#include "logic/Source.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "states/DownloadsState.h"
#include "states/PlaybackState.h"
#include "audio/fake_native_player_helpers.h"
#include "posted_events.h"
#include "testutil.h"
#include "playback/playback_rig.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;


namespace {
// Downloads that run until the test ends: going out of scope lets them finish, so no coroutine of
// theirs is left suspended. Declare it after what they report to (it must end first).
class HeldDownloads {
public:
    HeldDownloads() = default;
    HeldDownloads(const HeldDownloads&) = delete;
    HeldDownloads& operator=(const HeldDownloads&) = delete;
    ~HeldDownloads() {
        _released = true;
        if (!QTest::qWaitFor([this] { return _running == 0; }, 5000)) qWarning("a held download did not end");
    }
    std::function<QCoro::Task<std::optional<int>>()> task(int value) {
        return [this, value]() -> QCoro::Task<std::optional<int>> {
            ++_running;
            while (!_released) {
                auto waiting = delay(5ms);
                co_await std::move(waiting);
            }
            --_running;
            co_return value;
        };
    }

private:
    bool _released = false;
    int _running = 0;
};
// A plugin's feeder of the track before goes on pushing: its chunk and its flush reach the host
// after the next play's request, before that play sets its source. Then the source is set (a byte
// stream of `plugin`, or the track's file) and, for a byte stream, a chunk of the new play follows.
// `answers` gets what each call was told.
QCoro::Task<> feedThenSet(Playback* playback, MusicItemPtr track, int plugin, bool byteStream, QStringList* answers) {
    auto pushing = playback->pushBufferAsync("old", plugin);
    answers->append(QString::number(co_await std::move(pushing)));
    auto flushing = playback->flushBuffersAsync(plugin);
    answers->append((co_await std::move(flushing)) ? u"true"_s : u"false"_s);
    if (!byteStream) {
        auto setting = playback->setFileSourceAsync(track);
        co_await std::move(setting);
        co_return;
    }
    auto setting = playback->setByteStreamSourceAsync(track, plugin);
    co_await std::move(setting);
    auto feeding = playback->pushBufferAsync("new!", plugin);
    answers->append(QString::number(co_await std::move(feeding)));
}
} // namespace

class TestPlayback : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeNativePlayer> native;

private Q_SLOTS:
    void init() {
        native = std::make_unique<FakeNativePlayer>();
        native->answer("getDuration", 3000);
    }
    void cleanup() { native.reset(); }

    void playsAndRefusesWhileBusy() {
        Rig rig(native->platform());
        rig.load(3);
        bool gateOpen = false;
        rig.source->onSetSource = [&](MusicItemPtr t) -> QCoro::Task<> {
            while (!gateOpen) {
                auto waiting = delay(5ms);
                co_await std::move(waiting);
            }
            auto setting = rig.playback->setFileSourceAsync(t);
            co_await std::move(setting);
        };
        auto first = rig.playback->playByIdx_n(0);
        QVERIFY(rig.playback->isProcessing());
        StdoutCapture out;
        waitForTask(rig.playback->playByIdx_n(2));
        QVERIFY(out.take().contains("isProcessing"));
        QCOMPARE(rig.playback->queue().currentIdx, 0);
        gateOpen = true;
        waitForTask(std::move(first));
        QVERIFY(!rig.playback->isProcessing());
        QCOMPARE(rig.state(), PlayState::playing);
        QVERIFY(rig.playback->progressCounter().isActive());
        QCOMPARE(rig.playback->progressCounter().endMillisecs(), qint64(3000));
        QCOMPARE(native->lastCall("setSourceUrl").args["isLocal"], Json(true));
    }

    // The player guesses a headerless VBR MP3's length from its first frames: such a file takes its
    // frames' length, whatever the player says; so does a file whose player length is off the
    // scan's whole seconds. A file with a Xing header whose length the player agrees with keeps it.
    void mp3LengthComesFromItsFrames_data() {
        QTest::addColumn<bool>("headerless");
        QTest::addColumn<qint64>("knownMs");
        QTest::addColumn<qint64>("playerMs");
        QTest::addColumn<bool>("fromFrames");
        QTest::newRow("nothing known, a short guess") << true << qint64(0) << qint64(1000) << true;
        QTest::newRow("known, a short guess") << true << qint64(5000) << qint64(1000) << true;
        QTest::newRow("known, a long guess") << true << qint64(5000) << qint64(9000) << true;
        QTest::newRow("known, the player within a second") << true << qint64(5000) << qint64(5400) << true;
        QTest::newRow("known, the player in the second below") << true << qint64(5000) << qint64(4300) << true;
        QTest::newRow("a Xing header, the player off the scan") << false << qint64(5000) << qint64(1000) << true;
        QTest::newRow("a Xing header, the player agreeing") << false << qint64(5000) << qint64(5300) << false;
    }
    void mp3LengthComesFromItsFrames() {
        QFETCH(bool, headerless);
        QFETCH(qint64, knownMs);
        QFETCH(qint64, playerMs);
        QFETCH(bool, fromFrames);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"vbr.mp3"_s);
        QByteArray bytes = readAll(fixturePath(u"durations/vbr.mp3"_s));
        // The Xing magic follows the first frame's header and 9 bytes of side information.
        if (headerless) bytes.replace(4 + 9, 4, QByteArray(4, '\0'));
        QVERIFY(writeToFileAsBytes(path, bytes));
        const qint64 framesMs = readMp3Length(path).duration.count() / 1000;
        QVERIFY(framesMs > 4000);
        native->answer("getDuration", playerMs);
        Rig rig(native->platform());
        rig.playback->load({makeTrack(path, std::chrono::milliseconds(knownMs))});
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        const qint64 expected = fromFrames ? framesMs : playerMs;
        // The ticker ends the track at its length, to the millisecond.
        QCOMPARE(rig.playback->progressCounter().endMillisecs(), expected);
        QVERIFY(!rig.playback->progressCounter().isOpen());
        QCOMPARE(rig.playback->getCurrentMusicItem()->duration.count() / 1000, expected);
    }

    // A stream's length: the length its source gave stands against a player's length in another
    // whole second; one in the same second refines it, and a track without a length of its own
    // takes the player's. The ticker times it without an end of its own.
    void streamKeepsItsSourcesLength_data() {
        QTest::addColumn<qint64>("knownSeconds");
        QTest::addColumn<qint64>("playerMs");
        QTest::addColumn<qint64>("expectedMs");
        QTest::newRow("a short guess") << qint64(20) << qint64(2884) << qint64(20000);
        QTest::newRow("a long guess") << qint64(20) << qint64(45000) << qint64(20000);
        QTest::newRow("in the second above") << qint64(20) << qint64(21690) << qint64(20000);
        QTest::newRow("in the second below") << qint64(20) << qint64(19500) << qint64(20000);
        QTest::newRow("within a second") << qint64(20) << qint64(20900) << qint64(20900);
        QTest::newRow("nothing known") << qint64(0) << qint64(2884) << qint64(2884);
    }
    void streamKeepsItsSourcesLength() {
        QFETCH(qint64, knownSeconds);
        QFETCH(qint64, playerMs);
        QFETCH(qint64, expectedMs);
        native->answer("getDuration", playerMs);
        Rig rig(native->platform());
        const auto track = MusicItem::fromJson(
            Json{{"id", "s"}, {"title", "S"}, {"url", "http://127.0.0.1:1/s.mp3"}, {"duration", knownSeconds}},
            rig.source->id());
        rig.source->onSetSource = [&rig](MusicItemPtr t) { return rig.playback->setUrlSourceAsync(t); };
        rig.playback->load({track});
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        QCOMPARE(rig.playback->getCurrentMusicItem()->duration.count() / 1000, expectedMs);
        QCOMPARE(rig.playback->progressCounter().endMillisecs(), expectedMs);
        QVERIFY(rig.playback->progressCounter().isOpen());
    }

    // A stream ends when the player reports the end of its audio, never at a length: the ticker
    // runs on past any length the track has, and where the audio ended is the track's length when
    // its source gave none. The source sends a copy of the queue's track, as a plugin's script does.
    void streamEndsWithItsAudio_data() {
        QTest::addColumn<int>("sourceSeconds");
        QTest::addColumn<qint64>("playerMs"); // its length once prepared; -1 for none
        QTest::addColumn<qint64>("playedMs"); // where its audio ended
        QTest::addColumn<qint64>("lengthMs"); // the track's length afterwards
        QTest::newRow("no length, a short guess") << 0 << qint64(1093) << qint64(3672) << qint64(3672);
        QTest::newRow("no length, a long guess") << 0 << qint64(3888) << qint64(2160) << qint64(2160);
        QTest::newRow("no length, none from the player") << 0 << qint64(-1) << qint64(2160) << qint64(2160);
        QTest::newRow("a length shorter than the guess") << 2 << qint64(3888) << qint64(2160) << qint64(2000);
        QTest::newRow("a length longer than the guess") << 3 << qint64(1093) << qint64(3672) << qint64(3000);
        QTest::newRow("a length the player refines") << 1 << qint64(1045) << qint64(1044) << qint64(1045);
    }
    void streamEndsWithItsAudio() {
        QFETCH(int, sourceSeconds);
        QFETCH(qint64, playerMs);
        QFETCH(qint64, playedMs);
        QFETCH(qint64, lengthMs);
        native->answer("getDuration", playerMs < 0 ? Json(nullptr) : Json(playerMs));
        Rig rig(native->platform());
        const auto track = MusicItem::fromJson(
            Json{{"id", "s"}, {"title", "S"}, {"url", "http://127.0.0.1:1/s.mp3"}, {"duration", sourceSeconds}},
            rig.source->id());
        rig.source->onSetSource = [&rig](MusicItemPtr t) {
            return rig.playback->setUrlSourceAsync(MusicItem::fromJson(t->toJson(), t->sourceId));
        };
        rig.playback->load({track});
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        rig.clockMs += 60'000; // far past any length the track could have
        QTRY_COMPARE(rig.playback->positionMs(), qint64(60'000));
        QCOMPARE(rig.state(), PlayState::playing);

        const auto set = native->lastCall(u"setSourceUrl"_s);
        native->sendEvent(set.playerId(), u"audio.onComplete"_s, playedMs, set.source());
        QTRY_COMPARE(rig.state(), PlayState::endOfQueue);
        QCOMPARE(rig.playback->positionMs(), playedMs);
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(track->duration).count(), lengthMs);
    }

    // Without a length from its source, a stream shows the player's estimate as it changes and the
    // length played once it has ended; each change reaches the media controls and the views. Played
    // again, the length played counts as known, while an estimate sent back by the source does not.
    void streamWithoutALengthFollowsThePlayer() {
        native->answer("getDuration", 1093);
        Rig rig(native->platform());
        struct : PlaybackNotifications {
            QList<qint64> lengthsMs; // of the track, each time the play state is published
            QCoro::Task<> setUniversalState(PlayState, MusicItemPtr track, std::chrono::milliseconds) override {
                lengthsMs << std::chrono::duration_cast<std::chrono::milliseconds>(track->duration).count();
                co_return;
            }
            void updateControlsIfChanged(std::chrono::milliseconds) override {}
        } controls;
        rig.playback->setNotifications(&controls);
        const auto track = MusicItem::fromJson(Json{{"id", "s"}, {"title", "S"}, {"url", "http://127.0.0.1:1/s.mp3"}},
                                               rig.source->id());
        rig.source->onSetSource = [&rig](MusicItemPtr t) {
            return rig.playback->setUrlSourceAsync(MusicItem::fromJson(t->toJson(), t->sourceId));
        };
        rig.playback->load({track});
        const auto play = [&] {
            waitForTask(rig.playback->playByIdx_n(0));
            return native->lastCall(u"setSourceUrl"_s);
        };
        const auto report = [&](const FakeNativePlayer::Call& set, const QString& event, qint64 ms) {
            native->sendEvent(set.playerId(), event, ms, set.source());
        };

        auto set = play();
        QCOMPARE(rig.state(), PlayState::playing);
        const int version = rig.playback->durationsVersion();
        // First the track being tried, before anything is known of it.
        QCOMPARE(controls.lengthsMs, (QList<qint64>{0, 1093}));
        report(set, u"audio.onDuration"_s, 1970);
        QCOMPARE(rig.playback->progressCounter().endMillisecs(), qint64(1970));
        report(set, u"audio.onDuration"_s, 3216);
        report(set, u"audio.onComplete"_s, 3672);
        QTRY_COMPARE(rig.state(), PlayState::endOfQueue);
        QCOMPARE(controls.lengthsMs, (QList<qint64>{0, 1093, 1970, 3216, 3672, 3672}));
        QCOMPARE(rig.playback->durationsVersion(), version + 3);

        // The length played stays against the player's next guess.
        native->answer("getDuration", 5000);
        set = play();
        QCOMPARE(rig.state(), PlayState::playing);
        report(set, u"audio.onDuration"_s, 6000);
        QCOMPARE(track->duration, std::chrono::milliseconds(3672));

        // An estimate of a stream that did not end gives way to the next one.
        const auto other = MusicItem::fromJson(Json{{"id", "o"}, {"title", "O"}, {"url", "http://127.0.0.1:1/o.mp3"}},
                                               rig.source->id());
        rig.playback->load({other});
        native->answer("getDuration", 1000);
        set = play();
        QCOMPARE(other->duration, std::chrono::milliseconds(1000));
        native->answer("getDuration", 5000);
        set = play();
        QCOMPARE(other->duration, std::chrono::milliseconds(5000));
        waitForTask(rig.playback->stopWith_n(PlayState::idle));
    }

    // Each play begins with a byte-stream state of its own: what the plugin of the play before
    // pushes or flushes until the next play's source is set feeds nothing, whether the next play
    // is the same plugin's or a file's; the stream that the plugin set in the play before is never
    // fed by the next one.
    void chunksOfThePlayBeforeFeedNothing_data() {
        QTest::addColumn<bool>("byteStream"); // the next play: the same plugin's byte stream, or a file
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("pushesThere"); // chunks the native player got, both plays
        QTest::newRow("the plugin's next track") << true << QStringList{u"-1"_s, u"false"_s, u"4"_s} << 2;
        QTest::newRow("a file next") << false << QStringList{u"-1"_s, u"false"_s} << 1;
    }
    void chunksOfThePlayBeforeFeedNothing() {
        QFETCH(bool, byteStream);
        QFETCH(QStringList, answers);
        QFETCH(int, pushesThere);
        constexpr int plugin = 7;
        Rig rig(native->platform());
        const auto stream = MusicItem::fromJson(Json{{"id", "s"}, {"title", "S"}, {"duration", 20}}, rig.source->id());
        const auto next = byteStream ? MusicItem::fromJson(Json{{"id", "n"}, {"title", "N"}, {"duration", 20}}, rig.source->id())
                                     : makeTrack(u"/m/next.mp3"_s, 3s);
        rig.playback->load({stream, next});
        QStringList told;
        rig.source->onSetSource = [&](MusicItemPtr t) -> QCoro::Task<> {
            if (t == stream) {
                rig.playback->byteStreamPlay().asked(plugin);
                return rig.playback->setByteStreamSourceAsync(t, plugin);
            }
            if (byteStream) rig.playback->byteStreamPlay().asked(plugin);
            return feedThenSet(rig.playback.get(), t, plugin, byteStream, &told);
        };
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        QCOMPARE(waitForTask(rig.playback->pushBufferAsync("abc", plugin)), qint64(3));

        waitForTask(rig.playback->playByIdx_n(1));
        QCOMPARE(rig.state(), PlayState::playing);
        QCOMPARE(told, answers);
        QCOMPARE(native->methods().count(u"pushBuffer"_s), pushesThere);
        QCOMPARE(native->methods().count(u"flushBuffers"_s), 0);
        waitForTask(rig.playback->stopWith_n(PlayState::idle));
    }

    // A file ends when its audio ends or at its length, whichever comes first. Audio that ends
    // before the length by more than the encoder's padding makes the length played the track's, in
    // the views, the media controls and the tag cache; audio that ends within the padding played
    // to its length. A file that played no audio at all shows no length, and the tag cache keeps
    // that it played none.
    void fileEndsWithItsAudioOrAtItsLength_data() {
        QTest::addColumn<qint64>("endedMs");  // where the audio ended; -1: it goes on
        QTest::addColumn<qint64>("lengthMs"); // the track's length afterwards
        QTest::addColumn<bool>("isLearnt");   // stored in the tag cache
        QTest::addColumn<bool>("isShown");    // the views learn other whole seconds
        QTest::newRow("the audio ends early") << qint64(1200) << qint64(1200) << true << true;
        QTest::newRow("the audio ends 0.9 s early") << qint64(2100) << qint64(2100) << true << true;
        QTest::newRow("the audio ends 0.3 s early") << qint64(2700) << qint64(2700) << true << true;
        QTest::newRow("the audio ends within the encoder's padding") << qint64(2920) << qint64(3000) << false << false;
        QTest::newRow("the length comes first") << qint64(-1) << qint64(3000) << false << false;
        QTest::newRow("no audio at all") << qint64(0) << qint64(0) << true << true;
    }
    void fileEndsWithItsAudioOrAtItsLength() {
        QFETCH(qint64, endedMs);
        QFETCH(qint64, lengthMs);
        QFETCH(bool, isLearnt);
        QFETCH(bool, isShown);
        Rig rig(native->platform());
        struct Recorder : DurationCache, PlaybackNotifications {
            QString id; // of the track whose lengths are recorded
            QList<std::pair<qint64, LengthOrigin>> cached;
            QList<std::pair<QString, qint64>> published; // each track's length as the controls show it
            bool updateCachedInfoMiDuration(const MusicItem& t, std::function<void(bool)>) override {
                if (t.id == id) cached.append({std::chrono::duration_cast<std::chrono::milliseconds>(t.duration).count(), t.lengthOrigin()});
                return true;
            }
            QCoro::Task<> setUniversalState(PlayState, MusicItemPtr track, std::chrono::milliseconds) override {
                published.append({track->id, std::chrono::duration_cast<std::chrono::milliseconds>(track->duration).count()});
                co_return;
            }
            void updateControlsIfChanged(std::chrono::milliseconds) override {}
        } recorder;
        rig.load(2, 3s);
        const MusicItemPtr track = rig.playback->queue().items[0];
        track->setLength(3s, LengthOrigin::headers);
        recorder.id = track->id;
        rig.playback->setDurationCache(&recorder);
        rig.playback->setNotifications(&recorder);
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        const int version = rig.playback->durationsVersion();
        if (endedMs >= 0) {
            const auto set = native->lastCall(u"setSourceUrl"_s);
            native->sendEvent(set.playerId(), u"audio.onComplete"_s, endedMs, set.source());
        } else {
            rig.clockMs += 3000;
        }
        QTRY_COMPARE(rig.playback->queue().currentIdx, 1);
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(track->duration).count(), lengthMs);
        using Cached = QList<std::pair<qint64, LengthOrigin>>;
        QCOMPARE(recorder.cached, (isLearnt ? Cached{{lengthMs, LengthOrigin::played}} : Cached()));
        QCOMPARE(rig.playback->durationsVersion(), version + (isShown ? 1 : 0));
        QVERIFY(recorder.published.contains(std::pair(track->id, lengthMs)));
    }

    // The ticker reaching a file's length and the end of its audio, both at once, end it once:
    // the queue's end is stopped at once.
    void fileThatPlaysToItsLengthEndsOnce() {
        Rig rig(native->platform());
        rig.load(1, 3s);
        waitForTask(rig.playback->playByIdx_n(0));
        const auto set = native->lastCall(u"setSourceUrl"_s);
        native->hold(u"stop"_s);
        rig.clockMs += 3000;
        QTRY_VERIFY(native->methods().contains(u"stop"_s));
        native->sendEvent(set.playerId(), u"audio.onComplete"_s, 3000, set.source());
        QVERIFY(postedEventsDelivered());
        native->release(u"stop"_s);
        QTRY_COMPARE(rig.state(), PlayState::endOfQueue);
        QCOMPARE(native->methods().count(u"stop"_s), 1);
    }

    // A file under one second plays to its end to the millisecond, and the queue goes on; only a
    // length below a millisecond is none.
    void shortFilePlaysToItsEnd_data() {
        QTest::addColumn<qint64>("keptUs"); // the track's length, measured by its frames
        QTest::addColumn<qint64>("playerMs"); // -1: the player tells none
        QTest::addColumn<qint64>("endMs");    // -1: refused
        QTest::newRow("the player's 700 ms") << qint64(0) << qint64(700) << qint64(700);
        QTest::newRow("the frames' 864 ms") << qint64(864'000) << qint64(400) << qint64(864);
        QTest::newRow("the frames' 1 ms") << qint64(1'000) << qint64(-1) << qint64(1);
        QTest::newRow("below a millisecond") << qint64(400) << qint64(-1) << qint64(-1);
        QTest::newRow("none at all") << qint64(0) << qint64(0) << qint64(-1);
    }
    void shortFilePlaysToItsEnd() {
        QFETCH(qint64, keptUs);
        QFETCH(qint64, playerMs);
        QFETCH(qint64, endMs);
        native->answer("getDuration", playerMs < 0 ? Json(nullptr) : Json(playerMs));
        Rig rig(native->platform());
        rig.load(2, 0us);
        if (keptUs > 0) rig.playback->queue().items[0]->setLength(std::chrono::microseconds(keptUs), LengthOrigin::frames);
        StdoutCapture out;
        waitForTask(rig.playback->playByIdx_n(0));
        const QByteArray log = out.take();
        if (endMs < 0) {
            QTRY_COMPARE(rig.state(), PlayState::notReady);
            QVERIFY(log.contains("logger.error: Trying to play item with not positive duration"));
            QCOMPARE(rig.source->events, QStringList{SourceEvent::PlayFailure});
            return;
        }
        QCOMPARE(rig.state(), PlayState::playing);
        QVERIFY(!rig.playback->progressCounter().isOpen());
        QCOMPARE(rig.playback->progressCounter().endMillisecs(), endMs);
        native->answer("getDuration", 3000);
        QSignalSpy positions(rig.playback.get(), &Playback::positionChanged);
        rig.clockMs += endMs - 1;
        QTRY_VERIFY(!positions.isEmpty() && positions.last().at(0).toLongLong() == endMs - 1);
        QCOMPARE(rig.playback->queue().currentIdx, 0);
        rig.clockMs += 1;
        QTRY_COMPARE(rig.playback->queue().currentIdx, 1);
        QTRY_COMPARE(rig.state(), PlayState::playing);
    }

    // A length measured before (the scan's frames or headers, the player's) is the file's: playing
    // reads no frames, and a player's guess in other whole seconds does not replace it. Only a
    // length merely given is measured: here the frames of a file that is not there fail, and the
    // player's length stands. A length that changes goes to the cache, with where it came from;
    // the player agreeing with the headers to the millisecond changes nothing the cache needs.
    void measuredLengthIsNotMeasuredAgain_data() {
        QTest::addColumn<int>("origin");
        QTest::addColumn<qint64>("keptMs");
        QTest::addColumn<qint64>("playerMs");
        QTest::addColumn<qint64>("expectedMs");
        QTest::addColumn<int>("expectedOrigin");
        QTest::addColumn<bool>("isMeasured");
        QTest::addColumn<bool>("isCached");
        const auto row = [](const char* name, LengthOrigin origin, qint64 kept, qint64 player, qint64 expected,
                            LengthOrigin expectedOrigin, bool isMeasured, bool isCached) {
            QTest::newRow(name) << int(origin) << kept << player << expected << int(expectedOrigin) << isMeasured << isCached;
        };
        row("walked frames, a short guess", LengthOrigin::frames, 4321, 1000, 4321, LengthOrigin::frames, false, false);
        row("walked frames, a guess in the same second", LengthOrigin::frames, 4321, 4900, 4321, LengthOrigin::frames, false, false);
        row("headers, the player agreeing", LengthOrigin::headers, 4321, 4400, 4400, LengthOrigin::player, false, true);
        row("headers, the player agreeing to the millisecond", LengthOrigin::headers, 4400, 4400, 4400, LengthOrigin::player, false, false);
        row("headers, the player off", LengthOrigin::headers, 4321, 1000, 4321, LengthOrigin::headers, false, false);
        row("the player's before", LengthOrigin::player, 4400, 4400, 4400, LengthOrigin::player, false, false);
        row("the length played before", LengthOrigin::played, 3100, 4400, 3100, LengthOrigin::played, false, false);
        row("whole seconds given", LengthOrigin::given, 4000, 1000, 1000, LengthOrigin::player, true, true);
        row("whole seconds given, the player's the same", LengthOrigin::given, 4000, 4000, 4000, LengthOrigin::player, true, true);
    }
    void measuredLengthIsNotMeasuredAgain() {
        QFETCH(int, origin);
        QFETCH(qint64, keptMs);
        QFETCH(qint64, playerMs);
        QFETCH(qint64, expectedMs);
        QFETCH(int, expectedOrigin);
        QFETCH(bool, isMeasured);
        QFETCH(bool, isCached);
        native->answer("getDuration", playerMs);
        Rig rig(native->platform());
        struct Recorder : DurationCache {
            QList<std::pair<qint64, LengthOrigin>> cached;
            bool updateCachedInfoMiDuration(const MusicItem& t, std::function<void(bool)>) override {
                cached.append({std::chrono::duration_cast<std::chrono::milliseconds>(t.duration).count(), t.lengthOrigin()});
                return true;
            }
        } cache;
        rig.playback->setDurationCache(&cache);
        const MusicItemPtr track = makeTrack(u"/m/gone.mp3"_s);
        track->setLength(std::chrono::milliseconds(keptMs), LengthOrigin(origin));
        rig.playback->load({track});
        StdoutCapture out;
        waitForTask(rig.playback->playByIdx_n(0));
        const QByteArray log = out.take();
        QCOMPARE(rig.state(), PlayState::playing);
        QCOMPARE(log.contains("setFileSourceAsync() frames not measured"), isMeasured);
        QCOMPARE(rig.playback->progressCounter().endMillisecs(), expectedMs);
        QCOMPARE(track->duration, std::chrono::milliseconds(expectedMs));
        QCOMPARE(int(track->lengthOrigin()), expectedOrigin);
        using Cached = QList<std::pair<qint64, LengthOrigin>>;
        QCOMPARE(cache.cached, (isCached ? Cached{{expectedMs, LengthOrigin(expectedOrigin)}} : Cached()));
    }

    // With the length measured, playing and shuffling wait on no worker: they play while every
    // thread of the pool is held.
    void measuredTrackPlaysWhileTheWorkersAreBusy_data() {
        QTest::addColumn<bool>("isShuffle");
        QTest::newRow("play") << false;
        QTest::newRow("shuffle") << true;
    }
    void measuredTrackPlaysWhileTheWorkersAreBusy() {
        QFETCH(bool, isShuffle);
        native->answer("getDuration", 1000);
        Rig rig(native->platform());
        MusicItemList tracks;
        for (int i = 0; i < 3; ++i) {
            tracks << makeTrack(u"/m/%1.mp3"_s.arg(i));
            tracks.back()->setLength(4321ms, LengthOrigin::frames);
        }
        rig.playback->load(tracks);
        QThreadPool& pool = *QThreadPool::globalInstance();
        const int threads = pool.maxThreadCount();
        QSemaphore started, gate;
        for (int i = 0; i < threads; ++i) {
            pool.start([&] {
                started.release();
                gate.acquire();
            });
        }
        started.acquire(threads);
        auto playing = isShuffle ? rig.playback->shuffle() : rig.playback->playByIdx_n(0);
        // A bound against a hang only: with nothing to wait for, the play is done within a few events.
        const bool played = QTest::qWaitFor([&] { return !rig.playback->isProcessing() && rig.state() == PlayState::playing; }, 5000);
        gate.release(threads);
        pool.waitForDone();
        waitForTask(std::move(playing));
        QVERIFY(played);
        QCOMPARE(rig.playback->progressCounter().endMillisecs(), qint64(4321));
    }

    void outOfRangeIndexIsRefused() {
        Rig rig(native->platform());
        rig.load(2);
        waitForTask(rig.playback->playByIdx_n(5));
        waitForTask(rig.playback->playByIdx_n(-1));
        QCOMPARE(rig.playback->queue().currentIdx, -1);
        QCOMPARE(rig.state(), PlayState::idle);
        QVERIFY(!waitForTask(rig.playback->removeItemsFromQueue({7})));
        QCOMPARE(rig.playback->queue().items.size(), 2);
    }

    void noLengthIsNotReadyAndPlayFailure() {
        native->answer("getDuration", nullptr);
        Rig rig(native->platform());
        rig.load(1, 0us);
        StdoutCapture out;
        waitForTask(rig.playback->playByIdx_n(0));
        QTRY_COMPARE(rig.state(), PlayState::notReady);
        QVERIFY(out.take().contains("logger.error: Trying to play item with not positive duration"));
        QCOMPARE(rig.source->events, QStringList{SourceEvent::PlayFailure});
        QCOMPARE(rig.playback->queue().currentIdx, 0);
        QVERIFY(!rig.playback->isProcessing());
    }

    // The next track plays although the damaged one before it reports its failure once more
    // while the next one is being set.
    void skippingPastABrokenTrack() {
        native->autoPrepare = false;
        Rig rig(native->platform());
        rig.load(2);
        std::optional<qint64> broken;
        native->onCall = [&](const FakeNativePlayer::Call& call) {
            if (call.method != u"setSourceUrl"_s) return;
            if (call.args["url"] == "/m/0.mp3") {
                broken = call.source();
                native->sendError(call.playerId(), u"Stream contains no data."_s, broken);
            } else {
                native->sendError(call.playerId(), u"Internal data stream error."_s, broken);
                native->sendEvent(call.playerId(), u"audio.onPrepared"_s, true, call.source());
            }
        };
        waitForTask(rig.playback->playByIdx_n(0));
        QTRY_COMPARE(rig.state(), PlayState::notReady);
        QCOMPARE(rig.source->events, QStringList{SourceEvent::PlayFailure});

        waitForTask(rig.playback->playNext());
        QCoreApplication::processEvents();
        QCOMPARE(rig.state(), PlayState::playing);
        const QStringList methods = native->methods();
        QVERIFY(!methods.mid(methods.lastIndexOf(u"setSourceUrl"_s)).contains(u"stop"_s));
        QCOMPARE(rig.source->events, QStringList{SourceEvent::PlayFailure});
    }

    void learntDurationGoesToTheCache() {
        Rig rig(native->platform());
        rig.load(1, 0us);
        struct Recorder : DurationCache {
            QList<QString> cached;
            bool updateCachedInfoMiDuration(const MusicItem& t, std::function<void(bool)>) override {
                cached.append(*t.filepath);
                return true;
            }
        } cache;
        rig.playback->setDurationCache(&cache);
        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.playback->queue().items[0]->durationInSeconds(), qint64(3));
        QCOMPARE(cache.cached, QList<QString>{"/m/0.mp3"});
        QCOMPARE(rig.playback->durationsVersion(), 1);
    }

    void slowBeforePauseDelaysOnlyUpToTheLimit() {
        Rig rig(native->platform());
        rig.load(1);
        waitForTask(rig.playback->playByIdx_n(0));
        rig.playback->setBeforePauseLimit(100ms);
        rig.source->holdBeforePause = true;
        QElapsedTimer t;
        t.start();
        waitForTask(rig.playback->togglePlayback());
        QVERIFY(t.elapsed() >= 90);
        QCOMPARE(rig.source->beforePauseAnswers, 0); // paused without the source's answer
        QCOMPARE(rig.state(), PlayState::pause);
        QVERIFY(!rig.playback->progressCounter().isActive());
        waitForTask(rig.playback->togglePlayback());
        QCOMPARE(rig.state(), PlayState::playing);
        QVERIFY(rig.source->events.contains(SourceEvent::BeforeResumeAsync));
        // The source's late answer changes nothing (and leaves nothing waiting when the test ends).
        rig.source->holdBeforePause = false;
        QTRY_COMPARE_WITH_TIMEOUT(rig.source->beforePauseAnswers, 1, 10'000);
        QVERIFY(postedEventsDelivered());
        QCOMPARE(rig.state(), PlayState::playing);
    }

    void seekFractions_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<int>("expectedIdx");
        QTest::addColumn<qint64>("expectedPosition");
        QTest::addColumn<qint64>("seekSentMs"); // -1: no seek reached the player
        QTest::newRow("half") << 0.5 << true << 0 << qint64(1500) << qint64(1500);
        QTest::newRow("end moves on") << 1.0 << true << 1 << qint64(0) << qint64(0); // the next track starts at 0
        QTest::newRow("above one") << 1.5 << true << 0 << qint64(0) << qint64(-1);
        QTest::newRow("below zero") << -0.1 << true << 0 << qint64(0) << qint64(-1);
        QTest::newRow("not a number") << qQNaN() << true << 0 << qint64(0) << qint64(-1);
        QTest::newRow("infinity") << qInf() << true << 0 << qint64(0) << qint64(-1);
        QTest::newRow("while idle") << 0.5 << false << -1 << qint64(0) << qint64(-1);
    }
    void seekFractions() {
        QFETCH(double, fraction);
        QFETCH(bool, playing);
        QFETCH(int, expectedIdx);
        QFETCH(qint64, expectedPosition);
        QFETCH(qint64, seekSentMs);
        Rig rig(native->platform());
        rig.load(2);
        if (playing) waitForTask(rig.playback->playByIdx_n(0));
        const int seeksBefore = int(native->methods().count("seek"));
        StdoutCapture out;
        waitForTask(rig.playback->seek(fraction));
        QTRY_COMPARE(rig.playback->queue().currentIdx, expectedIdx);
        QTRY_VERIFY(!rig.playback->isProcessing());
        QCOMPARE(rig.playback->positionMs(), expectedPosition);
        const bool seekSent = int(native->methods().count("seek")) > seeksBefore;
        QCOMPARE(seekSent ? native->lastCall("seek").args["position"].get<qint64>() : -1, seekSentMs);
        const QByteArray log = out.take();
        if (!playing) QVERIFY(log.contains("Bad playState for seeking: PlayState.idle"));
        QCOMPARE(log.contains("seek(): the fraction is not a number from 0 to 1: "), !std::isfinite(fraction));
    }

    // A seek to the end ends the track as the ticker does, whatever the queue's length: the next
    // track plays, or the last one stays at its end with the queue ended.
    void seekToTheEndEndsTheTrack_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("expectedIdx");
        QTest::addColumn<int>("expectedState");
        QTest::addColumn<qint64>("expectedPosition");
        QTest::newRow("one track") << 1 << 0 << 0 << int(PlayState::endOfQueue) << qint64(3000);
        QTest::newRow("last of three") << 3 << 2 << 2 << int(PlayState::endOfQueue) << qint64(3000);
        QTest::newRow("middle of three") << 3 << 1 << 2 << int(PlayState::playing) << qint64(0);
    }
    void seekToTheEndEndsTheTrack() {
        QFETCH(int, count);
        QFETCH(int, from);
        QFETCH(int, expectedIdx);
        QFETCH(int, expectedState);
        QFETCH(qint64, expectedPosition);
        Rig rig(native->platform());
        rig.load(count);
        waitForTask(rig.playback->playByIdx_n(from));
        rig.clockMs += 1000;
        QTRY_COMPARE(rig.playback->positionMs(), qint64(1000));
        QList<qint64> reported;
        connect(rig.playback.get(), &Playback::positionChanged, this, [&](qint64 ms) { reported.append(ms); });
        waitForTask(rig.playback->seek(1.0));
        QTRY_COMPARE(int(rig.state()), expectedState);
        QTRY_VERIFY(!rig.playback->isProcessing());
        QCOMPARE(rig.playback->queue().currentIdx, expectedIdx);
        QCOMPARE(rig.playback->positionMs(), expectedPosition);
        QVERIFY(!reported.isEmpty());
        QCOMPARE(reported.first(), qint64(3000)); // the end is shown first, as when the ticker reaches it
    }

    void playPrevRestartsAfterFiveSeconds() {
        native->answer("getDuration", 30000);
        Rig rig(native->platform());
        rig.load(2, 30s);
        waitForTask(rig.playback->playByIdx_n(1));
        rig.clockMs += 6000;
        QTRY_COMPARE(rig.playback->positionMs(), qint64(6000)); // the ticker's next tick
        waitForTask(rig.playback->playPrev());
        QCOMPARE(rig.playback->queue().currentIdx, 1);
        QCOMPARE(rig.playback->positionMs(), qint64(0));
        rig.clockMs += 4000;
        QTRY_COMPARE(rig.playback->positionMs(), qint64(4000));
        waitForTask(rig.playback->playPrev());
        QCOMPARE(rig.playback->queue().currentIdx, 0);
    }

    // Enabled after more than 5 s of a track, previous restarts it also once it has ended or was
    // stopped: the ended track plays again from its start, as at any other time.
    void playPrevRestartsAnEndedTrack_data() {
        QTest::addColumn<int>("endState");
        QTest::newRow("the queue ended") << int(PlayState::endOfQueue);
        QTest::newRow("stopped") << int(PlayState::notReady);
    }
    void playPrevRestartsAnEndedTrack() {
        QFETCH(int, endState);
        native->answer("getDuration", 30000);
        Rig rig(native->platform());
        rig.load(1, 30s);
        waitForTask(rig.playback->playByIdx_n(0));
        rig.clockMs += 6000;
        QTRY_COMPARE(rig.playback->positionMs(), qint64(6000));
        if (endState == int(PlayState::endOfQueue)) waitForTask(rig.playback->seek(1.0));
        else waitForTask(rig.playback->stopWith_n(PlayState::notReady));
        QTRY_COMPARE(int(rig.state()), endState);
        QVERIFY(rig.playback->canPrev());
        const auto setSources = native->methods().count("setSourceUrl");
        waitForTask(rig.playback->playPrev());
        QCOMPARE(rig.state(), PlayState::playing);
        QCOMPARE(rig.playback->queue().currentIdx, 0);
        QCOMPARE(native->methods().count("setSourceUrl"), setSources + 1);
        QCOMPARE(rig.playback->positionMs(), qint64(0));
    }

    void endOfTrackAndQueue() {
        Rig rig(native->platform());
        rig.load(2, 3s);
        waitForTask(rig.playback->playByIdx_n(0));
        rig.clockMs += 3000; // the ticker's next tick reaches the end
        QTRY_COMPARE(rig.playback->queue().currentIdx, 1);
        QTRY_VERIFY(!rig.playback->isProcessing());
        QCOMPARE(rig.playback->positionMs(), qint64(0)); // the new track starts from 0
        rig.clockMs += 3000;
        QTRY_COMPARE(rig.state(), PlayState::endOfQueue);
        waitForTask(rig.playback->togglePlayback());
        QCOMPARE(rig.playback->queue().currentIdx, 0);
        QCOMPARE(rig.state(), PlayState::playing);
    }

    void removingTheCurrentTrack() {
        Rig rig(native->platform());
        rig.load(3);
        waitForTask(rig.playback->playByIdx_n(1));
        const auto third = rig.playback->queue().items[2];
        QVERIFY(waitForTask(rig.playback->removeItemsFromQueue({1})));
        QCOMPARE(rig.playback->queue().currentIdx, 1);
        QCOMPARE(rig.playback->getCurrentMusicItem(), third);
        QCOMPARE(rig.state(), PlayState::playing);

        bool aborted = false;
        HeldDownloads held;
        rig.downloads.download<int>(DownloadsState::fmt(DownloadType::play, "FsSource", "x"), "x", held.task(1),
                                    [&]() -> QCoro::Task<> {
                                        aborted = true;
                                        co_return;
                                    });
        QVERIFY(!waitForTask(rig.playback->removeItemsFromQueue({1, 0})));
        QCOMPARE(rig.state(), PlayState::idle);
        QVERIFY(aborted);
        QVERIFY(rig.downloads.keys().isEmpty());
    }

    void removingASourcesTracks() {
        Rig rig(native->platform());
        rig.load(2);
        auto other = makeTrack("/p/radio.mp3", 3s);
        other->sourceId = "radio";
        rig.playback->addAll_n({other});
        waitForTask(rig.playback->removeSourceItemsFromQueue("radio"));
        QCOMPARE(rig.playback->queue().items.size(), 2);
        QCOMPARE(rig.state(), PlayState::idle);
        QCOMPARE(rig.playback->queue().currentIdx, -1);
    }

    void downloadsRegistry() {
        DownloadsState d;
        QCOMPARE(DownloadsState::fmt(DownloadType::play, "radio", "t1"), QStringLiteral("[play](radio):t1"));
        QSignalSpy changed(&d, &DownloadsState::changed);
        int aborts = 0;
        auto abort = [&]() -> QCoro::Task<> {
            ++aborts;
            co_return;
        };
        HeldDownloads held;
        const auto forever = held.task(1);
        d.download<int>("[play](radio):t1", "a", forever, abort);
        d.download<int>("[play](FsSource):x", "b", forever, abort);
        d.download<int>("[download](radio):t1", "c", forever, abort);
        QVERIFY(d.hasPlayId("radio", "t1"));
        d.removeAndAbortByType_n(DownloadType::play);
        QCOMPARE(d.keys(), QStringList{"[download](radio):t1"});
        QCOMPARE(aborts, 2);
        const int before = int(changed.count());
        d.removeAndAbortByType_n(DownloadType::play);
        QCOMPARE(changed.count(), before + 1); // notifies even without a match
    }

    void sameKeyDownloadKeepsTheSecond() {
        DownloadsState d;
        HeldDownloads held;
        bool releaseFirst = false;
        auto first = d.download<int>("[play](r):t", "first",
                                     [&]() -> QCoro::Task<std::optional<int>> {
                                         while (!releaseFirst) {
                                             auto waiting = delay(5ms);
                                             co_await std::move(waiting);
                                         }
                                         co_return 1;
                                     },
                                     {});
        auto second = d.download<int>("[play](r):t", "second", held.task(2), {});
        releaseFirst = true;
        QCOMPARE(waitForTask(std::move(first)), std::optional<int>(1));
        QCOMPARE(d.get("[play](r):t")->text, QStringLiteral("second"));
        StdoutCapture out;
        const auto nothing = waitForTask(d.download<int>("k", "n", []() -> QCoro::Task<std::optional<int>> { co_return std::nullopt; }, {}));
        QVERIFY(!nothing);
        QVERIFY(out.take().contains("bad ret: null"));
        QVERIFY(!d.has("k"));
    }
};

QTEST_GUILESS_MAIN(TestPlayback)
#include "tst_playback.moc"
