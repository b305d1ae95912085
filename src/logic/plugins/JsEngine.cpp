#include "logic/plugins/JsEngine.h"

#include "logic/Completion.h"
#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/slowdown.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/Utf8Codec.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include <malloc.h>
#include <quickjs.h>

namespace {
const QString closedText = QStringLiteral("The plugin's script engine is shut down");
// Deeper values are almost surely cycles; stop before the C++ stack does.
constexpr int maxDepth = 256;
// A loop or a timer that rejects promises nobody handles must not flood the log: the engine reports
// this many a window, and one line at the window's end counts the rest.
constexpr size_t maxRejectionReports = 20;
constexpr qint64 rejectionWindowMs = 60'000;
// Converting is not interruptible: a sparse array of length 2^32 must not hang the worker.
constexpr int64_t maxArrayLength = 1 << 24;

JSClassID hostClassId() {
    // QuickJS hands out class ids from one unguarded global counter: take ours exactly once.
    static const JSClassID id = [] {
        JSClassID fresh = 0;
        return JS_NewClassID(&fresh);
    }();
    return id;
}

// The token a script function made by hostFunction() carries: its finaliser lets the host function go.
JSClassID hostFunctionClassId() {
    static const JSClassID id = [] {
        JSClassID fresh = 0;
        return JS_NewClassID(&fresh);
    }();
    return id;
}

// Marks a binary value as a host function's placeholder; scripts make binary values without a subtype.
constexpr std::uint64_t hostFunctionSubtype = 0x4B59;

// Owns one value reference for a scope.
struct Held {
    JSContext* ctx;
    JSValue v;
    Held(JSContext* context, JSValue value) : ctx(context), v(value) {}
    ~Held() { JS_FreeValue(ctx, v); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// QuickJS's own allocator, but one that notes a refusal at the limit: the script may catch the
// error it gets, the host must still learn of it.
constexpr size_t mallocOverhead = 8;  // as QuickJS counts a block

bool isOverLimit(JSMallocState* s, size_t growth);

void* limitedMalloc(JSMallocState* s, size_t size) {
    if (isOverLimit(s, size)) return nullptr;
    void* block = std::malloc(size);
    if (!block) return nullptr;
    ++s->malloc_count;
    s->malloc_size += malloc_usable_size(block) + mallocOverhead;
    return block;
}

void limitedFree(JSMallocState* s, void* block) {
    if (!block) return;
    --s->malloc_count;
    s->malloc_size -= malloc_usable_size(block) + mallocOverhead;
    std::free(block);
}

void* limitedRealloc(JSMallocState* s, void* block, size_t size) {
    if (!block) return size == 0 ? nullptr : limitedMalloc(s, size);
    const size_t old = malloc_usable_size(block);
    if (size == 0) {
        limitedFree(s, block);
        return nullptr;
    }
    if (size > old && isOverLimit(s, size - old)) return nullptr;
    void* moved = std::realloc(block, size);
    if (!moved) return nullptr;
    s->malloc_size += malloc_usable_size(moved) - old;
    return moved;
}

size_t usableSize(const void* block) { return malloc_usable_size(const_cast<void*>(block)); }

const JSMallocFunctions limitedAllocator{&limitedMalloc, &limitedFree, &limitedRealloc, &usableSize};

QString timeoutText(std::chrono::milliseconds limit) {
    return QStringLiteral("The script's promise did not settle within %1 ms").arg(limit.count());
}
} // namespace

struct JsEngine::Wait {
    std::shared_ptr<Completion> done = std::make_shared<Completion>();
    Json value;
    bool abandoned = false;  // its waiter gave up: the settled value is not wanted
};

struct JsEngine::Impl {
    explicit Impl(Options options);
    ~Impl();

    // One entry into the engine. The outermost one starts the run's time limit and, on the way
    // out, runs the queued jobs and reports the rejections that are still unhandled.
    struct Entry {
        Impl& e;
        explicit Entry(Impl& engine);
        ~Entry();
    };

    qint64 now() const { return options.clock ? options.clock() : steadyClockMs(); }
    void startRun();
    void drainJobs();
    // The rejections still unhandled that the window has room for; it counts the rest.
    std::vector<Rejection> takeUnhandled();
    // Logs how many the window left out once it is over (at once with `ended`), and opens the next.
    void closeRejectionWindow(bool ended = false);
    void startRejectionWindowEnd() {
        rejectionWindowEnd.start(int(std::clamp<qint64>(rejectionWindow.start + rejectionWindowMs - now(), 0, rejectionWindowMs)));
    }
    void onPoll();

    std::shared_ptr<Wait> track(JSValueConst value);
    void settleWait(int id, bool rejected, JSValueConst value);
    JSValue callChannel(int argc, JSValueConst* argv);
    JSValue callHostFunction(uint64_t id, int argc, JSValueConst* argv);
    JSValue resultToJs(ChannelResult result);
    JSValue adoptBytes(std::vector<uint8_t>&& bytes);
    JSValue makeHostFunction(uint64_t id);
    void releaseHostFunction(uint64_t id);
    JSValue promiseFor(QCoro::Task<Json> task);
    void settleCapability(int id, std::optional<Json> value, std::exception_ptr failure);

    QString stringOf(JSValueConst value);
    std::optional<QString> stringProperty(JSValueConst object, const char* name);
    Json wtf8Json(JSValueConst value);
    Json toJson(JSValueConst value, int level);
    Json objectToJson(JSValueConst object, int level);
    std::optional<std::vector<uint8_t>> bytesOf(JSValueConst object);
    JSValue toJs(const Json& value);
    JsError errorOf(JSValueConst value);
    JsError takeException();
    JSValue newError(const QString& message);
    JSValue throwError(const QString& message);
    void clearException();

    Options options;
    JSRuntime* rt = nullptr;
    JSContext* ctx = nullptr;
    JSValue host = JS_UNDEFINED;  // carries this engine as its opaque pointer
    // The intrinsics, taken before any script can replace them.
    JSValue promiseCtor = JS_UNDEFINED;
    JSValue promiseThen = JS_UNDEFINED;
    JSValue uint8ArrayCtor = JS_UNDEFINED;
    JSValue arrayBufferCtor = JS_UNDEFINED;
    JSValue errorCtor = JS_UNDEFINED;

    std::map<QString, ChannelFunction> channels;
    struct HostFunction {
        ChannelFunction function;
        int scriptFunctions = 0;  // script functions made from it and not yet collected
    };
    std::map<uint64_t, HostFunction> hostFunctions;
    uint64_t nextHostFunctionId = 1;
    std::map<int, std::shared_ptr<Wait>> waits;
    int nextWaitId = 0;
    struct Capability {
        JSValue resolve;
        JSValue reject;
    };
    std::map<int, Capability> capabilities;  // promises handed to scripts for later channel results
    int nextCapabilityId = 0;
    struct Unhandled {
        JSValue promise;
        JSValue reason;
    };
    std::vector<Unhandled> unhandled;
    struct RejectionWindow {
        qint64 start = 0;
        size_t shown = 0;
        size_t leftOut = 0;
    } rejectionWindow;
    QTimer rejectionWindowEnd;  // tells the count of a window that left some out, once it is over

    int depth = 0;
    qint64 runDeadline = 0;    // the current run (an evaluation, one job) stops after this
    qint64 entryDeadline = 0;  // draining jobs stops after this; the rest run on the next poll
    bool interrupted = false;
    bool outOfMemory = false;
    bool outOfMemoryReported = false;
    bool closed = false;
    QTimer poll;
    std::shared_ptr<Impl*> self;  // nulled on destruction: coroutines hold it weakly
};

namespace {
bool isOverLimit(JSMallocState* s, size_t growth) {
    if (s->malloc_size + growth <= s->malloc_limit) return false;
    // Null while the runtime itself is made, before any limit is set.
    if (auto* e = static_cast<JsEngine::Impl*>(s->opaque)) e->outOfMemory = true;
    return true;
}

int interruptHandler(JSRuntime*, void* opaque) {
    auto& e = *static_cast<JsEngine::Impl*>(opaque);
    if (e.options.stop && e.options.stop->load(std::memory_order_relaxed)) return 1;
    // A script that catches the refusal would go on allocating against the limit.
    if (e.outOfMemory) return 1;
    if (e.depth == 0 || e.now() <= e.runDeadline) return 0;
    if (!e.interrupted) {
        e.interrupted = true;
        if (e.options.logger)
            e.options.logger->error(QStringLiteral("Script stopped: it ran longer than %1 ms")
                                        .arg(e.options.timeLimit.count()));
    }
    return 1;
}

void trackRejection(JSContext* ctx, JSValueConst promise, JSValueConst reason, JS_BOOL isHandled, void* opaque) {
    auto& list = static_cast<JsEngine::Impl*>(opaque)->unhandled;
    if (!isHandled) {
        list.push_back({JS_DupValue(ctx, promise), JS_DupValue(ctx, reason)});
        return;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (JS_VALUE_GET_PTR(it->promise) != JS_VALUE_GET_PTR(promise)) continue;
        JS_FreeValue(ctx, it->promise);
        JS_FreeValue(ctx, it->reason);
        list.erase(it);
        return;
    }
}

JsEngine::Impl* engineOf(JSValueConst hostObject) {
    return static_cast<JsEngine::Impl*>(JS_GetOpaque(hostObject, hostClassId()));
}

JSValue bridge(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int, JSValue* data) {
    auto* e = engineOf(data[0]);
    if (!e) return JS_ThrowInternalError(ctx, "the host is gone");
    try {
        return e->callChannel(argc, argv);
    } catch (...) {
        return e->throwError(exceptionText(std::current_exception()));
    }
}

JSValue hostFunctionCallback(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int, JSValue* data) {
    auto* e = engineOf(data[0]);
    if (!e) return JS_ThrowInternalError(ctx, "the host is gone");
    const auto id = uint64_t(reinterpret_cast<uintptr_t>(JS_GetOpaque(data[1], hostFunctionClassId())));
    try {
        return e->callHostFunction(id, argc, argv);
    } catch (...) {
        return e->throwError(exceptionText(std::current_exception()));
    }
}

void finalizeHostFunctionToken(JSRuntime* rt, JSValue token) {
    auto* e = static_cast<JsEngine::Impl*>(JS_GetRuntimeOpaque(rt));
    const auto id = uint64_t(reinterpret_cast<uintptr_t>(JS_GetOpaque(token, hostFunctionClassId())));
    if (e) e->releaseHostFunction(id);
}

// `.then` callbacks of an awaited promise: magic 0 fulfils, 1 rejects; data[1] is the wait's id.
JSValue settleWaitCallback(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic, JSValue* data) {
    auto* e = engineOf(data[0]);
    int id = 0;
    if (!e || JS_ToInt32(ctx, &id, data[1]) < 0) return JS_UNDEFINED;
    try {
        e->settleWait(id, magic == 1, argc > 0 ? argv[0] : JS_UNDEFINED);
    } catch (...) {
        // Only allocation can fail here; the waiter then runs into its limit.
    }
    return JS_UNDEFINED;
}

QCoro::Task<> settleLater(std::weak_ptr<JsEngine::Impl*> engine, int id, QCoro::Task<Json> task) {
    std::optional<Json> value;
    std::exception_ptr failure;
    try {
        value = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto alive = engine.lock();
    if (alive && *alive) (*alive)->settleCapability(id, std::move(value), failure);
}

QString typeNameOf(JSContext* ctx, JSValueConst value) {
    switch (JS_VALUE_GET_NORM_TAG(value)) {
    case JS_TAG_INT:
    case JS_TAG_FLOAT64: return QStringLiteral("number");
    case JS_TAG_STRING: return QStringLiteral("string");
    case JS_TAG_BOOL: return QStringLiteral("boolean");
    case JS_TAG_NULL: return QStringLiteral("null");
    case JS_TAG_UNDEFINED: return QStringLiteral("undefined");
    case JS_TAG_SYMBOL: return QStringLiteral("symbol");
    case JS_TAG_BIG_INT: return QStringLiteral("bigint");
    case JS_TAG_OBJECT: return JS_IsFunction(ctx, value) ? QStringLiteral("function") : QStringLiteral("object");
    default: return QStringLiteral("unknown");
    }
}

bool leftOutOfJson(JSContext* ctx, JSValueConst value) {
    return JS_IsUndefined(value) || JS_IsSymbol(value) || JS_IsFunction(ctx, value);
}

// The bytes of a typed array, not copied; none, with an exception pending, when the value is not
// one or its buffer is detached.
std::optional<std::span<uint8_t>> typedArrayBytes(JSContext* ctx, JSValueConst value) {
    size_t offset = 0, length = 0;
    Held buffer(ctx, JS_GetTypedArrayBuffer(ctx, value, &offset, &length, nullptr));
    if (JS_IsException(buffer.v)) return std::nullopt;
    size_t size = 0;
    uint8_t* data = JS_GetArrayBuffer(ctx, &size, buffer.v);
    // A buffer adopted from no bytes has no data either.
    if (!data || offset + length > size) return std::span<uint8_t>();
    return std::span<uint8_t>(data + offset, length);
}

// The engine's UTF-8 codec behind TextDecoder, TextEncoder and the bodies' json() (the host library
// takes it and hides it).

// (bytes: Uint8Array, carried: number, stream, fatal) -> [text, carried]
JSValue utf8Decode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 4) return JS_ThrowTypeError(ctx, "utf8.decode takes four arguments");
    int64_t packed = 0;
    if (JS_ToInt64(ctx, &packed, argv[1]) < 0) return JS_EXCEPTION;
    const bool stream = JS_ToBool(ctx, argv[2]) > 0;
    const bool fatal = JS_ToBool(ctx, argv[3]) > 0;
    // Taken last: converting the others may run script code that detaches the buffer.
    const auto bytes = typedArrayBytes(ctx, argv[0]);
    if (!bytes) return JS_EXCEPTION;
    const std::string_view input(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    Utf8Carry carry = Utf8Carry::fromPacked(packed);
    Utf8Decoded decoded;
    try {
        decoded = decodeUtf8(input, carry, stream, fatal);
    } catch (const std::bad_alloc&) {
        return JS_ThrowOutOfMemory(ctx);
    }
    if (decoded.failed) return JS_ThrowTypeError(ctx, "TextDecoder: the data is not valid UTF-8");
    const std::string_view text = decoded.text(input);
    JSValue string = JS_NewStringLen(ctx, text.data(), text.size());
    if (JS_IsException(string)) return string;
    JSValue result = JS_NewArray(ctx);
    if (JS_IsException(result) || JS_DefinePropertyValueUint32(ctx, result, 0, string, JS_PROP_C_W_E) < 0 ||
        JS_DefinePropertyValueUint32(ctx, result, 1, JS_NewInt32(ctx, carry.packed()), JS_PROP_C_W_E) < 0) {
        if (JS_IsException(result)) JS_FreeValue(ctx, string);
        JS_FreeValue(ctx, result);
        return JS_EXCEPTION;
    }
    return result;
}

// (text: string) -> Uint8Array
JSValue utf8Encode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int, JSValue* data) {
    auto* e = engineOf(data[0]);
    if (!e) return JS_ThrowInternalError(ctx, "the host is gone");
    size_t length = 0;
    const char* text = JS_ToCStringLen(ctx, &length, argc > 0 ? argv[0] : JS_UNDEFINED);
    if (!text) return JS_EXCEPTION;
    Held buffer(ctx, JS_NewArrayBufferCopy(ctx, reinterpret_cast<const uint8_t*>(text), length));
    JS_FreeCString(ctx, text);
    if (JS_IsException(buffer.v)) return JS_EXCEPTION;
    size_t size = 0;
    if (uint8_t* bytes = JS_GetArrayBuffer(ctx, &size, buffer.v)) replaceSurrogates(bytes, size);
    return JS_CallConstructor(ctx, e->uint8ArrayCtor, 1, &buffer.v);
}

// (text: string, destination: Uint8Array) -> [code units read, bytes written]
JSValue utf8EncodeInto(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    if (argc < 2) return JS_ThrowTypeError(ctx, "utf8.encodeInto takes two arguments");
    size_t length = 0;
    const char* text = JS_ToCStringLen(ctx, &length, argv[0]);
    if (!text) return JS_EXCEPTION;
    const auto destination = typedArrayBytes(ctx, argv[1]);
    if (!destination) {
        JS_FreeCString(ctx, text);
        return JS_EXCEPTION;
    }
    const Utf8Fit fit = fitUtf8(std::string_view(text, length), destination->size());
    std::memcpy(destination->data(), text, fit.bytes);
    JS_FreeCString(ctx, text);
    replaceSurrogates(destination->data(), fit.bytes);
    JSValue result = JS_NewArray(ctx);
    if (JS_IsException(result)) return result;
    JS_DefinePropertyValueUint32(ctx, result, 0, JS_NewInt64(ctx, int64_t(fit.units)), JS_PROP_C_W_E);
    JS_DefinePropertyValueUint32(ctx, result, 1, JS_NewInt64(ctx, int64_t(fit.bytes)), JS_PROP_C_W_E);
    return result;
}

// (bytes: Uint8Array) -> the value JSON.parse gives for their text as TextDecoder reads it. The
// text is never a string of the engine's: for a large body that string and the parser's own UTF-8
// copy of it would hold the body three times over.
JSValue utf8ParseJson(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
    const auto bytes = typedArrayBytes(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
    if (!bytes) return JS_EXCEPTION;
    const std::string_view input(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::string text;
    try {
        Utf8Carry none;
        Utf8Decoded decoded = decodeUtf8(input, none, false, false);
        // A copy even when the bytes stand as they are: the parser reads the NUL after the end.
        text = decoded.asIs ? std::string(input) : std::move(decoded.repaired);
    } catch (const std::bad_alloc&) {
        return JS_ThrowOutOfMemory(ctx);
    }
    std::string_view json = text;
    if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
    // Named as JSON.parse names its input, so that errors read the same.
    return JS_ParseJSON(ctx, json.data(), json.size(), "<input>");
}

JSValue makeUtf8Codec(JSContext* ctx, JSValue host) {
    JSValue codec = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, codec, "decode", JS_NewCFunction(ctx, &utf8Decode, "decode", 4));
    JS_SetPropertyStr(ctx, codec, "encode", JS_NewCFunctionData(ctx, &utf8Encode, 1, 0, 1, &host));
    JS_SetPropertyStr(ctx, codec, "encodeInto", JS_NewCFunction(ctx, &utf8EncodeInto, "encodeInto", 2));
    JS_SetPropertyStr(ctx, codec, "parseJson", JS_NewCFunction(ctx, &utf8ParseJson, "parseJson", 1));
    return codec;
}
} // namespace

// --- entries and runs ---

JsEngine::Impl::Entry::Entry(Impl& engine) : e(engine) {
    if (e.closed) throw AppException(closedText);
    if (e.depth++ == 0) {
        JS_UpdateStackTop(e.rt);  // the stack limit counts from here, on this thread
        e.startRun();
        e.entryDeadline = e.runDeadline;
    }
}

JsEngine::Impl::Entry::~Entry() {
    if (e.depth > 1) {
        --e.depth;
        return;
    }
    if (!e.outOfMemory) e.drainJobs();
    const auto reports = e.takeUnhandled();
    --e.depth;
    if (e.outOfMemory && !e.outOfMemoryReported) {
        e.outOfMemoryReported = true;
        if (e.options.logger)
            e.options.logger->error(QStringLiteral("Script stopped: it ran out of its %1 MiB of memory")
                                        .arg(e.options.memoryLimit / (1024 * 1024)));
        if (e.options.onOutOfMemory) e.options.onOutOfMemory();
    }
    if (e.options.onUnhandledRejection)
        for (const auto& report : reports) {
            try {
                e.options.onUnhandledRejection(report);
            } catch (...) {
                if (e.options.logger)
                    e.options.logger->exception(QStringLiteral("reporting a rejection"), exceptionText(std::current_exception()));
            }
        }
}

void JsEngine::Impl::startRun() {
    runDeadline = now() + options.timeLimit.count();
    interrupted = false;
}

void JsEngine::Impl::drainJobs() {
    JSContext* jobContext = nullptr;
    while (JS_IsJobPending(rt)) {
        if (now() > entryDeadline) {
            if (options.logger)
                options.logger->error(QStringLiteral("Promise jobs still queued after %1 ms; they go on at the next poll")
                                          .arg(options.timeLimit.count()));
            if (!poll.isActive()) poll.start();
            return;
        }
        startRun();  // each job is a run of its own
        if (JS_ExecutePendingJob(rt, &jobContext) < 0 && options.logger)
            options.logger->error(QStringLiteral("A promise job failed: ") + takeException().text());
    }
}

std::vector<JsEngine::Rejection> JsEngine::Impl::takeUnhandled() {
    closeRejectionWindow();
    std::vector<Unhandled> list;
    list.swap(unhandled);
    std::vector<Rejection> reports;
    auto& window = rejectionWindow;
    for (const auto& entry : list) {
        Held promise(ctx, entry.promise);
        Held reason(ctx, entry.reason);
        if (window.shown == 0 && window.leftOut == 0) window.start = now();
        if (window.shown == maxRejectionReports) {
            if (window.leftOut++ == 0) startRejectionWindowEnd();
            continue;
        }
        ++window.shown;
        Rejection report;
        if (JS_IsError(ctx, reason.v)) {
            report.isError = true;
            report.error = errorOf(reason.v);
        } else {
            report.typeName = typeNameOf(ctx, reason.v);
            report.text = stringOf(reason.v);
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

void JsEngine::Impl::closeRejectionWindow(bool ended) {
    auto& window = rejectionWindow;
    if (window.shown == 0 && window.leftOut == 0) return;
    if (!ended && now() < window.start + rejectionWindowMs) return;
    rejectionWindowEnd.stop();
    if (window.leftOut > 0 && options.logger)
        options.logger->error(QStringLiteral("%1 more unhandled promise rejections are not shown (at most %2 a minute)")
                                  .arg(window.leftOut)
                                  .arg(maxRejectionReports));
    window = {};
}

void JsEngine::Impl::onPoll() {
    for (auto it = waits.begin(); it != waits.end();)
        it = it->second->abandoned ? waits.erase(it) : std::next(it);
    if (waits.empty() && !JS_IsJobPending(rt)) {
        poll.stop();
        return;
    }
    try {
        Entry entry(*this);
    } catch (...) {
        poll.stop();  // closed
    }
}

// --- promises ---

std::shared_ptr<JsEngine::Wait> JsEngine::Impl::track(JSValueConst value) {
    const int isPromise = JS_IsInstanceOf(ctx, value, promiseCtor);
    if (isPromise < 0) clearException();
    if (isPromise <= 0) return nullptr;
    const int id = nextWaitId++;
    JSValue data[2] = {host, JS_NewInt32(ctx, id)};
    Held onFulfilled(ctx, JS_NewCFunctionData(ctx, &settleWaitCallback, 1, 0, 2, data));
    Held onRejected(ctx, JS_NewCFunctionData(ctx, &settleWaitCallback, 1, 1, 2, data));
    JSValue callbacks[2] = {onFulfilled.v, onRejected.v};
    Held chained(ctx, JS_Call(ctx, promiseThen, value, 2, callbacks));
    if (JS_IsException(chained.v)) throw JsException(takeException());
    auto wait = std::make_shared<Wait>();
    waits.emplace(id, wait);
    if (!poll.isActive()) poll.start();
    return wait;
}

void JsEngine::Impl::settleWait(int id, bool rejected, JSValueConst value) {
    const auto found = waits.find(id);
    if (found == waits.end()) return;
    const auto wait = found->second;
    waits.erase(found);
    if (wait->abandoned) return;
    if (rejected) {
        wait->done->fail(std::make_exception_ptr(JsException(errorOf(value))));
        return;
    }
    try {
        wait->value = toJson(value, 0);
        wait->done->complete();
    } catch (...) {
        wait->done->fail(std::current_exception());
    }
}

// --- channels ---

JSValue JsEngine::Impl::callChannel(int argc, JSValueConst* argv) {
    if (argc < 1 || !JS_IsString(argv[0]))
        return throwError(QStringLiteral("%1: the channel name must be a text").arg(QLatin1String(bridgeName)));
    const QString channel = stringOf(argv[0]);
    Json arg;
    if (argc > 1 && !JS_IsUndefined(argv[1]) && !JS_IsString(argv[1])) {
        // The value itself, as a host function's argument crosses: bytes become a bytes value in
        // one copy, where their JSON text would be a list of numbers.
        arg = toJson(argv[1], 0);
    } else if (argc > 1 && !JS_IsUndefined(argv[1])) {
        Json text = wtf8Json(argv[1]);
        try {
            arg = parseScriptJson(std::move(text.get_ref<std::string&>()));
        } catch (const Json::exception& ex) {
            return throwError(channel + QStringLiteral(": the argument is not JSON text: ") + QString::fromUtf8(ex.what()));
        }
    }
    const auto found = channels.find(channel);
    if (found == channels.end()) return throwError(QStringLiteral("No channel \"%1\"").arg(channel));
    return resultToJs(invokeChannel(found->second, std::move(arg)));
}

JSValue JsEngine::Impl::resultToJs(ChannelResult result) {
    if (const auto* value = std::get_if<Json>(&result)) return toJs(*value);
    return promiseFor(std::move(std::get<QCoro::Task<Json>>(result)));
}

JSValue JsEngine::Impl::callHostFunction(uint64_t id, int argc, JSValueConst* argv) {
    const auto found = hostFunctions.find(id);
    if (found == hostFunctions.end()) return throwError(QStringLiteral("The host function is gone"));
    const Json arg = argc > 0 && !leftOutOfJson(ctx, argv[0]) ? toJson(argv[0], 0) : Json();
    return resultToJs(invokeChannel(found->second.function, arg));
}

// A Uint8Array over the bytes themselves: a large body is neither copied nor allocated twice.
JSValue JsEngine::Impl::adoptBytes(std::vector<uint8_t>&& bytes) {
    auto* owned = new std::vector<uint8_t>(std::move(bytes));
    const auto release = [](JSRuntime*, void* opaque, void*) { delete static_cast<std::vector<uint8_t>*>(opaque); };
    Held buffer(ctx, JS_NewArrayBuffer(ctx, owned->data(), owned->size(), release, owned, 0));
    if (JS_IsException(buffer.v)) {
        delete owned;  // a buffer that was never made does not release them
        return JS_EXCEPTION;
    }
    return JS_CallConstructor(ctx, uint8ArrayCtor, 1, &buffer.v);
}

JSValue JsEngine::Impl::makeHostFunction(uint64_t id) {
    const auto found = hostFunctions.find(id);
    if (found == hostFunctions.end()) return JS_NULL;
    JSValue token = JS_NewObjectClass(ctx, int(hostFunctionClassId()));
    if (JS_IsException(token)) return token;
    JS_SetOpaque(token, reinterpret_cast<void*>(uintptr_t(id)));
    ++found->second.scriptFunctions;  // from here the token's finaliser releases it
    Held held(ctx, token);
    JSValue data[2] = {host, held.v};
    return JS_NewCFunctionData(ctx, &hostFunctionCallback, 0, 0, 2, data);
}

void JsEngine::Impl::releaseHostFunction(uint64_t id) {
    const auto found = hostFunctions.find(id);
    if (found == hostFunctions.end() || --found->second.scriptFunctions > 0) return;
    // Moved out first: what the function holds may be freed while the map is in use otherwise.
    const ChannelFunction released = std::move(found->second.function);
    hostFunctions.erase(found);
}

JSValue JsEngine::Impl::promiseFor(QCoro::Task<Json> task) {
    JSValue resolving[2];
    JSValue promise = JS_NewPromiseCapability(ctx, resolving);
    if (JS_IsException(promise)) return promise;
    const int id = nextCapabilityId++;
    capabilities.emplace(id, Capability{resolving[0], resolving[1]});
    startWithoutWaiting(settleLater(self, id, std::move(task)), QStringLiteral("channel result"));
    return promise;
}

void JsEngine::Impl::settleCapability(int id, std::optional<Json> value, std::exception_ptr failure) {
    const auto found = capabilities.find(id);
    if (found == capabilities.end()) return;
    Held resolve(ctx, found->second.resolve);
    Held reject(ctx, found->second.reject);
    capabilities.erase(found);
    if (closed) return;
    Entry entry(*this);  // leaving it runs the jobs the settlement queued
    JSValue argument = failure ? newError(exceptionText(failure))
                       : value->is_binary() && !value->get_binary().has_subtype() ? adoptBytes(std::move(value->get_binary()))
                                                                                  : toJs(*value);
    JSValueConst settle = failure ? reject.v : resolve.v;
    if (JS_IsException(argument)) {
        argument = JS_GetException(ctx);
        settle = reject.v;
    }
    Held held(ctx, argument);
    Held ignored(ctx, JS_Call(ctx, settle, JS_UNDEFINED, 1, &held.v));
    if (JS_IsException(ignored.v)) clearException();
}

// --- conversions ---

void JsEngine::Impl::clearException() { JS_FreeValue(ctx, JS_GetException(ctx)); }

QString JsEngine::Impl::stringOf(JSValueConst value) {
    size_t length = 0;
    const char* text = JS_ToCStringLen(ctx, &length, value);
    if (!text) {
        clearException();
        return QStringLiteral("<value without a text form>");
    }
    QString result = fromWtf8(text, qsizetype(length));
    JS_FreeCString(ctx, text);
    return result;
}

std::optional<QString> JsEngine::Impl::stringProperty(JSValueConst object, const char* name) {
    Held property(ctx, JS_GetPropertyStr(ctx, object, name));
    if (JS_IsException(property.v)) {
        clearException();
        return std::nullopt;
    }
    if (!JS_IsString(property.v)) return std::nullopt;
    return stringOf(property.v);
}

Json JsEngine::Impl::wtf8Json(JSValueConst value) {
    size_t length = 0;
    const char* text = JS_ToCStringLen(ctx, &length, value);
    if (!text) throw JsException(takeException());
    Json result(std::string(text, length));
    JS_FreeCString(ctx, text);
    return result;
}

Json JsEngine::Impl::toJson(JSValueConst value, int level) {
    switch (JS_VALUE_GET_NORM_TAG(value)) {
    case JS_TAG_INT: return JS_VALUE_GET_INT(value);
    case JS_TAG_BOOL: return bool(JS_VALUE_GET_BOOL(value));
    case JS_TAG_FLOAT64: {
        // Whole numbers come back as integers: a script's 5 is every other language's 5.
        const double number = JS_VALUE_GET_FLOAT64(value);
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0)
            return int64_t(number);
        return number;
    }
    case JS_TAG_STRING: return wtf8Json(value);
    case JS_TAG_BIG_INT:
    case JS_TAG_BIG_FLOAT:
    case JS_TAG_BIG_DECIMAL: return jsonText(stringOf(value));
    case JS_TAG_OBJECT: return objectToJson(value, level);
    default: return nullptr;  // undefined, null, symbols
    }
}

Json JsEngine::Impl::objectToJson(JSValueConst object, int level) {
    if (level >= maxDepth)
        throw AppException(QStringLiteral("A value nested more than %1 levels deep (or holding itself) cannot leave the script")
                               .arg(maxDepth));
    if (JS_IsFunction(ctx, object)) return nullptr;
    const int isArray = JS_IsArray(ctx, object);
    if (isArray < 0) throw JsException(takeException());
    if (isArray) {
        Held lengthValue(ctx, JS_GetPropertyStr(ctx, object, "length"));
        int64_t length = 0;
        if (JS_IsException(lengthValue.v) || JS_ToInt64(ctx, &length, lengthValue.v) < 0) throw JsException(takeException());
        if (length > maxArrayLength)
            throw AppException(QStringLiteral("A list of %1 elements cannot leave the script").arg(length));
        Json list = Json::array();
        for (int64_t i = 0; i < length; ++i) {
            Held element(ctx, JS_GetPropertyUint32(ctx, object, uint32_t(i)));
            if (JS_IsException(element.v)) throw JsException(takeException());
            list.push_back(leftOutOfJson(ctx, element.v) ? Json() : toJson(element.v, level + 1));
        }
        return list;
    }
    if (auto bytes = bytesOf(object)) return Json::binary(std::move(*bytes));
    // As JSON.stringify does: a Date, or any object that says how, gives its own JSON form.
    Held toJSON(ctx, JS_GetPropertyStr(ctx, object, "toJSON"));
    if (JS_IsException(toJSON.v)) throw JsException(takeException());
    if (JS_IsFunction(ctx, toJSON.v)) {
        Held key(ctx, JS_NewString(ctx, ""));
        Held converted(ctx, JS_Call(ctx, toJSON.v, object, 1, &key.v));
        if (JS_IsException(converted.v)) throw JsException(takeException());
        return leftOutOfJson(ctx, converted.v) ? Json() : toJson(converted.v, level + 1);
    }
    JSPropertyEnum* properties = nullptr;
    uint32_t count = 0;
    if (JS_GetOwnPropertyNames(ctx, &properties, &count, object, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0)
        throw JsException(takeException());
    struct Names {
        JSContext* ctx;
        JSPropertyEnum* list;
        uint32_t count;
        ~Names() {
            for (uint32_t i = 0; i < count; ++i) JS_FreeAtom(ctx, list[i].atom);
            js_free(ctx, list);
        }
    } names{ctx, properties, count};
    Json map = Json::object();
    for (uint32_t i = 0; i < count; ++i) {
        Held element(ctx, JS_GetProperty(ctx, object, properties[i].atom));
        if (JS_IsException(element.v)) throw JsException(takeException());
        if (leftOutOfJson(ctx, element.v)) continue;
        Held key(ctx, JS_AtomToString(ctx, properties[i].atom));
        if (JS_IsException(key.v)) throw JsException(takeException());
        map[wtf8Json(key.v).get<std::string>()] = toJson(element.v, level + 1);
    }
    return map;
}

std::optional<std::vector<uint8_t>> JsEngine::Impl::bytesOf(JSValueConst object) {
    const int isView = JS_IsInstanceOf(ctx, object, uint8ArrayCtor);
    if (isView < 0) clearException();
    if (isView > 0) {
        const auto bytes = typedArrayBytes(ctx, object);
        if (!bytes) {
            clearException();  // something posing as one
            return std::nullopt;
        }
        return std::vector<uint8_t>(bytes->begin(), bytes->end());
    }
    const int isBuffer = JS_IsInstanceOf(ctx, object, arrayBufferCtor);
    if (isBuffer < 0) clearException();
    if (isBuffer <= 0) return std::nullopt;
    size_t size = 0;
    const uint8_t* data = JS_GetArrayBuffer(ctx, &size, object);
    if (!data) {
        clearException();  // detached: no bytes left
        return std::vector<uint8_t>();
    }
    return std::vector<uint8_t>(data, data + size);
}

JSValue JsEngine::Impl::toJs(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean: return JS_NewBool(ctx, value.get<bool>());
    case Json::value_t::number_integer: return JS_NewInt64(ctx, value.get<int64_t>());
    case Json::value_t::number_unsigned: {
        const auto number = value.get<uint64_t>();
        return number <= uint64_t(INT64_MAX) ? JS_NewInt64(ctx, int64_t(number)) : JS_NewFloat64(ctx, double(number));
    }
    case Json::value_t::number_float: return JS_NewFloat64(ctx, value.get<double>());
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        return JS_NewStringLen(ctx, text.data(), text.size());
    }
    case Json::value_t::binary: {
        const auto& bytes = value.get_binary();
        if (bytes.has_subtype() && bytes.subtype() == hostFunctionSubtype) {
            uint64_t id = 0;
            if (bytes.size() != sizeof id) return JS_NULL;
            std::memcpy(&id, bytes.data(), sizeof id);
            return makeHostFunction(id);
        }
        Held buffer(ctx, JS_NewArrayBufferCopy(ctx, bytes.data(), bytes.size()));
        if (JS_IsException(buffer.v)) return JS_EXCEPTION;
        return JS_CallConstructor(ctx, uint8ArrayCtor, 1, &buffer.v);
    }
    case Json::value_t::array: {
        JSValue list = JS_NewArray(ctx);
        uint32_t index = 0;
        for (const auto& element : value) {
            JSValue converted = toJs(element);
            if (JS_IsException(converted) || JS_DefinePropertyValueUint32(ctx, list, index++, converted, JS_PROP_C_W_E) < 0) {
                JS_FreeValue(ctx, list);
                return JS_EXCEPTION;
            }
        }
        return list;
    }
    case Json::value_t::object: {
        JSValue map = JS_NewObject(ctx);
        for (const auto& [key, element] : value.items()) {
            JSValue converted = toJs(element);
            if (JS_IsException(converted)) {
                JS_FreeValue(ctx, map);
                return JS_EXCEPTION;
            }
            // Defined, not assigned: a "__proto__" key stays a plain key.
            const JSAtom atom = JS_NewAtomLen(ctx, key.data(), key.size());
            const int defined = JS_DefinePropertyValue(ctx, map, atom, converted, JS_PROP_C_W_E);
            JS_FreeAtom(ctx, atom);
            if (defined < 0) {
                JS_FreeValue(ctx, map);
                return JS_EXCEPTION;
            }
        }
        return map;
    }
    default: return JS_NULL;
    }
}

JsError JsEngine::Impl::errorOf(JSValueConst value) {
    JsError error;
    const auto trimmed = [](QString stack) {
        while (stack.endsWith(u'\n')) stack.chop(1);
        return stack;
    };
    if (JS_IsError(ctx, value)) {
        error.message = stringOf(value);
        error.stack = trimmed(stringProperty(value, "stack").value_or(QString()));
        return error;
    }
    if (JS_IsObject(value)) {
        if (auto message = stringProperty(value, "message")) {
            error.message = *message;
            error.stack = trimmed(stringProperty(value, "stack").value_or(QString()));
            return error;
        }
    }
    error.message = stringOf(value);
    return error;
}

JsError JsEngine::Impl::takeException() {
    Held exception(ctx, JS_GetException(ctx));
    // An interrupted script has unwound; reading its error is a run of its own.
    if (depth == 1 && interrupted) startRun();
    return errorOf(exception.v);
}

JSValue JsEngine::Impl::newError(const QString& message) {
    const QByteArray bytes = toWtf8(message);
    Held text(ctx, JS_NewStringLen(ctx, bytes.constData(), size_t(bytes.size())));
    return JS_CallConstructor(ctx, errorCtor, 1, &text.v);
}

JSValue JsEngine::Impl::throwError(const QString& message) {
    JSValue error = newError(message);
    return JS_IsException(error) ? error : JS_Throw(ctx, error);
}

// --- life ---

JsEngine::Impl::Impl(Options opts) : options(std::move(opts)), self(std::make_shared<Impl*>(this)) {
    rt = JS_NewRuntime2(&limitedAllocator, this);
    if (!rt) throw AppException(QStringLiteral("The script engine could not be created"));
    JS_SetMemoryLimit(rt, options.memoryLimit);
    JS_SetMaxStackSize(rt, maxStackSize);
    JS_SetInterruptHandler(rt, &interruptHandler, this);
    JS_SetHostPromiseRejectionTracker(rt, &trackRejection, this);
    JSClassDef hostClass{};
    hostClass.class_name = "CorvaneHost";
    JS_NewClass(rt, hostClassId(), &hostClass);
    JSClassDef tokenClass{};
    tokenClass.class_name = "CorvaneHostFunction";
    tokenClass.finalizer = &finalizeHostFunctionToken;
    JS_NewClass(rt, hostFunctionClassId(), &tokenClass);
    JS_SetRuntimeOpaque(rt, this);
    ctx = JS_NewContext(rt);
    if (!ctx) {
        JS_FreeRuntime(rt);
        throw AppException(QStringLiteral("The script engine could not be created"));
    }
    host = JS_NewObjectClass(ctx, int(hostClassId()));
    JS_SetOpaque(host, this);

    Held global(ctx, JS_GetGlobalObject(ctx));
    promiseCtor = JS_GetPropertyStr(ctx, global.v, "Promise");
    {
        Held prototype(ctx, JS_GetPropertyStr(ctx, promiseCtor, "prototype"));
        promiseThen = JS_GetPropertyStr(ctx, prototype.v, "then");
    }
    uint8ArrayCtor = JS_GetPropertyStr(ctx, global.v, "Uint8Array");
    arrayBufferCtor = JS_GetPropertyStr(ctx, global.v, "ArrayBuffer");
    errorCtor = JS_GetPropertyStr(ctx, global.v, "Error");
    JS_SetPropertyStr(ctx, global.v, bridgeName, JS_NewCFunctionData(ctx, &bridge, 2, 0, 1, &host));
    JS_SetPropertyStr(ctx, global.v, utf8CodecName, makeUtf8Codec(ctx, host));

    poll.setInterval(pollInterval);
    QObject::connect(&poll, &QTimer::timeout, &poll, [this] { onPoll(); });
    rejectionWindowEnd.setSingleShot(true);
    QObject::connect(&rejectionWindowEnd, &QTimer::timeout, &rejectionWindowEnd, [this] {
        closeRejectionWindow();
        if (rejectionWindow.leftOut > 0) startRejectionWindowEnd();  // the engine's clock says not yet
    });
}

JsEngine::Impl::~Impl() {
    *self = nullptr;
    poll.stop();
    closeRejectionWindow(true);
    for (const auto& [id, wait] : waits)
        if (!wait->abandoned) wait->done->fail(closedText);
    for (const auto& [id, capability] : capabilities) {
        JS_FreeValue(ctx, capability.resolve);
        JS_FreeValue(ctx, capability.reject);
    }
    for (const auto& entry : unhandled) {
        JS_FreeValue(ctx, entry.promise);
        JS_FreeValue(ctx, entry.reason);
    }
    for (JSValue value : {promiseCtor, promiseThen, uint8ArrayCtor, arrayBufferCtor, errorCtor, host}) JS_FreeValue(ctx, value);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);  // built without NDEBUG, this asserts that no value is left
#if defined(__GLIBC__) && !defined(CORVANE_SANITIZED)
    // glibc keeps freed blocks in its arenas for reuse: after an engine that held hundreds of MB (one
    // that ran out of its memory), the process would stay that large. They go back to the system.
    // Not under AddressSanitizer: its allocator serves every block, so glibc's holds nothing and is
    // never set up; the first malloc_trim sets it up, unguarded against a second thread, and two
    // engines ending together on two workers crash there.
    malloc_trim(0);
#endif
}

// --- JsEngine ---

namespace {
QCoro::Task<Json> keepingAlive(std::shared_ptr<const ChannelFunction>, QCoro::Task<Json> task) {
    co_return co_await std::move(task);
}
} // namespace

ChannelResult invokeChannel(const ChannelFunction& function, Json arg) {
    // On the heap, never moved: a coroutine lambda's frame points into it.
    const auto copy = std::make_shared<const ChannelFunction>(function);
    ChannelResult result = (*copy)(std::move(arg));
    if (auto* later = std::get_if<QCoro::Task<Json>>(&result)) return keepingAlive(copy, std::move(*later));
    return result;
}

void JsEngine::allocateClassId() {
    hostClassId();
    hostFunctionClassId();
}

JsEngine::JsEngine(Options options) : _impl(std::make_unique<Impl>(std::move(options))) {}

JsEngine::~JsEngine() = default;

QString JsEngine::Result::text() const {
    if (const auto* error = value.jsError()) return error->text();
    if (promise) return QStringLiteral("[object Promise]");
    if (const auto* json = value.json()) return QString::fromStdString(json->dump(-1, ' ', false, Json::error_handler_t::replace));
    return {};
}

JsEngine::Result JsEngine::evaluate(const QByteArray& source, const QString& sourceName, bool trackPromise) {
    auto& e = *_impl;
    Impl::Entry entry(e);
    const QByteArray name = sourceName.isEmpty() ? QByteArrayLiteral("<eval>") : toWtf8(sourceName);
    // QByteArray's data ends in the NUL that JS_Eval wants.
    Held value(e.ctx, JS_Eval(e.ctx, source.constData(), size_t(source.size()), name.constData(), JS_EVAL_TYPE_GLOBAL));
    if (JS_IsException(value.v)) return Result{MessageValue(e.takeException()), nullptr};
    if (trackPromise)
        if (auto wait = e.track(value.v)) return Result{MessageValue(), std::move(wait)};
    return Result{MessageValue(e.toJson(value.v, 0)), nullptr};
}

QCoro::Task<JsEngine::Result> JsEngine::waitForPromise(Result result, std::optional<std::chrono::milliseconds> limit) {
    if (!result.promise) co_return result;
    const auto wait = result.promise;
    const auto bound = limit.value_or(std::chrono::milliseconds(-1));
    try {
        auto settled = Completion::wait(wait->done, bound, timeoutText(bound));
        co_await std::move(settled);
    } catch (...) {
        wait->abandoned = true;
        throw;
    }
    co_return Result{MessageValue(std::move(wait->value)), nullptr};
}

void JsEngine::executePendingJobs() { Impl::Entry entry(*_impl); }

void JsEngine::registerChannel(const QString& name, ChannelFunction function) {
    _impl->channels.try_emplace(name, std::move(function));
}

Json JsEngine::hostFunction(ChannelFunction function) {
    auto& e = *_impl;
    const uint64_t id = e.nextHostFunctionId++;
    e.hostFunctions.emplace(id, Impl::HostFunction{std::move(function), 0});
    std::vector<uint8_t> bytes(sizeof id);
    std::memcpy(bytes.data(), &id, sizeof id);
    return Json::binary(std::move(bytes), hostFunctionSubtype);
}

size_t JsEngine::hostFunctionCount() const { return _impl->hostFunctions.size(); }

void JsEngine::close() {
    auto& e = *_impl;
    if (e.closed) return;
    e.closed = true;
    e.poll.stop();
    const auto waits = std::move(e.waits);
    e.waits.clear();
    for (const auto& [id, wait] : waits)
        if (!wait->abandoned) wait->done->fail(closedText);
}

bool JsEngine::isClosed() const { return _impl->closed; }

bool JsEngine::isOutOfMemory() const { return _impl->outOfMemory; }

qint64 JsEngine::memoryUsage() const {
    JSMemoryUsage usage{};
    JS_ComputeMemoryUsage(_impl->rt, &usage);
    return usage.malloc_size;
}
