/*
 * Each run() replaces the stored action and restarts the single-shot timer, so an earlier action
 * is discarded uncalled and the timeout finds just the newest one.
 */
#include "logic/Debouncer.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

#include <utility>

Debouncer::Debouncer(std::chrono::milliseconds duration) : duration(duration) {
    _timer.setSingleShot(true);
    _timer.setInterval(duration);
    QObject::connect(&_timer, &QTimer::timeout, [this] { fire(); });
}

void Debouncer::run(std::function<void()> action) {
    _action = std::move(action);
    _timer.start();
}

void Debouncer::fire() {
    // Taken out first: the action may call run() again.
    const std::function<void()> action = std::exchange(_action, nullptr);
    if (!action) return;
    // An exception must not escape into Qt's event loop, which called this, so it ends as a log
    // line.
    try {
        action();
    } catch (...) {
        static Logger logger(QStringLiteral("Debouncer: "));
        logger.error(QStringLiteral("Action failed: ") + exceptionText(std::current_exception()));
    }
}
