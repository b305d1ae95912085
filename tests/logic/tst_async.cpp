#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "testutil.h"

#include <QCoroSignal>

#include <QSet>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace std::chrono_literals;

namespace {
// The thread the awaiting coroutine is on once `task` has ended, and the task's answer.
template <class T> QCoro::Task<std::pair<QThread*, T>> resumedOn(QCoro::Task<T> task) {
    T value = co_await std::move(task);
    co_return std::pair{QThread::currentThread(), std::move(value)};
}
} // namespace

class TestAsync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Where two workers are allowed, the first job waits until every other job has ended: they can end
    // only on another worker, and the workers are never more than allowed.
    void workersRunSideBySideAndAnswerInJobOrder_data() {
        QTest::addColumn<int>("jobs");
        QTest::addColumn<int>("workers");
        QTest::newRow("more jobs than workers") << 7 << 2;
        QTest::newRow("more workers than jobs") << 2 << 8;
        QTest::newRow("one worker") << 4 << 1;
        QTest::newRow("no worker count") << 3 << 0;
        QTest::newRow("no jobs") << 0 << 2;
    }
    void workersRunSideBySideAndAnswerInJobOrder() {
        QFETCH(int, jobs);
        QFETCH(int, workers);
        const int allowed = std::min(std::max(workers, 1), jobs);
        if (QThreadPool::globalInstance()->maxThreadCount() < allowed) QSKIP("fewer pool threads than workers here");
        struct Gate {
            std::mutex mutex;
            std::condition_variable jobEnded;
            int ended = 0;
            bool timedOut = false;
            QSet<QThread*> threads;
        } gate;
        std::vector<std::function<int()>> work;
        QList<int> expected;
        for (int i = 0; i < jobs; ++i) {
            work.push_back([i, jobs, allowed, &gate] {
                std::unique_lock lock(gate.mutex);
                gate.threads.insert(QThread::currentThread());
                const auto othersEnded = [&] { return gate.ended == jobs - 1; };
                if (i == 0 && allowed > 1 && !gate.jobEnded.wait_for(lock, 10s, othersEnded)) gate.timedOut = true;
                ++gate.ended;
                gate.jobEnded.notify_all();
                return i * 10;
            });
            expected << i * 10;
        }
        const std::vector<int> results = waitForTask(runOnWorkers<int>(std::move(work), workers));
        QCOMPARE(QList<int>(results.begin(), results.end()), expected);
        QVERIFY(!gate.timedOut);
        QCOMPARE(gate.threads.size(), allowed);
        QVERIFY(!gate.threads.contains(QThread::currentThread()));
    }

    void firstFailureInJobOrderIsRethrownAfterEveryJobRan() {
        std::atomic<int> ran{0};
        std::vector<std::function<int()>> work;
        for (int i = 0; i < 6; ++i) {
            work.push_back([i, &ran]() -> int {
                ++ran;
                if (i == 2 || i == 4) throw AppException(QStringLiteral("job %1").arg(i));
                return i;
            });
        }
        QString failure;
        try {
            waitForTask(runOnWorkers<int>(std::move(work), 3));
        } catch (const AppException& e) {
            failure = e.text();
        }
        QCOMPARE(failure, QStringLiteral("job 2"));
        QCOMPARE(ran.load(), 6);
    }

    // The caller gets control back before the answer is used, even when the jobs are over by then.
    void answerComesFromTheEventLoop_data() {
        QTest::addColumn<int>("jobs");
        QTest::newRow("no jobs") << 0;
        QTest::newRow("one job") << 1;
    }
    void answerComesFromTheEventLoop() {
        QFETCH(int, jobs);
        auto ran = std::make_shared<std::promise<void>>();
        std::vector<std::function<int()>> work;
        for (int i = 0; i < jobs; ++i) work.push_back([ran] { ran->set_value(); return 7; });
        if (jobs == 0) ran->set_value();
        bool resumed = false;
        auto run = runOnWorkers<int>(std::move(work), 1);
        auto answer = [](QCoro::Task<std::vector<int>> task, bool& resumed) -> QCoro::Task<std::vector<int>> {
            std::vector<int> results = co_await std::move(task);
            resumed = true;
            co_return results;
        }(std::move(run), resumed);
        QCOMPARE(ran->get_future().wait_for(10s), std::future_status::ready);
        QVERIFY(!resumed);
        QCOMPARE(waitForTask(std::move(answer)), std::vector<int>(size_t(jobs), 7));
        QVERIFY(resumed);
    }

    // The job waits for a timer of the calling thread: it fires only while that thread's event loop runs.
    void callerKeepsItsEventLoopAndResumesOnItsThread() {
        auto timerFired = std::make_shared<std::promise<void>>();
        QTimer::singleShot(0, this, [timerFired] { timerFired->set_value(); });
        auto job = runOnWorker([fired = timerFired->get_future().share()] { return fired.wait_for(10s) == std::future_status::ready; });
        const auto [thread, sawTimer] = waitForTask(resumedOn(std::move(job)));
        QVERIFY(sawTimer);
        QCOMPARE(thread, QThread::currentThread());
    }

    // What a job holds (a whole library, say) goes to the worker as it is: never copied on the
    // calling thread on the way.
    void jobIsMovedNotCopied() {
        struct Counted {
            std::shared_ptr<int> copies = std::make_shared<int>(0);
            Counted() = default;
            Counted(const Counted& other) : copies(other.copies) { ++*copies; }
            Counted(Counted&&) = default;
        };
        Counted held;
        const std::shared_ptr<int> copies = held.copies;
        auto job = runOnWorker([held = std::move(held)] { return *held.copies; });
        QCOMPARE(waitForTask(std::move(job)), 0);
        QCOMPARE(*copies, 0);
    }

    // A task started without waiting often keeps its owner alive only while it runs, and the
    // owner's logger goes with it: the failure is still logged under the logger's prefix.
    void failureIsLoggedAfterTheLoggerIsGone() {
        StdoutCapture out;
        auto logger = std::make_unique<Logger>(QStringLiteral("Owner: "));
        QTimer timer;
        timer.setSingleShot(true);
        auto failing = [](QTimer& timer) -> QCoro::Task<> {
            timer.start(10ms);
            co_await qCoro(&timer, &QTimer::timeout);
            throw AppException(QStringLiteral("the worker is shut down"));
        };
        startWithoutWaiting(failing(timer), QStringLiteral("in the owner's event"), *logger);
        logger.reset();
        QByteArray logged;
        QTRY_VERIFY_WITH_TIMEOUT((logged += out.take()).contains("the worker is shut down"), 10'000);
        QVERIFY2(logged.contains("Owner: "), logged.constData());
        QVERIFY2(logged.contains("in the owner's event"), logged.constData());
        QVERIFY2(logged.contains("the worker is shut down"), logged.constData());
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
