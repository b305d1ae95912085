/*
 * Keeps a list's focused row and its scroll position together, in both directions. _moveTo changes
 * the index and then scrolls until that row is visible; putFocusInScroll leaves the scroll alone
 * and brings the index to a row in view. Both rely on a fixed row height: row i starts at i *
 * itemExtent.
 */
#include "logic/bindings/SimpleListNavigator.h"

#include "logic/Logger.h"

#include <cmath>
#include <limits>

namespace {
// NaN and infinity become 0 as well, so the scroll arithmetic works on finite numbers.
double nonNegative(double value) {
    return std::isfinite(value) && value > 0 ? value : 0.0;
}

// A row number from a position in rows, truncated toward zero and kept within int.
int rowOf(double rows) {
    // Written as a negation so that NaN also gives 0; converting NaN or a value beyond int would
    // be undefined.
    if (!(rows > 0)) return 0;
    if (rows >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(rows);
}

QString number(double value) {
    return QString::number(value, 'g', 12);
}
} // namespace

ListNavitatorScrollProps ListNavitatorScrollProps::clamped() const {
    return {nonNegative(itemExtent), nonNegative(offset), nonNegative(viewport)};
}

QString ListNavitatorScrollProps::toString() const {
    return QStringLiteral("itemExtent: ") + number(itemExtent) + QStringLiteral(", offset: ") + number(offset) +
           QStringLiteral(", viewport: ") + number(viewport);
}

// The bindings capture this, so the navigator must outlive them. `update` runs only after a move
// that answered true.
KeyBindingList SimpleListNavigator::getKeybindings(std::function<void()> update) {
    const auto bind = [this, update](KeyboardAction action, bool (SimpleListNavigator::*move)(),
                                     QList<KeyEventType> kinds) {
        return makeBinding(
            action,
            [this, update, move]() -> KeyboardStateBase* {
                if ((this->*move)() && update) update();
                return nullptr;
            },
            std::move(kinds));
    };
    const QList<KeyEventType> held{KeyEventType::down, KeyEventType::repeat};
    return {
        bind(KeyboardAction::focus_up, &SimpleListNavigator::focus_up, held),
        bind(KeyboardAction::focus_down, &SimpleListNavigator::focus_down, held),
        bind(KeyboardAction::to_bottom, &SimpleListNavigator::to_bottom, {KeyEventType::down}),
        bind(KeyboardAction::to_top, &SimpleListNavigator::to_top, {KeyEventType::down}),
    };
}

bool SimpleListNavigator::isInBounds(int i) const {
    const int count = length();
    if (i >= 0 && i < count) return true;
    gLogger().warn(QStringLiteral("WARNING: Index is out of bounds - index=") + QString::number(i) +
                   QStringLiteral(", length=") + QString::number(count));
    return false;
}

bool SimpleListNavigator::_moveTo(int target) {
    // The list may have shrunk since the last move: index 9 with 5 rows becomes 4, the target is
    // ignored and the scroll stays. An empty list gives -1.
    if (!isInBounds(index)) {
        index = length() - 1;
        return true;
    }
    if (!isInBounds(target)) return false;
    index = target;
    if (getScrollProps) _putScrollInFocusAuto();
    return true;
}

// Needs getScrollProps to be set; _moveTo checks that before calling.
void SimpleListNavigator::_putScrollInFocusAuto() {
    const auto [props, controller] = getScrollProps();
    _putScrollInFocus(props, controller);
}

void SimpleListNavigator::_putScrollInFocus(const ListNavitatorScrollProps& given, ListScrollController* controller) {
    gLogger().log(QStringLiteral("ListNavitatorScrollProps: ") + given.toString());
    if (!controller || !controller->hasClients()) return;
    gLogger().log(QStringLiteral("put Scroll -> focus"));
    const ListNavitatorScrollProps props = given.clamped();
    const double top = index * props.itemExtent;
    // Rows of 50 in a viewport of 200 leave a room of 150. At offset 100, row 6 starts at 300,
    // past 250, so the list jumps to 150 and the row fills the bottom edge, 300 to 350.
    const double room = props.viewport - props.itemExtent;
    if (top > props.offset + room) controller->jumpTo(std::max(0.0, top - room));
    else if (top < props.offset) controller->jumpTo(top);
}

bool SimpleListNavigator::putFocusInScroll(const ListNavitatorScrollProps& given) {
    const ListNavitatorScrollProps props = given.clamped();
    // Without a row height there are no rows to place the focus on.
    if (props.itemExtent <= 0) return false;
    const double top = index * props.itemExtent;
    // The lowest start at which a row is still fully visible. With rows of 50, offset 120 and
    // viewport 200 it is 270, so a focus on row 9 (450) moves to row 5 (250).
    const double last = props.offset + props.viewport - props.itemExtent;
    const int count = length();
    int next;
    if (top > last) {
        next = rowOf(last / props.itemExtent);
        if (next < 0 || next >= count) {
            gLogger().warn(QStringLiteral("bottom setting to 0"));
            next = 0;
        }
    } else if (top < props.offset) {
        // The row at the offset may be cut off at the top, so the next one is taken, up to the
        // last: at offset 120 with rows of 50, row 2 is cut and row 3 gets the focus.
        const int row = rowOf(props.offset / props.itemExtent);
        next = row < count - 1 ? row + 1 : count - 1;
    } else {
        return false;
    }
    index = next;
    return true;
}
