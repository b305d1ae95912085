/*
 * Checks how SimpleListNavigator moves a focused index through a list and keeps it in step with
 * the scroll position. The two directions are tested apart: a move changes the index and may make
 * the scroll controller jump, while putFocusInScroll() takes a scroll position and pulls the index
 * into view. FakeList supplies the length and, only after attachView(), the scroll properties and
 * a controller that logs its jumps. The last test runs the same moves through the key bindings.
 */
#include "logic/bindings/SimpleListNavigator.h"
#include "testutil.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {
// The scroll controller of a list view that is shown.
struct FakeScroll : ListScrollController {
    bool attached = true;
    // Jumps are only logged; FakeList::props keeps its offset, so a test sets the scroll position
    // itself.
    QList<double> jumps;
    bool hasClients() const override { return attached; }
    void jumpTo(double offset) override { jumps.append(offset); }
};

// A list of `length` rows of 68 in a view of `viewport`, scrolled to `offset`.
struct FakeList {
    int length = 0;
    // Row height, offset and viewport: 340 / 68 = 5, so rows 0 to 4 are in view at the start.
    ListNavitatorScrollProps props{68, 0, 340};
    FakeScroll scroll;
    SimpleListNavigator nav{[this] { return length; }};
    void attachView() {
        nav.getScrollProps = [this] { return std::pair<ListNavitatorScrollProps, ListScrollController*>{props, &scroll}; };
    }
};

enum Move { up, down, top, bottom };
bool run(SimpleListNavigator& nav, Move move) {
    switch (move) {
    case up: return nav.focus_up();
    case down: return nav.focus_down();
    case top: return nav.to_top();
    case bottom: return nav.to_bottom();
    }
    return false;
}
} // namespace

class TestNavigator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void moves_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("move");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("after");
        QTest::newRow("down from the middle") << 10 << 4 << int(down) << true << 5;
        QTest::newRow("down at the bottom") << 10 << 9 << int(down) << false << 9;
        // Unlike a refused focus_down(), to_bottom() reports true even though the index stays at
        // 9.
        QTest::newRow("bottom at the bottom") << 10 << 9 << int(bottom) << true << 9;
        QTest::newRow("up") << 10 << 9 << int(up) << true << 8;
        QTest::newRow("up at the top") << 10 << 0 << int(up) << false << 0;
        QTest::newRow("top") << 10 << 6 << int(top) << true << 0;
        QTest::newRow("bottom") << 10 << 2 << int(bottom) << true << 9;
        QTest::newRow("shrunk list, down") << 3 << 7 << int(down) << true << 2;
        // An index past the end, 7 in a list of 3, is brought to the last row, 2, and that ends
        // the move; to_top() does not go on to 0.
        QTest::newRow("shrunk list, top") << 3 << 7 << int(top) << true << 2;
        // An empty list has no row to focus, which is index -1, and the move still reports true.
        QTest::newRow("empty, down") << 0 << 0 << int(down) << true << -1;
        QTest::newRow("empty, top") << 0 << -1 << int(top) << true << -1;
        QTest::newRow("empty, bottom") << 0 << 0 << int(bottom) << true << -1;
    }
    void moves() {
        QFETCH(int, length);
        QFETCH(int, index);
        QFETCH(int, move);
        QFETCH(bool, changed);
        QFETCH(int, after);
        FakeList list;
        list.length = length;
        list.nav.index = index;
        QCOMPARE(run(list.nav, Move(move)), changed);
        QCOMPARE(list.nav.index, after);
    }

    void refusedMoveWarns() {
        FakeList list;
        list.length = 10;
        list.nav.index = 9;
        StdoutCapture out;
        QVERIFY(!list.nav.focus_down());
        // The warning names the index that was asked for, 10, not the current 9.
        QVERIFY(out.take().contains("WARNING: Index is out of bounds - index=10, length=10"));
    }

    void movesScrollTheFocusedRowIntoView_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("move");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QList<double>>("jumps");
        // Row 5 spans 340 to 408. The view ends at 340, so it moves by the least amount that shows
        // the row's bottom edge: 408 - 340 = 68.
        QTest::newRow("down past the last visible row") << 4 << int(down) << 0.0 << QList<double>{68};
        QTest::newRow("up inside the view") << 5 << int(up) << 68.0 << QList<double>{};
        QTest::newRow("top from below") << 10 << int(top) << 408.0 << QList<double>{0};
        // Row 5 starts at 340, above the view's top of 408, so its top edge is aligned and the
        // jump goes to 340.
        QTest::newRow("up above the view") << 6 << int(up) << 408.0 << QList<double>{340};
        QTest::newRow("bottom") << 0 << int(bottom) << 0.0 << QList<double>{19 * 68 - 272};
        QTest::newRow("bad offset counts as 0") << 4 << int(down) << double(NAN) << QList<double>{68};
        // Row 4 ends at 340 and just fits a view starting at 0. Taken literally, -500 would put
        // the view above the row and force a jump.
        QTest::newRow("negative offset counts as 0") << 3 << int(down) << -500.0 << QList<double>{};
    }
    void movesScrollTheFocusedRowIntoView() {
        QFETCH(int, from);
        QFETCH(int, move);
        QFETCH(double, offset);
        QFETCH(QList<double>, jumps);
        FakeList list;
        list.length = 20;
        list.nav.index = from;
        list.props.offset = offset;
        list.attachView();
        QVERIFY(run(list.nav, Move(move)));
        QCOMPARE(list.scroll.jumps, jumps);
    }

    void noScrollWithoutAnAttachedView() {
        FakeList list;
        list.length = 20;
        list.nav.index = 4;
        QVERIFY(list.nav.focus_down());
        QCOMPARE(list.nav.index, 5);
        list.attachView();
        list.scroll.attached = false;
        QVERIFY(list.nav.focus_down());
        QCOMPARE(list.nav.index, 6);
        QVERIFY(list.scroll.jumps.isEmpty());
    }

    void focusFollowsTheScroll_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("viewport");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<int>("after");
        QTest::newRow("scrolled down past the focus") << 20 << 2 << 680.0 << 340.0 << true << 11;
        QTest::newRow("scrolled back up") << 20 << 11 << 0.0 << 340.0 << true << 4;
        QTest::newRow("focus visible") << 20 << 3 << 0.0 << 340.0 << false << 3;
        QTest::newRow("below a short list") << 3 << 0 << 680.0 << 340.0 << true << 2;
        // Focus 40 is below the view, whose last row is not in a list of 3, so it goes to 0. In
        // the case before, the focus is above the view and stops at the last row, 2.
        QTest::newRow("last visible row outside the list") << 3 << 40 << 680.0 << 340.0 << true << 0;
        QTest::newRow("infinite offset") << 20 << 11 << double(INFINITY) << 340.0 << true << 4;
        // Finite, but far beyond the range of an int even after dividing by 68; the focus must
        // still end on the last row, 19.
        QTest::newRow("huge offset") << 20 << 2 << 1e300 << 340.0 << true << 19;
        QTest::newRow("negative viewport") << 20 << 2 << 0.0 << -10.0 << true << 0;
    }
    void focusFollowsTheScroll() {
        QFETCH(int, length);
        QFETCH(int, index);
        QFETCH(double, offset);
        QFETCH(double, viewport);
        QFETCH(bool, moved);
        QFETCH(int, after);
        FakeList list;
        list.length = length;
        list.nav.index = index;
        QCOMPARE(list.nav.putFocusInScroll({68, offset, viewport}), moved);
        QCOMPARE(list.nav.index, after);
    }

    void noRowHeightMovesNothing() {
        FakeList list;
        list.length = 20;
        list.nav.index = 5;
        // With a height of 68 this offset would move the focus from 5 to 11, so the unchanged
        // index shows that the height is what stops it.
        QVERIFY(!list.nav.putFocusInScroll({0, 680, 340}));
        QVERIFY(!list.nav.putFocusInScroll({double(NAN), 680, 340}));
        QCOMPARE(list.nav.index, 5);
    }

    void bindingsCallUpdateOnChange() {
        FakeList list;
        list.length = 2;
        int updates = 0;
        const KeyBindingList bindings = list.nav.getKeybindings([&] { ++updates; });
        QStringList names;
        for (const KeyBindingPtr& b : bindings) names.append(b->name);
        QCOMPARE(names, (QStringList{"focus_up", "focus_down", "to_bottom", "to_top"}));
        QCOMPARE(bindings[0]->eventTypes, (QList<KeyEventType>{KeyEventType::down, KeyEventType::repeat}));
        QCOMPARE(bindings[2]->eventTypes, QList<KeyEventType>{KeyEventType::down});
        QVERIFY(!bindings[1]->handler()); // down to 1: no state switch
        QCOMPARE(list.nav.index, 1);
        // Index 1 is the last of two rows, so nothing changes and the callback is not run:
        // `updates` stays at 1.
        bindings[1]->handler(); // refused at the bottom
        QCOMPARE(updates, 1);
        bindings[3]->handler();
        QCOMPARE(list.nav.index, 0);
        QCOMPARE(updates, 2);
    }
};

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
