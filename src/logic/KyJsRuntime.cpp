/*
 * Runs one plugin's scripts in a JavaScript engine created on first use and connects them to the
 * host through named channels. initAsync loads the libraries, then registers the channels and
 * replaces the timer functions; plugin files and code strings are evaluated through coroutines
 * that await the resulting promise under the time limit. Generated JavaScript snippets do what has
 * to happen inside the engine: mapping error stacks, and keeping, running and deleting timer
 * callbacks. Busy counts the evaluations in flight, and close uses that count to report back once
 * it reaches zero.
 */
#include "logic/KyJsRuntime.h"

#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/plugins/JsText.h"
#include "logic/utils.h"

#include <QFile>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {
// Source names handed to the engine for generated code, which comes from no file.
const QString evalAsyncName = QStringLiteral("<KyJsRuntime eval async>");
const QString libraryErrorName = QStringLiteral("<_executeAsyncLibAsync map error eval>");
const QString shutDownText = QStringLiteral("The plugin's script engine is shut down");

// A malformed channel argument: a failure of the "error" kind; AppException is the "exception" kind.
class ArgumentError : public AppException {
public:
    using AppException::AppException;
};

// Null when the argument is no object or lacks the key. The pointer goes into the map, so it is
// valid only as long as the map lives unchanged.
const Json* field(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &*found;
}

QString dumped(const Json* value) {
    return value ? QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace))
                 : QStringLiteral("nothing");
}

QString bridge() { return QString::fromLatin1(JsEngine::bridgeName); }

// The script appears twice: as the body, and as a literal from which the mapper gets the source.
// The body is a function, so the script needs a return to yield a value. The line break after it
// keeps a closing "//" comment from swallowing the brace. arg() applies to the last literal only,
// so a "%1" inside the script's body stays as written.
QString wrapInAsyncFunction(const QString& code) {
    // A mapper that is missing or fails must not hide the script's own error.
    return QStringLiteral("(async () => {\ntry {\n") + code +
           QStringLiteral("\n} catch (e) {\n"
                          "  let mapped;\n"
                          "  try {\n"
                          "    mapped = await velmora.runtime.addMappingsToErrorAsync(e, %1);\n"
                          "  } catch (_) {\n"
                          "    throw e;\n"
                          "  }\n"
                          "  throw mapped ?? e;\n"
                          "}\n"
                          "})()")
               .arg(jsLiteral(code));
}

// The counter starts at -1, so the first timer gets the index "0". Indexes are strings because
// mySetTimeout accepts nothing else. The callback stays in the engine and only its index crosses
// to the host. The table has no prototype, so a lookup with "in" finds stored callbacks and no
// inherited names such as "toString".
QString timerDefinitions() {
    return QStringLiteral(
               "globalThis.__kyTimerCounter = -1;\n"
               "globalThis.__kyTimerCallbacks = Object.create(null);\n"
               "globalThis.setTimeout = function (callback, timeout) {\n"
               "  try {\n"
               "    globalThis.__kyTimerCounter += 1;\n"
               "    const timeoutIndex = String(globalThis.__kyTimerCounter);\n"
               "    globalThis.__kyTimerCallbacks[timeoutIndex] = callback;\n"
               "    %1(\"mySetTimeout\", JSON.stringify({ timeoutIndex, timeout }));\n"
               "    return timeoutIndex;\n"
               "  } catch (e) {\n"
               "    velmora.runtime.logger.error(\"ERROR\", e.message);\n"
               "  }\n"
               "};\n")
        .arg(bridge());
}

// Called without an index, JSON.stringify drops the undefined field; the host then logs the
// missing text and deletes nothing.
QString clearTimeoutDefinition() {
    return QStringLiteral(
               "globalThis.clearTimeout = function (timeoutIndex) {\n"
               "  try {\n"
               "    %1(\"clearTimeout\", JSON.stringify({ timeoutIndex }));\n"
               "  } catch (e) {\n"
               "    velmora.runtime.logger.error(\"ERROR\", e.message);\n"
               "  }\n"
               "};\n")
        .arg(bridge());
}

// A cleared timer has no entry left and returns at once. "(0, callback)()" calls the function
// without the table as its "this". The entry is deleted even when the callback throws, and before
// the promise of an async callback is awaited; awaiting it turns a later failure into a failure of
// this snippet.
QString timerFiring(const QString& index) {
    return QStringLiteral(
               "(async () => {\n"
               "  const callbacks = globalThis.__kyTimerCallbacks;\n"
               "  const index = %1;\n"
               "  if (!(index in callbacks)) return;\n"
               "  const callback = callbacks[index];\n"
               "  let result;\n"
               "  try {\n"
               "    result = (0, callback)();\n"
               "  } finally {\n"
               "    delete callbacks[index];\n"
               "  }\n"
               "  await result;\n"
               "})()")
        .arg(jsLiteral(index));
}

QString timerDeletion(const QString& index) {
    return QStringLiteral("delete globalThis.__kyTimerCallbacks[%1];").arg(jsLiteral(index));
}

// Both values go into one arg() call, so a "%2" inside the message is not taken for the place of
// the stack.
QString rejectionReport(const JsError& error) {
    return QStringLiteral(
               "(async () => {\n"
               "  const error = { message: %1, stack: %2 };\n"
               "  const mapped = await velmora.runtime.addMappingsToErrorAsync(error, \"<unknown>\");\n"
               "  velmora.runtime.logger.error(mapped.message + \"\\n\" + mapped.stack);\n"
               "})()")
        .arg(jsLiteral(error.message), jsLiteral(error.stack));
}

// When the mapping itself fails, the unmapped text is logged, so the library's error is not lost.
QString libraryErrorReport(const QString& errorText) {
    return QStringLiteral(
               "(async () => {\n"
               "  const text = %1;\n"
               "  try {\n"
               "    const stack = await velmora.runtime._mapper.mapStacktraceAsync(text);\n"
               "    velmora.logger.error(\"Error in plugin lib code (_executeAsyncLibAsync):\", stack);\n"
               "  } catch (e) {\n"
               "    velmora.logger.warn(\"Mapping Error (_executeAsyncLibAsync)\", e.message + \"\\n\" + e.stack);\n"
               "    velmora.logger.error(\"Error in plugin code:\", text);\n"
               "  }\n"
               "})()")
        .arg(jsLiteral(errorText));
}

// Throws for a file that cannot be opened and for one that fails midway. readAll() returns what it
// got without reporting a failure, hence the second check of error().
QByteArray readScript(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Cannot read the script %1: %2").arg(path, file.errorString()));
    QByteArray source = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw AppException(QStringLiteral("Cannot read the script %1: %2").arg(path, file.errorString()));
    return source;
}

// Drops the result, giving startWithoutWaiting a task without a value. Failures still pass
// through.
QCoro::Task<> ignoreValue(QCoro::Task<MessageValue> task) { co_await std::move(task); }
} // namespace

KyJsRuntime::KyJsRuntime(const QString& pluginId, std::chrono::milliseconds timeLimit, size_t memoryLimit)
    : _pluginId(pluginId), _logger(QStringLiteral("📘 KyJsRuntime [") + pluginId + QStringLiteral("]: ")),
      _timeLimit(timeLimit), _memoryLimit(memoryLimit), _ky(std::make_unique<KyChannels>(*this, _logger)) {
    JsEngine::allocateClassId();  // made on the main side: before the worker starts
}

KyJsRuntime::~KyJsRuntime() {
    // Work in flight would resume into a freed runtime: the worker frees it only once idle.
    Q_ASSERT(_busy == 0);
}

// Creates the engine on first use, together with the object that owns the timers, so a channel of
// this engine always finds _timers until close. The closed check comes first: a runtime that was
// closed never gets a new engine, and callers see the exception instead.
JsEngine& KyJsRuntime::engine() {
    if (_closed) throw AppException(shutDownText);
    if (!_engine) {
        JsEngine::Options options;
        options.timeLimit = _timeLimit;
        options.stop = _stop;
        options.logger = &_logger;
        options.memoryLimit = _memoryLimit;
        options.onOutOfMemory = [this] {
            // The limit is shown in whole MiB, rounded down: 67108864 bytes gives 64.
            _fatalReason = QStringLiteral("The plugin ran out of memory: its engine may use %1 MiB").arg(_memoryLimit / (1024 * 1024));
            if (_onFatal) _onFatal(_fatalReason);
        };
        options.onUnhandledRejection = [this](const JsEngine::Rejection& rejection) { onUnhandledRejection(rejection); };
        _engine = std::make_unique<JsEngine>(std::move(options));
        _timers = std::make_unique<QObject>();
    }
    return *_engine;
}

// Each library is a pair of name and source, evaluated in the given order. One that fails, by an
// error result or by an exception, is logged and remembered while the rest still load.
QCoro::Task<> KyJsRuntime::initAsync(JsLibs libs) {
    QStringList failures;
    for (const auto& lib : libs) {
        QString failure;
        try {
            const auto result = engine().evaluate(toWtf8(lib.second), lib.first);
            if (result.isError()) failure = QStringLiteral("Load lib [%1] error: %2").arg(lib.first, result.text());
        } catch (...) {
            failure = QStringLiteral("ERROR while loading [%1]: %2").arg(lib.first, exceptionText(std::current_exception()));
        }
        if (failure.isEmpty()) continue;
        _logger.error(failure);
        failures.append(failure);
    }
    registerOwnChannels();
    // The later libraries and the channels are in place, but a plugin without all of its
    // libraries must not run as if it had them: its load fails, naming them.
    if (!failures.isEmpty()) throw AppException(failures.join(u'\n'));
    // Nothing is awaited here; co_return makes this a coroutine, so the exceptions above reach
    // whoever awaits the task.
    co_return;
}

void KyJsRuntime::onMessage(const QString& channel, ChannelFunction function) {
    engine().registerChannel(channel, std::move(function));
}

// Registering "x" here makes the channel "KY.x".
void KyJsRuntime::KY(const QString& name, ChannelFunction function) {
    onMessage(QStringLiteral("KY.") + name, std::move(function));
}

Json KyJsRuntime::hostFunction(ChannelFunction function) { return engine().hostFunction(std::move(function)); }

// Needs an open engine, since each registration goes through engine().
void KyJsRuntime::registerOwnChannels() {
    onMessage(QStringLiteral("atob"), [](Json arg) -> ChannelResult {
        return jsonText(atob(textOf(arg, QStringLiteral("atob: the argument"))));
    });
    onMessage(QStringLiteral("btoa"), [](Json arg) -> ChannelResult {
        return jsonText(btoa(textOf(arg, QStringLiteral("btoa: the argument"))));
    });
    _ky->registerAll();
    defineTimers();
}

void KyJsRuntime::defineTimers() {
    // After the libraries: these replace any setTimeout or clearTimeout a library defined.
    const auto define = [this](const QString& code) {
        // A definition that fails is logged and does not stop the set-up.
        const auto result = engine().evaluate(toWtf8(code));
        if (result.isError()) _logger.error(QStringLiteral("Defining the timers failed: ") + result.text());
    };
    define(timerDefinitions());
    onMessage(QStringLiteral("mySetTimeout"), [this](Json arg) { return mySetTimeout(arg); });
    define(clearTimeoutDefinition());
    onMessage(QStringLiteral("clearTimeout"), [this](Json arg) { return clearTimeout(arg); });
}

// Starts the host timer for a callback the script has already stored under timeoutIndex. A missing
// or null timeout counts as 0. The failures caught below are logged, and the script gets the same
// null as on success.
ChannelResult KyJsRuntime::mySetTimeout(const Json& arg) {
    try {
        qint64 timeout = 0;
        const Json* given = field(arg, "timeout");
        if (given && !given->is_null()) {
            // A fraction such as 1.5 is refused, and no timer starts.
            if (!given->is_number_integer())
                throw ArgumentError(QStringLiteral("timeout must be an integer, got ") + dumped(given));
            // An unsigned value above INT64_MAX would turn negative in the conversion and then
            // fire at once. Capped first, 2^63 becomes INT64_MAX and the clamp below makes it
            // 2147483647 ms, the longest delay.
            timeout = given->is_number_unsigned() ? qint64(std::min<uint64_t>(given->get<uint64_t>(), INT64_MAX))
                                                  : given->get<qint64>();
        }
        const Json* index = field(arg, "timeoutIndex");
        if (!index || !index->is_string())
            throw ArgumentError(QStringLiteral("timeoutIndex must be a text, got ") + dumped(index));
        // A negative delay fires at once, as in browsers; QTimer takes at most an int.
        const int delay = int(std::clamp<qint64>(timeout, 0, std::numeric_limits<int>::max()));
        // _timers is the context object: destroying it in close() cancels the shot, so the lambda
        // does not run on a closed runtime. The key is copied because arg is gone by the time it
        // fires.
        QTimer::singleShot(delay, _timers.get(), [this, key = textOf(*index)] { fireTimer(key); });
    } catch (const ArgumentError& e) {
        // ArgumentError derives from AppException, so its handler has to come first.
        _logger.exception(QStringLiteral("setting timeout"), e.text());
    } catch (const AppException& e) {
        _logger.log(QStringLiteral("Exception no setTimeout: ") + e.text());
    }
    return Json();
}

// Cancels by deleting the callback from the engine's table. An unknown or already fired index
// changes nothing, as deleting an absent property is no error in JavaScript.
ChannelResult KyJsRuntime::clearTimeout(const Json& arg) {
    _logger.blue(QStringLiteral("clearTimeout"));
    try {
        const Json* index = field(arg, "timeoutIndex");
        if (!index || !index->is_string())
            throw ArgumentError(QStringLiteral("timeoutIndex must be a text, got ") + dumped(index));
        // The host timer still fires; it then finds no callback.
        const auto result = engine().evaluate(toWtf8(timerDeletion(textOf(*index))));
        if (result.isError()) throw AppException(result.text());
    } catch (const ArgumentError& e) {
        _logger.log(QStringLiteral("Erro no clearTimeout: ") + e.text());
    } catch (const AppException& e) {
        _logger.log(QStringLiteral("Exception no clearTimeout: ") + e.text());
    }
    return Json();
}

// Nobody awaits a timer, so the task is started detached, with a label for its failures.
void KyJsRuntime::fireTimer(const QString& index) {
    startWithoutWaiting(ignoreValue(_runJsCodeAsync(timerFiring(index))), QStringLiteral("during setTimeout"), _logger);
}

// An unreadable file throws to the awaiter, while a script that fails to run gives false.
QCoro::Task<bool> KyJsRuntime::loadPlugin(QString path) {
    auto running = runScript(readScript(path), path);
    co_return co_await std::move(running);
}

// The key is a path in Qt's resources; the script is named by the key without the ":/".
QCoro::Task<bool> KyJsRuntime::loadPluginFromAssets(QString key) {
    auto running = runScript(readScript(QStringLiteral(":/") + key), key);
    co_return co_await std::move(running);
}

// Gives true only when the script evaluated and its promise settled without an error within the
// limit. Everything thrown on the way, including by engine() after a close, is logged and becomes
// false.
QCoro::Task<bool> KyJsRuntime::runScript(QByteArray source, QString sourceName) {
    Busy busy(*this);
    QString failure;
    try {
        auto evaluated = engine().evaluate(source, sourceName, true);
        // Jobs the script queued run now, and again after the wait for those queued meanwhile.
        engine().executePendingJobs();
        // Bounded like every other wait: a final promise that never settles must not stall the load.
        auto waiting = JsEngine::waitForPromise(std::move(evaluated), _timeLimit);
        const auto result = co_await std::move(waiting);
        engine().executePendingJobs();
        if (!result.isError()) co_return true;
        // The report is awaited, so the mapped error is logged before the caller learns of the
        // failure.
        auto report = _runJsCodeAsync(libraryErrorReport(result.text()), libraryErrorName);
        co_await std::move(report);
        co_return false;
    } catch (...) {
        failure = exceptionText(std::current_exception());
    }
    _logger.log(QStringLiteral("ERROR while loading js lib: ") + failure);
    co_return false;
}

QCoro::Task<MessageValue> KyJsRuntime::runCodeInAsyncFunc(QString code) {
    auto running = _runJsCodeAsync(wrapInAsyncFunction(code), evalAsyncName);
    co_return co_await std::move(running);
}

// Two kinds of failure differ here. An error result from the engine is logged and returned as a
// value, so callers must not take a normal return for success; an exception, such as that of a
// closed engine, is logged and rethrown.
QCoro::Task<MessageValue> KyJsRuntime::_runJsCodeAsync(QString code, QString sourceUrl) {
    Busy busy(*this);
    std::exception_ptr failure;
    MessageValue value;
    try {
        auto evaluated = engine().evaluate(toWtf8(code), sourceUrl, true);
        auto waiting = JsEngine::waitForPromise(std::move(evaluated), _timeLimit);
        auto result = co_await std::move(waiting);
        // Code that did not evaluate is an ordinary result here: the engine's error object.
        if (result.isError()) _logger.error(QStringLiteral("JSError: ") + result.text());
        value = std::move(result.value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _logger.error(QStringLiteral("Exception [runJsCodeAsync]: rethrow"));
        std::rethrow_exception(failure);
    }
    co_return value;
}

// A script may reject with something that is no error object, for example a plain text. That has
// no stack to map, so its type and text are logged directly.
void KyJsRuntime::onUnhandledRejection(const JsEngine::Rejection& rejection) {
    _logger.error(QStringLiteral("Unhandled promise rejection"));
    if (!rejection.isError) {
        _logger.error(QStringLiteral("Unhandled promise rejection: [%1] %2").arg(rejection.typeName, rejection.text));
        return;
    }
    startWithoutWaiting(reportRejection(rejection.error),
                        QStringLiteral("Unhandled promise rejection: ") + rejection.error.message, _logger);
}

// The error is taken by value: the coroutine goes on after the rejection it was copied from may be
// gone.
QCoro::Task<> KyJsRuntime::reportRejection(JsError error) {
    auto running = _runJsCodeAsync(rejectionReport(error), evalAsyncName);
    co_await std::move(running);
}

// Counts one piece of work for as long as the object lives. Work nests: a failed load awaiting its
// report counts 2, then 1, then 0.
KyJsRuntime::Busy::Busy(KyJsRuntime& runtime) : _runtime(runtime) { ++_runtime._busy; }

// Only the last work to end, and only while close is waiting, calls back. The callback is moved to
// a local and the member cleared first, because it may free the runtime; nothing here touches the
// runtime after the call.
KyJsRuntime::Busy::~Busy() {
    if (--_runtime._busy > 0 || !_runtime._onIdle) return;
    const auto onIdle = std::move(_runtime._onIdle);
    _runtime._onIdle = nullptr;
    onIdle();
}

// Only the first call counts; a later one returns without calling its onIdle. _closed is set
// before anything else, so work that resumes during the shutdown gets an exception from engine().
void KyJsRuntime::close(std::function<void()> onIdle) {
    if (_closed) return;
    _closed = true;
    _ky->close();     // fetches in flight end now, so nothing stays busy on the network
    _timers.reset();  // timers still pending never fire
    if (_engine) _engine->close();
    // _onIdle is still empty during the steps above, so work ending within them calls nothing. The
    // count is therefore checked here: at 0 the callback runs directly, otherwise the last Busy
    // runs it.
    if (_busy == 0) {
        onIdle();
        return;
    }
    _onIdle = std::move(onIdle);
}
