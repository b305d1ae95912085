// The audio front (pelloq) against a fake native player: call order around creation, the
// prepared wait, URL encoding, arguments and answers, events and error reports.
#include "audio/failure_of.h"
#include "logic/async.h"
#include "audio/fake_native_player_helpers.h"
#include "pelloq/AudioPlayer.h"
#include "testutil.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Drives AudioPlayer over a fake native channel and checks both directions: which calls go out, in
// what order and with what arguments, and what the player makes of answers, events and errors.
// Each test runs against a fresh FakeNativePlayer, scripts it with hold, fail, answer or onCall,
// starts an operation, then reads the recorded calls or the task's result. Two waits run through
// many tests: the one for "create" to be answered, and the one a set-source operation keeps until
// a prepared event arrives. By default the fake reports prepared by itself, so tests of that
// second wait switch autoPrepare off before setting a source.
class TestAudioPlayer : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeNativePlayer> native;

    // A player whose "create" has been answered.
    std::unique_ptr<AudioPlayer> createdPlayer() {
        // Returns only once the creation is settled, so equalizer() is set and later calls have no
        // creation to wait for. Tests that hold or fail "create" build the AudioPlayer directly,
        // as this wait would not succeed for them.
        auto player = std::make_unique<AudioPlayer>(native->platform());
        waitForTask(player->waitCreated());
        return player;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so recorded calls, scripted
    // answers, held methods and autoPrepare start from their defaults every time.
    void init() {
        native = std::make_unique<FakeNativePlayer>();
    }
    // Runs after the test function has returned, so the players local to it are already destroyed
    // when the fake goes.
    void cleanup() { native.reset(); }

    // With "create" held, the calls fall into two groups: seek and resume wait for the creation,
    // while pushBuffer, flushBuffers and setHttpProxy go straight out, even though they were made
    // in between. Once released, the waiting ones go out in the order they were made.
    void waitingCallsGoOutAfterCreateAndInOrder() {
        native->hold(u"create"_s);
        AudioPlayer player(native->platform());
        auto seek = player.seek(2500ms);
        // This task, like flush and proxy below, is not awaited; its effect is read from the
        // recorded method names.
        auto push = player.pushBuffer(QByteArray("abc"));
        auto resume = player.resume();
        auto flush = player.flushBuffers();
        auto proxy = player.setHttpProxy(u"http://127.0.0.1:1"_s);
        // Only the calls that do not wait reached the native side.
        QCOMPARE(native->methods(), (QStringList{u"create"_s, u"pushBuffer"_s, u"flushBuffers"_s, u"setHttpProxy"_s}));
        QVERIFY(!seek.isReady());
        QCOMPARE(player.equalizer(), nullptr);

        native->release(u"create"_s);
        waitForTask(std::move(seek));
        waitForTask(std::move(resume));
        // Skips the four calls already checked above (create, pushBuffer, flushBuffers,
        // setHttpProxy), which leaves the two that waited.
        QCOMPARE(native->methods().mid(4), (QStringList{u"seek"_s, u"resume"_s}));
        QVERIFY(player.equalizer() != nullptr);
    }

    void everyCallCarriesThePlayerIdFirst() {
        auto player = createdPlayer();
        waitForTask(player->setVolume(0.25));
        const auto call = native->lastCall(u"setVolume"_s);
        // Comparing the dumped text pins the order of the keys as well as their values, which
        // comparing single fields would not.
        QCOMPARE(call.args.dump(), R"({"playerId":")" + player->playerId().toStdString() + R"(","volume":0.25})");
        QCOMPARE(native->lastCall(u"create"_s).playerId(), player->playerId());
        // fromString gives a null UUID for malformed text, so this checks the form of the id, and
        // the next line that it is a random (version 4) one.
        QVERIFY(!QUuid::fromString(player->playerId()).isNull());
        QCOMPARE(QUuid::fromString(player->playerId()).version(), QUuid::Random);
        QVERIFY(AudioPlayer(native->platform()).playerId() != player->playerId());
    }

    // setVolume has two effects at different times: volume() changes as soon as it is called,
    // while the native call waits for the creation. Holding "create" separates them, so 0.5 can be
    // read back before any "setVolume" was recorded.
    void volumeIsStoredBeforeItGoesOut() {
        native->hold(u"create"_s);
        AudioPlayer player(native->platform());
        QCOMPARE(player.volume(), 1.0);
        auto task = player.setVolume(0.5);
        QCOMPARE(player.volume(), 0.5);
        QVERIFY(!native->methods().contains(u"setVolume"_s));
        native->release(u"create"_s);
        waitForTask(std::move(task));
        QCOMPARE(native->lastCall(u"setVolume"_s).args["volume"].get<double>(), 0.5);
    }

    // A failed creation passes its own text on to each call waiting for it. None of those calls
    // reaches the native side, so "create" stays the only method recorded, and no equalizer
    // appears.
    void failedCreateFailsEveryWaitingCall() {
        native->fail(u"create"_s, u"no device"_s);
        AudioPlayer player(native->platform());
        auto resume = player.resume();
        auto source = player.setSourceDeviceFile(u"/music/a.mp3"_s);
        QCOMPARE(failureOf(resume), u"no device"_s);
        QCOMPARE(failureOf(source), u"no device"_s);
        QCOMPARE(player.equalizer(), nullptr);
        QCOMPARE(native->methods(), QStringList{u"create"_s});
    }

    // The fake reports prepared by itself here, so waitForTask coming back without a failure is
    // the check of the wait; the comparisons after it cover the arguments.
    void preparedTrueEndsTheWait() {
        auto player = createdPlayer();
        waitForTask(player->setSourceUrl(u"https://example.org/a.mp3"_s));
        const auto call = native->lastCall(u"setSourceUrl"_s);
        QCOMPARE(call.args["url"].get<std::string>(), "https://example.org/a.mp3");
        QCOMPARE(call.args["isLocal"].get<bool>(), false);
    }

    // A prepared event carrying false neither ends nor fails the wait; the later true does. Both
    // are sent without a source number, and such an event still counts for the current source.
    void preparedFalseIsIgnored() {
        native->autoPrepare = false;
        auto player = createdPlayer();
        auto task = player->setSourceByteStream();
        QCoreApplication::processEvents();
        native->sendEvent(player->playerId(), u"audio.onPrepared"_s, false);
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
        native->sendEvent(player->playerId(), u"audio.onPrepared"_s, true);
        // An empty failure text means that the task succeeded.
        QCOMPARE(failureOf(task), QString());
    }

    // onCall runs before the fake answers, so the prepared event arrives while setSourceUrl is
    // still unanswered. The player must therefore listen before it sends the call; otherwise it
    // would miss the event and wait until the prepared limit.
    void preparedBeforeTheAnswerEndsTheWait() {
        native->autoPrepare = false;
        auto player = createdPlayer();
        native->onCall = [&](const FakeNativePlayer::Call& call) {
            if (call.method == u"setSourceUrl"_s) native->sendEvent(call.playerId(), u"audio.onPrepared"_s, true);
        };
        auto task = player->setSourceDeviceFile(u"/music/a b.mp3"_s);
        QCOMPARE(failureOf(task), QString());
        const auto call = native->lastCall(u"setSourceUrl"_s);
        // A device path goes out as it is, space included; only URLs are percent-encoded.
        QCOMPARE(call.args["url"].get<std::string>(), "/music/a b.mp3");
        QCOMPARE(call.args["isLocal"].get<bool>(), true);
    }

    // The error names no source and is sent with no turn of the event loop after the set, yet it
    // ends the wait and its message becomes the failure text.
    void errorDuringTheWaitFailsIt() {
        native->autoPrepare = false;
        auto player = createdPlayer();
        auto task = player->setSourceUrl(u"http://127.0.0.1/a.mp3"_s);
        native->sendError(player->playerId(), u"Resource not found."_s);
        QCOMPARE(failureOf(task), u"Resource not found."_s);
    }

    // A missing value is not treated like false: it fails the wait instead of leaving it open
    // until the limit.
    void preparedWithoutValueFailsTheWait() {
        native->autoPrepare = false;
        auto player = createdPlayer();
        auto task = player->setSourceByteStream();
        native->sendEvent(player->playerId(), u"audio.onPrepared"_s);
        QCOMPARE(failureOf(task), u"A prepared event without a value"_s);
    }

    void noPreparedReportTimesOut() {
        native->autoPrepare = false;
        auto player = createdPlayer();
        // Replaces the 30 s default for this player, and the failure text quotes the limit in
        // force, in milliseconds.
        player->setPreparedLimit(30ms);
        auto task = player->setSourceUrl(u"http://127.0.0.1/a.mp3"_s);
        QCOMPARE(failureOf(task), u"The native player was not prepared within 30 ms"_s);
        QCOMPARE(AudioPlayer::defaultPreparedLimit, 30s);
    }

    // A player that goes while a source waits ends the wait at once, whether the creation was
    // never answered or the prepared report never came; the wait would otherwise outlive it.
    void goneEndsTheWaits_data() {
        QTest::addColumn<bool>("isCreated");
        QTest::newRow("creation unanswered") << false;
        QTest::newRow("prepared not reported") << true;
    }
    void goneEndsTheWaits() {
        QFETCH(bool, isCreated);
        native->autoPrepare = false;
        if (!isCreated) native->hold(u"create"_s);
        // createdPlayer() waits for the answer to "create", which the first row holds back, so
        // that row builds the player directly.
        auto player = isCreated ? createdPlayer() : std::make_unique<AudioPlayer>(native->platform());
        auto task = player->setSourceDeviceFile(u"/music/a.mp3"_s);
        QCoreApplication::processEvents();
        QVERIFY(!task.isReady());
        player.reset();
        // Two seconds is far below the default prepared limit of 30 s, so a task ending in this
        // time was ended by the player's destruction and not by the limit.
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), 2000);
        QCOMPARE(failureOf(task), u"The audio player is gone"_s);
        // The creation's late answer finds no player.
        if (!isCreated) native->release(u"create"_s);
        // Lets anything the late answer has queued run now, with the player gone and the fake
        // still alive.
        QCoreApplication::processEvents();
    }

    // A damaged file fails at once; what its source still reports once the next file is being
    // set (a second error, a late prepared or duration report) concerns neither that file's wait
    // nor anyone listening to the player.
    void reportsOfAnOlderSourceAreDropped_data() {
        QTest::addColumn<QString>("name");  // "" for an error
        QTest::addColumn<QString>("value"); // "" for none
        QTest::newRow("error") << QString() << QString();
        QTest::newRow("prepared") << u"audio.onPrepared"_s << u"true"_s;
        QTest::newRow("duration") << u"audio.onDuration"_s << u"1000"_s;
        QTest::newRow("complete") << u"audio.onComplete"_s << QString();
        QTest::newRow("unknown event") << u"audio.onVideo"_s << QString();
    }
    void reportsOfAnOlderSourceAreDropped() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        native->autoPrepare = false;
        auto player = createdPlayer();
        std::optional<qint64> damaged;
        // Captures damaged by reference: it is empty now and filled when the first set-source call
        // arrives, so every stale report carries that call's number.
        auto sendStale = [&] {
            if (name.isEmpty()) native->sendError(player->playerId(), u"Stream contains no data."_s, damaged);
            else native->sendEvent(player->playerId(), name,
                                   value.isEmpty() ? std::nullopt : std::optional(Json::parse(value.toStdString())), damaged);
        };
        native->onCall = [&](const FakeNativePlayer::Call& call) {
            if (call.method != u"setSourceUrl"_s) return;
            if (call.args["url"] == "/m/empty.mp3") {
                // Taken from the call itself, so the test assumes nothing about how sources are
                // numbered.
                damaged = call.source();
                native->sendError(call.playerId(), u"Stream contains no data."_s, damaged);
            } else {
                sendStale(); // before the answer to the next source's call
            }
        };
        auto first = player->setSourceDeviceFile(u"/m/empty.mp3"_s);
        QCOMPARE(failureOf(first), u"Stream contains no data."_s);
        QVERIFY(damaged.has_value());

        // The spies start after the first source has failed, so its own legitimate error is not
        // counted and both must stay at zero until the current source reports.
        QSignalSpy events(player.get(), &AudioPlayer::eventReceived);
        QSignalSpy errors(player.get(), &AudioPlayer::eventError);
        auto second = player->setSourceDeviceFile(u"/m/good.mp3"_s);
        QTRY_VERIFY(native->lastCall(u"setSourceUrl"_s).args["url"] == "/m/good.mp3");
        QCoreApplication::processEvents();
        sendStale(); // and after it
        QCoreApplication::processEvents();
        // Matters most for the "prepared" row: a stale true taken for the new source would have
        // ended this wait although good.mp3 reported nothing.
        QVERIFY(!second.isReady());
        QCOMPARE(events.size(), 0);
        QCOMPARE(errors.size(), 0);

        const auto current = native->lastCall(u"setSourceUrl"_s).source();
        QVERIFY(current.has_value() && *current != *damaged);
        // The same kind of event with the current number does get through: it ends the wait and is
        // the one event the spy counts.
        native->sendEvent(player->playerId(), u"audio.onPrepared"_s, true, current);
        QCOMPARE(failureOf(second), QString());
        QCOMPARE(toString(player->source()), u"DeviceFileSource(path: /m/good.mp3)"_s);
        QCOMPARE(events.size(), 1);
    }

    void aNewerSourceEndsTheEarlierWait() {
        native->autoPrepare = false;
        auto player = createdPlayer();
        auto first = player->setSourceDeviceFile(u"/m/a.mp3"_s);
        // Makes sure the first source's call has gone out, so the second set replaces a source
        // that the native player already knows.
        QTRY_VERIFY(native->methods().contains(u"setSourceUrl"_s));
        auto second = player->setSourceDeviceFile(u"/m/b.mp3"_s);
        QCOMPARE(failureOf(first), u"Another source was set before this one was prepared"_s);
        QVERIFY(!second.isReady());
        // The number has to be that of the call for b.mp3; a report tagged with the first source's
        // number would be dropped and the second wait would go on.
        native->sendEvent(player->playerId(), u"audio.onPrepared"_s, true, native->lastCall(u"setSourceUrl"_s).source());
        QCOMPARE(failureOf(second), QString());
    }

    // "kind" is the index into the sources array of the test: 0 a URL, 1 a device file, 2 a byte
    // stream. The first two share one native method and differ in its isLocal argument.
    void setSourceDispatchesOnTheKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("text");
        QTest::newRow("url") << 0 << u"setSourceUrl"_s << u"UrlSource(url: http://h/a.mp3)"_s;
        QTest::newRow("file") << 1 << u"setSourceUrl"_s << u"DeviceFileSource(path: /m/a.mp3)"_s;
        QTest::newRow("bytes") << 2 << u"setSourceByteStream"_s << u"ByteStreamSource()"_s;
    }
    void setSourceDispatchesOnTheKind() {
        QFETCH(int, kind);
        QFETCH(QString, method);
        QFETCH(QString, text);
        const PlayerSource sources[] = {UrlSource{u"http://h/a.mp3"_s}, DeviceFileSource{u"/m/a.mp3"_s}, ByteStreamSource{}};
        auto player = createdPlayer();
        waitForTask(player->setSource(sources[kind]));
        QCOMPARE(native->methods().last(), method);
        QCOMPARE(toString(player->source()), text);
        // Only setSourceUrl carries isLocal; the byte stream call must not have it.
        QCOMPARE(native->lastCall(method).args.contains("isLocal"), kind != 2);
    }

    void onlyHttpUrlsArePlayed_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << u"file:///etc/passwd"_s;
        QTest::newRow("appsrc") << u"appsrc://"_s;
        QTest::newRow("ftp") << u"ftp://127.0.0.1/a.mp3"_s;
        QTest::newRow("no scheme") << u"/music/a.mp3"_s;
    }
    // The URL is refused before anything is sent, and the failure text names the refused source. A
    // bare path is refused too, as files go through setSourceDeviceFile.
    void onlyHttpUrlsArePlayed() {
        QFETCH(QString, url);
        auto player = createdPlayer();
        auto task = player->setSourceUrl(url);
        QVERIFY(failureOf(task).startsWith(u"AudioPlayerException(\n\tUrlSource(url: "_s));
        QVERIFY(!native->methods().contains(u"setSourceUrl"_s));
    }

    // The choice is made for the URL as a whole. If its escapes are well formed and decode to
    // UTF-8, it counts as encoded and is sent unchanged; otherwise every character outside the
    // kept set is encoded, "%" included.
    void urlIsEncodedOnce_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain") << u"https://h.org/a/b.mp3?x=1&y=2#t"_s << u"https://h.org/a/b.mp3?x=1&y=2#t"_s;
        QTest::newRow("already encoded") << u"http://h/a%20b.mp3"_s << u"http://h/a%20b.mp3"_s;
        // One valid escape is enough for the whole URL to be left alone, so the raw space stays.
        // Encoding it would also turn %20 into %2520.
        QTest::newRow("encoded and a space") << u"http://h/a%20b c.mp3"_s << u"http://h/a%20b c.mp3"_s;
        QTest::newRow("space") << u"http://h/a b.mp3"_s << u"http://h/a%20b.mp3"_s;
        // Each letter becomes its UTF-8 bytes: the first, U+043F, is D0 BF and gives %D0%BF.
        QTest::newRow("non-ASCII") << u"http://h/песня.mp3"_s << u"http://h/%D0%BF%D0%B5%D1%81%D0%BD%D1%8F.mp3"_s;
        QTest::newRow("encoded UTF-8") << u"http://h/%D0%BF.mp3"_s << u"http://h/%D0%BF.mp3"_s;
        QTest::newRow("delimiters") << u"http://u:p@h:80/a;b,c/!$'()*+=@[x]~"_s << u"http://u:p@h:80/a;b,c/!$'()*+=@[x]~"_s;
        QTest::newRow("malformed escape") << u"http://h/100%.mp3"_s << u"http://h/100%25.mp3"_s;
        QTest::newRow("bad hex") << u"http://h/%zz b"_s << u"http://h/%25zz%20b"_s;
        // Well-formed hex, but the byte FF never occurs in UTF-8, so the URL counts as not encoded
        // and its "%" becomes %25.
        QTest::newRow("escape not UTF-8") << u"http://h/%FF"_s << u"http://h/%25FF"_s;
        QTest::newRow("quotes and braces") << u"http://h/\"{}|^`"_s << u"http://h/%22%7B%7D%7C%5E%60"_s;
    }
    void urlIsEncodedOnce() {
        QFETCH(QString, url);
        QFETCH(QString, sent);
        QCOMPARE(encodeUrlOnce(url), sent);
        auto player = createdPlayer();
        waitForTask(player->setSourceUrl(url));
        QCOMPARE(QString::fromStdString(native->lastCall(u"setSourceUrl"_s).args["url"].get<std::string>()), sent);
    }

    // Microseconds are cut to whole milliseconds, not rounded: 1999 us goes out as 1.
    void seekSendsWholeMilliseconds_data() {
        QTest::addColumn<qint64>("us");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("1999 us") << qint64(1999) << qint64(1);
        QTest::newRow("zero") << qint64(0) << qint64(0);
        QTest::newRow("2.5 s") << qint64(2'500'000) << qint64(2500);
    }
    void seekSendsWholeMilliseconds() {
        QFETCH(qint64, us);
        QFETCH(qint64, ms);
        auto player = createdPlayer();
        waitForTask(player->seek(std::chrono::microseconds(us)));
        const Json position = native->lastCall(u"seek"_s).args["position"];
        QVERIFY(position.is_number_integer());
        QCOMPARE(position.get<qint64>(), ms);
    }

    // The native side answers in milliseconds and the player gives microseconds, so 1234 becomes
    // 1'234'000. A null answer means no duration, which differs from a duration of zero.
    void durationAnswers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<qint64>("us");  // -1: none
        QTest::newRow("null") << u"null"_s << qint64(-1);
        QTest::newRow("zero") << u"0"_s << qint64(0);
        QTest::newRow("ms") << u"1234"_s << qint64(1'234'000);
    }
    void durationAnswers() {
        QFETCH(QString, answer);
        QFETCH(qint64, us);
        native->answer(u"getDuration"_s, Json::parse(answer.toStdString()));
        auto player = createdPlayer();
        const auto duration = waitForTask(player->getDuration());
        QCOMPARE(duration.has_value(), us >= 0);
        if (duration) QCOMPARE(duration->count(), us);
    }

    void pushBufferSendsACopyAndAnswersTheNativeInt() {
        auto player = createdPlayer();
        native->answer(u"pushBuffer"_s, 77);
        // The explicit length is needed because the first byte is zero; without it the array would
        // be empty.
        QByteArray chunk("\x00\x01\xff", 3);
        QCOMPARE(waitForTask(player->pushBuffer(chunk)), 77);
        // Changes the caller's array after the push; the recorded call must still hold the
        // original 0x00.
        chunk[0] = 'x';
        const auto call = native->lastCall(u"pushBuffer"_s);
        QVERIFY(call.args["buffer"].is_binary());
        QCOMPARE(call.args["buffer"].get_binary(), (std::vector<uint8_t>{0x00, 0x01, 0xff}));
        QCOMPARE(call.args["len"].get<int>(), 3);

        // Each int is reduced to its low eight bits: 263 becomes 7, -1 becomes 0xff and 65 stays.
        waitForTask(player->pushBuffer(QList<int>{256 + 7, -1, 65}));
        QCOMPARE(native->lastCall(u"pushBuffer"_s).args["buffer"].get_binary(), (std::vector<uint8_t>{7, 0xff, 65}));
    }

    void pushBufferNullAnswerFails() {
        auto player = createdPlayer();
        native->answer(u"pushBuffer"_s, nullptr);
        auto task = player->pushBuffer(QByteArray("a"));
        QCOMPARE(failureOf(task), u"pushBuffer: the native player answered null"_s);
    }

    void failureAnswerFailsTheOperation() {
        auto player = createdPlayer();
        native->fail(u"pause"_s, u"not now"_s);
        auto task = player->pause();
        QCOMPARE(failureOf(task), u"not now"_s);
    }

    // Values are JSON text, and times are in milliseconds: 61500 is printed as 0:01:01.500000.
    // Fields that an event type does not use print as null.
    void eventsAreParsed_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");  // "" for none
        QTest::addColumn<QString>("text");
        QTest::newRow("duration") << u"audio.onDuration"_s << u"61500"_s
                                  << u"AudioEvent(eventType: AudioEventType.duration, duration: 0:01:01.500000, position: null, logMessage: null, isPrepared: null)"_s;
        // A duration event without a value reads as zero, unlike a prepared event, where a missing
        // value is an error.
        QTest::newRow("duration without value") << u"audio.onDuration"_s << QString()
                                  << u"AudioEvent(eventType: AudioEventType.duration, duration: 0:00:00.000000, position: null, logMessage: null, isPrepared: null)"_s;
        QTest::newRow("position") << u"audio.onCurrentPosition"_s << u"20"_s
                                  << u"AudioEvent(eventType: AudioEventType.position, duration: null, position: 0:00:00.020000, logMessage: null, isPrepared: null)"_s;
        QTest::newRow("complete") << u"audio.onComplete"_s << QString()
                                  << u"AudioEvent(eventType: AudioEventType.complete, duration: null, position: null, logMessage: null, isPrepared: null)"_s;
        // The optional value of a complete event is a position: 3672 ms is where the audio ended.
        QTest::newRow("complete where the audio ended") << u"audio.onComplete"_s << u"3672"_s
                                  << u"AudioEvent(eventType: AudioEventType.complete, duration: null, position: 0:00:03.672000, logMessage: null, isPrepared: null)"_s;
        QTest::newRow("seek complete") << u"audio.onSeekComplete"_s << QString()
                                  << u"AudioEvent(eventType: AudioEventType.seekComplete, duration: null, position: null, logMessage: null, isPrepared: null)"_s;
        QTest::newRow("prepared") << u"audio.onPrepared"_s << u"true"_s
                                  << u"AudioEvent(eventType: AudioEventType.prepared, duration: null, position: null, logMessage: null, isPrepared: true)"_s;
        // The inner quotes make the value a JSON string; the bare word would not parse.
        QTest::newRow("log") << u"audio.onLog"_s << u"\"buffering\""_s
                                  << u"AudioEvent(eventType: AudioEventType.log, duration: null, position: null, logMessage: buffering, isPrepared: null)"_s;
    }
    void eventsAreParsed() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, text);
        auto player = createdPlayer();
        QSignalSpy events(player.get(), &AudioPlayer::eventReceived);
        std::optional<Json> v;
        if (!value.isEmpty()) v = Json::parse(value.toStdString());
        native->sendEvent(player->playerId(), name, v);
        // No event loop runs between sending and this check, so the signal has to be emitted while
        // the event is being delivered.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0][0].value<AudioEvent>().toString(), text);
    }

    void unknownEventIsAnErrorAndIsPrinted() {
        auto player = createdPlayer();
        // The printed exception names the current source, so one has to be set first; without it
        // the text would say null.
        waitForTask(player->setSourceDeviceFile(u"/m/a.mp3"_s));
        QSignalSpy errors(player.get(), &AudioPlayer::eventError);
        StdoutCapture out;
        native->sendEvent(player->playerId(), u"audio.onVideo"_s, 1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), u"Event Method does not exist audio.onVideo"_s);
        QCOMPARE(QString::fromUtf8(out.take()),
                 u"\x1b[31mPelloq Exception: AudioPlayerException(\n\tDeviceFileSource(path: /m/a.mp3), \n\t"
                 u"Event Method does not exist audio.onVideo\x1b[0m\n"_s);
    }

    // Both players share one platform, so their events are told apart by player id alone.
    void eventsOfAnotherPlayerAreNotSeen() {
        auto player = createdPlayer();
        auto other = createdPlayer();
        QSignalSpy events(player.get(), &AudioPlayer::eventReceived);
        native->sendEvent(other->playerId(), u"audio.onComplete"_s);
        QCOMPARE(events.size(), 0);
    }

    // After completion the player holds no source, so a caller that wants to play again has to set
    // one.
    void completeClearsTheSource() {
        auto player = createdPlayer();
        waitForTask(player->setSourceUrl(u"http://h/a.mp3"_s));
        QVERIFY(player->source().has_value());
        native->sendEvent(player->playerId(), u"audio.onComplete"_s);
        QVERIFY(!player->source().has_value());
    }

    void equalizerCalls() {
        auto player = createdPlayer();
        Equalizer& eq = *player->equalizer();
        QCOMPARE(waitForTask(eq.getNumberOfBands()), 10);
        QCOMPARE(waitForTask(eq.getLimits())["gain"].size(), 4u);
        waitForTask(eq.setEnabled(true));
        QCOMPARE(native->lastCall(u"equalizer.setEnabled"_s).args["isEnabled"].get<bool>(), true);
        waitForTask(eq.setBand(2, Json::parse(R"({"gain": 3.5})")));
        // The keys are expected in the order they were added, playerId, bandIndex, band. Sorted by
        // name they would come out the other way round, so this fails if Json stops keeping
        // insertion order.
        QCOMPARE(native->lastCall(u"equalizer.setBand"_s).args.dump(),
                 R"({"playerId":")" + player->playerId().toStdString() + R"(","bandIndex":2,"band":{"gain":3.5}})");
        const auto platform = native->platform();
        // Reads the band back through the platform, with the player id given by hand; the fake
        // answers from what setBand stored.
        QCOMPARE(waitForTask(platform->equalizer.getBand(player->playerId(), 2))["gain"].get<double>(), 3.5);
    }

    void equalizerMissingAnswerFails() {
        auto player = createdPlayer();
        native->answer(u"equalizer.getNumberOfBands"_s, nullptr);
        auto task = player->equalizer()->getNumberOfBands();
        QVERIFY(!failureOf(task).isEmpty());
    }

    void exceptionText() {
        auto player = createdPlayer();
        // No source was set on this player, so its place in the text is taken by null.
        QCOMPARE(AudioPlayerException(*player, u"boom"_s).text(), u"AudioPlayerException(\n\tnull, \n\tboom"_s);
    }
};

// Runs the tests under a QCoreApplication: the waits and timers need an event loop, but no GUI.
QTEST_GUILESS_MAIN(TestAudioPlayer)
#include "tst_audio_player.moc"
