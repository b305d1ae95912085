#pragma once

#include <QTimer>

#include <chrono>
#include <functional>

// A restartable one-shot timer: of a burst of run() calls only the last action runs, `duration`
// after that last call. Lives on the thread that made it (the user-interface thread).
class Debouncer {
public:
    explicit Debouncer(std::chrono::milliseconds duration);
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Cancels the pending action, if any, and schedules `action`.
    void run(std::function<void()> action);
    bool isPending() const { return _timer.isActive(); }

    const std::chrono::milliseconds duration;

private:
    void fire();

    QTimer _timer;
    std::function<void()> _action;
};
