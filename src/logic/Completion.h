#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>

class QTimer;

// A one-shot completion: completed or failed once (the first settle wins) and awaited by any
// number of coroutines. Waiters resume from the event loop, never inside complete() or fail(),
// and strictly in the order in which they began to wait: one that begins after the completion
// has settled still resumes after the earlier ones. Make it with std::make_shared.
class Completion : public std::enable_shared_from_this<Completion> {
public:
    bool isSettled() const { return _settled; }
    void complete();
    void fail(std::exception_ptr error);
    void fail(const QString& text);

    // Waits until `completion` settles and rethrows its failure. A negative limit waits without
    // one; at the limit it throws an AppException with `timeoutText`. The coroutine keeps the
    // completion alive while it waits.
    static QCoro::Task<> wait(std::shared_ptr<Completion> completion,
                              std::chrono::milliseconds limit = std::chrono::milliseconds{-1},
                              QString timeoutText = {});

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        QTimer* timer = nullptr;
        bool timedOut = false;
    };
    struct Awaiter;

    void _resumeLater();

    bool _settled = false;
    std::exception_ptr _error;
    std::deque<std::shared_ptr<Waiter>> _waiters;
    bool _resumeQueued = false;
};
