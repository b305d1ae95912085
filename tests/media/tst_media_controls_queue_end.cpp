// The desktop's media controls over a real playback controller and the GStreamer player: once the
// queue has ended, by itself or by a seek of the media controls, they show the track that ended and
// allow what the player's own buttons allow, as playerctl sees it; while a track is made ready and
// once it could not be played, they show that track, not playing.
#include "logic/async.h"
#include "logic/audioNotificationHandler.h"
#include "media_helpers.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "platform/media/MprisService.h"
#include "playback/playback_rig.h"
#include "testutil.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 30'000;
const QString service = QLatin1String(MprisService::serviceName);
const QString playerInterface = QLatin1String(MprisService::playerInterface);

// How the last track of the queue ends.
enum class Ending { playsOut, seekPastTheEnd, setPositionToTheLength };
} // namespace

Q_DECLARE_METATYPE(Ending)

class TestMediaControlsQueueEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> _bus;
    std::optional<QDBusConnection> _client;
    std::unique_ptr<MprisSignalWatcher> _watcher;
    QTemporaryDir _dir;
    std::unique_ptr<WebFileCache> _cache;
    AudioSession _session;
    std::optional<MediaPlaybackState> _atTheEnd; // what the media controls were told with the end

    QVariant property(const QString& name) {
        const QDBusMessage reply = callWithLoop(*_client, service, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                                {playerInterface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }
    QVariantMap metadata() { return qdbus_cast<QVariantMap>(property(u"Metadata"_s)); }

    // Plays the queue's last track and ends it as the row asks; keeps what the handler published
    // with the end itself, as a tick after it may publish again.
    void playToTheEnd(Rig& rig, MyAudioHandler& handler, Ending ending) {
        const int last = int(rig.playback->queue().items.size()) - 1;
        waitForTask(rig.playback->playByIdx_n(last));
        QCOMPARE(rig.state(), PlayState::playing);
        _atTheEnd.reset();
        connect(&handler, &BaseAudioHandler::playbackStateChanged, &handler, [this, &handler] {
            if (!_atTheEnd && handler.playbackState().processingState == AudioProcessingState::completed)
                _atTheEnd = handler.playbackState();
        });
        QDBusMessage reply;
        switch (ending) {
        case Ending::playsOut: break;
        case Ending::seekPastTheEnd:
            reply = callWithLoop(*_client, service, playerInterface, u"Seek"_s, {qlonglong(99'000'000'000)});
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            break;
        case Ending::setPositionToTheLength: {
            const QVariantMap shown = metadata();
            const auto track = qdbus_cast<QDBusObjectPath>(shown.value(u"mpris:trackid"_s));
            const qlonglong length = shown.value(u"mpris:length"_s).toLongLong();
            QVERIFY(length > 0);
            reply = callWithLoop(*_client, service, playerInterface, u"SetPosition"_s, {QVariant::fromValue(track), length});
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            break;
        }
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), PlayState::endOfQueue, waitMs);
        QCOMPARE(rig.playback->queue().currentIdx, last);
        QTRY_VERIFY_WITH_TIMEOUT(_atTheEnd.has_value(), waitMs);
        disconnect(&handler, &BaseAudioHandler::playbackStateChanged, &handler, nullptr);
    }

    // What the media controls offer at the end against what the window offers for this queue: its
    // previous button enabled as given, its next button disabled, its play button playing again.
    void compareWithTheWindow(const Rig& rig, const MyAudioHandler& handler, bool prevEnabled) {
        QCOMPARE(rig.playback->canPrev(), prevEnabled);
        QCOMPARE(rig.playback->canNext(), false);
        // Published with the end itself, not by a tick that may come after it.
        const QList<MediaControl> controls = prevEnabled ? QList{MediaControl::skipToPrevious, MediaControl::play}
                                                         : QList{MediaControl::play};
        QVERIFY(_atTheEnd);
        QCOMPARE(_atTheEnd->controls, controls);
        QCOMPARE(handler.playbackState().controls, controls);
        QCOMPARE(property(u"PlaybackStatus"_s).toString(), u"Stopped"_s);
        QCOMPARE(property(u"CanPlay"_s).toBool(), true);
        QCOMPARE(property(u"CanPause"_s).toBool(), true);
        QCOMPARE(property(u"CanGoPrevious"_s).toBool(), prevEnabled);
        QCOMPARE(property(u"CanGoNext"_s).toBool(), false);
        const MusicItemPtr ended = rig.playback->queue().items.constLast();
        const QVariantMap shown = metadata();
        QCOMPARE(shown.value(u"xesam:title"_s).toString(), ended->title());
        QCOMPARE(qdbus_cast<QDBusObjectPath>(shown.value(u"mpris:trackid"_s)), MprisService::trackId(ended->id));
        int exitCode = -1;
        QCOMPARE(playerctl({u"metadata"_s, u"title"_s}, &exitCode), ended->title());
        QCOMPARE(exitCode, 0);
    }

    // What the media controls and the window show of `track`: its title, stopped, from 0.
    void compareShownStopped(const Rig& rig, const MusicItemPtr& track) {
        QCOMPARE(rig.playback->positionMs(), qint64(0));
        QCOMPARE(property(u"PlaybackStatus"_s).toString(), u"Stopped"_s);
        QCOMPARE(property(u"Position"_s).toLongLong(), qlonglong(0));
        QCOMPARE(metadata().value(u"xesam:title"_s).toString(), track->title());
        int exitCode = -1;
        QCOMPARE(playerctl({u"status"_s}, &exitCode), u"Stopped"_s);
        QCOMPARE(exitCode, 0);
    }

private Q_SLOTS:
    void initTestCase() {
        for (const QString& tool : {u"dbus-daemon"_s, u"playerctl"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP("dbus-daemon and playerctl are needed");
        _bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(_bus->isRunning());
        _client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"client"_s);
        QVERIFY(_client->isConnected());
        _watcher = std::make_unique<MprisSignalWatcher>(*_client);
        QVERIFY(_watcher->isWatching);
        QVERIFY(_dir.isValid());
        _cache = std::make_unique<WebFileCache>(_dir.filePath(u"web_files"_s));
    }

    void cleanupTestCase() {
        _watcher.reset();
        _client.reset();
        QDBusConnection::disconnectFromBus(u"client"_s);
        _bus.reset();
    }

    // Both ends of the queue, played out and sought past, leave the media controls as able as the
    // window: play again, previous where the window allows it, the ended track shown.
    void endOfQueueAllowsWhatTheWindowDoes_data() {
        QTest::addColumn<int>("tracks");
        QTest::addColumn<Ending>("ending");
        // Long enough that the seek comes well before the track would end by itself.
        QTest::addColumn<QString>("fixture");
        // The window's previous button at the end: enabled while a track comes before, or once
        // more than 5 s of the track have played (it then restarts the track).
        QTest::addColumn<bool>("prevEnabled");
        QTest::addColumn<int>("previousPlays");  // the index that previous plays, if enabled
        const QString tone = u"audio/tone.mp3"_s, longer = u"audio/vbr_guess_short.mp3"_s, long20 = u"audio/vbr_headerless.mp3"_s;
        QTest::newRow("last of four plays out") << 4 << Ending::playsOut << tone << true << 2;
        QTest::newRow("last of four, Seek past its end") << 4 << Ending::seekPastTheEnd << longer << true << 2;
        QTest::newRow("last of four, SetPosition to its length") << 4 << Ending::setPositionToTheLength << longer << true << 2;
        QTest::newRow("one track plays out") << 1 << Ending::playsOut << tone << false << -1;
        QTest::newRow("one track, Seek past its end") << 1 << Ending::seekPastTheEnd << longer << false << -1;
        QTest::newRow("one track, SetPosition to its length") << 1 << Ending::setPositionToTheLength << longer << false << -1;
        QTest::newRow("one track of 20 s, Seek past its end") << 1 << Ending::seekPastTheEnd << long20 << true << 0;
    }
    void endOfQueueAllowsWhatTheWindowDoes() {
        QFETCH(int, tracks);
        QFETCH(Ending, ending);
        QFETCH(QString, fixture);
        QFETCH(bool, prevEnabled);
        QFETCH(int, previousPlays);
        MusicItemList list;
        for (int i = 0; i < tracks; ++i) {
            const QString path = _dir.filePath(u"%1-%2.mp3"_s.arg(QTest::currentDataTag()).arg(i));
            QVERIFY(QFile::copy(fixturePath(fixture), path));
            list.append(makeTrack(path));
        }
        NativeAudioPlugin plugin;
        Rig rig(std::make_shared<PelloqPlatform>(&plugin), true);
        rig.playback->load(list);
        MyAudioHandler handler(*_cache, _session);
        waitForTask(handler.initAsync(*rig.playback));
        auto* mpris = new MprisService(handler, QDBusConnection::sessionBus(), true);
        QCOMPARE(mpris->busName(), service);

        // The media controls' play does what the window's play button does at the end: it plays
        // the queue from its start, which for one track is the track that ended.
        playToTheEnd(rig, handler, ending);
        compareWithTheWindow(rig, handler, prevEnabled);
        if (QTest::currentTestFailed()) return;
        int exitCode = -1;
        playerctl({u"play"_s}, &exitCode);
        QCOMPARE(exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), PlayState::playing, waitMs);
        QCOMPARE(rig.playback->queue().currentIdx, 0);

        // Ended again, the media controls' previous plays the track before, or the ended one
        // again, as the window's button does.
        playToTheEnd(rig, handler, ending);
        compareWithTheWindow(rig, handler, prevEnabled);
        if (QTest::currentTestFailed()) return;
        if (prevEnabled) {
            playerctl({u"previous"_s}, &exitCode);
            QCOMPARE(exitCode, 0);
            QTRY_COMPARE_WITH_TIMEOUT(rig.state(), PlayState::playing, waitMs);
            QCOMPARE(rig.playback->queue().currentIdx, previousPlays);
            playToTheEnd(rig, handler, ending);
            if (QTest::currentTestFailed()) return;
        }

        // A track added to the ended queue can be skipped to; clients that follow the player hear so.
        _watcher->changed.clear();
        rig.playback->addAll_n({makeTrack(list.constFirst()->filepath.value())});
        QVERIFY(rig.playback->canNext());
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(_watcher->changed.cbegin(), _watcher->changed.cend(),
                                             [](const QVariantMap& m) { return m.value(u"CanGoNext"_s).toBool(); }),
                                 waitMs);
        QCOMPARE(property(u"CanGoNext"_s).toBool(), true);
        QCOMPARE(property(u"CanPlay"_s).toBool(), true);
        waitForTask(rig.playback->stopWith_n(PlayState::notReady));
    }

    // A playing track, then the next one, which its source takes a while to make ready and which
    // turns out to be no audio: the queue stops there, showing it.
    void showsTheTrackTriedThenItsStop() {
        const QString goodPath = _dir.filePath(u"Good.mp3"_s), brokenPath = _dir.filePath(u"Broken.mp3"_s);
        QVERIFY(QFile::copy(fixturePath(u"audio/vbr_headerless.mp3"_s), goodPath));
        QVERIFY(writeAll(brokenPath, QByteArray("this is no audio at all\n").repeated(2000)));
        const MusicItemPtr good = makeTrack(goodPath), broken = makeTrack(brokenPath);
        NativeAudioPlugin plugin;
        Rig rig(std::make_shared<PelloqPlatform>(&plugin), true);
        rig.playback->load({good, broken});
        MyAudioHandler handler(*_cache, _session);
        waitForTask(handler.initAsync(*rig.playback));
        auto* mpris = new MprisService(handler, QDBusConnection::sessionBus(), true);
        QCOMPARE(mpris->busName(), service);

        waitForTask(rig.playback->playByIdx_n(0));
        QCOMPARE(rig.state(), PlayState::playing);
        QTRY_VERIFY_WITH_TIMEOUT(rig.playback->positionMs() > 500, waitMs);
        QCOMPARE(property(u"PlaybackStatus"_s).toString(), u"Playing"_s);

        bool gateOpen = false;
        rig.source->onSetSource = [&](MusicItemPtr t) -> QCoro::Task<> {
            while (!gateOpen) {
                auto waiting = playback_test::delay(5ms);
                co_await std::move(waiting);
            }
            auto setting = rig.playback->setFileSourceAsync(t);
            co_await std::move(setting);
        };
        auto next = rig.playback->playNext();
        QVERIFY(rig.playback->isProcessing());
        QVERIFY(rig.state() != PlayState::playing);
        compareShownStopped(rig, broken);
        if (QTest::currentTestFailed()) return;

        gateOpen = true;
        waitForTask(std::move(next));
        QCOMPARE(rig.state(), PlayState::notReady);
        QCOMPARE(rig.playback->queue().currentIdx, 1);
        compareShownStopped(rig, broken);
        int exitCode = -1;
        QCOMPARE(playerctl({u"metadata"_s, u"title"_s}, &exitCode), broken->title());
        QCOMPARE(exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TestMediaControlsQueueEnd)
#include "tst_media_controls_queue_end.moc"
