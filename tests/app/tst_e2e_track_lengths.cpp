// The real composition root plays MP3s whose length the player can only guess (VBR without a
// Xing or VBRI header, whose first frames are far from the average) and ones it knows: by address
// from a source plugin over a local HTTP server, and from the music folder, into the fake sink,
// with the desktop's media controls on a private session bus. Each track plays to the real end
// of its audio and no further, and shows the length its source gave, or else the one it has, in
// the window and on the media controls.
#include "audio/decode_helpers.h"
#include "fs/fs_source_helpers.h"
#include "logic/Config.h"
#include "logic/async.h"
#include "logic/audioNotificationHandler.h"
#include "logic/fs/FsSource.h"
#include "logic/utils.h"
#include "media/media_helpers.h"
#include "net_helpers.h"
#include "platform/media/MprisService.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "testutil.h"
#include "view/App.h"

#include <QStandardPaths>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
// Far more than the longest track takes to play.
constexpr int playLimitMs = 60'000;
// Lengths agree within less than one MPEG frame (26 ms at 44.1 kHz, 36 ms at 16 kHz).
constexpr qint64 toleranceMs = 20;
const QString pluginId = u"streams"_s;

} // namespace

class TestE2eTrackLengths : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSessionBus> bus;
    TestHttpServer server;
    std::unique_ptr<TempXdg> xdg;
    QString music;
    std::unique_ptr<Config> config;
    std::unique_ptr<AppServices> services;
    std::shared_ptr<MyAudioHandler> handler;
    MprisService* mpris = nullptr;
    std::unique_ptr<App> app;

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) QSKIP("dbus-daemon is needed");
        QCoreApplication::setApplicationName(u"Corvane"_s);
        // Before anything of this process touches the session bus.
        bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(bus->isRunning());
        server.serveRoutes();
        xdg = std::make_unique<TempXdg>();
        music = xdg->root.path() + u"/Music"_s;
        QVERIFY(QDir().mkpath(music));
        for (const QString& name : {u"vbr_brief.mp3"_s, u"vbr_under_second.mp3"_s, u"tone.mp3"_s, u"tone.m4a"_s})
            QVERIFY(QFile::copy(fixturePath(u"audio/"_s + name), music + u'/' + name));
        QVERIFY(writeSettings(*xdg, music));
        installPlugin(xdg->appDir(), pluginId, u"js:source"_s, readAll(fixturePath(u"plugins/streams_plugin.js"_s)));

        config = std::make_unique<Config>();
        waitForTask(config->init());
        services = std::make_unique<AppServices>();
        handler = waitForTask(initAudioService(services->webFileCache, services->audioSession));
        mpris = handler->findChild<MprisService*>();
        QVERIFY(mpris);
        app = std::make_unique<App>(*config, handler, *services);
        QTRY_VERIFY_WITH_TIMEOUT(app->appState()->isInitDone(), playLimitMs);
        QVERIFY(app->appState()->sources().contains(pluginId));
    }

    void cleanupTestCase() {
        app.reset();
        handler.reset();
        services.reset();
        config.reset();
        // What went with the app left its last objects to the event loop, which QtTest no longer turns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // `sourceSeconds` is the length the plugin gives (-1: none at all); `shownMs` the length the
    // track must show once it has played (-1: its audio's).
    void playsToTheRealEndAndShowsTheLength_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("isStream");
        QTest::addColumn<int>("sourceSeconds");
        QTest::addColumn<qint64>("shownMs");
        // 3.7 s: noise, then silence; the first frames make the player guess about 1 s.
        QTest::newRow("stream, headerless VBR, no length") << u"vbr_guess_short.mp3"_s << true << -1 << qint64(-1);
        // 2.2 s: silence, then a little noise; the first frames make the player guess about 3.9 s.
        QTest::newRow("stream, headerless VBR, length 0") << u"vbr_guess_long.mp3"_s << true << 0 << qint64(-1);
        QTest::newRow("stream, headerless VBR, a length shorter than the guess") << u"vbr_guess_long.mp3"_s << true << 2 << qint64(2000);
        QTest::newRow("stream, headerless VBR, a length longer than the guess") << u"vbr_guess_short.mp3"_s << true << 3 << qint64(3000);
        // The player knows the length of a CBR file; it refines the whole seconds the source gives.
        QTest::newRow("stream, CBR") << u"tone.mp3"_s << true << 1 << qint64(-1);
        // 1.9 s: a little noise, then silence; the scan measures 1 s, the player guesses 0.4 s.
        QTest::newRow("folder, headerless VBR under 2 s") << u"vbr_brief.mp3"_s << false << -1 << qint64(-1);
        // 0.65 s: under one whole second, it plays all the same and shows "0:00".
        QTest::newRow("folder, headerless VBR under 1 s") << u"vbr_under_second.mp3"_s << false << -1 << qint64(-1);
        QTest::newRow("folder, CBR") << u"tone.mp3"_s << false << -1 << qint64(-1);
        QTest::newRow("folder, M4A") << u"tone.m4a"_s << false << -1 << qint64(-1);
    }
    void playsToTheRealEndAndShowsTheLength() {
        QFETCH(QString, file);
        QFETCH(bool, isStream);
        QFETCH(int, sourceSeconds);
        QFETCH(qint64, shownMs);
        PlaybackState& window = *app->playbackState();
        Playback& playback = window.playback();

        MusicItemPtr track;
        if (isStream) {
            Json json{{"id", QTest::currentDataTag()},
                      {"title", file.toStdString()},
                      {"extension", ".mp3"},
                      {"url", server.url(u"/audio/"_s + file).toStdString()}};
            if (sourceSeconds >= 0) json["duration"] = sourceSeconds;
            track = MusicItem::fromJson(json, pluginId);
        } else {
            for (const auto& item : app->fsSource().musicItems)
                if (item->filepath == music + u'/' + file) track = item;
            QVERIFY(track);
        }
        const auto decoded = decodedLength(fixturePath(u"audio/"_s + file));
        QVERIFY(decoded);
        const qint64 realMs = decoded->count();
        const qint64 expectedMs = shownMs < 0 ? realMs : shownMs;

        // The length the desktop's media controls show of the track, each time it is published.
        QList<qint64> controlsMs;
        const auto record = [&] {
            const QVariantMap metadata = mpris->metadata();
            if (!handler->mediaItem() || handler->mediaItem()->id != track->id || metadata.isEmpty()) return;
            controlsMs << metadata.value(u"mpris:length"_s, 0).toLongLong() / 1000;
        };
        // The native player's reports that a stream has ended: its audio has played.
        int ends = 0;
        const QList<QMetaObject::Connection> connections{
            connect(handler.get(), &BaseAudioHandler::mediaItemChanged, this, record),
            connect(handler.get(), &BaseAudioHandler::playbackStateChanged, this, record),
            connect(&services->nativeAudio, &NativeChannel::event, this, [&](const QString&, const Json& event) {
                if (event.value("event", "") == "audio.onComplete") ++ends;
            })};
        const int versionBefore = playback.durationsVersion();

        playback.load({track});
        waitForTask(playback.playByIdx_n(0));
        QCOMPARE(playback.player().playState(), PlayState::playing);
        QTRY_COMPARE_WITH_TIMEOUT(playback.player().playState(), PlayState::endOfQueue, playLimitMs);
        for (const auto& connection : connections) disconnect(connection);

        // To the end of its audio: a stream ends when the player reports its end, a file when the
        // ticker reaches its length; where it ended is the audio's length, not a guessed one.
        if (isStream) QVERIFY2(ends > 0, "the track ended before its audio did");
        QVERIFY2(qAbs(playback.positionMs() - realMs) <= toleranceMs,
                 qPrintable(u"ended at %1 ms, the audio lasts %2 ms"_s.arg(playback.positionMs()).arg(realMs)));

        QCOMPARE(window.durationText(), formatDuration(expectedMs * 1000));
        QVERIFY(!controlsMs.isEmpty());
        if (shownMs >= 0) {
            // The source's length throughout, never the player's guess.
            for (const qint64 ms : controlsMs) QCOMPARE(ms, shownMs);
        } else {
            QVERIFY2(qAbs(controlsMs.last() - realMs) <= toleranceMs,
                     qPrintable(u"the media controls show %1 ms, the audio lasts %2 ms"_s.arg(controlsMs.last()).arg(realMs)));
        }
        if (isStream && sourceSeconds <= 0) QVERIFY(playback.durationsVersion() > versionBefore);
    }
};

QTEST_GUILESS_MAIN(TestE2eTrackLengths)
#include "tst_e2e_track_lengths.moc"
