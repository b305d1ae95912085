#pragma once

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QQuickItem;

// The keyboard focus inside Qt's file and folder pickers drawn in the window (popups of the
// overlay that hold a path bar). Qt's own Tab order there leaves the file list for good and stops
// on the button box, which shows no focus; these give the pickers one order, by place: the path
// bar's controls, the list (its current row), then the footer's controls.
namespace PickerFocus {

// The picker popup that holds `item`, or none.
QQuickItem* pickerOf(QQuickItem* item);
// Whether `item` is a popup of the overlay that holds a path bar.
bool isPicker(const QQuickItem* item);
// Whether `item` is a row of a picker's file or folder list.
bool isListRow(const QQuickItem* item);
// Moves the focus from `focused`, inside a picker, to the picker's next (or previous) control
// that can take it, around the end; false when `focused` is in no picker.
bool moveFocus(QQuickItem* focused, bool forward);
// Keeps the list of `picker` (a popup item of the overlay) on the keyboard: once it shows the
// folder it opened on, or the one it went to (a row opened, the up arrow, a folder of the path,
// a typed path), its current row, or the first one when Qt chose none, is current, scrolled into
// view and focused, and in a file picker also selected, as it looks. Qt leaves the rows of a
// folder it went into without a current row and the list focused around none. Once per popup.
void keepListOnKeyboard(QQuickItem* picker);
// The keys of desktop pickers Qt lacks, for the focused item inside a picker: Backspace goes up
// a folder (outside a text field), Enter and Return press a focused button as Space does (a row
// handles its own). True when the key was taken.
bool pickerKey(QQuickItem* focused, const QKeyEvent* key);

} // namespace PickerFocus

// What keepListOnKeyboard attaches to a picker's popup item: it hears the popup open and the
// picker change folder, then waits until the list shows the folder's rows.
class PickerListKeeper : public QObject {
    Q_OBJECT
public:
    explicit PickerListKeeper(QQuickItem* picker);

private Q_SLOTS:
    void _folderChanged();
    void _opened();
    void _rowsChanged();

private:
    void _settle();
    void _selectCurrent();

    QPointer<QQuickItem> _picker;
    QPointer<QObject> _dialog;
    QPointer<QQuickItem> _list;
    // Whether the popup picks files (else folders).
    bool _files = false;
    // A change of folder (or the opening) whose list has not been settled yet.
    bool _pending = true;
    // What had the keyboard when the picker opened, until its first list is settled: a text
    // field the user went to meanwhile (the path, the filter) keeps the keyboard.
    QPointer<QQuickItem> _focusAtOpening;
    bool _opening = false;
    bool _queued = false;
};

