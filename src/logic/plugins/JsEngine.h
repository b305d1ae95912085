#pragma once

#include "logic/plugins/MessageValue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class Logger;

// What a channel function gives back: a value at once, or one later (the script then gets a promise).
using ChannelResult = std::variant<Json, QCoro::Task<Json>>;
// A host function behind a channel: takes the decoded argument of the script's call.
using ChannelFunction = std::function<ChannelResult(Json arg)>;

// Calls a copy of `function` and keeps that copy alive until a later result has settled, so that
// the function may itself be a coroutine lambda (its captures live in the copy) and may be replaced
// meanwhile.
ChannelResult invokeChannel(const ChannelFunction& function, Json arg);

// One QuickJS runtime and context, used only on the thread that made it. Scripts reach the host
// through one global bridge function, `sendMessage(channel, jsonText)` (or, instead of the text,
// the value itself: its bytes then cross as bytes); every entry into the engine
// (an evaluation, a channel result landing, the poll) ends by running the queued promise jobs, and
// an interrupt handler stops a script that runs past the time limit.
class JsEngine {
public:
    static constexpr const char* bridgeName = "sendMessage";
    // A global object with the native UTF-8 decode, encode, encodeInto and parseJson behind
    // TextDecoder, TextEncoder and the bodies' json(); the host library takes it and removes the global.
    static constexpr const char* utf8CodecName = "__utf8";
    static constexpr size_t maxStackSize = 1024 * 1024;
    // What one plugin's engine may allocate: far more than real plugins use, and a plugin that
    // keeps allocating stops here instead of taking the machine's memory.
    static constexpr size_t defaultMemoryLimit = 256 * 1024 * 1024;
    // Backstop only: jobs already run after every entry.
    static constexpr std::chrono::milliseconds pollInterval{20};

    // A promise rejection that no script code handled by the time the job queue drained.
    struct Rejection {
        bool isError = false;  // the reason is an Error object: then `error` holds it
        JsError error;
        QString typeName;      // otherwise its type ("string", "object", …) and text form
        QString text;
    };

    struct Options {
        std::chrono::milliseconds timeLimit{120'000};
        // Called for at most 20 rejections a minute, however many entries they came in; the logger
        // counts the rest in one line once the minute is over (or the engine ends).
        std::function<void(const Rejection&)> onUnhandledRejection;
        // Set from any thread to stop whatever script runs (the worker is shutting down).
        std::shared_ptr<const std::atomic_bool> stop;
        Logger* logger = nullptr;
        size_t memoryLimit = defaultMemoryLimit;
        // Once, when an allocation was refused at the memory limit, after the entry into the engine
        // that hit it has ended: the engine is no longer fit to run. Scripts it runs are stopped.
        std::function<void()> onOutOfMemory;
        // Milliseconds of a steady clock, against which the time limit and the minute of rejection
        // reports run; steadyClockMs when unset.
        std::function<qint64()> clock;
    };

    struct Wait;
    // What an evaluation gave: a JSON value or, when the text threw, the engine's error object.
    // `promise` is set while the value is a promise still to be waited for.
    struct Result {
        MessageValue value;
        std::shared_ptr<Wait> promise;
        bool isError() const { return value.jsError() != nullptr; }
        // The value's text form: the error's message and stack, or the value's JSON.
        QString text() const;
    };

    // Reserves the host object's class id. Call once before any worker starts (ids are global).
    static void allocateClassId();

    explicit JsEngine(Options options);
    ~JsEngine();
    JsEngine(const JsEngine&) = delete;
    JsEngine& operator=(const JsEngine&) = delete;

    // Runs `source` (UTF-8 or WTF-8) at once. With `trackPromise`, a promise it gives is kept for
    // waitForPromise(); otherwise it is converted like any object. Throws AppException once closed.
    Result evaluate(const QByteArray& source, const QString& sourceName = {}, bool trackPromise = false);
    // Waits until the result's promise settles and gives its value; fails with JsException when it
    // is rejected and with AppException at `limit` or when the engine closes. Other results come
    // back as they are. Touches no engine: safe after the engine is gone.
    static QCoro::Task<Result> waitForPromise(Result result, std::optional<std::chrono::milliseconds> limit);
    void executePendingJobs();

    // Makes `name` callable through the bridge; the first function registered for a name stays.
    void registerChannel(const QString& name, ChannelFunction function);
    // A value that becomes a script function of this engine when it reaches the script inside a
    // channel result; calling it calls `function` as a channel is called. `function` lives as long
    // as a script function made from it (or the engine). Other engines read the value as null.
    Json hostFunction(ChannelFunction function);
    // Host functions still held by the engine.
    size_t hostFunctionCount() const;

    // Fails every wait; later entries throw. Values still held are freed with the engine.
    void close();
    bool isClosed() const;

    // Bytes the engine's allocator holds.
    qint64 memoryUsage() const;
    // An allocation was refused at the memory limit.
    bool isOutOfMemory() const;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};
