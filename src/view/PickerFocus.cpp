#include "view/PickerFocus.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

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

// The picker's popup (the item's object parent) and its list (the popup's content).
QObject* dialogOf(const QQuickItem* picker) { return picker ? picker->parent() : nullptr; }
QQuickItem* listOf(const QQuickItem* picker) {
    const QObject* dialog = dialogOf(picker);
    return dialog ? dialog->property("contentItem").value<QQuickItem*>() : nullptr;
}

// The first item under `item` of that class.
QQuickItem* findUnder(QQuickItem* item, const char* className) {
    if (item->inherits(className)) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findUnder(child, className)) return found;
    return nullptr;
}

// Whether the list's rows are those of `folder`, read to their end: the model names a new folder
// and stays "Ready" before its thread has read it, and the view counts its rows after the model.
bool namesFolder(const QQuickItem* list, const QUrl& folder) {
    QObject* model = list->property("model").value<QObject*>();
    if (!model || model->property("folder").toUrl() != folder) return false;
    const QMetaObject* meta = model->metaObject();
    const QMetaProperty status = meta->property(meta->indexOfProperty("status"));
    return QByteArray(status.enumerator().valueToKey(status.read(model).toInt())) == "Ready";
}
bool showsFolder(const QQuickItem* list, const QUrl& folder) {
    if (!namesFolder(list, folder)) return false;
    QObject* model = list->property("model").value<QObject*>();
    const int rows = model->property("count").toInt();
    if (rows == 0 || list->property("count").toInt() != rows) return false;
    QVariant path;
    return QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, path), Q_ARG(int, 0), Q_ARG(QString, QStringLiteral("filePath"))) &&
           QUrl::fromLocalFile(QFileInfo(path.toString()).absolutePath()) == folder.adjusted(QUrl::StripTrailingSlash);
}

// Scrolls the list to `row` and has the view make it: the row may lie far below.
QQuickItem* rowInView(QQuickItem* list, int row) {
    constexpr int contain = 4; // ListView.Contain
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, contain));
    // The view makes the rows it counts at its next layout: the row is needed now.
    QMetaObject::invokeMethod(list, "forceLayout");
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
    return item;
}

// Home, End and the page keys in a picker's list (Qt's view moves only by the arrows), and the
// arrows while no row is current: the row they reach from the focused one becomes current, as an
// arrow would make it, and keeps the focus in view.
void moveInList(QQuickItem* list, const QQuickItem* row, int key) {
    if (!list) return;
    const int count = list->property("count").toInt();
    if (count == 0) return;
    const int page = std::max(1, int(list->height() / std::max(1.0, row->height())) - 1);
    const int at = row->property("index").toInt();
    const int step = key == Qt::Key_Down ? 1 : key == Qt::Key_Up ? -1 : key == Qt::Key_PageDown ? page : -page;
    const int to = key == Qt::Key_Home ? 0 : key == Qt::Key_End ? count - 1 : std::clamp(at + step, 0, count - 1);
    list->setProperty("currentIndex", to);
    if (QQuickItem* current = rowInView(list, to)) current->forceActiveFocus(Qt::OtherFocusReason);
}

// The picker that holds `item`, also through a popup that one of its controls opened (the
// filter's list lies in the overlay beside the picker), or none.
QQuickItem* owningPicker(QQuickItem* item) {
    for (; item; item = item->parentItem()) {
        if (PickerFocus::isPicker(item)) return item;
        if (item->parentItem() && item->parentItem()->inherits("QQuickOverlay")) {
            // A popup's item: the popup belongs to the control it was declared in.
            QObject* popup = item->parent();
            auto* owner = popup ? qobject_cast<QQuickItem*>(popup->parent()) : nullptr;
            return owner && owner != item ? owningPicker(owner) : nullptr;
        }
    }
    return nullptr;
}

// Presses the button as Space does: its pressed look, then its click on the release.
void pressAsSpace(QQuickItem* button, QEvent::Type type) {
    QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &space);
}
} // namespace

PickerListKeeper::PickerListKeeper(QQuickItem* picker)
    : QObject(picker), _picker(picker), _dialog(dialogOf(picker)), _list(listOf(picker)) {
    if (!_dialog || !_list) return;
    _files = _dialog->metaObject()->indexOfProperty("selectedFile") >= 0;
    connect(_dialog, SIGNAL(currentFolderChanged(QUrl)), this, SLOT(_folderChanged()));
    connect(_list, SIGNAL(countChanged()), this, SLOT(_rowsChanged()));
    connect(_list, SIGNAL(currentItemChanged()), this, SLOT(_rowsChanged()));
    if (_files) connect(_dialog, SIGNAL(selectedFileChanged(QUrl)), this, SLOT(_rowsChanged()));
    connect(picker, &QQuickItem::visibleChanged, this, &PickerListKeeper::_opened);
    if (QQuickItem* bar = findUnder(picker, "QQuickFolderBreadcrumbBar")) {
        if (auto* field = bar->property("textField").value<QQuickItem*>()) {
            _pathField = field;
            connect(field, &QQuickItem::visibleChanged, this, &PickerListKeeper::_pathFieldShown);
        }
    }
    _rowsChanged();
}

// A typed path was entered (or the field left): the hidden field takes the keyboard with it. A
// new folder gives it to the list once its rows are there; the folder already shown, at once.
void PickerListKeeper::_pathFieldShown() {
    if (!_pathField || _pathField->isVisible() || !_picker || !_picker->isVisible() || _pending) return;
    // The field also hides when the user went on to another control of the picker: it keeps the keyboard.
    QQuickItem* focused = _picker->window() ? _picker->window()->activeFocusItem() : nullptr;
    if (focused && focused != _pathField && focused != _picker && PickerFocus::pickerOf(focused) == _picker) return;
    focusList(Qt::OtherFocusReason);
    _selectCurrent();
}

void PickerListKeeper::_opened() {
    if (!_picker || !_picker->isVisible()) return;
    _folderChanged();
    _opening = true;
    _focusAtOpening = _picker->window() ? _picker->window()->activeFocusItem() : nullptr;
}

void PickerListKeeper::_folderChanged() {
    _pending = true;
    _opening = false;
    if (!_files && _dialog && _list) {
        // Qt picks a row of every folder it shows (the first, or the one it came from going up):
        // the ring goes there, but Open chooses the folder shown until the user picks a row.
        const QUrl shown = _dialog->property("currentFolder").toUrl();
        const QUrl chosen = _dialog->property("selectedFolder").toUrl();
        if (chosen != shown) _ringUrl = chosen;
        _list->setProperty("currentIndex", -1);
        _dialog->setProperty("selectedFolder", shown);
    }
    _rowsChanged();
}

// After Qt's own answers to the same change: going up, it makes the folder it came from current
// once the rows are there, and it clears the selection going into a folder.
void PickerListKeeper::_rowsChanged() {
    if (!_queued) {
        _queued = true;
        QTimer::singleShot(0, this, &PickerListKeeper::_settle);
    }
}

void PickerListKeeper::_settle() {
    _queued = false;
    if (!_picker || !_picker->isVisible() || !_dialog || !_list) return;
    if (!_pending) {
        _selectCurrent();
        return;
    }
    const QUrl folder = _dialog->property("currentFolder").toUrl();
    if (!showsFolder(_list, folder)) {
        // A folder without rows (or not read yet): the list keeps the keyboard, so that Backspace
        // goes up; rows that come later are settled then.
        if (namesFolder(_list, folder) && _list->property("count").toInt() == 0 && !_list->hasActiveFocus() && !typingMeanwhile())
            _list->forceActiveFocus(Qt::OtherFocusReason);
        return;
    }
    // The row Qt selected (the folder it came from going up), else the first: the view keeps the
    // index of the folder it left, a row of no meaning here.
    const QUrl selected = _files ? _dialog->property("selectedFile").toUrl() : _ringUrl;
    const int count = _list->property("count").toInt();
    int row = 0;
    QObject* model = _list->property("model").value<QObject*>();
    for (int i = 0; i < count && !selected.isEmpty(); ++i) {
        QVariant url;
        QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, url), Q_ARG(int, i), Q_ARG(QString, QStringLiteral("fileUrl")));
        if (url.toUrl() == selected) row = i;
    }
    QQuickItem* ringed = nullptr;
    if (_files) {
        if (_list->property("currentIndex").toInt() != row) _list->setProperty("currentIndex", row);
        rowInView(_list, row);
        ringed = _list->property("currentItem").value<QQuickItem*>();
        if (!ringed) {
            // Qt set the index of the folder it came from while the view had no rows yet: the
            // view then never makes that row. Set anew, it does.
            _list->setProperty("currentIndex", -1);
            _list->setProperty("currentIndex", row);
            ringed = _list->property("currentItem").value<QQuickItem*>();
        }
    } else {
        ringed = rowInView(_list, row);
    }
    // Without its row yet, the next change of the current item comes back here.
    if (!ringed) return;
    _pending = false;
    _ringRow = row;
    _selectCurrent();
    const bool typing = typingMeanwhile();
    _opening = false;
    if (!typing) ringed->forceActiveFocus(Qt::OtherFocusReason);
}

// The first rows may come after the user went on to type (the path or the filter): the keyboard
// stays there.
bool PickerListKeeper::typingMeanwhile() const {
    QQuickItem* focused = _picker->window() ? _picker->window()->activeFocusItem() : nullptr;
    return _opening && focused && focused != _focusAtOpening && focused->inherits("QQuickTextInput");
}

// A file picker opens the highlighted row (Open), whatever made it current. The folder picker
// keeps its own rule: Open chooses the shown folder until a row is chosen.
void PickerListKeeper::_selectCurrent() {
    const auto* current = _list->property("currentItem").value<QQuickItem*>();
    if (!_files || !current) return;
    const QVariant url = current->property("fileUrl");
    if (_dialog->property("selectedFile").toUrl() != url.toUrl()) _dialog->setProperty("selectedFile", url);
}

void PickerListKeeper::focusList(Qt::FocusReason reason) {
    if (!_list) return;
    const int count = _list->property("count").toInt();
    int row = _list->property("currentIndex").toInt();
    if (row < 0 && _files) _list->setProperty("currentIndex", row = 0);
    QQuickItem* item = count > 0 ? rowInView(_list, row >= 0 ? row : std::clamp(_ringRow, 0, count - 1)) : nullptr;
    (item ? item : _list.data())->forceActiveFocus(reason);
}

namespace PickerFocus {

void keepListOnKeyboard(QQuickItem* picker) {
    if (!isPicker(picker) || picker->findChild<PickerListKeeper*>(QString(), Qt::FindDirectChildrenOnly)) return;
    new PickerListKeeper(picker);
}

bool pickerKey(QQuickItem* focused, const QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    QQuickItem* picker = pickerOf(focused);
    // The filter's open list (its box keeps the keyboard, or the list has it) would take this
    // Escape for itself, and the picker the next.
    auto* filterList = focused->inherits("QQuickComboBox") ? focused->property("popup").value<QObject*>() : nullptr;
    if (key->key() == Qt::Key_Escape && ((filterList && filterList->property("visible").toBool()) || (!picker && owningPicker(focused)))) {
        if (key->type() == QEvent::KeyPress) {
            if (filterList) QMetaObject::invokeMethod(filterList, "close");
            for (QQuickItem* item = focused; item; item = item->parentItem())
                if (item->parentItem() && item->parentItem()->inherits("QQuickOverlay") && !isPicker(item))
                    QMetaObject::invokeMethod(item->parent(), "close");
            QMetaObject::invokeMethod(dialogOf(picker ? picker : owningPicker(focused)), "reject");
        }
        return true;
    }
    if (!picker) return false;
    const bool typing = focused->inherits("QQuickTextInput") || focused->inherits("QQuickTextEdit");
    if (key->key() == Qt::Key_Backspace && !typing) {
        QQuickItem* bar = findUnder(picker, "QQuickFolderBreadcrumbBar");
        auto* up = bar ? bar->property("upButton").value<QQuickItem*>() : nullptr;
        if (up && up->isVisible() && up->isEnabled()) pressAsSpace(up, key->type());
        return true;
    }
    // While the folder picker's list has no current row (none picked), the view's own arrows would
    // start from its top: they start from the ringed row.
    QQuickItem* list = listOf(picker);
    const bool arrowFromRing = (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && list &&
                               list->property("currentIndex").toInt() < 0;
    if (isListRow(focused) && (arrowFromRing || key->key() == Qt::Key_Home || key->key() == Qt::Key_End ||
                               key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown)) {
        if (key->type() == QEvent::KeyPress) moveInList(list, focused, key->key());
        return true;
    }
    // Space picks the ringed row, as a click does (Qt's row takes only the click).
    if (key->key() == Qt::Key_Space && isListRow(focused) && list &&
        list->property("currentIndex").toInt() != focused->property("index").toInt()) {
        if (key->type() == QEvent::KeyPress) list->setProperty("currentIndex", focused->property("index"));
        return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && focused->inherits("QQuickAbstractButton") &&
        !isListRow(focused)) {
        pressAsSpace(focused, key->type());
        return true;
    }
    return false;
}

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
    const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    auto* keeper = picker->findChild<PickerListKeeper*>(QString(), Qt::FindDirectChildrenOnly);
    if (stops[next] == list && keeper) keeper->focusList(reason);
    else stops[next]->forceActiveFocus(reason);
    return true;
}

} // namespace PickerFocus
