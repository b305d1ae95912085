#include "logic/async.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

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
// The logger is copied: its owner may be gone by the time the task fails (the task may have held
// the last reference to it).
QCoro::Task<> guarded(QCoro::Task<> task, QString where, std::optional<Logger> logger) {
    try {
        co_await std::move(task);
    } catch (...) {
        (logger ? *logger : gLogger()).exception(where, exceptionText(std::current_exception()));
    }
}
} // namespace

namespace {
struct Race {
    bool done = false;
    bool waited = true;
    std::exception_ptr error;
    QTimer timer;
};

QCoro::Task<> runRace(QCoro::Task<> task, std::shared_ptr<Race> race, QString where) {
    try {
        co_await std::move(task);
    } catch (...) {
        race->error = std::current_exception();
    }
    race->done = true;
    if (race->waited)
        race->timer.start(0); // wakes the waiter at once
    else if (race->error)
        gLogger().exception(where, exceptionText(race->error));
}
} // namespace

QCoro::Task<bool> waitAtMost(QCoro::Task<> task, std::chrono::milliseconds limit, QString where) {
    auto race = std::make_shared<Race>();
    race->timer.setSingleShot(true);
    race->timer.start(limit);
    auto runner = runRace(std::move(task), race, where);
    if (!race->done) co_await qCoro(&race->timer, &QTimer::timeout);
    race->waited = false;
    if (race->error && race->done) std::rethrow_exception(race->error);
    co_return race->done;
}

QCoro::Task<> done() { co_return; }

void startWithoutWaiting(QCoro::Task<> task, const QString& where) {
    guarded(std::move(task), where, std::nullopt);
}

void startWithoutWaiting(QCoro::Task<> task, const QString& where, const Logger& logger) {
    guarded(std::move(task), where, logger);
}

namespace {
std::atomic<bool> isEndRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

// Read and written on the main thread only.
std::vector<std::pair<QPointer<QObject>, std::function<void()>>>& endCallbacks() {
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> callbacks;
    return callbacks;
}

void runEndCallbacks() {
    auto callbacks = std::exchange(endCallbacks(), {});
    for (auto& [context, onEnd] : callbacks)
        if (context) onEnd();
}
} // namespace

void requestProcessEnd() {
    isEndRequested = true;
    // The application object lives on the main thread, and as long as its event loop can run.
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, &runEndCallbacks, Qt::QueuedConnection);
}

bool isProcessEndRequested() { return isEndRequested; }

void markProcessEndRequested() noexcept { isEndRequested = true; }

void callOnProcessEnd(QObject* context, std::function<void()> onEnd) {
    endCallbacks().emplace_back(context, std::move(onEnd));
    // A request that came before finds no callback: this one runs from the loop as it would have.
    if (auto* app = QCoreApplication::instance(); app && isEndRequested)
        QMetaObject::invokeMethod(app, &runEndCallbacks, Qt::QueuedConnection);
}

qint64 steadyClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
