#pragma once

#include <QCoroTask>
#include <QString>

#include <QEventLoop>
#include <chrono>
#include <exception>
#include <optional>

class Logger;

// Milliseconds of the monotonic clock: the default clock of tickers and time stamps.
qint64 steadyClockMs();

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

// Starts a task without waiting for it. The task runs on; its exception is logged under `where`
// instead of being lost or reaching the event loop.
void startWithoutWaiting(QCoro::Task<> task, const QString& where);
void startWithoutWaiting(QCoro::Task<> task, const QString& where, Logger& logger);
