#pragma once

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

} // namespace PickerFocus
