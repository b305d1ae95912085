// The desktop's media controls over a real playback controller and the GStreamer player: once the
// queue has ended, they still show the track that ended and allow what the player's own buttons
// allow, as playerctl sees it.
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
} // namespace

class TestMediaControlsQueueEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> _bus;
    std::optional<QDBusConnection> _client;
    std::unique_ptr<MprisSignalWatcher> _watcher;
    QTemporaryDir _dir;
    std::unique_ptr<WebFileCache> _cache;
    AudioSession _session;

    QVariant property(const QString& name) {
        const QDBusMessage reply = callWithLoop(*_client, service, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                                {playerInterface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // What the media controls show against what the controller holds.
    void compareWithPlayback(const Playback& playback) {
        const QVariantMap metadata = qdbus_cast<QVariantMap>(property(u"Metadata"_s));
        const MusicItemPtr current = playback.getCurrentMusicItem();
        QCOMPARE(metadata.value(u"xesam:title"_s).toString(), current->title());
        QCOMPARE(qdbus_cast<QDBusObjectPath>(metadata.value(u"mpris:trackid"_s)), MprisService::trackId(current->id));
        QCOMPARE(property(u"PlaybackStatus"_s).toString(), u"Stopped"_s);
        QCOMPARE(property(u"CanGoPrevious"_s).toBool(), playback.canPrev());
        QCOMPARE(property(u"CanGoNext"_s).toBool(), playback.canNext());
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

    // The last track of the queue ends by itself or by a seek of the media controls beyond its end.
    void endOfQueueKeepsTheTrackAndTheSkips_data() {
        QTest::addColumn<int>("tracks");
        QTest::addColumn<bool>("seekPastTheEnd");
        QTest::newRow("last of four plays out") << 4 << false;
        QTest::newRow("last of four, seek past its end") << 4 << true;
        QTest::newRow("one track plays out") << 1 << false;
    }
    void endOfQueueKeepsTheTrackAndTheSkips() {
        QFETCH(int, tracks);
        QFETCH(bool, seekPastTheEnd);
        MusicItemList list;
        for (int i = 0; i < tracks; ++i) {
            const QString path = _dir.filePath(u"%1-%2.mp3"_s.arg(QTest::currentDataTag()).arg(i));
            QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), path));
            list.append(makeTrack(path));
        }
        NativeAudioPlugin plugin;
        Rig rig(std::make_shared<PelloqPlatform>(&plugin), true);
        rig.playback->load(list);
        MyAudioHandler handler(*_cache, _session);
        waitForTask(handler.initAsync(*rig.playback));
        auto* mpris = new MprisService(handler, QDBusConnection::sessionBus(), true);
        QCOMPARE(mpris->busName(), service);

        const int last = tracks - 1;
        waitForTask(rig.playback->playByIdx_n(last));
        QCOMPARE(rig.state(), PlayState::playing);
        if (seekPastTheEnd) {
            const QDBusMessage reply = callWithLoop(*_client, service, playerInterface, u"Seek"_s, {qlonglong(3'600'000'000)});
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), PlayState::endOfQueue, waitMs);
        QCOMPARE(rig.playback->queue().currentIdx, last);
        compareWithPlayback(*rig.playback);

        // A track added to the ended queue can be skipped to; clients that follow the player hear so.
        _watcher->changed.clear();
        rig.playback->addAll_n({makeTrack(list.constFirst()->filepath.value())});
        QVERIFY(rig.playback->canNext());
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(_watcher->changed.cbegin(), _watcher->changed.cend(),
                                             [](const QVariantMap& m) { return m.value(u"CanGoNext"_s).toBool(); }),
                                 waitMs);
        compareWithPlayback(*rig.playback);

        if (!rig.playback->canPrev()) return;
        // The media controls' previous plays the track before, as the player's own button does.
        int exitCode = -1;
        playerctl({u"previous"_s}, &exitCode);
        QCOMPARE(exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), PlayState::playing, waitMs);
        QCOMPARE(rig.playback->queue().currentIdx, last - 1);
        waitForTask(rig.playback->stopWith_n(PlayState::notReady));
    }
};

QTEST_GUILESS_MAIN(TestMediaControlsQueueEnd)
#include "tst_media_controls_queue_end.moc"
