// The native audio player on GStreamer, driven through the audio front as the system drives it:
// files, pushed bytes, HTTP and a proxy on 127.0.0.1, the equalizer, seeking and failures.
// Output goes to `fakesink sync=true`, so every fixture plays in real time (about 1 s).
#include "audio/decode_helpers.h"
#include "audio/failure_of.h"
#include "logic/async.h"
#include "pelloq/AudioPlayer.h"
#include "logic/Exception.h"
#include "platform/audio/AudioChannel.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "testutil.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {
constexpr int playLimitMs = 10'000;

// Serves one body to every GET on 127.0.0.1. As a proxy it may first answer 407 until the
// request carries the expected Basic credentials. Records every request.
class LocalHttpServer : public QObject {
public:
    explicit LocalHttpServer(QByteArray body, QByteArray proxyAuthorization = {})
        : _body(std::move(body)), _proxyAuthorization(std::move(proxyAuthorization)) {
        QVERIFY(_server.listen(QHostAddress::LocalHost, 0));
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { _serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString address() const { return u"127.0.0.1:%1"_s.arg(_server.serverPort()); }

    QList<QByteArray> requestLines;
    QList<QByteArray> proxyAuthorizations;

private:
    void _serve(QTcpSocket* socket) {
        QByteArray& pending = _pending[socket];
        pending += socket->readAll();
        qsizetype end;
        while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = pending.left(end).split('\n');
            pending.remove(0, end + 4);
            requestLines << lines.value(0).trimmed();
            QByteArray authorization;
            for (const QByteArray& line : lines) {
                if (line.toLower().startsWith("proxy-authorization:")) authorization = line.mid(20).trimmed();
            }
            proxyAuthorizations << authorization;
            if (!_proxyAuthorization.isEmpty() && authorization != _proxyAuthorization) {
                socket->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                              "Content-Length: 0\r\n\r\n");
                continue;
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                          QByteArray::number(_body.size()) + "\r\nConnection: close\r\n\r\n" + _body);
            socket->disconnectFromHost();
            return;
        }
    }

    QTcpServer _server;
    QByteArray _body;
    QByteArray _proxyAuthorization;
    std::map<QTcpSocket*, QByteArray> _pending;
};

int countOf(const QSignalSpy& spy, AudioEventType type) {
    int n = 0;
    for (const auto& args : spy)
        if (args[0].value<AudioEvent>().eventType == type) ++n;
    return n;
}

// Where the source's audio ended, as its complete event says.
std::optional<std::chrono::microseconds> completedAt(const QSignalSpy& spy) {
    for (const auto& args : spy) {
        const auto event = args[0].value<AudioEvent>();
        if (event.eventType == AudioEventType::complete) return event.position;
    }
    return std::nullopt;
}

QByteArray randomBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20240617);
    for (char& b : bytes) b = char(generator.bounded(256));
    return bytes;
}

QList<QByteArray> chunksOf(const QByteArray& bytes, int size) {
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < bytes.size(); i += size) chunks << bytes.mid(i, size);
    return chunks;
}
} // namespace

class TestGstAudioPlayer : public QObject {
    Q_OBJECT

    std::unique_ptr<NativeAudioPlugin> plugin;
    std::shared_ptr<PelloqPlatform> platform;

    void play(AudioPlayer& player) {
        waitForTask(player.seek(0us));
        waitForTask(player.resume());
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    }
    void init() {
        plugin = std::make_unique<NativeAudioPlugin>();
        platform = std::make_shared<PelloqPlatform>(plugin.get());
    }
    void cleanup() {
        platform.reset();
        plugin.reset();
    }

    // GStreamer starts on a thread of its own: calls made before it has started wait, and run in
    // the order they were made; a plugin gone meanwhile fails them.
    void callsWhileStartingRunInOrder() {
        NativeAudioPlugin starting;
        const Json player{{AudioChannel::playerIdKey, "p"}};
        Json setGain = player;
        setGain["bandIndex"] = 2;
        setGain["band"] = Json{{"gain", 3.0}};
        Json getBand = player;
        getBand["bandIndex"] = 2;
        auto setting = starting.invokeMethod(AudioChannel::Method::eqSetBand, setGain);
        auto getting = starting.invokeMethod(AudioChannel::Method::eqGetBand, getBand);
        QCOMPARE(waitForTask(std::move(getting)).at("gain").get<double>(), 3.0);
        waitForTask(std::move(setting));

        auto gone = std::make_unique<NativeAudioPlugin>();
        auto orphan = gone->invokeMethod(AudioChannel::Method::eqGetBand, getBand);
        gone.reset();
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(std::move(orphan)));
    }

    void fileIsPreparedWithItsDuration_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("mp3") << u"tone.mp3"_s;
        QTest::newRow("m4a") << u"tone.m4a"_s;
    }
    void fileIsPreparedWithItsDuration() {
        QFETCH(QString, file);
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        waitForTask(player.setSourceDeviceFile(fixturePath(u"audio/"_s + file)));
        const auto duration = waitForTask(player.getDuration());
        QVERIFY(duration.has_value());
        QVERIFY2(std::chrono::abs(*duration - 1s) < 150ms, qPrintable(durationText(*duration)));
        QCOMPARE(countOf(events, AudioEventType::prepared), 1);
        // A duration-changed message may follow the preroll report on a loaded machine.
        QVERIFY(countOf(events, AudioEventType::duration) >= 1);
    }

    void filePlaysToCompletion_data() { fileIsPreparedWithItsDuration_data(); }
    void filePlaysToCompletion() {
        QFETCH(QString, file);
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        waitForTask(player.setSourceDeviceFile(fixturePath(u"audio/"_s + file)));
        play(player);
        QCOMPARE(countOf(events, AudioEventType::complete), 0);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, playLimitMs);
        QVERIFY(!player.source().has_value());
    }

    // Played to its end, a source reports where its audio ended: for a VBR MP3 without a Xing
    // header, whose length the player could only guess once prepared, that is its real length.
    void completeReportsWhereTheAudioEnded_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("headerless VBR, guessed short") << u"vbr_guess_short.mp3"_s;
        QTest::newRow("headerless VBR, guessed long") << u"vbr_guess_long.mp3"_s;
        QTest::newRow("CBR") << u"tone.mp3"_s;
    }
    void completeReportsWhereTheAudioEnded() {
        QFETCH(QString, file);
        const QString path = fixturePath(u"audio/"_s + file);
        const auto real = decodedLength(path);
        QVERIFY(real);
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        waitForTask(player.setSourceDeviceFile(path));
        play(player);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, playLimitMs);
        const auto ended = completedAt(events);
        QVERIFY(ended);
        QVERIFY2(std::chrono::abs(*ended - *real) <= 20ms, qPrintable(durationText(*ended) + u" of "_s + durationText(*real)));
    }

    void missingFileGivesAnErrorEvent() {
        AudioPlayer player(platform);
        QSignalSpy errors(&player, &AudioPlayer::eventError);
        auto task = player.setSourceDeviceFile(u"/nonexistent/corvane/missing.mp3"_s);
        const QString failure = failureOf(task);
        QVERIFY(!failure.isEmpty());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), failure);
        // The player takes the next source as usual.
        waitForTask(player.setSourceDeviceFile(fixturePath(u"audio/tone.mp3"_s)));
    }

    // Damaged files fail on their own: the next good file prepares, whatever the damaged ones
    // still report. The reports race with the next source, so a few rounds.
    void damagedFilesDoNotFailTheNextOne() {
        QTemporaryDir dir;
        const QString empty = dir.filePath(u"empty.mp3"_s), noise = dir.filePath(u"noise.mp3"_s);
        QVERIFY(writeAll(empty, {}));
        QVERIFY(writeAll(noise, randomBytes(64 * 1024)));
        AudioPlayer player(platform);
        for (int round = 0; round < 5; ++round) {
            for (const QString& damaged : {empty, noise}) {
                auto task = player.setSourceDeviceFile(damaged);
                QVERIFY2(!failureOf(task).isEmpty(), qPrintable(damaged));
            }
            auto good = player.setSourceDeviceFile(fixturePath(u"audio/tone.mp3"_s));
            QCOMPARE(failureOf(good), QString());
            QVERIFY(waitForTask(player.getDuration()).has_value());
        }
    }

    // A file that cannot play fails with the player's reason as soon as it knows, never by
    // waiting out the prepared limit.
    void unplayableFileFailsAtOnce_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("keep");  // bytes kept from its start, -1 for all
        QTest::addColumn<QString>("reason"); // part of the failure, "" for any
        QTest::newRow("random bytes") << QString() << -1 << QString();
        QTest::newRow("empty m4a") << u"audio/tone.m4a"_s << 0 << QString();
        QTest::newRow("m4a cut in its mdat, before moov") << u"audio/tone.m4a"_s << 2000 << QString();
        QTest::newRow("m4a cut in its moov") << u"audio/tone.m4a"_s << 8400 << QString();
        QTest::newRow("moov-first m4a cut in its moov") << u"m4a/moov_first.m4a"_s << 40 << QString();
        QTest::newRow("video only") << u"audio/video_only.m4a"_s << -1 << u"The source has no audio stream"_s;
    }
    void unplayableFileFailsAtOnce() {
        QFETCH(QString, fixture);
        QFETCH(int, keep);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"damaged.m4a"_s);
        const QByteArray bytes = fixture.isEmpty() ? randomBytes(64 * 1024) : readAll(fixturePath(fixture));
        QVERIFY(writeAll(path, keep < 0 ? bytes : bytes.left(keep)));
        AudioPlayer player(platform);
        // Short enough that a stall fails the test in good time, long enough never to be the reason.
        player.setPreparedLimit(10s);
        // Whether the demuxer fails early enough to be lost is a race: a few rounds.
        for (int round = 0; round < 10; ++round) {
            auto task = player.setSourceDeviceFile(path);
            const QString failure = failureOf(task);
            QVERIFY(!failure.isEmpty());
            QVERIFY2(!failure.contains(u"not prepared within"_s), qPrintable(failure));
            QVERIFY2(failure.contains(reason), qPrintable(failure));
        }
    }

    // Chunks pushed before any source was set belong to no stream: dropped, and answered so. Those
    // pushed right after the set reach the native player before the set does (it waits a turn
    // for the player's creation): they are kept for it, answered as taken, and play.
    void pushedBytesPlayToCompletion_data() {
        QTest::addColumn<double>("droppedShare");  // the share pushed before any source is set
        QTest::newRow("all after the source") << 0.0;
        QTest::newRow("half before any source") << 0.5;
    }
    void pushedBytesPlayToCompletion() {
        QFETCH(double, droppedShare);
        const auto chunks = chunksOf(readAll(fixturePath(u"audio/tone.mp3"_s)), 1000);
        const int dropped = int(droppedShare * chunks.size());
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        for (int i = 0; i < dropped; ++i) QCOMPARE(waitForTask(player.pushBuffer(chunks[i])), AudioChannel::droppedChunk);

        auto prepared = player.setSourceByteStream();
        for (int i = dropped; i < chunks.size(); ++i) QVERIFY(waitForTask(player.pushBuffer(chunks[i])) >= 0);
        waitForTask(player.flushBuffers());
        waitForTask(std::move(prepared));
        play(player);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, playLimitMs);
    }

    // A stream whose pusher never flushes ends once it has played all it was given: at once at the
    // length its source gave, else when nothing more came for the dry limit. It ends where its
    // audio did, so nothing pushed is cut.
    void unflushedStreamEndsOncePlayedOut_data() {
        QTest::addColumn<int>("lengthMs");   // the source's, -1 for none
        QTest::addColumn<int>("dryLimitMs");
        QTest::newRow("no length: after the dry limit") << -1 << 300;
        QTest::newRow("at its length") << 1000 << 3'600'000;
        QTest::newRow("past a length too short") << 0 << 3'600'000;
    }
    void unflushedStreamEndsOncePlayedOut() {
        QFETCH(int, lengthMs);
        QFETCH(int, dryLimitMs);
        const QString path = fixturePath(u"audio/tone.mp3"_s);
        const auto real = decodedLength(path);
        QVERIFY(real);
        plugin->setStreamDryLimit(std::chrono::milliseconds(dryLimitMs));
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        auto prepared = lengthMs < 0 ? player.setSourceByteStream() : player.setSourceByteStream(std::chrono::milliseconds(lengthMs));
        for (const QByteArray& chunk : chunksOf(readAll(path), 1000)) waitForTask(player.pushBuffer(chunk));
        waitForTask(std::move(prepared));
        play(player);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, playLimitMs);
        const auto ended = completedAt(events);
        QVERIFY(ended);
        QVERIFY2(std::chrono::abs(*ended - *real) <= 30ms, qPrintable(durationText(*ended) + u" of "_s + durationText(*real)));
    }

    // A stream's chunks and flush, pushed while the stream before plays, feed the new stream
    // alone, whole, and none of them the stream before. Through the host they come after their set,
    // which goes at once to a player already created; straight to the player, ahead of their set,
    // they are kept for it. Either way each is answered as taken, never as dropped, however fast
    // the decoder takes them; a chunk of the stream before, pushed then, is answered as dropped.
    void chunksForTheNextStream_data() {
        QTest::addColumn<bool>("aheadOfTheSet");
        QTest::newRow("through the host, after the set") << false;
        QTest::newRow("to the player, ahead of the set") << true;
    }
    void chunksForTheNextStream() {
        QFETCH(bool, aheadOfTheSet);
        const QString path = fixturePath(u"audio/tone.mp3"_s);
        const auto real = decodedLength(path);
        QVERIFY(real);
        plugin->setStreamDryLimit(1h);
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        const auto chunks = chunksOf(readAll(path), 1000);
        auto first = player.setSourceByteStream();
        for (qsizetype i = 0; i < chunks.size() / 2; ++i) waitForTask(player.pushBuffer(chunks[i]));
        waitForTask(std::move(first));
        StdoutCapture out;
        QByteArray logged;
        play(player);
        QTRY_VERIFY_WITH_TIMEOUT((logged += out.take()).contains("The byte stream played out at"), playLimitMs);
        // Tagged as the host tags them: the first set was number 1, the next is 2.
        const auto native = [&](const QString& method, qint64 stream, const QByteArray& bytes = {}) {
            Json args{{AudioChannel::playerIdKey, player.playerId().toStdString()}, {AudioChannel::sourceKey, stream}};
            if (method == AudioChannel::Method::pushBuffer) args["buffer"] = Json::binary(std::vector<uint8_t>(bytes.begin(), bytes.end()));
            return plugin->invokeMethod(method, args);
        };
        std::vector<qint64> answers;
        std::optional<QCoro::Task<>> second;
        if (aheadOfTheSet) {
            for (const QByteArray& chunk : chunks) answers.push_back(waitForTask(native(AudioChannel::Method::pushBuffer, 2, chunk)).get<qint64>());
            waitForTask(native(AudioChannel::Method::flushBuffers, 2));
            second = player.setSourceByteStream();
        } else {
            second = player.setSourceByteStream();
            std::vector<QCoro::Task<qint64>> pushes;
            for (const QByteArray& chunk : chunks) pushes.push_back(player.pushBuffer(chunk));
            auto flush = player.flushBuffers();
            for (auto& push : pushes) answers.push_back(waitForTask(std::move(push)));
            waitForTask(std::move(flush));
        }
        QCOMPARE(countOf(events, AudioEventType::complete), 0);
        qint64 kept = 0;
        for (size_t i = 0; i < answers.size(); ++i) {
            kept += chunks[qsizetype(i)].size();
            // Kept ahead of the set, they wait undecoded; fed after it, the decoder may have taken them.
            if (aheadOfTheSet) QCOMPARE(answers[i], kept);
            else QVERIFY2(answers[i] >= 0, qPrintable(QString::number(answers[i])));
        }
        waitForTask(std::move(*second));
        QCOMPARE(waitForTask(native(AudioChannel::Method::pushBuffer, 1, chunks[0])).get<qint64>(), AudioChannel::droppedChunk);
        play(player);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, playLimitMs);
        const auto ended = completedAt(events);
        QVERIFY(ended);
        QVERIFY2(std::chrono::abs(*ended - *real) <= 30ms, qPrintable(durationText(*ended) + u" of "_s + durationText(*real)));
    }

    // A byte stream that does not start says why, once a source, when the decoder is still looking
    // for its type: a tagged MP3's type shows only after its tag and about 9 KB more. One whose
    // type was found (an M4A waiting for its index, which comes last) does not say so.
    void streamThatDoesNotStartSaysWhy_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("isLookingForType");
        QTest::newRow("tagged MP3, 8 KB of it") << taggedToneMp3().left(8192) << true;
        QTest::newRow("MP3, 1 KB of it") << readAll(fixturePath(u"audio/tone.mp3"_s)).left(1024) << true;
        QTest::newRow("M4A, all but its index") << readAll(fixturePath(u"audio/tone.m4a"_s)).left(8192) << false;
    }
    void streamThatDoesNotStartSaysWhy() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, isLookingForType);
        AudioPlayer player(platform);
        auto prepared = player.setSourceByteStream();
        QVERIFY(waitForTask(player.pushBuffer(bytes)) >= 0);
        waitForTask(std::move(prepared));
        waitForTask(player.seek(0us));
        StdoutCapture out;
        // Pressed twice: one explanation.
        auto resuming = player.resume();
        auto again = player.resume();
        QVERIFY(failureOf(resuming).contains(u"resume: playback did not start"_s));
        QVERIFY(failureOf(again).contains(u"resume: playback did not start"_s));
        const QByteArray logged = out.take();
        const QByteArray why = "did not start: it holds " + QByteArray::number(bytes.size()) + " bytes, and the decoder needs more to find their type";
        QCOMPARE(logged.count(why), isLookingForType ? 1 : 0);
        QCOMPARE(logged.count("did not start:"), isLookingForType ? 1 : 0);
    }

    // A pusher that stalls is waited for: played out short of its source's length, the stream
    // takes what comes later and plays it all.
    void stalledPusherIsWaitedFor() {
        // Four tones, frame after frame: one CBR stream of four seconds.
        const QByteArray tone = readAll(fixturePath(u"audio/tone.mp3"_s));
        const QByteArray bytes = tone.repeated(4);
        QTemporaryDir dir;
        const QString joined = dir.filePath(u"four.mp3"_s);
        QVERIFY(writeAll(joined, bytes));
        const auto real = decodedLength(joined);
        QVERIFY(real && *real > 3900ms);
        plugin->setStreamDryLimit(1h);
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        const auto chunks = chunksOf(bytes, 1000);
        const qsizetype firstPart = chunks.size() / 4;
        StdoutCapture out;
        QByteArray logged;
        auto prepared = player.setSourceByteStream(4000ms);
        for (qsizetype i = 0; i < firstPart; ++i) waitForTask(player.pushBuffer(chunks[i]));
        waitForTask(std::move(prepared));
        play(player);
        QTRY_VERIFY_WITH_TIMEOUT((logged += out.take()).contains("The byte stream played out at"), playLimitMs);
        QCOMPARE(countOf(events, AudioEventType::complete), 0);
        for (qsizetype i = firstPart; i < chunks.size(); ++i) waitForTask(player.pushBuffer(chunks[i]));
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, 3 * playLimitMs);
        const auto ended = completedAt(events);
        QVERIFY(ended);
        QVERIFY2(std::chrono::abs(*ended - *real) <= 30ms, qPrintable(durationText(*ended) + u" of "_s + durationText(*real)));
    }

    void httpUrlPlays() {
        LocalHttpServer server(readAll(fixturePath(u"audio/tone.mp3"_s)));
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        waitForTask(player.setSourceUrl(u"http://"_s + server.address() + u"/music/tone.mp3"_s));
        QCOMPARE(server.requestLines.value(0), QByteArray("GET /music/tone.mp3 HTTP/1.1"));
        play(player);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, playLimitMs);
    }

    void proxyIsUsedWithTheUrlsCredentials() {
        LocalHttpServer proxy(readAll(fixturePath(u"audio/tone.mp3"_s)), "Basic " + QByteArray("us er:p@ss").toBase64());
        AudioPlayer player(platform);
        waitForTask(player.setHttpProxy(u"http://us%20er:p%40ss@"_s + proxy.address()));
        // The host does not exist: only the proxy can answer.
        waitForTask(player.setSourceUrl(u"http://music.invalid/tone.mp3"_s));
        QVERIFY(proxy.requestLines.size() >= 2);
        QCOMPARE(proxy.requestLines.last(), QByteArray("GET http://music.invalid/tone.mp3 HTTP/1.1"));
        QCOMPARE(proxy.proxyAuthorizations.last(), "Basic " + QByteArray("us er:p@ss").toBase64());

        // "" turns the proxy off for the sources set up next.
        waitForTask(player.setHttpProxy(QString()));
        auto direct = player.setSourceUrl(u"http://music.invalid/tone.mp3"_s);
        QVERIFY(!failureOf(direct).isEmpty());
    }

    // The M4A fixture has its moov after the audio: the file is read in push mode.
    void seekCompletesWithAnEvent_data() { fileIsPreparedWithItsDuration_data(); }
    void seekCompletesWithAnEvent() {
        QFETCH(QString, file);
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        waitForTask(player.setSourceDeviceFile(fixturePath(u"audio/"_s + file)));
        play(player);
        // The seek to 0 of a fresh source moves nothing but completes all the same.
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::seekComplete), 1, playLimitMs);
        waitForTask(player.seek(600ms));
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::seekComplete), 2, playLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, playLimitMs);
    }

    void pauseAndResume() {
        AudioPlayer player(platform);
        QSignalSpy events(&player, &AudioPlayer::eventReceived);
        waitForTask(player.setSourceDeviceFile(fixturePath(u"audio/tone.mp3"_s)));
        play(player);
        waitForTask(player.pause());
        waitForTask(player.setVolume(0.3));
        waitForTask(player.resume());
        QTRY_COMPARE_WITH_TIMEOUT(countOf(events, AudioEventType::complete), 1, playLimitMs);
    }

    void equalizerBandsReadBack() {
        AudioPlayer player(platform);
        waitForTask(player.waitCreated());
        Equalizer& eq = *player.equalizer();
        QCOMPARE(waitForTask(eq.getNumberOfBands()), 10);
        const Json limits = waitForTask(eq.getLimits());
        QCOMPARE(limits["gain"].size(), 4u);
        QCOMPARE(limits["gain"][0].get<double>(), -24.0);
        QCOMPARE(limits["gain"][1].get<double>(), 12.0);

        waitForTask(eq.setEnabled(true));
        waitForTask(eq.setBand(3, Json::parse(R"({"bandwidth": 666.5, "frequency": 1000.0})")));
        waitForTask(eq.setBand(3, Json::parse(R"({"gain": 4.5})")));
        Json band = waitForTask(platform->equalizer.getBand(player.playerId(), 3));
        QCOMPARE(band["frequency"].get<double>(), 1000.0);
        QCOMPARE(band["bandwidth"].get<double>(), 666.5);
        QCOMPARE(band["gain"].get<double>(), 4.5);

        // Switched off, the stored gains stay.
        waitForTask(eq.setEnabled(false));
        QCOMPARE(waitForTask(platform->equalizer.getBand(player.playerId(), 3))["gain"].get<double>(), 4.5);

        waitForTask(eq.setBand(0, Json::parse(R"({"gain": 40.0})")));
        QCOMPARE(waitForTask(platform->equalizer.getBand(player.playerId(), 0))["gain"].get<double>(), 12.0);

        auto outside = eq.setBand(10, Json::parse(R"({"gain": 1.0})"));
        QVERIFY(!failureOf(outside).isEmpty());
    }

    void onlyHttpUrlsReachThePipeline_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << u"file:///etc/passwd"_s;
        QTest::newRow("appsrc") << u"appsrc://"_s;
        QTest::newRow("fd") << u"fd://0"_s;
    }
    void onlyHttpUrlsReachThePipeline() {
        QFETCH(QString, url);
        Json args = Json::object();
        args["playerId"] = "p1";
        args["url"] = url.toStdString();
        args["isLocal"] = false;
        auto task = plugin->invokeMethod(u"setSourceUrl"_s, args);
        QCOMPARE(failureOf(task), u"setSourceUrl: only http and https URLs are played"_s);
    }

    void shutdownStopsEveryPipeline() {
        AudioPlayer player(platform);
        waitForTask(player.setSourceDeviceFile(fixturePath(u"audio/tone.mp3"_s)));
        plugin->shutdown();
        auto resume = player.resume();
        QCOMPARE(failureOf(resume), u"The player was shut down"_s);
        auto other = AudioPlayer(platform).waitCreated();
        QCOMPARE(failureOf(other), u"The audio plugin was shut down"_s);
    }
};

QTEST_GUILESS_MAIN(TestGstAudioPlayer)
#include "tst_gst_audio_player.moc"
