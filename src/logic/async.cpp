#include "logic/async.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

QString exceptionText(const std::exception_ptr& ex) {
    try {
        if (ex) std::rethrow_exception(ex);
    } catch (const AppException& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
    return {};
}

namespace {
QCoro::Task<> guarded(QCoro::Task<> task, QString where, Logger* logger) {
    try {
        co_await std::move(task);
    } catch (...) {
        (logger ? *logger : gLogger()).exception(where, exceptionText(std::current_exception()));
    }
}
} // namespace

void startWithoutWaiting(QCoro::Task<> task, const QString& where) {
    guarded(std::move(task), where, nullptr);
}

void startWithoutWaiting(QCoro::Task<> task, const QString& where, Logger& logger) {
    guarded(std::move(task), where, &logger);
}
