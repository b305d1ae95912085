#pragma once

#include <QObject>

class QKeyEvent;

// Keeps Tab, Shift+Tab and the arrows away from Qt Quick's own focus moves (focus chain, key
// navigation of focused views): the key bindings handle them. A focused text field still gets the
// arrows to move its cursor. Install it on the window before the key dispatcher, so the dispatcher
// sees every key first.
class FocusTraversalGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // While set, every key goes on: a picker drawn in the window moves through its own controls
    // and list with the arrows, and with Tab and Shift+Tab in the picker's own order; Backspace
    // goes up a folder and Enter presses a focused button there.
    void setLettingKeysThrough(bool through) { _lettingKeysThrough = through; }

private:
    bool _movePickerFocus(QObject* watched, const QKeyEvent* key);

    bool _lettingKeysThrough = false;
};
