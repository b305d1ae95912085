/*
 * Drives MyAudioHandler with a fake playback controller, a file cache in a temporary directory and
 * a plain AudioSession, and checks what it publishes for the desktop and what it asks of the
 * controller. Before each test and each data row, init() makes a fresh cache, fake and handler,
 * while the session object stays the same. Most tests go through publish(), which keeps the fake
 * and the handler in step, and then read the media item, the playback state or the fake's call
 * log. The last two tests look at the session bus: one in a separate probe process, one with a
 * connection that fails.
 */
#include "logic/audioNotificationHandler.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "logic/slowdown.h"
#include "media_helpers.h"
#include "platform/media/AudioService.h"
#include "platform/media/MprisService.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Controls = QList<MediaControl>;
using Type = AudioSession::InterruptionType;

// Test data columns travel through the metatype system, so these types have to be known to it.
Q_DECLARE_METATYPE(PlayState)
Q_DECLARE_METATYPE(MediaPlaybackState)

namespace {

// The expected lists below compare by order too: previous first, then play, pause or stop, then
// next.
const MediaControl Prev = MediaControl::skipToPrevious;
const MediaControl Play = MediaControl::play;
const MediaControl Pause = MediaControl::pause;
const MediaControl Stop = MediaControl::stop;
const MediaControl Next = MediaControl::skipToNext;

// Serves both as the placeholder the handler loads and as a sample PNG for the cover tests.
QByteArray pngBytes() { return readAll(QLatin1String(MyAudioHandler::placeholderAsset)); }

// With no tags given the track has neither names nor a cover, which is how the tests reach the
// fallback titles and the placeholder.
MusicItemPtr track(const QString& id, Tags tags = {}) {
    return std::make_shared<MusicItem>(MusicItem::Fields{.id = id, .extension = QStringLiteral(".mp3"), .duration = 100s,
                                                         .tags = std::move(tags), .sourceId = QStringLiteral("FsSource")});
}

// The type and the bytes are separate arguments, so that a row can pair a type with bytes of its
// choice.
MusicItemPtr trackWithCover(const QString& id, const QString& mime, const QByteArray& bytes) {
    return track(id, Tags{.title = QStringLiteral("T"), .picture = PictureTag{mime, bytes}});
}

// Lowercase hex, as it appears in the cache's file names and in the cover keys.
QString sha256(const QByteArray& bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

} // namespace

// Members are destroyed in reverse order, so at the end the handler goes before the fake, the
// session and the cache it was made to work with.
class TestAudioHandler : public QObject {
    Q_OBJECT

    TempXdg _xdg;
    QTemporaryDir _cacheDir;
    std::unique_ptr<WebFileCache> _cache;
    // Not rebuilt between tests, unlike the cache and the handler, so init() has to put it back to
    // inactive.
    AudioSession _session;
    // Counts the runs of the loader given to the handler; a count that stays put proves that the
    // picture came from the cache.
    int _placeholderLoads = 0;
    FakePlaybackControls _playback;
    std::unique_ptr<MyAudioHandler> _handler;

    // Needs a published track: before the first publish() there is no media item to dereference.
    QString artPath() const { return _handler->mediaItem()->art.toLocalFile(); }

    // The fake is set first because the handler asks the controller for its state when it works
    // out the controls. The item is copied to the fake and only then moved into the call. The prev
    // and next flags are left alone, so a test sets them beforehand.
    void publish(PlayState state, MusicItemPtr item, std::chrono::milliseconds position = 0ms) {
        _playback.state = state;
        _playback.current = item;
        waitForTask(_handler->setUniversalState(state, std::move(item), position));
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and, for one with data, before every row.
    void init() {
        QVERIFY(_cacheDir.isValid());
        _cache = std::make_unique<WebFileCache>(_cacheDir.filePath(QStringLiteral("web_files")));
        // The directory is shared by all tests, so files left by an earlier one must go before any
        // test counts loads or files.
        QVERIFY(_cache->emptyCache());
        _placeholderLoads = 0;
        _playback = FakePlaybackControls{};
        _handler = std::make_unique<MyAudioHandler>(*_cache, _session, [this] {
            ++_placeholderLoads;
            return pngBytes();
        });
        waitForTask(_handler->initAsync(_playback));
        // A test that ended while playing leaves the session active; without this the next one
        // could see it active for the wrong reason.
        _session.deactivate();
    }

    // The link is made by initAsync() in init(): it hands the handler to setNotifications(), and
    // the fake keeps the pointer.
    void linksWithTheController() { QCOMPARE(_playback.notifications, _handler.get()); }

    // The state picks the middle button and the two flags decide whether its neighbours are there.
    // For example, playing without a previous track gives Pause and Next, while idle with neither
    // flag gives just Stop.
    void controlsByPlayState_data() {
        QTest::addColumn<PlayState>("state");
        QTest::addColumn<bool>("canPrev");
        QTest::addColumn<bool>("canNext");
        QTest::addColumn<Controls>("expected");
        QTest::newRow("playing") << PlayState::playing << true << true << Controls{Prev, Pause, Next};
        QTest::newRow("playing, first") << PlayState::playing << false << true << Controls{Pause, Next};
        QTest::newRow("pause, last") << PlayState::pause << true << false << Controls{Prev, Play};
        QTest::newRow("notReady") << PlayState::notReady << false << false << Controls{Play};
        QTest::newRow("endOfQueue") << PlayState::endOfQueue << true << false << Controls{Prev, Play};
        QTest::newRow("loading") << PlayState::loading << true << true << Controls{Prev, Stop, Next};
        QTest::newRow("idle") << PlayState::idle << false << false << Controls{Stop};
    }
    // Checks the rule twice: as a pure function of its three arguments, then through the handler,
    // which must fetch the same three values from the controller. No publish is needed for that.
    void controlsByPlayState() {
        QFETCH(PlayState, state);
        QFETCH(bool, canPrev);
        QFETCH(bool, canNext);
        QFETCH(Controls, expected);
        QCOMPARE(MyAudioHandler::_getControlsPure(state, canPrev, canNext), expected);
        _playback.state = state;
        _playback.prev = canPrev;
        _playback.next = canNext;
        QCOMPARE(_handler->_getControls(), expected);
    }

    void universalStateByPlayState_data() {
        QTest::addColumn<PlayState>("state");
        QTest::addColumn<MediaPlaybackState>("expected");
        QTest::addColumn<bool>("isSessionActive");
        // The expected values are, in order, the controls, the actions, the position, the
        // processing state and whether it plays. The test hands in 42 s for every row.
        QTest::newRow("playing") << PlayState::playing
                                 << MediaPlaybackState{{Prev, Pause, Next}, {MediaAction::seek}, 42s, AudioProcessingState::ready, true}
                                 << true;
        // A pause shows the play control, not playing, at the position handed in.
        QTest::newRow("pause") << PlayState::pause
                               << MediaPlaybackState{{Prev, Play, Next}, {MediaAction::seek}, 42s, AudioProcessingState::ready, false}
                               << true;
        // Idle publishes a default-made state even though both prev and next are set, so nothing
        // of the earlier playing state may remain.
        QTest::newRow("idle") << PlayState::idle << MediaPlaybackState{} << false;
        // The end of the queue keeps what can still be done, as the window does.
        QTest::newRow("endOfQueue") << PlayState::endOfQueue
                                    << MediaPlaybackState{{Prev, Play, Next}, {}, 0ms, AudioProcessingState::completed, false}
                                    << false;
        // Here, as in the rows for the end of the queue and for loading, the 42 s handed in must
        // not show: the position is 0 and seeking is not offered.
        QTest::newRow("notReady") << PlayState::notReady
                                  << MediaPlaybackState{{Prev, Play, Next}, {}, 0ms, AudioProcessingState::completed, false}
                                  << false;
        QTest::newRow("loading") << PlayState::loading
                                 << MediaPlaybackState{{Prev, Stop, Next}, {}, 0ms, AudioProcessingState::loading, false}
                                 << false;
    }
    void universalStateByPlayState() {
        QFETCH(PlayState, state);
        QFETCH(MediaPlaybackState, expected);
        QFETCH(bool, isSessionActive);
        _playback.prev = _playback.next = true;
        // Playing at 1 s comes first, so that the session is active and a state is already shown.
        // The rows that expect an inactive session then prove that the change released it, and the
        // playing row proves that the position moves from 1 s to 42 s.
        publish(PlayState::playing, track(QStringLiteral("a")), 1s);
        publish(state, track(QStringLiteral("a")), 42s);
        QCOMPARE(_handler->playbackState(), expected);
        QCOMPARE(_session.isActive(), isSessionActive);
    }

    void mediaItemOfTheTrack() {
        auto item = track(QStringLiteral("/music/a.mp3"),
                          Tags{.title = QStringLiteral("Song"), .artist = QStringLiteral("Band"), .album = QStringLiteral("Disc")});
        // Replaces the 100 s from track() with 200.5 s; the half second would be lost if the
        // duration were rounded to whole seconds on the way.
        item->duration = 200'500'000us;
        publish(PlayState::playing, item);
        const MediaItem& shown = *_handler->mediaItem();
        QCOMPARE(shown.id, QStringLiteral("/music/a.mp3"));
        QCOMPARE(shown.title, QStringLiteral("Song"));
        QCOMPARE(shown.artist, QStringLiteral("Band"));
        QCOMPARE(shown.album, QStringLiteral("Disc"));
        QCOMPARE(shown.duration, 200'500'000us);
        QVERIFY(shown.playable);

        // A track without tags must show the translated fallback texts, not the names of the track
        // before it.
        publish(PlayState::playing, track(QStringLiteral("b")));
        QCOMPARE(_handler->mediaItem()->title, lang().Unknown_Title);
        QCOMPARE(_handler->mediaItem()->artist, lang().Unknown_artist);
        QCOMPARE(_handler->mediaItem()->album, lang().Unknown_Album);
    }

    // Tracks without a cover show the placeholder, loaded once and then taken from the cache.
    void placeholderIsCachedOnce() {
        publish(PlayState::playing, track(QStringLiteral("a")));
        const QString first = artPath();
        QCOMPARE(_placeholderLoads, 1);
        QCOMPARE(readAll(first), pngBytes());
        QVERIFY(first.endsWith(QLatin1String(".png")));
        const auto entry = _cache->getFileFromCache(QLatin1String(MyAudioHandler::placeholderKey));
        QVERIFY(entry && entry->validTill);
        // The placeholder is kept for 30 days: 30 × 86,400 s = 2,592,000 s. The minute of
        // tolerance covers the time between storing and checking.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(*entry->validTill) - 2'592'000) < 60);

        // A different track without a cover has to reuse the same file, so neither the path nor
        // the count changes.
        publish(PlayState::playing, track(QStringLiteral("b")));
        QCOMPARE(artPath(), first);
        QCOMPARE(_placeholderLoads, 1);

        // A handler made later (the next start) finds it too.
        MyAudioHandler later(*_cache, _session, [this] {
            // Adds to the same counter as the fixture's loader, so the final count of 1 shows that
            // this handler loaded nothing itself.
            ++_placeholderLoads;
            return pngBytes();
        });
        waitForTask(later.initAsync(_playback));
        waitForTask(later.setUniversalState(PlayState::pause, track(QStringLiteral("c")), 0ms));
        QCOMPARE(later.mediaItem()->art.toLocalFile(), first);
        QCOMPARE(_placeholderLoads, 1);
    }

    void coverFileNamedByHashWithExtensionOfItsType_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::newRow("jpeg") << "image/jpeg" << QByteArray("\xFF\xD8\xFF\xE0 jpeg bytes") << "jpeg";
        QTest::newRow("png") << "image/png" << pngBytes() << "png";
        // The extension follows the type as it is spelled: the same bytes get jpg here and jpeg in
        // the first row.
        QTest::newRow("jpg alias") << "image/jpg" << QByteArray("\xFF\xD8\xFF\xE0 jpeg bytes") << "jpg";
        QTest::newRow("no type, png bytes") << "" << pngBytes() << "png";
    }
    // The file name is hashed twice over. The cache key is the prefix plus the hash of the
    // picture's bytes, and the file is named by the hash of that key plus the extension, so the
    // same picture always lands on the same key.
    void coverFileNamedByHashWithExtensionOfItsType() {
        QFETCH(QString, mime);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        publish(PlayState::playing, trackWithCover(QStringLiteral("a"), mime, bytes));
        const QUrl art = _handler->mediaItem()->art;
        QVERIFY(art.isLocalFile());
        QCOMPARE(readAll(art.toLocalFile()), bytes);
        const QString key = QLatin1String(MyAudioHandler::thumbnailKeyPrefix) + sha256(bytes);
        QCOMPARE(art.toLocalFile(), _cache->dir() + "/" + sha256(key.toUtf8()) + "." + extension);
        // A track with its own cover must not cause the placeholder to be loaded at all.
        QCOMPARE(_placeholderLoads, 0);
        const auto entry = _cache->getFileFromCache(key);
        QVERIFY(entry && entry->validTill);
        // Covers are kept for one day, 86,400 s, against the placeholder's thirty.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(*entry->validTill) - 86'400) < 60);
    }

    // Desktops keep pictures by their URL: a new cover needs a new file, and only one is kept.
    void newCoverReplacesTheOldFile() {
        publish(PlayState::playing, trackWithCover(QStringLiteral("a"), QStringLiteral("image/jpeg"), "cover one"));
        const QString one = artPath();
        // The same bytes in a new item and another state keep the path, so a mere pause does not
        // make the desktop fetch the picture again.
        publish(PlayState::pause, trackWithCover(QStringLiteral("a"), QStringLiteral("image/jpeg"), "cover one"));
        QCOMPARE(artPath(), one);
        publish(PlayState::playing, trackWithCover(QStringLiteral("b"), QStringLiteral("image/jpeg"), "cover two"));
        const QString two = artPath();
        QVERIFY(two != one);
        // The old file is gone from the disk once the new cover is published, not merely dropped
        // from the media item.
        QVERIFY(!QFile::exists(one));
        QCOMPARE(readAll(two), QByteArray("cover two"));
    }

    // An emptied cache took the shown picture's file: it is written again where the address
    // points, for a cover and for the placeholder; with nothing shown nothing is written.
    void artIsRewrittenAfterTheCacheIsEmptied_data() {
        QTest::addColumn<QByteArray>("cover");
        QTest::newRow("cover") << QByteArray("cover one");
        QTest::newRow("placeholder") << QByteArray();
    }
    void artIsRewrittenAfterTheCacheIsEmptied() {
        QFETCH(QByteArray, cover);
        // Called before anything is published: it has to cope with there being no media item and
        // must leave the cache directory empty.
        _handler->rewriteArt();
        QVERIFY(!_handler->mediaItem());
        QCOMPARE(QDir(_cache->dir()).entryList(QDir::Files).size(), 0);

        // The row without cover bytes publishes a plain track, which makes the handler show the
        // placeholder.
        publish(PlayState::playing, cover.isEmpty() ? track(QStringLiteral("a"))
                                                    : trackWithCover(QStringLiteral("a"), QStringLiteral("image/jpeg"), cover));
        const QString shown = artPath();
        // The bytes have to be read now, while the file still exists; they are what the rewritten
        // file is compared with. An empty read would make that comparison worthless, hence the
        // check that follows.
        const QByteArray bytes = readAll(shown);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(_cache->emptyCache());
        QVERIFY(!QFile::exists(shown));
        _handler->rewriteArt();
        // The address must stay the same, since the media item already published points there.
        QCOMPARE(artPath(), shown);
        QCOMPARE(readAll(shown), bytes);
    }

    // Every 10 ms tick asks; only a change of the controls is published.
    void ticksPublishOnlyChangedControls() {
        _playback.prev = true;
        // With only prev set, the controls shown from here on are Prev and Pause.
        publish(PlayState::playing, track(QStringLiteral("a")), 1s);
        const MediaPlaybackState before = _handler->playbackState();
        QSignalSpy published(_handler.get(), &BaseAudioHandler::playbackStateChanged);
        // These are 199 ticks, from 1010 to 2990 ms. None may emit a signal or even move the
        // stored position, which stays at the 1 s published above.
        for (int ms = 1010; ms < 3000; ms += 10) _handler->updateControlsIfChanged(std::chrono::milliseconds(ms));
        QCOMPARE(published.count(), 0);
        QCOMPARE(_handler->playbackState(), before);

        // Now the controls differ from those shown, so a single tick publishes once and takes its
        // own position, 3000 ms, along.
        _playback.next = true;
        _handler->updateControlsIfChanged(3000ms);
        QCOMPARE(published.count(), 1);
        MediaPlaybackState expected = before;
        expected.controls = {Prev, Pause, Next};
        expected.position = 3000ms;
        QCOMPARE(_handler->playbackState(), expected);
    }

    // While playing, the start of any of the three types toggles playback. A pause that starts
    // while playback is already paused toggles nothing but sets the flag to ignore the next
    // resume; a duck in that state does not. The end of an interruption does nothing in either row
    // that has one.
    void interruptions_data() {
        QTest::addColumn<PlayState>("state");
        QTest::addColumn<Type>("type");
        QTest::addColumn<bool>("begin");
        QTest::addColumn<bool>("toggled");
        QTest::addColumn<bool>("ignoreNextResume");
        QTest::newRow("pause begins while playing") << PlayState::playing << Type::pause << true << true << false;
        QTest::newRow("pause begins while paused") << PlayState::pause << Type::pause << true << false << true;
        QTest::newRow("pause ends while playing") << PlayState::playing << Type::pause << false << false << false;
        QTest::newRow("duck begins while playing") << PlayState::playing << Type::duck << true << true << false;
        QTest::newRow("duck begins while paused") << PlayState::pause << Type::duck << true << false << false;
        QTest::newRow("unknown begins while playing") << PlayState::playing << Type::unknown << true << true << false;
        QTest::newRow("unknown ends while paused") << PlayState::pause << Type::unknown << false << false << false;
    }
    void interruptions() {
        QFETCH(PlayState, state);
        QFETCH(Type, type);
        QFETCH(bool, begin);
        QFETCH(bool, toggled);
        QFETCH(bool, ignoreNextResume);
        // Only the fake is set, with no publish, so the handler has to ask the controller whether
        // it plays when the signal arrives.
        _playback.state = state;
        Q_EMIT _session.interruption(type, begin);
        // The log is read straight after the signal, with no event loop in between, so the handler
        // must react within the emit. The fake does not change its state on a toggle.
        QCOMPARE(_playback.calls, toggled ? QStringList{"togglePlayback"} : QStringList{});
        QCOMPARE(_handler->isIgnoreNextResume(), ignoreNextResume);
    }

    void headphonesUnplugged_data() {
        QTest::addColumn<PlayState>("state");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("playing") << PlayState::playing << QStringList{"togglePlayback"};
        QTest::newRow("paused") << PlayState::pause << QStringList{};
        QTest::newRow("idle") << PlayState::idle << QStringList{};
    }
    // The handler's only call here is a toggle, which would start the music if it were sent while
    // paused. That is why the paused and idle rows expect no call.
    void headphonesUnplugged() {
        QFETCH(PlayState, state);
        QFETCH(QStringList, calls);
        _playback.state = state;
        Q_EMIT _session.becomingNoisy();
        QCOMPARE(_playback.calls, calls);
    }

    // Where the media controls' bus comes from. Without an address and without a running bus,
    // libdbus starts one with dbus-launch, as a desktop without a session bus expects; a sanitizer
    // build must not fork for it (its allocator is not fork-safe: the child can wait forever, and
    // start-up on it). A bus that runs is found in either build without a fork.
    void sessionBusOfTheMediaControls_data() {
        QTest::addColumn<QString>("bus");  // "none", "the user's socket" or "an address"
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("forks");
        // A slowdown above 1 marks a sanitizer build, which must report 0 forks; any other build
        // forks once for dbus-launch and still ends up without a connection.
        QTest::newRow("no bus, a display") << u"none"_s << false << (sanitizerSlowdown > 1 ? 0 : 1);
        QTest::newRow("the user's bus socket") << u"socket"_s << true << 0;
        QTest::newRow("an address given") << u"address"_s << true << 0;
    }
    void sessionBusOfTheMediaControls() {
        QFETCH(QString, bus);
        QFETCH(bool, connected);
        QFETCH(int, forks);
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) QSKIP("dbus-daemon is needed");
        QTemporaryDir runtimeDir, busDir;
        // These changes reach the probe alone; this process and the daemon keep the environment
        // they have.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        // libdbus only starts a bus for a display; none is there, so a started dbus-launch fails.
        env.insert(u"DISPLAY"_s, u":9999"_s);
        // A fresh directory, so that the real bus socket of whoever runs the tests cannot be found
        // by the probe.
        env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir.path());
        QProcess daemon;
        if (bus != u"none"_s) {
            // In the socket row the bus sits where the probe looks by itself, in its runtime
            // directory. In the address row it sits in another directory, so only the variable set
            // below can lead there.
            const QString socket = (bus == u"socket"_s ? runtimeDir.path() : busDir.path()) + u"/bus"_s;
            daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s, u"--address=unix:path="_s + socket});
            // The daemon prints its address once it has set up its socket, so the first output
            // means the probe can be started.
            QVERIFY(daemon.waitForReadyRead(10'000 * sanitizerSlowdown));
            if (bus == u"address"_s) env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + socket);
        }
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(CORVANE_SESSION_BUS_PROBE));
        QVERIFY(probe.waitForFinished(30'000 * sanitizerSlowdown));
        const QByteArray out = probe.readAllStandardOutput();
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, probe.readAllStandardError().constData());
        // For the socket row, for example, the whole line must read "connected 1 forks 0".
        QCOMPARE(out.trimmed(), QByteArray("connected " + QByteArray::number(connected) + " forks " + QByteArray::number(forks)));
        // --nofork kept the daemon a direct child, so this ends the bus itself. In the row without
        // a bus nothing was started and both calls have nothing to do.
        daemon.kill();
        daemon.waitForFinished();
    }

    // Without a session bus the handler is still made and still pauses on interruptions.
    void runsWithoutSessionBus() {
        // No socket exists at this path, so the connection object is made but never connected.
        const QDBusConnection noBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/corvane-bus"),
                                                                     QStringLiteral("nobus"));
        QVERIFY(!noBus.isConnected());
        StdoutCapture out;
        auto handler = AudioService::init<MyAudioHandler>([this] { return std::make_shared<MyAudioHandler>(*_cache, _session); },
                                                          AudioServiceConfig{}, noBus);
        QVERIFY(handler);
        QVERIFY(out.take().contains("No D-Bus session bus"));
        // The handler gets no MPRIS object as a child when there is no bus to offer it on.
        QVERIFY(!handler->findChild<MprisService*>());
        FakePlaybackControls playback;
        waitForTask(handler->initAsync(playback));
        playback.state = PlayState::playing;
        waitForTask(handler->setUniversalState(PlayState::playing, track(QStringLiteral("a")), 0ms));
        QVERIFY(handler->playbackState().playing);
        // init() left the session inactive, so it must be this handler that activated it.
        QVERIFY(_session.isActive());
        // The fixture's handler may hear this signal too, but it drives its own fake; what lands
        // in playback.calls comes from the handler made without a bus.
        Q_EMIT _session.interruption(Type::pause, true);
        QVERIFY(playback.calls.contains(QStringLiteral("togglePlayback")));
    }
};

// Runs on a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestAudioHandler)
#include "tst_audio_handler.moc"
