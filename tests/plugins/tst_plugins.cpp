/*
 * Tests plugin workers on real threads: the call and reply protocol of IsolateMessager, the
 * DartJsProxy on top of it and the script engine behind both. A test either starts a real plugin
 * with startPlugin, whose fake libraries record what the host hands them, or spawns a fakeWorker
 * whose replies it controls. It then sends calls or script code and compares the returned value,
 * the failure text and the captured log. Worker threads noted in `startedWorkers` must be gone
 * after the test, which cleanup() waits for.
 */
#include "logic/Completion.h"
#include "logic/IsolateMessager.h"
#include "logic/KyJsRuntime.h"
#include "logic/async.h"
#include "logic/plugins/JsText.h"
#include "logic/slowdown.h"
#include "audio/failure_of.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Lets Json serve as a column type in the data tables; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Json)

namespace {
// The limits that are tried (an engine's time limit, a worker's answer): what does end (starting
// the worker, a call that answers) ends long before them on a slow machine.
constexpr auto runLimit = 2000ms * sanitizerSlowdown;

// Stands in for the libraries every plugin gets: records what the host hands to them in `seen`.
const QString fakeLibs = uR"js(
globalThis.seen = [];
globalThis.velmora = {
  runtime: {
    addMappingsToErrorAsync: async (error, code) => {
      seen.push(["map", String(error.message), code]);
      return { message: "mapped: " + error.message, stack: "mapped stack" };
    },
    logger: { error: (...values) => { seen.push(["runtime.logger.error", ...values.map(String)]); } },
    _mapper: {
      mapStacktraceAsync: async (text) => { seen.push(["mapStacktrace", text]); return "mapped: " + text; },
    },
  },
  logger: {
    error: (label, text) => { seen.push(["logger.error", label, text]); },
    warn: (label, text) => { seen.push(["logger.warn", label, text]); },
  },
};
)js"_s;

// Name and code text of a single library. With it loaded, a thrown error comes back as "mapped:
// boom"; without it, as "Error: boom".
const KyJsRuntime::JsLibs withFakeLibs{{u"fake-libs.js"_s, fakeLibs}};
// The failure both of a call that is pending when its worker goes and of a call made afterwards.
const QString shutDownText = u"The plugin's worker is shut down"_s;

// Every worker thread a test starts; each must be gone when its test ends (its engine freed).
std::vector<QPointer<QThread>> startedWorkers;

// Returns once the worker has started and its libraries are loaded. The thread is noted only after
// a successful start, so a test that expects initAsync to fail has to note it by itself.
std::shared_ptr<DartJsProxy> startPlugin(const QString& id, const KyJsRuntime::JsLibs& libs = withFakeLibs,
                                         PluginLimits limits = {}) {
    auto proxy = DartJsProxy::self(id, limits);
    waitForTask(proxy->initAsync(libs));
    startedWorkers.emplace_back(proxy->messager()->workerThread());
    return proxy;
}

// A failing script throws out of here and fails the test; tests that expect a failure pass the
// task to failureOf instead.
Json run(DartJsProxy& proxy, const QString& code) { return waitForTask(proxy.runCodeInAsyncFunc(code)); }

// emplace_back moves the value in, where a braced list would copy it.
std::vector<MessageValue> argsOf(Json first) {
    std::vector<MessageValue> args;
    args.emplace_back(std::move(first));
    return args;
}

// The last entry of the fake libraries' record whose first element is `kind`.
Json lastSeen(DartJsProxy& proxy, const QString& kind) {
    return run(proxy, u"return seen.filter((entry) => entry[0] === %1).pop() ?? null;"_s.arg(jsLiteral(kind)));
}

// Changes the limit for calls and leaves the other options at their defaults.
IsolateMessager::Options shortLimit(std::chrono::milliseconds limit) {
    IsolateMessager::Options options;
    options.callLimit = limit;
    return options;
}

// A worker of the test's own: `onCall` runs on the worker thread for every call message.
IsolateEntry fakeWorker(std::function<void(const CallMessage&, const MainPort&)> onCall) {
    return [onCall](MainPort main) {
        // The handler must be able to delete its own port, but the pointer exists only after the
        // port is constructed. This shared cell is captured first and filled afterwards.
        auto self = std::make_shared<ReceivePort<WorkerMessage>*>();
        *self = new ReceivePort<WorkerMessage>([onCall, main, self](WorkerMessage message) {
            if (const auto* call = std::get_if<CallMessage>(&message)) onCall(*call, main);
            if (!std::holds_alternative<ShutdownMessage>(message)) return;
            // After this delete the handler touches none of its captures, since they may have gone
            // together with the port.
            delete *self;
            QThread::currentThread()->quit();
        });
        // Gives the main side the port to send its calls to, so the port has to exist by now.
        main.send(WorkerStarted{(*self)->sendPort()});
    };
}

// A host function's answer that stays open until the test completes `gate`. The shared pointer is
// a by-value parameter, so the coroutine keeps the gate alive while it is suspended.
QCoro::Task<Json> answerWhenOpened(std::shared_ptr<Completion> gate) {
    auto waiting = Completion::wait(gate);
    co_await std::move(waiting);
    co_return Json("later");
}

// Throws only after a turn of the event loop, so the failure arrives through the task and not out
// of the call that made it. The timer needs a running event loop on the calling thread.
QCoro::Task<Json> failLater(QString text) {
    const auto tick = std::make_shared<Completion>();
    QTimer::singleShot(1, [tick] { tick->complete(); });
    auto waiting = Completion::wait(tick);
    co_await std::move(waiting);
    throw AppException(text);
}

// Runs `task` on its own; its value or failure lands in `value` or `failure`.
QCoro::Task<> settleInto(QCoro::Task<Json> task, std::optional<Json>& value, QString& failure) {
    try {
        value = co_await std::move(task);
    } catch (const AppException& e) {
        failure = e.text();
    }
}

} // namespace

// The plugin worker, its message protocol and the script engine it hosts, across real threads.
class TestPlugins : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    // The test's local proxies are already destroyed when this runs. A QPointer turns null when
    // its thread object is deleted, and the QTRY wait keeps handling events, so deletions queued
    // for this thread get done meanwhile.
    void cleanup() {
        // A dropped worker ends on its own, soon after its proxy.
        for (const auto& thread : startedWorkers)
            QTRY_VERIFY2_WITH_TIMEOUT(thread.isNull(), "a plugin worker outlived its test", 5000 * sanitizerSlowdown);
        startedWorkers.clear();
    }

    // --- ids and calls ---

    void callIdsStartAtZeroForEachWorker() {
        // Answers each call with the call's own id, which makes the numbering visible to the test.
        const auto echoId = fakeWorker([](const CallMessage& call, const MainPort& main) {
            main.send(CallReply{call.id, MessageValue(Json(call.id))});
        });
        const auto ignore = [](const ChannelRequest&) -> ChannelResult { return Json(); };
        // The first worker must see ids 0, 1, 2 and the second 0, 1. A counter shared between
        // workers would start the second at 3.
        for (const int calls : {3, 2}) {
            auto messager = waitForTask(IsolateMessager::spawn(echoId, ignore, shortLimit(5s)));
            for (int expected = 0; expected < calls; ++expected) {
                const MessageValue reply = waitForTask(messager->call(u"any"_s, {}));
                QCOMPARE(*reply.json(), Json(expected));
            }
        }
    }

    // Requests from the script count down from -1 while calls count up from 0, so an id of one
    // kind cannot be mistaken for the other.
    void channelRequestIdsStartAtMinusOneForEachWorker() {
        for (const int requests : {2, 1}) {
            // Declared before the messager, whose handler holds a reference to it, so it is
            // destroyed after the messager.
            std::vector<int> ids;
            auto messager = waitForTask(IsolateMessager::spawn(
                makeIsolateHandler(std::make_unique<KyJsRuntime>(u"ids"_s)),
                [&ids](const ChannelRequest& request) -> ChannelResult {
                    ids.push_back(request.id);
                    return Json(request.channel.toStdString());
                },
                shortLimit(10s)));
            // Spawned without startPlugin, so the thread is noted by hand for cleanup().
            startedWorkers.emplace_back(messager->workerThread());
            // The steps a proxy would take, done by hand: start with no libraries, then register
            // the channel name in the worker. The script can send on the channel only after that.
            waitForTask(messager->call(u"initAsync"_s, argsOf(Json::array())));
            waitForTask(messager->call(u"onMessage"_s, argsOf(jsonText(u"PS.id"_s))));
            const auto code = u"const got = []; for (let i = 0; i < %1; i++) got.push(await sendMessage('PS.id', 'null'));"
                              u" return got;"_s.arg(requests);
            const MessageValue reply = waitForTask(messager->call(u"runCodeInAsyncFunc"_s, argsOf(jsonText(code))));
            // With two requests the script collects ["PS.id", "PS.id"], and the ids recorded on
            // the way are -1 and -2.
            QCOMPARE(*reply.json(), Json(std::vector<std::string>(size_t(requests), "PS.id")));
            std::vector<int> expected;
            for (int i = 1; i <= requests; ++i) expected.push_back(-i);
            QCOMPARE(ids, expected);
        }
    }

    // The call goes straight to the messager, since the proxy's own methods send names the worker
    // knows. The worker must answer an unknown name with an error; a dropped call would fail only
    // at the time limit, with another text.
    void unknownFunctionNameFailsTheCall() {
        auto proxy = startPlugin(u"unknown"_s);
        StdoutCapture out;
        try {
            waitForTask(proxy->messager()->call(u"noSuchFunction"_s, {}));
            QFAIL("the call succeeded");
        } catch (const RemoteException& e) {
            QCOMPARE(e.text(), u"Unknown function name: \"noSuchFunction\""_s);
        }
        const QByteArray log = out.take();
        QVERIFY2(log.contains("Error in isolate. Sending RemoteError"), log);
        // The place text counts the calls made so far: initAsync, then this one.
        QVERIFY2(log.contains("IsolateMessager: \x1b[31mException (call (2): fnName=\"noSuchFunction\"): "
                              "Unknown function name: \"noSuchFunction\""),
                 log);
        // The failed call left the worker running.
        QCOMPARE(run(*proxy, u"return 1"_s), Json(1));
    }

    // A worker that leaves a call unanswered past every limit is held by a run that will not end:
    // the call fails, and the worker is shut down and reported failed, with the same text.
    void watchdogFailsTheCallOfASilentWorker() {
        // Takes calls without replying but still obeys a shutdown message, so its thread can end.
        const auto silent = fakeWorker([](const CallMessage&, const MainPort&) {});
        auto messager = waitForTask(IsolateMessager::spawn(
            silent, [](const ChannelRequest&) -> ChannelResult { return Json(); }, shortLimit(runLimit)));
        // Attached before the call, because the signal is sent while the call is being waited for.
        QSignalSpy errored(messager.get(), &IsolateMessager::errored);
        StdoutCapture out;
        const QString late = u"The plugin's worker did not answer \"runCodeInAsyncFunc\" within %1 ms"_s.arg(runLimit.count());
        QCOMPARE(failureOf(messager->call(u"runCodeInAsyncFunc"_s, argsOf(Json("return 1")))), late);
        // This is call 1, not 2 as in the test above: the fake worker was never sent an initAsync.
        QVERIFY(out.take().contains("Exception (call (1): fnName=\"runCodeInAsyncFunc\")"));
        QVERIFY(messager->isErrored());
        QVERIFY(messager->isShutDown());
        QCOMPARE(errored.count(), 1);
        QCOMPARE(errored.front().front().toString(), late);
    }

    void uncaughtWorkerError_data() {
        QTest::addColumn<bool>("whileStarting");
        QTest::newRow("while starting") << true;
        QTest::newRow("while serving a call") << false;
    }
    // Logged, the plugin marked errored, what waits on it failed, its thread ended; the process lives on.
    void uncaughtWorkerError() {
        QFETCH(bool, whileStarting);
        // runGuarded gets the main port, and through it the exception reaches the main side as an
        // error of the worker, not as a reply to the call.
        const auto broken = fakeWorker([](const CallMessage&, const MainPort& main) {
            runGuarded(main, [] { throw AppException(u"worker broke"_s); });
        });
        // This entry throws before it has sent a WorkerStarted, so spawn itself must fail rather
        // than wait for a port that never comes.
        const IsolateEntry entry = whileStarting ? [](MainPort main) {
            runGuarded(main, [] { throw AppException(u"worker broke"_s); });
        } : broken;
        const auto ignore = [](const ChannelRequest&) -> ChannelResult { return Json(); };
        StdoutCapture out;
        if (whileStarting) {
            // Nothing follows "stackTrace: " because this exception brings no trace.
            QCOMPARE(failureOf(IsolateMessager::spawn(entry, ignore, shortLimit(5s))), u"worker broke, stackTrace: "_s);
        } else {
            auto messager = waitForTask(IsolateMessager::spawn(entry, ignore, shortLimit(5s)));
            QSignalSpy errored(messager.get(), &IsolateMessager::errored);
            QSignalSpy finished(messager.get(), &IsolateMessager::workerFinished);
            QCOMPARE(failureOf(messager->call(u"any"_s, {})), u"worker broke, stackTrace: "_s);
            QVERIFY(messager->isErrored());
            QCOMPARE(errored.count(), 1);
            // The signal may have come while the call was waited for, and wait() sees only later
            // ones, so the count is checked first.
            QVERIFY(finished.count() == 1 || finished.wait(5000));
            // A call after the failure gets the shutdown text, no longer the worker's own error.
            QCOMPARE(failureOf(messager->call(u"any"_s, {})), shutDownText);
        }
        // "propagte" has to match the logged text letter for letter.
        QVERIFY(out.take().contains("Exception (errorPort.handleError (propagte up)): worker broke"));
    }

    // --- channels ---

    void laterChannelRegistrationWins() {
        auto proxy = startPlugin(u"twice"_s);
        // Counted on its own, because the replies alone would not show whether the first handler
        // was run as well.
        int firstCalls = 0;
        waitForTask(proxy->onMessage(u"PS.pick"_s, [&firstCalls](Json) -> ChannelResult {
            ++firstCalls;
            return Json("first");
        }));
        waitForTask(proxy->onMessage(u"PS.pick"_s, [](Json) -> ChannelResult { return Json("second"); }));
        QCOMPARE(run(*proxy, u"return [await sendMessage('PS.pick', 'null'), await sendMessage('PS.pick', 'null')];"_s),
                 Json({"second", "second"}));
        QCOMPARE(firstCalls, 0);
    }

    // Each row holds a value that a host function returns and the type name the script must see
    // for it.
    void channelValuesCrossIntact_data() {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("type");
        QTest::newRow("null") << Json() << u"null"_s;
        QTest::newRow("boolean") << Json(true) << u"boolean"_s;
        QTest::newRow("integer") << Json(-5) << u"number"_s;
        QTest::newRow("real") << Json(1.5) << u"number"_s;
        // The clef takes two UTF-16 units and four UTF-8 bytes, so a conversion that splits it
        // would show here.
        QTest::newRow("text") << Json("Ünïcødé 𝄞 \"quoted\"") << u"string"_s;
        QTest::newRow("list") << Json::parse(R"([1, "a", null, [true]])") << u"array"_s;
        // Assigning 2 to `__proto__` on an ordinary script object is ignored, so this key survives
        // only if it is defined as plain data. "b" before "a" shows that the keys are not sorted.
        QTest::newRow("map keeps its order") << Json::parse(R"({"b": 1, "a": {"c": []}, "__proto__": 2})") << u"object"_s;
        QTest::newRow("bytes") << Json::binary({0, 255, 7}) << u"bytes"_s;
    }
    // A host function's result reaches the script as its own value, and comes back unchanged.
    void channelValuesCrossIntact() {
        QFETCH(Json, value);
        QFETCH(QString, type);
        auto proxy = startPlugin(u"values"_s);
        Json received;
        // Notes the argument and returns the row's value. The script passes its argument as JSON
        // text, yet the handler receives the parsed value.
        waitForTask(proxy->onMessage(u"PS.value"_s, [&received, value](Json arg) -> ChannelResult {
            received = std::move(arg);
            return value;
        }));
        // typeof says "object" for null, arrays and byte arrays alike, so these are told apart
        // before typeof is asked.
        const Json got = run(*proxy, uR"js(
            const got = await sendMessage("PS.value", JSON.stringify({ sent: [1, "é"] }));
            const type = got === null ? "null" : got instanceof Uint8Array ? "bytes" : Array.isArray(got) ? "array" : typeof got;
            return { type, got };
        )js"_s);
        QCOMPARE(got["type"].get<std::string>(), type.toStdString());
        // The dumped texts also differ where the values would compare equal: an integer 5 that
        // came back as a real would be written 5.0.
        QCOMPARE(got["got"].dump(), value.dump());
        QCOMPARE(received, Json::parse(R"({"sent": [1, "é"]})"));
    }

    void failingHostFunctionRejectsTheScriptsCall_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("main side, throws") << u"await sendMessage('PS.throws', 'null')"_s << u"no luck"_s;
        QTest::newRow("main side, fails later") << u"await sendMessage('PS.failsLater', 'null')"_s << u"no luck later"_s;
        // The worker knows this channel but the main side has no function for it, unlike
        // "PS.never" below, which the worker does not know either.
        QTest::newRow("main side, no host function")
            << u"await sendMessage('PS.orphan', 'null')"_s << u"No host function for the channel \"PS.orphan\""_s;
        // There is no await here: a channel served inside the worker throws straight out of
        // sendMessage. A rejected promise would slip past the script's catch and give 'no error'.
        QTest::newRow("worker side") << u"sendMessage('atob', JSON.stringify('%%%'))"_s
                                     << u"atob: the text is not valid Base64"_s;
        QTest::newRow("no such channel") << u"sendMessage('PS.never', 'null')"_s << u"No channel \"PS.never\""_s;
    }
    void failingHostFunctionRejectsTheScriptsCall() {
        QFETCH(QString, code);
        QFETCH(QString, message);
        auto proxy = startPlugin(u"failing"_s);
        waitForTask(proxy->onMessage(u"PS.throws"_s, [](Json) -> ChannelResult { throw AppException(u"no luck"_s); }));
        // Together with "PS.throws" this covers both ways a host function can fail: in the call
        // itself and in the task it returned.
        waitForTask(proxy->onMessage(u"PS.failsLater"_s, [](Json) -> ChannelResult { return failLater(u"no luck later"_s); }));
        // Sent through the messager and not through proxy->onMessage, so the name is registered in
        // the worker alone.
        waitForTask(proxy->messager()->call(u"onMessage"_s, argsOf(jsonText(u"PS.orphan"_s))));
        // The instanceof test makes sure the script catches a real Error, not a bare text. The
        // '%%%' of the atob row goes in unchanged, as arg() does not scan the text it inserts.
        const auto script = u"try { %1; return 'no error'; } catch (e) { return e instanceof Error ? e.message : 'not an Error'; }"_s;
        QCOMPARE(textOf(run(*proxy, script.arg(code))), message);
        QCOMPARE(run(*proxy, u"return 2"_s), Json(2));
    }

    void workerChannelsAnswerAtOnce() {
        auto proxy = startPlugin(u"own"_s);
        // Without await, the values must come back directly; a promise in the list would not
        // compare equal to the texts. 'hi' encodes to 'aGk=' and back.
        QCOMPARE(run(*proxy, u"return [sendMessage('btoa', JSON.stringify('hi')), sendMessage('atob', JSON.stringify('aGk='))]"_s),
                 Json({"aGk=", "hi"}));
    }

    void aLongCallDoesNotHoldBackASecondCall() {
        auto proxy = startPlugin(u"interleaved"_s);
        std::optional<Json> slow;
        QString failure;
        // Starts the slow call first and leaves it suspended in the worker. The script publishes
        // its resolve function as `release`, so a later call can end it.
        auto waiting = settleInto(
            proxy->runCodeInAsyncFunc(
                u"await new Promise((r) => { globalThis.release = r; setTimeout(r, 60000); }); return 'slow';"_s),
            slow, failure);
        QCOMPARE(run(*proxy, u"return 'fast'"_s), Json("fast"));
        // The second call was answered while the first was still open, so calls are not queued one
        // behind the other.
        QVERIFY(!slow);
        // Its timer still runs: let it go now rather than in a minute.
        QCOMPARE(run(*proxy, u"release(); return 'released'"_s), Json("released"));
        // The two replies travel separately, and the slow one may arrive after 'released'.
        QTRY_VERIFY_WITH_TIMEOUT(slow.has_value(), 5000);
        QCOMPARE(*slow, Json("slow"));
    }

    // --- values, errors and limits ---

    void returnedValues_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        QTest::newRow("five") << u"return 5"_s << Json(5);
        // A body without a return gives undefined, which arrives as null.
        QTest::newRow("nothing") << u""_s << Json();
        QTest::newRow("undefined") << u"return undefined"_s << Json();
        QTest::newRow("awaited") << u"return await Promise.resolve('done')"_s << Json("done");
        // Script numbers are doubles, but a whole one must arrive as an integer: the dump has to
        // read 9007199254740992, without ".0".
        QTest::newRow("whole real is an integer") << u"return 2 ** 53"_s << Json(9007199254740992LL);
        QTest::newRow("real") << u"return 0.5"_s << Json(0.5);
        // The same rules as JSON.stringify: undefined and functions are dropped as properties but
        // become null inside a list, where dropping them would shift the other items.
        QTest::newRow("object in its order, functions and undefined left out")
            << u"return { b: 1, a: [undefined, () => 1], f() {}, u: undefined, n: null }"_s
            << Json::parse(R"({"b": 1, "a": [null, null], "n": null})");
        // The view starts one byte into a three-byte buffer, so only 2 and 255 may cross, not the
        // whole buffer.
        QTest::newRow("bytes") << u"return new Uint8Array([1, 2, 255]).subarray(1)"_s << Json::binary({2, 255});
        // Objects with a toJSON method are replaced by its result; Date has one that gives the ISO
        // text.
        QTest::newRow("own JSON form") << u"return { when: new Date(0), custom: { toJSON: () => [1] } }"_s
                                       << Json::parse(R"({"when": "1970-01-01T00:00:00.000Z", "custom": [1]})");
    }
    void returnedValues() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        auto proxy = startPlugin(u"returns"_s);
        const Json got = run(*proxy, code);
        // Comparing dumps keeps key order and the difference between integer and real in the
        // check.
        QCOMPARE(got.dump(), expected.dump());
    }

    void runawayRecursionIsAnErrorNotACrash() {
        // No libraries are loaded, so the engine's own error text comes back; the fake mapper
        // would have put "mapped: " in front.
        auto proxy = startPlugin(u"recursion"_s, {});
        // The `+ 1` keeps the recursive call out of tail position, so each level needs its own
        // stack frame.
        QCOMPARE(failureOf(proxy->runCodeInAsyncFunc(u"function down(n) { return down(n + 1) + 1; } return down(0);"_s)),
                 u"InternalError: stack overflow"_s);
        QCOMPARE(run(*proxy, u"return 1"_s), Json(1));
    }

    void cyclicValueFailsTheCall() {
        auto proxy = startPlugin(u"cyclic"_s);
        // The script itself runs fine; the failure comes from turning its result into a value that
        // can be sent.
        QVERIFY(failureOf(proxy->runCodeInAsyncFunc(u"const a = {}; a.a = a; return a;"_s)).contains(u"holding itself"_s));
        QCOMPARE(run(*proxy, u"return 1"_s), Json(1));
    }

    // The engine's error object arrives as an ordinary reply; the proxy's caller sees a failure.
    void codeThatDoesNotParse() {
        auto proxy = startPlugin(u"syntax"_s);
        StdoutCapture out;
        // Asks the messager directly to see the raw reply: the call succeeds and carries the error
        // object.
        const MessageValue reply =
            waitForTask(proxy->messager()->call(u"runCodeInAsyncFunc"_s, argsOf(jsonText(u"return ("_s))));
        QVERIFY(reply.jsError());
        QVERIFY2(reply.jsError()->message.startsWith(u"SyntaxError"_s), qPrintable(reply.jsError()->message));
        QVERIFY(out.take().contains("KyJsRuntime [syntax]: \x1b[31mJSError: SyntaxError"));
        // Through the proxy the same code fails the task, and its text is not mapped even though
        // the fake mapper is loaded.
        QVERIFY(failureOf(proxy->runCodeInAsyncFunc(u"return ("_s)).startsWith(u"SyntaxError"_s));
    }

    void throwingCodeFailsWithTheMappedError_data() {
        QTest::addColumn<bool>("withLibs");
        QTest::addColumn<QString>("failure");
        QTest::newRow("mapped by the libraries") << true << u"mapped: boom"_s;
        QTest::newRow("no mapper: the error itself") << false << u"Error: boom"_s;
    }
    void throwingCodeFailsWithTheMappedError() {
        QFETCH(bool, withLibs);
        QFETCH(QString, failure);
        // An empty set of libraries leaves the script without a mapper, so the error must come
        // through in its own words.
        auto proxy = startPlugin(u"throws"_s, withLibs ? withFakeLibs : KyJsRuntime::JsLibs{});
        StdoutCapture out;
        QCOMPARE(failureOf(proxy->runCodeInAsyncFunc(u"throw new Error('boom')"_s)), failure);
        const QByteArray log = out.take();
        QVERIFY(log.contains("Exception [runJsCodeAsync]: rethrow"));
        QVERIFY(log.contains("runJs Exception rethrow"));
    }

    // Each row needs stopping in a different place. After the limit has struck, the same worker
    // must still answer a simple call.
    void timeLimits_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("failure");
        QTest::newRow("busy loop") << u"while (true) {}"_s << u"InternalError: interrupted"_s;
        // The code after `await null` runs as a promise job, so the limit has to hold there too
        // and not just for the first stretch of the script.
        QTest::newRow("busy loop in a promise job") << u"await null; for (;;) {}"_s << u"InternalError: interrupted"_s;
        // An ordinary error thrown in an async function only rejects that call's promise, and the
        // outer loop would go on to the next one. The interruption has to end the outer loop as
        // well.
        QTest::newRow("loop over async calls") << u"async function spin() { for (;;) {} } for (;;) spin();"_s
                                               << u"InternalError: interrupted"_s;
        // The Promise constructor turns an error thrown by its executor into a rejection, so here
        // too an ordinary error would leave the outer loop running.
        QTest::newRow("loop over promise executors") << u"for (;;) new Promise(() => { for (;;) {} });"_s
                                                     << u"InternalError: interrupted"_s;
        // No code is running here that could be interrupted, so the wait for the promise has its
        // own limit and its own text.
        QTest::newRow("promise that never settles")
            << u"await new Promise(() => {})"_s
            << u"The script's promise did not settle within %1 ms"_s.arg(runLimit.count());
    }
    // Stopped at the limit; the worker goes on serving.
    void timeLimits() {
        QFETCH(QString, code);
        QFETCH(QString, failure);
        auto proxy = startPlugin(u"limits"_s, withFakeLibs, PluginLimits{runLimit, 5s});
        // The interruption text arrives unmapped although the fake mapper is loaded.
        QCOMPARE(failureOf(proxy->runCodeInAsyncFunc(code)), failure);
        QCOMPARE(run(*proxy, u"return 'still here'"_s), Json("still here"));
    }

    // --- timers ---

    void timers_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        // A text the log must contain. An empty one checks nothing, since contains() is true for
        // it.
        QTest::addColumn<QByteArray>("logged");
        // The indexes are texts, "0" and "1", not numbers.
        QTest::newRow("indexes count from 0")
            << u"return [setTimeout(() => {}), setTimeout(() => {}, 5)]"_s << Json({"0", "1"}) << QByteArray();
        // `before` is read in the same turn that set the timer and must still be false. The second
        // timer gives the first time to fire.
        QTest::newRow("0 ms runs on a later turn")
            << u"let ran = false; setTimeout(() => { ran = true; }); const before = ran;"
               u" await new Promise((r) => setTimeout(r, 0)); return [before, ran];"_s
            << Json({false, true}) << QByteArray();
        // `got` starts at -1, so a callback that never ran is told apart from one that ran with no
        // arguments. The extra 'a' and 'b' are not passed on.
        QTest::newRow("callback gets no arguments")
            << u"let got = -1; setTimeout((...args) => { got = args.length; }, 0, 'a', 'b');"
               u" await new Promise((r) => setTimeout(r, 0)); return got;"_s
            << Json(0) << QByteArray();
        QTest::newRow("cleared by its index text")
            << u"let ran = false; const id = setTimeout(() => { ran = true; }, 0); clearTimeout(id);"
               u" await new Promise((r) => setTimeout(r, 10)); return ran;"_s
            << Json(false) << QByteArray("\x1b[34mclearTimeout");
        // The index is looked up as text, so a number finds no timer: the callback still runs, and
        // the miss is logged without failing the script.
        QTest::newRow("not cleared by its index as a number")
            << u"let ran = false; const id = setTimeout(() => { ran = true; }, 0); clearTimeout(Number(id));"
               u" await new Promise((r) => setTimeout(r, 10)); return ran;"_s
            << Json(true) << QByteArray("Erro no clearTimeout: ");
        // The error in the callback is only logged; the script that set the timer still returns 1.
        QTest::newRow("callback that throws")
            << u"setTimeout(() => { throw new Error('tick failed'); }, 0); await new Promise((r) => setTimeout(r, 10));"
               u" return 1;"_s
            << Json(1)
            << QByteArray("Exception (during setTimeout): Error: tick failed");
        // A delay of 1.5 is refused with a log entry and the callback is never scheduled, but
        // setTimeout does not throw into the script.
        QTest::newRow("delay that is not an integer")
            << u"let ran = false; setTimeout(() => { ran = true; }, 1.5); await new Promise((r) => setTimeout(r, 10));"
               u" return ran;"_s
            << Json(false) << QByteArray("Exception (setting timeout): timeout must be an integer, got 1.5");
    }
    void timers() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        QFETCH(QByteArray, logged);
        auto proxy = startPlugin(u"timers"_s);
        // Opened after the start, so the log holds what the row's code causes.
        StdoutCapture out;
        // Every row ends after its timers fired: what they log is written by the time the reply is here.
        QCOMPARE(run(*proxy, code), expected);
        const QByteArray log = out.take();
        QVERIFY2(log.contains(logged), log);
    }

    // --- code texts ---

    void escapingRoundTrips_data() {
        // Each text has characters that could end a literal, change its value or start a
        // substitution if they were placed into code unescaped.
        QTest::addColumn<QString>("text");
        QTest::newRow("backtick") << u"a`b"_s;
        QTest::newRow("backslash") << u"a\\b\\"_s;
        QTest::newRow("substitution") << u"${globalThis.x = 1}"_s;
        // In a template literal an unescaped carriage return reads back as a line feed.
        QTest::newRow("carriage return") << u"a\rb"_s;
        QTest::newRow("line separator") << u"a\u2028b"_s;
        // Half of a surrogate pair has no valid UTF-8 form, so an ordinary conversion somewhere on
        // the way would replace it.
        QTest::newRow("lone surrogate") << u"a"_s + QChar(0xD800) + u"b"_s;
        QTest::newRow("quotes and all of them") << u"\"');`\\${}\r\u2028"_s + QChar(0xDC00);
    }
    // Text placed into a code text reads back exactly and never becomes code.
    void escapingRoundTrips() {
        QFETCH(QString, text);
        auto proxy = startPlugin(u"escaping"_s);
        QCOMPARE(textOf(run(*proxy, u"return "_s + jsLiteral(text))), text);
        Json map;
        // Keys are byte strings, and toUtf8() would replace a lone surrogate, hence toWtf8. The
        // text serves as key and as value, because both end up in the literal.
        map[toWtf8(text).toStdString()] = jsonText(text);
        const Json back = run(*proxy, u"const m = "_s + jsLiteral(map) + u"; return [Object.keys(m)[0], Object.values(m)[0]];"_s);
        QCOMPARE(textOf(back[0]), text);
        QCOMPARE(textOf(back[1]), text);

        // The code text itself, handed to the error mapper.
        const QString code = u"throw new Error('x'); /* "_s + text + u" */"_s;
        QCOMPARE(failureOf(proxy->runCodeInAsyncFunc(code)), u"mapped: x"_s);
        QCOMPARE(textOf(lastSeen(*proxy, u"map"_s)[2]), code);

        // An error text, handed to the mapper by the unhandled-rejection report.
        run(*proxy, u"Promise.reject(new Error("_s + jsLiteral(text) + u"));"_s);
        // For a thrown error the mapper got the bare message, "x"; the rejection report hands it
        // one that already starts with "Error: ".
        QCOMPARE(textOf(lastSeen(*proxy, u"map"_s)[1]), u"Error: "_s + text);
        // The substitution row would have set globalThis.x to 1 if its text had been run as code.
        QCOMPARE(run(*proxy, u"return globalThis.x ?? null"_s), Json());
    }

    // --- rejections and scripts ---

    void unhandledRejections_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("logged");
        // What the libraries' runtime logger was given; empty when it must not have been called.
        QTest::addColumn<QString>("reported");
        // The mapped message, a line break and the mapped stack, joined into one text.
        QTest::newRow("error left unhandled") << u"Promise.reject(new Error('lost'));"_s
                                             << QByteArray("Unhandled promise rejection\x1b[0m")
                                             << u"mapped: Error: lost\nmapped stack"_s;
        // A reason that is not an Error has no stack to map: it is logged with its type, and the
        // runtime logger is not called.
        QTest::newRow("text left unhandled") << u"Promise.reject('plain');"_s
                                            << QByteArray("Unhandled promise rejection: [string] plain") << QString();
        // The rejection has no handler until the job after the await, so a report made at the
        // moment of rejection would be a false alarm.
        QTest::newRow("handled in a later job")
            << u"const p = Promise.reject(new Error('late')); await null; p.catch(() => {});"_s << QByteArray() << QString();
        QTest::newRow("awaited and caught") << u"try { await Promise.reject(new Error('caught')); } catch (e) {}"_s
                                           << QByteArray() << QString();
    }
    // Reported only when still unhandled once the job queue drained.
    void unhandledRejections() {
        QFETCH(QString, code);
        QFETCH(QByteArray, logged);
        QFETCH(QString, reported);
        auto proxy = startPlugin(u"rejections"_s);
        StdoutCapture out;
        QCOMPARE(run(*proxy, code + u" return 1;"_s), Json(1));
        // Fetched before the log is taken: this further round trip to the worker leaves time for
        // the report to be written.
        const Json report = lastSeen(*proxy, u"runtime.logger.error"_s);
        const QByteArray log = out.take();
        // Unlike in the timer tests, an empty text is a real check here: nothing about rejections
        // may have been logged.
        if (logged.isEmpty())
            QVERIFY2(!log.contains("Unhandled promise rejection"), log);
        else
            QVERIFY2(log.contains(logged), log);
        QCOMPARE(report.is_null() ? QString() : textOf(report[1]), reported);
    }

    void loadingAScript_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("seenKind");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("runs") << u"globalThis.loaded = 'yes';"_s << true << QString() << QByteArray();
        QTest::newRow("throws") << u"throw new Error('bad plugin');"_s << false << u"mapStacktrace"_s << QByteArray();
        // The script's last value is a promise, and loading waits for it. Its rejection counts as
        // a failed load and is logged without going through the stack mapper.
        QTest::newRow("final promise rejected")
            << u"(async () => { throw new Error('bad later'); })()"_s << false << QString()
            << QByteArray("ERROR while loading js lib: Error: bad later");
    }
    void loadingAScript() {
        QFETCH(QString, script);
        QFETCH(bool, loaded);
        QFETCH(QString, seenKind);
        QFETCH(QByteArray, logged);
        const QString path = _dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".js"_s);
        QVERIFY(writeAll(path, script.toUtf8()));
        auto proxy = startPlugin(u"scripts"_s);
        StdoutCapture out;
        // A script that throws while loading makes loadPlugin answer false; the call itself does
        // not fail.
        QCOMPARE(waitForTask(proxy->loadPlugin(path)), loaded);
        if (loaded) QCOMPARE(run(*proxy, u"return loaded"_s), Json("yes"));
        if (!seenKind.isEmpty()) {
            const Json mapped = lastSeen(*proxy, seenKind);
            // The kind is at index 0, so index 1 is the stack text that was handed to the mapper.
            QVERIFY2(textOf(mapped[1]).contains(u"bad plugin"_s), mapped.dump().c_str());
            QCOMPARE(lastSeen(*proxy, u"logger.error"_s)[1], Json("Error in plugin lib code (_executeAsyncLibAsync):"));
        }
        if (!logged.isEmpty()) QVERIFY(out.take().contains(logged));
    }

    void scriptsThatCannotRun_data() {
        QTest::addColumn<QString>("fnName");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failure");
        // Just the start of the text, up to the first slash of the absolute path, because the
        // temporary directory differs on each run.
        QTest::newRow("missing file") << u"loadPlugin"_s << u"none.js"_s << u"Cannot read the script /"_s;
        QTest::newRow("missing asset") << u"loadPluginFromAssets"_s << u"assets/none.js"_s
                                       << u"Cannot read the script :/assets/none.js"_s;
        // This asset can be read but does not run as a script. The empty failure text marks the
        // row where the call must succeed and answer false.
        QTest::newRow("asset that is no script") << u"loadPluginFromAssets"_s << u"assets/LICENSE"_s << QString();
    }
    // A script that cannot be read fails the call; one that does not run answers false.
    void scriptsThatCannotRun() {
        QFETCH(QString, fnName);
        QFETCH(QString, path);
        QFETCH(QString, failure);
        auto proxy = startPlugin(u"unloadable"_s);
        // Plugin files are looked up in the temporary directory, where "none.js" was never
        // written; asset paths are passed as they are.
        const QString where = fnName == u"loadPlugin" ? _dir.filePath(path) : path;
        try {
            const MessageValue reply = waitForTask(proxy->messager()->call(fnName, argsOf(jsonText(where))));
            // Reaching this line means the call succeeded, which is right only for the row without
            // a failure text.
            QVERIFY2(failure.isEmpty(), "the call succeeded");
            QCOMPARE(*reply.json(), Json(false));
        } catch (const RemoteException& e) {
            QVERIFY2(!failure.isEmpty() && e.text().startsWith(failure), qPrintable(e.text()));
        }
    }

    // The libraries after it still load and the channels exist, but the start fails naming it, so
    // that the plugin is not run without its library.
    void aBrokenLibraryIsSkippedAndFailsTheStart() {
        StdoutCapture out;
        auto proxy = DartJsProxy::self(u"libs"_s);
        // The broken library comes first, so `good` can exist only if loading went on after the
        // failure.
        const QString failure = failureOf(proxy->initAsync({{u"bad.js"_s, u"throw new Error('lib broke')"_s},
                                                           {u"good.js"_s, u"globalThis.good = 1;"_s}}));
        // startPlugin would have thrown before noting the thread, so it is done here; the worker
        // lives on after the failed start.
        startedWorkers.emplace_back(proxy->messager()->workerThread());
        QVERIFY2(failure.startsWith(u"Load lib [bad.js] error: Error: lib broke"_s), qPrintable(failure));
        QVERIFY(out.take().contains("Load lib [bad.js] error: Error: lib broke"));
        QCOMPARE(run(*proxy, u"return [good, typeof setTimeout, typeof clearTimeout]"_s), Json({1, "function", "function"}));
    }

    // --- shutdown ---

    void shutdownWithAPendingCall_data() {
        // Three states in which a worker can be caught: idle with a timer pending, waiting for the
        // main side, and inside running script code.
        QTest::addColumn<QString>("code");
        QTest::newRow("waiting on a timer") << u"await new Promise((r) => setTimeout(r, 60000));"_s;
        QTest::newRow("waiting on the main side") << u"await sendMessage('PS.wait', 'null');"_s;
        // The worker's thread is busy in the loop and cannot take up a shutdown message, so the
        // script has to be interrupted for the thread to end.
        QTest::newRow("busy loop") << u"for (;;) {}"_s;
    }
    // The pending call fails, the engine is freed on the worker and its thread ends.
    void shutdownWithAPendingCall() {
        QFETCH(QString, code);
        auto proxy = startPlugin(u"stopping"_s);
        // Keeps the host function's answer open, so in the row that uses the channel the call is
        // surely pending at shutdown.
        const auto gate = std::make_shared<Completion>();
        bool asked = false;
        waitForTask(proxy->onMessage(u"PS.wait"_s, [gate, &asked](Json) -> ChannelResult {
            asked = true;
            return answerWhenOpened(gate);
        }));
        QSignalSpy finished(proxy->messager(), &IsolateMessager::workerFinished);
        std::optional<Json> result;
        QString failure;
        auto pending = settleInto(proxy->runCodeInAsyncFunc(code), result, failure);
        // Without this wait the shutdown could overtake the script's request, and the row would
        // not test a worker waiting on the main side.
        if (code.contains(u"PS.wait"_s)) QTRY_VERIFY_WITH_TIMEOUT(asked, 5000);
        proxy->shutdown();
        QTRY_COMPARE_WITH_TIMEOUT(failure, shutDownText, 5000);
        QVERIFY(finished.count() == 1 || finished.wait(5000));
        QVERIFY(!result);
        QVERIFY(!proxy->messager()->workerThread()->isRunning());
        // A call made after the shutdown fails with the same text as the one that was pending.
        QCOMPARE(failureOf(proxy->runCodeInAsyncFunc(u"return 1"_s)), shutDownText);
        // Lets the suspended host function finish; the worker that asked for its answer has
        // already ended.
        gate->complete();
    }

    // As when a plugin is reloaded or the application quits: the worker ends with its proxy.
    void droppingTheProxyEndsItsWorker() {
        auto proxy = startPlugin(u"dropped"_s);
        // Leaves a timer of a minute pending, so the worker still has something ahead of it when
        // the proxy is dropped.
        QCOMPARE(run(*proxy, u"setTimeout(() => {}, 60000); return 1;"_s), Json(1));
        // Taken before the reset, as the proxy can no longer be asked for its thread afterwards.
        QPointer<QThread> thread(proxy->messager()->workerThread());
        QVERIFY(thread->isRunning());
        proxy.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(thread.isNull(), "the worker's thread was left running", 5000 * sanitizerSlowdown);
    }

    // A worker held outside scripts (a blocking system call) cannot end at once: dropping it must
    // not hold the window's thread, and the worker's thread goes once it is free.
    void droppingAStuckWorkerDoesNotWaitForIt() {
        // `stuck` tells the test that the worker is inside the handler, and `held` keeps it there.
        // The worker thread uses both by reference, so they must live until that thread is gone.
        QSemaphore held;
        QSemaphore stuck;
        const auto blocking = fakeWorker([&](const CallMessage&, const MainPort&) {
            stuck.release();
            held.acquire();
        });
        // The long call limit keeps the watchdog from ending the call before the test drops the
        // worker.
        auto messager = waitForTask(IsolateMessager::spawn(
            blocking, [](const ChannelRequest&) -> ChannelResult { return Json(); }, shortLimit(60s)));
        const QPointer<QThread> thread(messager->workerThread());
        std::optional<Json> result;
        QString failure;
        // Turns the raw reply into the Json task that settleInto takes. The lambda captures
        // nothing, so its temporary may vanish while the coroutine is suspended, and `m` is used
        // just to start the call, before the messager is dropped.
        auto calling = [](IsolateMessager& m) -> QCoro::Task<Json> {
            co_return *(co_await m.call(u"any"_s, {})).json();
        }(*messager);
        auto pending = settleInto(std::move(calling), result, failure);
        // This blocks without handling events, which works because the call was already sent when
        // its task was created.
        QVERIFY(stuck.tryAcquire(1, 5000));
        StdoutCapture out;
        QElapsedTimer took;
        took.start();
        messager.reset();
        // Measured before `held` is released: a reset that waited for the worker would show up in
        // this time.
        const qint64 dropping = took.elapsed();
        held.release();  // only now can the worker end
        QVERIFY2(dropping < 1000, qPrintable(QString::number(dropping)));
        QTRY_VERIFY2_WITH_TIMEOUT(thread.isNull(), "the freed worker's thread was left behind", 5000 * sanitizerSlowdown);
        // Dropping the messager also failed the call that the worker never answered.
        QCOMPARE(failure, shutDownText);
        QVERIFY(!out.take().contains("did not end"));
    }
};

// Replies and signals from the workers reach this thread through its event loop, so the tests need
// an application object, though no window.
QTEST_GUILESS_MAIN(TestPlugins)
#include "tst_plugins.moc"
