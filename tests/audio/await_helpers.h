#pragma once

#include "logic/Exception.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

// QCoro 0.8's waitFor() never returns when the task throws. These wait for a task in a nested
// event loop and pass its exception on (awaited) or answer its failure text (failureOf).
namespace awaitDetail {
template <class T>
QCoro::Task<> settle(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<> settle(QCoro::Task<>& task, std::exception_ptr& error) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace awaitDetail

template <class T>
T awaited(QCoro::Task<T>& task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(awaitDetail::settle(task, error));
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        QCoro::waitFor(awaitDetail::settle(task, result, error));
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

template <class T>
T awaited(QCoro::Task<T>&& task) {
    return awaited(task);
}

// The text of the task's failure; empty when it succeeded.
template <class T>
QString failureOf(QCoro::Task<T>& task) {
    try {
        awaited(task);
    } catch (...) {
        return exceptionText(std::current_exception());
    }
    return {};
}
