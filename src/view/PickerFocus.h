#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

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
// a typed path), the row Qt chose (the folder it came from going up), or the first one, is
// scrolled into view and focused. Qt leaves the rows of a folder it went into without a current
// row and the list focused around none. In a file picker that row is current and selected, as it
// looks: Open opens it. In the folder picker it is only ringed: Open chooses the folder shown
// until the user picks a row (a click, Space, an arrow, Home, End or a page key), which then
// becomes current. Once per popup.
void keepListOnKeyboard(QQuickItem* picker);
// The keys of desktop pickers Qt lacks, for the focused item inside a picker: Backspace goes up
// a folder (outside a text field), Enter and Return press a focused button as Space does (a row
// handles its own), the arrows pick the row next to the ring in the folder picker while none is
// picked, and Escape cancels the picker at once, closing the filter's open list with it. True
// when the key was taken.
bool pickerKey(QQuickItem* focused, const QKeyEvent* key);

} // namespace PickerFocus

// What keepListOnKeyboard attaches to a picker's popup item: it hears the popup open and the
// picker change folder, then waits until the list shows the folder's rows.
class PickerListKeeper : public QObject {
    Q_OBJECT
public:
    explicit PickerListKeeper(QQuickItem* picker);

    // Gives the list the keyboard on the row it had: the current one, else in the folder picker
    // the ringed one (none is picked), else the first, which becomes current.
    void focusList(Qt::FocusReason reason);

private Q_SLOTS:
    void _folderChanged();
    void _opened();
    void _rowsChanged();
    void _pathFieldShown();

private:
    void _settle();
    void _selectCurrent();
    bool typingMeanwhile() const;

    QPointer<QQuickItem> _picker;
    QPointer<QObject> _dialog;
    QPointer<QQuickItem> _list;
    // The path bar's field for a typed path.
    QPointer<QQuickItem> _pathField;
    // Whether the popup picks files (else folders).
    bool _files = false;
    // A change of folder (or the opening) whose list has not been settled yet.
    bool _pending = true;
    // The folder picker: the row Qt chose for the folder shown, which the ring goes to, and the
    // ringed row once settled (none is picked while the list has no current row).
    QUrl _ringUrl;
    int _ringRow = 0;
    // What had the keyboard when the picker opened, until its first list is settled: a text
    // field the user went to meanwhile (the path, the filter) keeps the keyboard.
    QPointer<QQuickItem> _focusAtOpening;
    bool _opening = false;
    bool _queued = false;
};

