/*
 * Checks how the player looks to other programs on D-Bus, through the playerctl tool and through
 * plain D-Bus calls from a second connection. A test sets a play state and track on a fake
 * playback object and publishes them through the audio handler; the MPRIS service on that handler
 * turns them into properties and signals, read back on the client side. Requests travel the other
 * way and end as calls recorded by the fake. Bus, client and signal watcher last for the whole
 * run, while handler, service and fake state are renewed before each test.
 */
#include "logic/async.h"
#include "logic/audioNotificationHandler.h"
#include "media_helpers.h"
#include "platform/media/AudioService.h"
#include "platform/media/MprisService.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace std::chrono_literals;

// Lets the data tables below keep a PlayState in a QVariant, as addColumn and QFETCH need.
Q_DECLARE_METATYPE(PlayState)

namespace {

const QString service = QLatin1String(MprisService::serviceName);
const QString rootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString playerInterface = QLatin1String(MprisService::playerInterface);
// Six fields split at '|', so the tests read them by index: 0 is the track id, 1 the title, 4 the
// length and 5 the cover URL.
const QString metadataFormat =
    QStringLiteral("{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{mpris:length}}|{{mpris:artUrl}}");

// Each track lasts 100 s unless a test changes it, so a position in seconds divided by 100 is the
// fraction expected in the recorded seek() calls.
MusicItemPtr track(const QString& id, const QString& title, std::optional<PictureTag> picture = {}) {
    return std::make_shared<MusicItem>(MusicItem::Fields{
        .id = id,
        .extension = QStringLiteral(".mp3"),
        .duration = 100s,
        .tags = Tags{.title = title, .artist = QStringLiteral("Band"), .album = QStringLiteral("Disc"), .picture = std::move(picture)},
        .sourceId = QStringLiteral("FsSource"),
    });
}

// Comparing the whole key list, and not just looking one key up, also fails when a signal carries
// more than it should.
QStringList keys(const QVariantMap& map) { return map.keys(); }

// playerctl prints object paths in single quotes.
QString unquoted(QString text) {
    // The size check leaves a lone quote as it is, since that one character both starts and ends
    // the text.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))) text = text.mid(1, text.size() - 2);
    return text;
}

} // namespace

class TestMpris : public QObject {
    Q_OBJECT

    TempXdg _xdg;
    std::unique_ptr<PrivateSessionBus> _bus;
    // A copy of the named connection; it has to be released before disconnectFromBus() can really
    // close that connection.
    std::optional<QDBusConnection> _client;
    // One watcher for the whole run: subscribing anew for every test races with the removal of
    // the previous subscription.
    std::unique_ptr<MprisSignalWatcher> _watcher;
    // Last number sent by syncSignals(); it grows over the whole run, so a number from an earlier
    // test can't match a later one.
    int _sentinel = 0;
    QTemporaryDir _cacheDir;
    // Declared after _cacheDir, so it is destroyed before the directory it writes to is removed.
    std::unique_ptr<WebFileCache> _cache;
    AudioSession _session;
    FakePlaybackControls _playback;
    // Built on _cache, _session and _playback, which are declared before it and therefore outlive
    // it.
    std::unique_ptr<MyAudioHandler> _handler;
    // Not deleted by this class: init() sets it anew, and it must not be used once _handler has
    // been reset.
    MprisService* _mpris = nullptr;
    // The service's clock in milliseconds. It stands still unless a test moves it, so elapsed time
    // in the jump checks is exact.
    qint64 _nowMs = 0;

    // Sets the fake as well as the handler, because the two are read at different times: the
    // handler gets state, track and position here, while a later request for the position is
    // answered from the fake.
    void publish(PlayState state, MusicItemPtr item, std::chrono::milliseconds position = 0ms) {
        _playback.state = state;
        _playback.current = item;
        _playback.position = position.count();
        // The item may be moved only here, after the fake has taken its own copy of the pointer.
        waitForTask(_handler->setUniversalState(state, std::move(item), position));
    }

    QVariant property(const QString& interface, const QString& name, const QString& on = service) {
        // Goes through the client connection, so the value takes the same way over the bus as for
        // a foreign program.
        const QDBusMessage reply = callWithLoop(*_client, on, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                QStringLiteral("Get"), {interface, name});
        // A failed read gives an invalid QVariant, which converts to false, 0 or an empty string
        // or map.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // Every signal the player sent before has reached the client once a signal sent after it on
    // the same connection has. The first may go out before the bus applies the client's
    // subscription: then another.
    void syncSignals() {
        // At most 20 tries of 500 ms, about 10 s in all. Each try sends a new number, so a late
        // arrival from an earlier try isn't taken for the current one.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int sentinel = ++_sentinel;
            // Sent on sessionBus(), the connection init() gives to the service, because D-Bus
            // keeps the order only between messages of the same sender.
            QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(MprisService::objectPath),
                                                             QStringLiteral("org.freedesktop.DBus.Properties"),
                                                             QStringLiteral("PropertiesChanged"));
            signal << MprisSignalWatcher::sentinelInterface << QVariantMap{{QStringLiteral("n"), sentinel}} << QStringList();
            QVERIFY(QDBusConnection::sessionBus().send(signal));
            if (QTest::qWaitFor([&] { return _watcher->lastSentinel == sentinel; }, 500)) break;
        }
        QCOMPARE(_watcher->lastSentinel, _sentinel);
        // Cleared only after the sentinel has arrived, so index 0 in both lists is the first
        // signal caused by what the test does next.
        _watcher->changed.clear();
        _watcher->seeked.clear();
    }

private Q_SLOTS:
    void initTestCase() {
        // The private bus has to run before the first use of sessionBus(), as Qt opens that
        // connection once per process and then keeps it.
        _bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(_bus->isRunning());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        _client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
        QVERIFY(_client->isConnected());
        _watcher = std::make_unique<MprisSignalWatcher>(*_client);
        QVERIFY(_watcher->isWatching);
        QVERIFY(_cacheDir.isValid());
        _cache = std::make_unique<WebFileCache>(_cacheDir.filePath(QStringLiteral("web_files")));
    }

    void cleanupTestCase() {
        // Goes from the users to what they use: the handler with its service, the watcher on the
        // client connection, the client itself, and the bus last.
        _handler.reset();
        _watcher.reset();
        _client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        _bus.reset();
    }

    void init() {
        // Assigned in place while no handler exists, which also empties the recorded calls and
        // resets the previous and next flags.
        _playback = FakePlaybackControls{};
        _nowMs = 0;
        _handler = std::make_unique<MyAudioHandler>(*_cache, _session);
        waitForTask(_handler->initAsync(_playback));
        // The last argument replaces the clock with _nowMs, which seekedWhenPositionJumps() moves
        // by hand.
        _mpris = new MprisService(*_handler, QDBusConnection::sessionBus(), true, [this] { return _nowMs; });
        QCOMPARE(_mpris->busName(), service);
    }

    // Dropping the handler must also free the bus name, since the next init() expects to get the
    // plain service name again.
    void cleanup() { _handler.reset(); }

    void initAudioServiceRegistersThePlayer() {
        // Frees the name taken in init(); with it still owned, the player made below would get an
        // instance name, as in secondPlayerTakesInstanceName().
        _handler.reset();
        const auto handler = waitForTask(initAudioService(*_cache, _session));
        QVERIFY(handler);
        // The service is found as a QObject child of the handler, so it lives as long as the
        // handler returned here.
        auto* mpris = handler->findChild<MprisService*>();
        QVERIFY(mpris);
        QCOMPARE(mpris->busName(), service);
        QCOMPARE(playerctl({QStringLiteral("-l")}, nullptr, {}), QStringLiteral("corvane"));
        QCOMPARE(AudioService::config().notificationChannelName, QStringLiteral("Music playback"));
        QVERIFY(AudioService::config().notificationChannelId.endsWith(QLatin1String(".audio")));

        QCOMPARE(property(rootInterface, QStringLiteral("Identity")).toString(), QStringLiteral("Corvane"));
        QCOMPARE(property(rootInterface, QStringLiteral("DesktopEntry")).toString(), QStringLiteral("corvane"));
        QCOMPARE(property(rootInterface, QStringLiteral("CanRaise")).toBool(), true);
        // The spy is set up before the call. The signal is emitted while the request is handled,
        // so it has been counted once the reply is here.
        QSignalSpy raised(handler.get(), &BaseAudioHandler::raiseRequested);
        const QDBusMessage reply = callWithLoop(*_client, service, rootInterface, QStringLiteral("Raise"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(raised.count(), 1);
    }

    // Only playing and pause have a status of their own; the other states listed, loading and the
    // end of the queue among them, show as Stopped.
    void statusFollowsPlayState_data() {
        QTest::addColumn<PlayState>("state");
        QTest::addColumn<QString>("status");
        QTest::newRow("playing") << PlayState::playing << "Playing";
        QTest::newRow("pause") << PlayState::pause << "Paused";
        QTest::newRow("idle") << PlayState::idle << "Stopped";
        QTest::newRow("notReady") << PlayState::notReady << "Stopped";
        QTest::newRow("loading") << PlayState::loading << "Stopped";
        QTest::newRow("endOfQueue") << PlayState::endOfQueue << "Stopped";
    }
    void statusFollowsPlayState() {
        QFETCH(PlayState, state);
        QFETCH(QString, status);
        // Nothing has been published yet, and the fresh handler already reads as Stopped.
        QCOMPARE(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
        // Going through playing first means that a Stopped seen afterwards comes from the row's
        // state and isn't left over from the start.
        publish(PlayState::playing, track(QStringLiteral("a"), QStringLiteral("A")));
        publish(state, track(QStringLiteral("a"), QStringLiteral("A")));
        QCOMPARE(playerctl({QStringLiteral("status")}), status);
    }

    void metadataFollowsTrackChanges() {
        auto first = track(QStringLiteral("/music/a.mp3"), QStringLiteral("Song A"), PictureTag{QStringLiteral("image/jpeg"), "cover a"});
        // Half a second beyond 200 s shows that the length is given in microseconds, 200500000,
        // and isn't rounded to whole seconds.
        first->duration = 200'500'000us;
        publish(PlayState::playing, first);
        const QStringList shown = playerctl({QStringLiteral("metadata"), QStringLiteral("--format"), metadataFormat}).split('|');
        QCOMPARE(shown.size(), 6);
        QCOMPARE(unquoted(shown[0]), MprisService::trackId(QStringLiteral("/music/a.mp3")).path());
        QCOMPARE(shown.mid(1, 4), (QStringList{"Song A", "Band", "Disc", "200500000"}));
        // The cover bytes in the tag reach clients as a file in the cache directory, with the
        // extension taken from the MIME type: image/jpeg gives .jpeg.
        const QUrl art(shown[5]);
        QVERIFY(art.isLocalFile());
        QVERIFY(art.toLocalFile().startsWith(_cache->dir() + "/"));
        QVERIFY(art.toLocalFile().endsWith(QLatin1String(".jpeg")));
        QCOMPARE(readAll(art.toLocalFile()), QByteArray("cover a"));

        publish(PlayState::pause, first, 3s);
        QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("--format"), metadataFormat}).split('|')[1],
                 QStringLiteral("Song A"));

        publish(PlayState::playing, track(QStringLiteral("/music/b.mp3"), QStringLiteral("Song B")));
        const QStringList next = playerctl({QStringLiteral("metadata"), QStringLiteral("--format"), metadataFormat}).split('|');
        QCOMPARE(unquoted(next[0]), MprisService::trackId(QStringLiteral("/music/b.mp3")).path());
        QCOMPARE(next[1], QStringLiteral("Song B"));
        // Song B has no picture, so the cover of Song A must not stay with it.
        QVERIFY(next[5] != shown[5]);

        // Idle shows no track.
        publish(PlayState::idle, track(QStringLiteral("/music/b.mp3"), QStringLiteral("Song B")));
        // The type is checked first because a failed read would also cast to an empty map; this
        // shows that a map was really sent.
        QCOMPARE(property(playerInterface, QStringLiteral("Metadata")).value<QDBusArgument>().currentType(), QDBusArgument::MapType);
        QVERIFY(qdbus_cast<QVariantMap>(property(playerInterface, QStringLiteral("Metadata"))).isEmpty());
    }

    // The D-Bus types MPRIS clients insist on.
    void metadataTypes() {
        publish(PlayState::playing, track(QStringLiteral("a"), QStringLiteral("A")));
        const QVariantMap map = qdbus_cast<QVariantMap>(property(playerInterface, QStringLiteral("Metadata")));
        QCOMPARE(map.value(QStringLiteral("mpris:trackid")).metaType(), QMetaType::fromType<QDBusObjectPath>());
        QCOMPARE(map.value(QStringLiteral("mpris:length")).metaType(), QMetaType::fromType<qlonglong>());
        QCOMPARE(map.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Band")});
        QCOMPARE(map.value(QStringLiteral("xesam:artist")).metaType(), QMetaType::fromType<QStringList>());
    }

    // Publishes 1 s, then changes only the fake. Both reads must give the new 42'500 ms, as 42.5 s
    // from playerctl and 42'500'000 µs on D-Bus, without another publish.
    void positionIsReadLive() {
        publish(PlayState::playing, track(QStringLiteral("a"), QStringLiteral("A")), 1s);
        _playback.position = 42'500;
        // playerctl moves the value on by the time since it read it.
        QVERIFY(qAbs(playerctl({QStringLiteral("position")}).toDouble() - 42.5) < 0.5);
        QCOMPARE(property(playerInterface, QStringLiteral("Position")).toLongLong(), 42'500'000);
    }

    // Each row gives a playerctl command, the state it meets and the exact calls it may cause.
    // Play depends on the state: it resumes from pause, toggles from notReady or the end of the
    // queue, and does nothing while playing.
    void controlsActOnPlayback_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<PlayState>("state");
        QTest::addColumn<bool>("canPrev");
        QTest::addColumn<bool>("canNext");
        QTest::addColumn<int>("positionMs");
        QTest::addColumn<QStringList>("calls");
        const QStringList none;
        QTest::newRow("play-pause playing") << QStringList{"play-pause"} << PlayState::playing << false << false << 0 << QStringList{"togglePlayback"};
        QTest::newRow("play-pause paused") << QStringList{"play-pause"} << PlayState::pause << false << false << 0 << QStringList{"togglePlayback"};
        QTest::newRow("play paused") << QStringList{"play"} << PlayState::pause << false << false << 0 << QStringList{"resume"};
        QTest::newRow("play playing") << QStringList{"play"} << PlayState::playing << false << false << 0 << none;
        QTest::newRow("play notReady") << QStringList{"play"} << PlayState::notReady << false << false << 0 << QStringList{"togglePlayback"};
        QTest::newRow("play at the end of the queue") << QStringList{"play"} << PlayState::endOfQueue << false << false << 0 << QStringList{"togglePlayback"};
        QTest::newRow("play-pause at the end of the queue") << QStringList{"play-pause"} << PlayState::endOfQueue << true << false << 0 << QStringList{"togglePlayback"};
        QTest::newRow("previous at the end of the queue") << QStringList{"previous"} << PlayState::endOfQueue << true << false << 0 << QStringList{"playPrev"};
        QTest::newRow("pause playing") << QStringList{"pause"} << PlayState::playing << false << false << 0 << QStringList{"pause"};
        QTest::newRow("pause paused") << QStringList{"pause"} << PlayState::pause << false << false << 0 << none;
        QTest::newRow("stop playing") << QStringList{"stop"} << PlayState::playing << false << false << 0 << QStringList{"stopWith_n(notReady)"};
        QTest::newRow("stop notReady") << QStringList{"stop"} << PlayState::notReady << false << false << 0 << none;
        QTest::newRow("next") << QStringList{"next"} << PlayState::playing << false << true << 0 << QStringList{"playNext"};
        // The command is dropped when the matching flag is false; the other flag is true here, so
        // mixing the two up would show.
        QTest::newRow("next at the end") << QStringList{"next"} << PlayState::playing << true << false << 0 << none;
        QTest::newRow("previous") << QStringList{"previous"} << PlayState::pause << true << false << 0 << QStringList{"playPrev"};
        QTest::newRow("previous at the start") << QStringList{"previous"} << PlayState::pause << false << true << 0 << none;
        // An absolute position becomes a fraction of the length: 5 s of 100 s is 0.05.
        QTest::newRow("position 5") << QStringList{"position", "5"} << PlayState::pause << false << false << 0 << QStringList{"seek(0.05)"};
        // A relative move starts from the current position: 20 s + 5 s = 25 s, which is 0.25.
        QTest::newRow("position 5+") << QStringList{"position", "5+"} << PlayState::playing << false << false << 20'000 << QStringList{"seek(0.25)"};
        // 5 s - 10 s would be -5 s, so the move is limited to the start.
        QTest::newRow("position 10- before the start") << QStringList{"position", "10-"} << PlayState::playing << false << false << 5'000 << QStringList{"seek(0)"};
        // 20 s + 90 s = 110 s is limited to the end, 1. An absolute position beyond the length, as
        // in the next row, is ignored instead.
        QTest::newRow("position 90+ beyond the end") << QStringList{"position", "90+"} << PlayState::playing << false << false << 20'000 << QStringList{"seek(1)"};
        QTest::newRow("position 150 beyond the end") << QStringList{"position", "150"} << PlayState::playing << false << false << 0 << none;
        QTest::newRow("position while notReady") << QStringList{"position", "5"} << PlayState::notReady << false << false << 0 << none;
    }
    void controlsActOnPlayback() {
        QFETCH(QStringList, command);
        QFETCH(PlayState, state);
        QFETCH(bool, canPrev);
        QFETCH(bool, canNext);
        QFETCH(int, positionMs);
        QFETCH(QStringList, calls);
        // Set before publishing, so that the controls offered to playerctl already follow these
        // flags.
        _playback.prev = canPrev;
        _playback.next = canNext;
        publish(PlayState::playing, track(QStringLiteral("a"), QStringLiteral("A")));
        publish(state, track(QStringLiteral("a"), QStringLiteral("A")), std::chrono::milliseconds(positionMs));
        // Leaves only calls caused by the command to be compared.
        _playback.calls.clear();
        playerctl(command);
        QCOMPARE(_playback.calls, calls);
    }

    // playerctl sends no Play or Stop while CanPlay is false; media keys and other clients do.
    void requestsWithoutPlayControl_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<PlayState>("state");
        QTest::addColumn<QStringList>("calls");
        // While loading, Stop still reaches playback, as a toggle, whereas Play is accepted
        // without any call.
        QTest::newRow("Stop while loading") << "Stop" << PlayState::loading << QStringList{"togglePlayback"};
        QTest::newRow("Play while loading") << "Play" << PlayState::loading << QStringList{};
        QTest::newRow("Stop when idle") << "Stop" << PlayState::idle << QStringList{};
    }
    void requestsWithoutPlayControl() {
        QFETCH(QString, method);
        QFETCH(PlayState, state);
        QFETCH(QStringList, calls);
        publish(PlayState::playing, track(QStringLiteral("a"), QStringLiteral("A")));
        publish(state, track(QStringLiteral("a"), QStringLiteral("A")));
        // Confirms the premise of the rows: these states offer no play control, so the method is
        // called directly and not through playerctl.
        QVERIFY(!property(playerInterface, QStringLiteral("CanPlay")).toBool());
        _playback.calls.clear();
        QCOMPARE(callWithLoop(*_client, service, playerInterface, method).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(_playback.calls, calls);
    }

    // Object paths allow only [A-Za-z0-9_]: a file path becomes a hash.
    void trackIdOfPathWithSpacesAndCyrillic() {
        const QString path = QStringLiteral("/home/user/Музыка/My Song (live) #1.mp3");
        const auto item = MusicItem::fromFile(path, Tags{.title = QStringLiteral("Песня")});
        // A length is needed for the position request below, where 5 s of 100 s must give 0.05.
        item->duration = 100s;
        publish(PlayState::pause, item);
        const QString shown = unquoted(playerctl({QStringLiteral("metadata"), QStringLiteral("--format"), QStringLiteral("{{mpris:trackid}}")}));
        // The path is turned into 64 lowercase hex digits, so its slashes, spaces, '#' and
        // Cyrillic letters don't reach the object path.
        QVERIFY2(QRegularExpression(QStringLiteral("^/org/corvane/track/[0-9a-f]{64}$")).match(shown).hasMatch(), qPrintable(shown));
        QCOMPARE(shown, MprisService::trackId(path).path());
        QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("xesam:title")}), QStringLiteral("Песня"));
        // SetPosition names the track by that id.
        _playback.calls.clear();
        playerctl({QStringLiteral("position"), QStringLiteral("5")});
        QCOMPARE(_playback.calls, QStringList{QStringLiteral("seek(0.05)")});
    }

    // The position of 5 s would be valid for the 100 s track that plays, so only the foreign track
    // id can be the reason for ignoring it. The caller still gets a normal reply, not an error.
    void setPositionForAnotherTrackIsIgnored() {
        publish(PlayState::playing, track(QStringLiteral("a"), QStringLiteral("A")));
        const QDBusMessage reply = callWithLoop(*_client, service, playerInterface, QStringLiteral("SetPosition"),
                                                {QVariant::fromValue(MprisService::trackId(QStringLiteral("b"))), qlonglong(5'000'000)});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(_playback.calls, QStringList{});
    }

    void noPropertiesChangedDuringTicks() {
        publish(PlayState::playing, track(QStringLiteral("a"), QStringLiteral("A")));
        syncSignals();
        // 200 ticks, 10 ms of playback apart, change nothing but the position. Events are
        // processed after each, so that a signal sent by mistake could go out.
        for (int ms = 10; ms <= 2000; ms += 10) {
            _playback.position = ms;
            _handler->updateControlsIfChanged(std::chrono::milliseconds(ms));
            QCoreApplication::processEvents();
        }
        _playback.next = true;
        _handler->updateControlsIfChanged(2010ms);
        QTRY_COMPARE(_watcher->changed.size(), 1);
        // Signals arrive in order, so one sent by a tick would stand at index 0 and fail this
        // check.
        QCOMPARE(keys(_watcher->changed[0]), QStringList{QStringLiteral("CanGoNext")});
        QCOMPARE(_watcher->changed[0].value(QStringLiteral("CanGoNext")).toBool(), true);
    }

    void onlyChangedValuesAreSent() {
        publish(PlayState::playing, track(QStringLiteral("a"), QStringLiteral("A")));
        syncSignals();
        publish(PlayState::pause, track(QStringLiteral("a"), QStringLiteral("A")), 3s);
        QTRY_COMPARE(_watcher->changed.size(), 1);
        // The position moved to 3 s in the same publish, yet only the status is sent.
        QCOMPARE(keys(_watcher->changed[0]), QStringList{QStringLiteral("PlaybackStatus")});
        QCOMPARE(_watcher->changed[0].value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));

        publish(PlayState::pause, track(QStringLiteral("b"), QStringLiteral("B")));
        QTRY_COMPARE(_watcher->changed.size(), 2);
        // The state stays at pause while the track changes, so the status isn't repeated.
        QCOMPARE(keys(_watcher->changed[1]), QStringList{QStringLiteral("Metadata")});
        const QVariantMap metadata = qdbus_cast<QVariantMap>(_watcher->changed[1].value(QStringLiteral("Metadata")));
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("B"));
    }

    // A jump is a position that differs from the one expected from the last publish, the clock and
    // whether it was playing. Here 10 s at clock 0 leads to 13 s at clock 3000, so no signal is
    // due.
    void seekedWhenPositionJumps() {
        const auto a = track(QStringLiteral("a"), QStringLiteral("A"));
        const auto b = track(QStringLiteral("b"), QStringLiteral("B"));
        publish(PlayState::playing, a, 10s);
        syncSignals();
        // Moving on with the clock, holding while paused, a new track: no jumps.
        _nowMs = 3000;
        publish(PlayState::pause, a, 13s);
        _nowMs = 9000;
        // The clock ran on by 6 s while paused, but the position rightly stayed at 13 s.
        publish(PlayState::playing, a, 13s);
        _nowMs = 10'000;
        publish(PlayState::playing, b, 0s);
        _nowMs = 11'000;
        // One second on the clock and one second of the track agree. The publish that follows has
        // the same clock value but gives 60 s, which is the jump.
        publish(PlayState::playing, b, 1s);
        // A seek.
        publish(PlayState::playing, b, 60s);
        // Exactly one entry, and it holds 60 s in microseconds: had an earlier step been taken for
        // a jump, its signal would have arrived first.
        QTRY_COMPARE(_watcher->seeked.size(), 1);
        QCOMPARE(_watcher->seeked[0], 60'000'000);
        // A seek while paused.
        publish(PlayState::pause, b, 60s);
        // While paused the expected position stays at 60 s, so 20 s counts as a seek even though
        // the clock stands still.
        publish(PlayState::pause, b, 20s);
        QTRY_COMPARE(_watcher->seeked.size(), 2);
        QCOMPARE(_watcher->seeked[1], 20'000'000);
    }

    void secondPlayerTakesInstanceName() {
        // A separate connection is needed to compete for the name, which the service from init()
        // already owns on the session connection.
        QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
        QVERIFY(second.isConnected());
        {
            FakePlaybackControls playback;
            MyAudioHandler handler(*_cache, _session);
            waitForTask(handler.initAsync(playback));
            auto* mpris = new MprisService(handler, second, true);
            // For a process id of 1234 the name would end in ".instance1234".
            const QString instance = service + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
            QCOMPARE(mpris->busName(), instance);
            QStringList players = playerctl({QStringLiteral("-l")}, nullptr, {}).split('\n');
            // The listing order isn't relied on; sorted, the plain name comes before the longer
            // one that begins with it.
            players.sort();
            QCOMPARE(players, (QStringList{QStringLiteral("corvane"), instance.mid(QStringLiteral("org.mpris.MediaPlayer2.").size())}));
        }
        // Comes after the inner block, so the second handler and service are gone before their
        // connection is closed.
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    }
};

// Runs on QCoreApplication, so the event loop that D-Bus needs is there without a display.
QTEST_GUILESS_MAIN(TestMpris)
#include "tst_mpris.moc"
