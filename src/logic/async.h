#pragma once

#include "logic/Logger.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QString>

#include <QEventLoop>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// Milliseconds of the monotonic clock: the default clock of tickers and time stamps.
qint64 steadyClockMs();

// The process was asked to end (SIGTERM, SIGINT): start-up gives up at its next step. Any thread
// may ask and read.
void requestProcessEnd();
bool isProcessEndRequested();
// Only what isProcessEndRequested reads, and safe in a signal handler: the handler marks the
// request at once, so start-up never takes a step the signal came before (the watch thread that
// then asks for the end may run much later on a busy machine).
void markProcessEndRequested() noexcept;
// Runs `onEnd` from the main thread's event loop once the process is asked to end (soon, when it
// already was); not when `context` went first. Call it on the main thread.
void callOnProcessEnd(QObject* context, std::function<void()> onEnd);
// Thrown by start-up work that gave up because the process is ending. No failure: it derives from
// no exception type, so no handler of failures takes it for one.
struct ProcessEndRequested {};

// What tells a coroutine of an object that is no QObject whether the object outlived a wait: the
// object holds one as a member, a coroutine takes `alive()` before it waits and tests it after.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    std::weak_ptr<const void> alive() const { return _token; }

private:
    const std::shared_ptr<const void> _token = std::make_shared<char>();
};

// Blocks in a nested event loop until the task ends, and rethrows its exception.
// (QCoro::waitFor of QCoro 0.8 never returns when the awaited task throws.)
template <class T>
T waitForTask(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto run = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto runner = run();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs `task` and waits for it at most `limit`. Answers true when it finished in time; its failure
// is rethrown. After the limit the task runs on, unobserved (its later failure is only logged).
QCoro::Task<bool> waitAtMost(QCoro::Task<> task, std::chrono::milliseconds limit, QString where);

// A task that has already ended: the answer of a callback that has nothing to wait for.
QCoro::Task<> done();

// Starts a task without waiting for it. The task runs on; its exception is logged under `where`
// instead of being lost or reaching the event loop.
void startWithoutWaiting(QCoro::Task<> task, const QString& where);
void startWithoutWaiting(QCoro::Task<> task, const QString& where, const Logger& logger);

// Runs the jobs on at most `workers` threads of the global thread pool, each thread taking the next
// job in turn, and answers the results in job order once every thread has ended. The awaiting
// coroutine always resumes from its own thread's event loop, which runs meanwhile, never inside the
// call: its caller gets control back before the results are used. A job's exception is carried back
// and rethrown there (the first in job order), never left on the worker. The lines a job logs go
// to the console at once and, once every thread has ended, to the awaiting thread's log file (a
// worker has none of its own). Jobs must own copies of everything they read; each job is dropped
// as soon as it has run, and its inputs with it.
template <class R> QCoro::Task<std::vector<R>> runOnWorkers(std::vector<std::function<R()>> jobs, int workers) {
    struct Shared {
        std::vector<std::function<R()>> jobs;
        std::vector<std::optional<R>> results;
        std::vector<std::exception_ptr> errors;
        std::vector<QByteArray> lines; // what each job logged, for the log file
        std::atomic<size_t> next{0};
        std::atomic<size_t> running{0};
        QPromise<void> ended; // finished by the last thread to end
    };
    auto shared = std::make_shared<Shared>();
    const size_t count = jobs.size();
    shared->jobs = std::move(jobs);
    shared->results.resize(count);
    shared->errors.resize(count);
    shared->lines.resize(count);
    shared->ended.start();

    QFutureWatcher<void> watcher;
    auto answered = qCoro(&watcher, &QFutureWatcher<void>::finished);
    watcher.setFuture(shared->ended.future());
    const size_t threads = std::min(size_t(std::max(workers, 1)), count);
    shared->running = threads;
    if (threads == 0) shared->ended.finish();
    for (size_t i = 0; i < threads; ++i) {
        QThreadPool::globalInstance()->start([shared] {
            for (size_t job; (job = shared->next++) < shared->jobs.size();) {
                const Logger::FileRelay relay(shared->lines[job]);
                try {
                    shared->results[job] = shared->jobs[job]();
                } catch (...) {
                    shared->errors[job] = std::current_exception();
                }
                shared->jobs[job] = nullptr;
            }
            if (--shared->running == 0) shared->ended.finish();
        });
    }
    co_await std::move(answered);

    for (const QByteArray& lines : shared->lines) Logger::appendRelayed(lines);
    std::vector<R> results;
    results.reserve(count);
    for (size_t job = 0; job < count; ++job) {
        if (shared->errors[job]) std::rethrow_exception(shared->errors[job]);
        results.push_back(std::move(*shared->results[job]));
    }
    co_return results;
}

// Runs one job on a worker (see runOnWorkers) and answers its result.
template <class F> auto runOnWorker(F work) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    // Not an initializer list: that would copy the job, and all it holds, on this thread.
    std::vector<std::function<R()>> jobs;
    jobs.emplace_back(std::move(work));
    auto run = runOnWorkers<R>(std::move(jobs), 1);
    std::vector<R> results = co_await std::move(run);
    co_return std::move(results.front());
}
