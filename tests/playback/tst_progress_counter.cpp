// The position ticker on a hand-driven clock: ticks are run by hand, nothing sleeps.
#include "logic/playback/ProgressCounter.h"

#include <QTest>

// Each test gets its own counter from init(), and its time is the `now` field, so a position
// changes only when a test moves `now` and calls tick(), or sets it directly. The recording
// callbacks are registered first, so their entries come ahead of those from callbacks a test adds
// later. The last test is the exception: it builds a second counter that runs by itself.
class TestProgressCounter : public QObject {
    Q_OBJECT

    qint64 now = 1'000'000;  // the fake monotonic clock, ms
    std::unique_ptr<ProgressCounter> counter;
    QStringList reports;     // "u<ms>" for updates, "e<ms>" for ends, in call order

    // `start` is the clock value at which the ticker was started, so the elapsed time is absolute
    // and not counted from the previous tick: tickAt(10, start) and then tickAt(20, start) move
    // the clock by 10 ms the second time.
    void tickAt(qint64 elapsedSinceStart, qint64 start) {
        now = start + elapsedSinceStart;
        counter->tick();
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no position, report or
    // callback carries over from the one before.
    void init() {
        now = 1'000'000;
        reports.clear();
        counter = std::make_unique<ProgressCounter>([this] { return now; });
        counter->addUpdateCallback([this](qint64 ms) { reports << QStringLiteral("u%1").arg(ms); });
        counter->addEndCallback([this](qint64 ms) { reports << QStringLiteral("e%1").arg(ms); });
    }

    void ticksUpToTheEndThenStops() {
        const qint64 start = now;
        counter->tickTillMs(5000);
        QVERIFY(counter->isActive());
        QCOMPARE(counter->currMillisecs(), 0);
        tickAt(10, start);
        tickAt(20, start);
        // A late tick does not drift: the position comes from the clock.
        tickAt(4990, start);
        QCOMPARE(reports, (QStringList{"u10", "u20", "u4990"}));
        QVERIFY(counter->isActive());
        // The clock is 3 ms past the end, yet both reports say 5000: the position is clamped to
        // the end. The end is reported before the update.
        tickAt(5003, start);
        QCOMPARE(reports.mid(3), (QStringList{"e5000", "u5000"}));
        QVERIFY(!counter->isActive());
        QCOMPARE(counter->currMillisecs(), 5000);
        QCOMPARE(counter->getProgressRatio(), 1.0);
    }

    void nonPositiveEndChangesNothing_data() {
        QTest::addColumn<qint64>("end");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-1);
    }
    void nonPositiveEndChangesNothing() {
        QFETCH(qint64, end);
        counter->tickTillMs(end);
        QVERIFY(!counter->isActive());
        QCOMPARE(counter->endMillisecs(), 0);

        // The second half repeats the call on a running ticker. It must keep its end and its base,
        // so 50 ms after a start at 100 the position is 150.
        const qint64 start = now;
        counter->tickTillMs(3000, 100);
        counter->tickTillMs(end);
        QVERIFY(counter->isActive());
        QCOMPARE(counter->endMillisecs(), 3000);
        tickAt(50, start);
        QCOMPARE(reports, QStringList{"u150"});
    }

    void cancelThenResumeContinuesFromThePosition() {
        const qint64 start = now;
        counter->tickTillMs(8000);
        tickAt(1200, start);
        counter->cancel();
        QVERIFY(!counter->isActive());
        QCOMPARE(counter->currMillisecs(), 1200);
        // The pause must not count. Resuming measures from the current clock value, so 10 ms later
        // the position is 1200 + 10 and not 61210.
        now += 60'000;  // paused for a minute
        counter->resume();
        QVERIFY(counter->isActive());
        now += 10;
        counter->tick();
        QCOMPARE(counter->currMillisecs(), 1210);
        QCOMPARE(counter->endMillisecs(), 8000);
    }

    void tickFromBeyondTheEndEndsOnTheFirstTick() {
        counter->tickTillMs(8000);
        // A position past the end is accepted here and settled by the next tick, which reports the
        // end at 8000 instead of 9010.
        counter->tickFrom(9000);
        now += 10;
        counter->tick();
        QCOMPARE(reports, (QStringList{"e8000", "u8000"}));
        QVERIFY(!counter->isActive());
    }

    void tickFromMovesARunningTicker() {
        counter->tickTillMs(8000);
        // The seek takes the current clock value as its new base, so the ticker goes on from 4000
        // without another start.
        counter->tickFrom(4000);
        now += 10;
        counter->tick();
        QCOMPARE(reports, QStringList{"u4010"});
    }

    // An open ticker times a track that something else ends: it runs past its length (or
    // without one) and reports no end, also after a pause, a seek or a longer length.
    void openTickerNeverEnds_data() {
        QTest::addColumn<qint64>("length");
        QTest::newRow("a length") << qint64(2000);
        QTest::newRow("no length") << qint64(0);
    }
    void openTickerNeverEnds() {
        QFETCH(qint64, length);
        const qint64 start = now;
        counter->tickOpen(length);
        QVERIFY(counter->isActive());
        QVERIFY(counter->isOpen());
        tickAt(1500, start);
        tickAt(2500, start);
        QCOMPARE(reports, (QStringList{"u1500", "u2500"}));
        QVERIFY(counter->isActive());
        // With a length, 2500 of 2000 would be 1.25 and is capped at 1.0. Without one the ratio
        // stays 0.0, as there is nothing to divide by.
        QCOMPARE(counter->getProgressRatio(), length > 0 ? 1.0 : 0.0);

        counter->cancel();
        counter->resume();
        // 9000 is past the 2000 of the first row as well, so a ticker that lost its open state in
        // cancel() or resume() would report an end here.
        counter->tickFrom(9000);
        now += 10;
        counter->tick();
        QCOMPARE(reports.mid(2), QStringList{"u9010"});
        QVERIFY(counter->isActive());
        counter->setOpenLength(20'000);
        QCOMPARE(counter->endMillisecs(), 20'000);
        QCOMPARE(counter->getProgressRatio(), 9010.0 / 20'000);

        // A bounded ticker after it ends again, and its length is not moved.
        counter->tickTillMs(100);
        QVERIFY(!counter->isOpen());
        counter->setOpenLength(5000);
        QCOMPARE(counter->endMillisecs(), 100);
        now += 100;
        counter->tick();
        // Three updates came before (1500, 2500 and 9010), so mid(3) leaves just what the bounded
        // run reported.
        QCOMPARE(reports.mid(3), (QStringList{"e100", "u100"}));
        QVERIFY(!counter->isActive());
    }

    void settingThePositionReportsOnceWithoutTicking() {
        counter->setCurrMillisecs(700);
        QCOMPARE(reports, QStringList{"u700"});
        QCOMPARE(counter->currMillisecs(), 700);
        QVERIFY(!counter->isActive());
    }

    void progressRatio() {
        QCOMPARE(counter->getProgressRatio(), 0.0);
        counter->tickTillMs(4000, 1000);
        // The second argument of tickTillMs is the starting position, so the ratio is 1000 / 4000
        // before any tick has run.
        QCOMPARE(counter->getProgressRatio(), 0.25);
    }

    void callbacksRunInInsertionOrder() {
        counter->addUpdateCallback([this](qint64) { reports << QStringLiteral("second"); });
        const auto third = counter->addUpdateCallback([this](qint64) { reports << QStringLiteral("third"); });
        counter->setCurrMillisecs(1);
        QCOMPARE(reports, (QStringList{"u1", "second", "third"}));
        // The value returned by addUpdateCallback is what removes that one callback; the others
        // keep their order.
        counter->removeUpdateCallback(third);
        counter->setCurrMillisecs(2);
        QCOMPARE(reports.mid(3), (QStringList{"u2", "second"}));
    }

    void listenersAddedDuringATickJoinFromTheNextReport() {
        bool added = false;
        counter->addUpdateCallback([this, &added](qint64) {
            // Without this guard each update would add another hundred listeners and the count
            // below would not hold.
            if (added) return;
            added = true;
            // The additions happen while the counter is going through its callbacks. If those sit
            // in a growing array, a hundred of them would very likely move it in the middle of the
            // walk.
            for (int i = 0; i < 100; ++i) counter->addUpdateCallback([this](qint64 ms) { reports << QStringLiteral("late%1").arg(ms); });
        });
        counter->addEndCallback([this](qint64) {
            counter->addEndCallback([this](qint64 ms) { reports << QStringLiteral("lateEnd%1").arg(ms); });
        });
        counter->tickTillMs(100);
        now += 10;
        counter->tick();
        QCOMPARE(reports, QStringList{"u10"});
        now += 90;
        counter->tick();
        QCOMPARE(reports.mid(1, 2), (QStringList{"e100", "u100"}));
        // The three are u10, e100 and u100, followed by one entry from each late listener. A
        // lateEnd entry would make it 104, so this also shows that the end callback added during
        // the end report did not run in it.
        QCOMPARE(reports.size(), 3 + 100);
        QCOMPARE(reports.last(), QStringLiteral("late100"));
    }

    void anEndCallbackThatRestartsKeepsTheEndReport() {
        // The restart happens inside the tick that ends the first run. That tick must still send
        // its update with 100, and must not stop the new run afterwards.
        counter->addEndCallback([this](qint64) { counter->tickTillMs(3000); });
        counter->tickTillMs(100);
        now += 100;
        counter->tick();
        QCOMPARE(reports, (QStringList{"e100", "u100"}));
        QVERIFY(counter->isActive());
        QCOMPARE(counter->endMillisecs(), 3000);
    }

    void theTimerTicksOnTheMonotonicClock() {
        ProgressCounter real;
        qint64 ended = -1;
        int updates = 0;
        real.addUpdateCallback([&](qint64) { ++updates; });
        real.addEndCallback([&](qint64 ms) { ended = ms; });
        real.tickTillMs(50);
        // This wait runs the event loop, which the counter's timer needs in order to fire. By the
        // time the value is compared, the tick that set it has finished, so its update is counted
        // too.
        QTRY_COMPARE_WITH_TIMEOUT(ended, 50, 5000);
        QVERIFY(updates >= 2);
        QVERIFY(!real.isActive());
    }
};

// The guiless main creates a QCoreApplication, enough for timers and an event loop without a
// display.
QTEST_GUILESS_MAIN(TestProgressCounter)
#include "tst_progress_counter.moc"
