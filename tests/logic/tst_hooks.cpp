/*
 * Exercises listener lists, the debouncer and the built-in palettes. A listener is registered with
 * an owner, and its callback is handed that owner on firing, so a listener lives no longer than
 * its owner; the tests therefore hold owners in local variables for as long as they expect calls.
 * The debouncer tests depend on a running event loop, which the QTRY macros spin while they wait.
 * The recorded texts are compared in order, which checks both who was called and when.
 */
#include "logic/Debouncer.h"
#include "logic/EventRegistrar.h"
#include "logic/ThemeColors.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {
// Stands in for a plugin source that follows screen events.
struct Owner {
    QString name;
    // Borrowed, not owned: the list of calls must outlive each firing that reaches this owner.
    QStringList* calls;
};

// The callback captures nothing and works on the Owner it is handed, so it does not keep the owner
// alive. The caller must hold the returned pointer, or the listener is skipped. An event
// {"index":3} for "first" is recorded as first:{"index":3}.
std::shared_ptr<Owner> addOwner(ListenerList& list, const QString& name, QStringList& calls) {
    auto owner = std::make_shared<Owner>(Owner{name, &calls});
    list.add(owner, [](Owner& self, const Json& event) {
        self.calls->append(self.name + QLatin1Char(':') + QString::fromStdString(event.dump()));
    });
    return owner;
}
} // namespace

class TestHooks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firesListenersInRegistrationOrder() {
        ListenerList list;
        QStringList calls;
        const auto first = addOwner(list, QStringLiteral("first"), calls);
        const auto second = addOwner(list, QStringLiteral("second"), calls);
        list.fire(Json{{"index", 3}});
        QCOMPARE(calls, (QStringList{QStringLiteral("first:{\"index\":3}"), QStringLiteral("second:{\"index\":3}")}));
    }

    void skipsListenersWhoseOwnerIsGone() {
        ListenerList list;
        QStringList calls;
        auto gone = addOwner(list, QStringLiteral("gone"), calls);
        const auto kept = addOwner(list, QStringLiteral("kept"), calls);
        // A plain QObject can own a listener as well; its deletion ends the listener just as the
        // last shared_ptr does.
        auto* object = new QObject;
        list.add(object, [&calls](QObject&, const Json&) { calls.append(QStringLiteral("object")); });
        gone.reset();
        delete object;
        list.fire(Json{{"index", 1}});
        QCOMPARE(calls, QStringList{QStringLiteral("kept:{\"index\":1}")});
        // Of three listeners added, two lost their owner, and after the firing one is counted.
        QCOMPARE(list.size(), 1);
    }

    void listenerAddedWhileFiringWaitsForTheNextFiring() {
        ListenerList list;
        QStringList calls;
        std::shared_ptr<Owner> late;
        auto adder = std::make_shared<Owner>(Owner{QStringLiteral("adder"), &calls});
        // The check on late makes the callback add one listener, not one per firing. late lives
        // outside the callback because the new owner has to survive until the second firing.
        list.add(adder, [&](Owner& self, const Json&) {
            self.calls->append(self.name);
            if (!late) late = addOwner(list, QStringLiteral("late"), calls);
        });
        list.fire(Json::object());
        QCOMPARE(calls, QStringList{QStringLiteral("adder")});
        list.fire(Json::object());
        QCOMPARE(calls, (QStringList{QStringLiteral("adder"), QStringLiteral("adder"), QStringLiteral("late:{}")}));
    }

    void failingListenerDoesNotStopTheOthers() {
        ListenerList list;
        QStringList calls;
        auto failing = std::make_shared<Owner>(Owner{QStringLiteral("failing"), &calls});
        list.add(failing, [](Owner&, const Json&) { throw std::runtime_error("listener broke"); });
        const auto after = addOwner(list, QStringLiteral("after"), calls);
        list.fire(Json{{"extentBefore", 0.0}});
        QCOMPARE(calls, QStringList{QStringLiteral("after:{\"extentBefore\":0.0}")});
        // The listener that threw stays registered; a failure does not remove it.
        QCOMPARE(list.size(), 2);
    }

    void registrarIsOneInstance() {
        QCOMPARE(&eventRegistrar(), &eventRegistrar());
        QVERIFY(&eventRegistrar().scrollEndListeners != &eventRegistrar().musicItemChangeListeners);
    }

    void debouncerRunsOnlyTheLastActionOfABurst() {
        Debouncer debouncer(150ms);
        QStringList ran;
        QElapsedTimer sinceLastRun;
        // The later runs are timed before the first: however late this thread gets to run, each
        // comes due before the run it follows would fire.
        QTimer::singleShot(50, [&] { debouncer.run([&] { ran.append(QStringLiteral("second")); }); });
        QTimer::singleShot(100, [&] {
            debouncer.run([&] { ran.append(QStringLiteral("third")); });
            sinceLastRun.start();
        });
        // Runs come at about 0, 50 and 100 ms, each within the 150 ms wait of the one before, so
        // the third action is due at about 250 ms.
        debouncer.run([&] { ran.append(QStringLiteral("first")); });
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 1, 5'000);
        QCOMPARE(ran, QStringList{QStringLiteral("third")});
        // Had the third run kept the first deadline, it would fire some 50 ms after being asked
        // for. The clock starts just after the run call, so 140 instead of 150 leaves a little
        // room.
        QVERIFY2(sinceLastRun.elapsed() >= 140, qPrintable(QString::number(sinceLastRun.elapsed())));
        QVERIFY(!debouncer.isPending());
    }

    void runAfterFiringStartsAnew() {
        Debouncer debouncer(20ms);
        int first = 0, second = 0;
        debouncer.run([&] { ++first; });
        QVERIFY(debouncer.isPending());
        QTRY_COMPARE_WITH_TIMEOUT(first, 1, 5'000);
        debouncer.run([&] { ++second; });
        QTRY_COMPARE_WITH_TIMEOUT(second, 1, 5'000);
        QVERIFY(!debouncer.isPending()); // nothing left that could fire again
        // The first action must not come back with the second run.
        QCOMPARE(first, 1);
    }

    void actionMayScheduleTheNextRun() {
        Debouncer debouncer(10ms);
        int count = 0;
        // A std::function instead of auto, because the lambda has to name itself. It reschedules
        // at counts 1 and 2 and stops at 3.
        std::function<void()> again = [&] {
            if (++count < 3) debouncer.run(again);
        };
        debouncer.run(again);
        QTRY_COMPARE_WITH_TIMEOUT(count, 3, 5'000);
        QVERIFY(!debouncer.isPending());
    }

    // Palettes are found by index, so inserting or moving one shifts the meaning of the positions
    // after it.
    void palettesComeInAppearancePageOrder() {
        QCOMPARE(builtInThemeColors.size(), size_t(6));
        QCOMPARE(builtInThemeColors[0], DraculaLikeThemeColors);
        QCOMPARE(builtInThemeColors[1], SynthwaveLikeThemeColors);
        QCOMPARE(builtInThemeColors[2], AyuLikeThemeColors);
        QCOMPARE(builtInThemeColors[3], DarkThemeColors);
        QCOMPARE(builtInThemeColors[4], LightThemeColors);
        QCOMPARE(builtInThemeColors[5], GruvboxLikeThemeColors);
        QCOMPARE(DraculaLikeThemeColors.bg, 0xFF282A36u);
        QCOMPARE(DraculaLikeThemeColors.accent, 0xFFBD93F9u);
        QCOMPARE(GruvboxLikeThemeColors.subtitle, 0xFF4F3829u);
        const CustomThemeColors custom(1, 2, 3, 4, 5);
        // The cast picks the comparison of the base type. Five different numbers make swapped
        // constructor arguments visible.
        QCOMPARE(static_cast<const ThemeColors&>(custom), (ThemeColors{1, 2, 3, 4, 5}));
    }
};

// Creates a QCoreApplication without a GUI; the debouncer's timers need it for their event loop.
QTEST_GUILESS_MAIN(TestHooks)
#include "tst_hooks.moc"
