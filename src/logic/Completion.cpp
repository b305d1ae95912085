/*
 * Suspends coroutines until a one-time result is settled, then resumes them from the event loop.
 * wait() parks a Waiter in _waiters through Awaiter; settling, or joining the queue after it,
 * schedules a single zero-delay pass that takes the waiters from the front. A waiter with a limit
 * also owns a timer that can take it out of the queue first. Nothing here locks, so settling,
 * waiting and the timers belong on one thread that runs an event loop.
 */
#include "logic/Completion.h"

#include "logic/Exception.h"

#include <QTimer>

#include <algorithm>

// The raw pointer is enough: the awaiter lives in the frame of wait(), whose shared_ptr parameter
// keeps the completion alive.
struct Completion::Awaiter {
    Completion* completion;
    std::shared_ptr<Waiter> waiter;
    std::chrono::milliseconds limit;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter->handle = handle;
        completion->_waiters.push_back(waiter);
        if (limit.count() >= 0) {
            waiter->timer = new QTimer;
            waiter->timer->setSingleShot(true);
            // Being still in the queue proves that the waiter has not been resumed; the weak
            // pointers keep the timer from prolonging either object's life.
            QObject::connect(waiter->timer, &QTimer::timeout, waiter->timer,
                             [self = completion->weak_from_this(), weak = std::weak_ptr<Waiter>(waiter)] {
                                 const auto completion = self.lock();
                                 const auto waiter = weak.lock();
                                 if (!completion || !waiter) return;
                                 auto& waiters = completion->_waiters;
                                 const auto it = std::find(waiters.begin(), waiters.end(), waiter);
                                 if (it == waiters.end()) return;
                                 // Leaving the queue before resuming keeps a later pass from
                                 // resuming the same handle twice.
                                 waiters.erase(it);
                                 waiter->timer->deleteLater();  // this runs inside its signal
                                 waiter->timer = nullptr;
                                 waiter->timedOut = true;
                                 waiter->handle.resume();
                             });
            waiter->timer->start(limit);
        }
        // A settled completion is not settled again, so a late waiter has to ask for the pass
        // itself.
        if (completion->_settled) completion->_resumeLater();
    }
    void await_resume() const noexcept {}
};

void Completion::complete() {
    if (_settled) return;
    _settled = true;
    _resumeLater();
}

void Completion::fail(std::exception_ptr error) {
    if (_settled) return;
    _settled = true;
    _error = std::move(error);
    _resumeLater();
}

void Completion::fail(const QString& text) { fail(std::make_exception_ptr(AppException(text))); }

void Completion::_resumeLater() {
    if (_resumeQueued || _waiters.empty()) return;
    _resumeQueued = true;
    QTimer::singleShot(0, [self = shared_from_this()] {
        // Cleared before any waiter runs, so one that joins from here on can queue a further pass;
        // if this pass has already served it, that one finds an empty queue.
        self->_resumeQueued = false;
        // Waiters added while these run join the end of the queue and run in this pass too.
        while (!self->_waiters.empty()) {
            const auto waiter = self->_waiters.front();
            self->_waiters.pop_front();
            delete waiter->timer;
            waiter->timer = nullptr;
            waiter->handle.resume();
        }
    });
}

QCoro::Task<> Completion::wait(std::shared_ptr<Completion> completion, std::chrono::milliseconds limit,
                               QString timeoutText) {
    // Only a settled completion with nobody queued is passed without suspending; otherwise a
    // newcomer would overtake earlier waiters.
    if (!completion->_settled || !completion->_waiters.empty()) {
        const auto waiter = std::make_shared<Waiter>();
        // A named awaiter: GCC 12 destroys a braced temporary in a co_await expression twice.
        Awaiter awaiter{completion.get(), waiter, limit};
        co_await awaiter;
        if (waiter->timedOut) throw AppException(timeoutText);
    }
    if (completion->_error) std::rethrow_exception(completion->_error);
}
