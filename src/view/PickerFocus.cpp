#include "view/PickerFocus.h"

#include <QQuickItem>

#include <algorithm>

namespace {
bool holdsPathBar(const QQuickItem* item) {
    if (item->inherits("QQuickFolderBreadcrumbBar")) return true;
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.begin(), children.end(), holdsPathBar);
}

// The controls of a picker that take the focus from the keyboard, in tree order: each button,
// field and box that Tab may reach, and the file list as one stop while it has rows.
void collectStops(QQuickItem* item, const QQuickItem* list, QList<QQuickItem*>& stops) {
    if (!item->isVisible() || !item->isEnabled()) return;
    if (item == list) {
        if (item->property("count").toInt() > 0) stops.append(item);
        return;
    }
    if (item->activeFocusOnTab()) stops.append(item);
    for (QQuickItem* child : item->childItems()) collectStops(child, list, stops);
}

// Reading order: rows from the top (items whose middles lie within a few pixels share a row),
// each from the left.
void sortByPlace(QList<QQuickItem*>& stops) {
    const auto box = [](const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    std::stable_sort(stops.begin(), stops.end(),
                     [&](const QQuickItem* a, const QQuickItem* b) { return box(a).center().y() < box(b).center().y(); });
    constexpr double sameRow = 8;
    for (auto row = stops.begin(); row != stops.end();) {
        const double middle = box(*row).center().y();
        const auto end = std::find_if(row, stops.end(), [&](const QQuickItem* i) { return box(i).center().y() - middle > sameRow; });
        std::stable_sort(row, end, [&](const QQuickItem* a, const QQuickItem* b) { return box(a).left() < box(b).left(); });
        row = end;
    }
}

// The list takes the focus on its current row, the first one when none is current, scrolled into
// view: the row Qt selects after going up may lie far below.
void focusStop(QQuickItem* stop, bool list, Qt::FocusReason reason) {
    if (!list) {
        stop->forceActiveFocus(reason);
        return;
    }
    if (stop->property("currentIndex").toInt() < 0) stop->setProperty("currentIndex", 0);
    constexpr int contain = 4; // ListView.Contain
    QMetaObject::invokeMethod(stop, "positionViewAtIndex", Q_ARG(int, stop->property("currentIndex").toInt()), Q_ARG(int, contain));
    auto* row = stop->property("currentItem").value<QQuickItem*>();
    (row ? row : stop)->forceActiveFocus(reason);
}
} // namespace

namespace PickerFocus {

bool isPicker(const QQuickItem* item) {
    return item && item->parentItem() && item->parentItem()->inherits("QQuickOverlay") && holdsPathBar(item);
}

QQuickItem* pickerOf(QQuickItem* item) {
    for (; item; item = item->parentItem())
        if (isPicker(item)) return item;
    return nullptr;
}

bool isListRow(const QQuickItem* item) { return item && item->inherits("QQuickFileDialogDelegate"); }

bool moveFocus(QQuickItem* focused, bool forward) {
    QQuickItem* picker = pickerOf(focused);
    if (!picker) return false;
    // The popup item's object parent is the picker's popup, whose content is the list.
    const auto* list = picker->parent() ? picker->parent()->property("contentItem").value<QQuickItem*>() : nullptr;
    QList<QQuickItem*> stops;
    collectStops(picker, list, stops);
    if (stops.isEmpty()) return true;
    sortByPlace(stops);
    // The stop that holds the focus: the control itself, or the list around a row.
    qsizetype at = -1;
    for (QQuickItem* item = focused; item && at < 0; item = item->parentItem()) at = stops.indexOf(item);
    const qsizetype count = stops.size();
    const qsizetype next = at < 0 ? (forward ? 0 : count - 1) : (at + (forward ? 1 : count - 1)) % count;
    focusStop(stops[next], stops[next] == list, forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace PickerFocus
