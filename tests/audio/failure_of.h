#pragma once

#include "logic/Exception.h"
#include "logic/async.h"

#include <QCoroTask>
#include <QString>

// The text of the task's failure once it has ended; empty when it succeeded.
template <class T>
QString failureOf(QCoro::Task<T>& task) {
    try {
        waitForTask(std::move(task));
    } catch (...) {
        return exceptionText(std::current_exception());
    }
    return {};
}
template <class T>
QString failureOf(QCoro::Task<T>&& task) {
    return failureOf(task);
}
