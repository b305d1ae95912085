#pragma once

#include <QObject>

// Keeps Tab, Shift+Tab and the arrows away from Qt Quick's own focus moves (focus chain, key
// navigation of focused views): the key bindings handle them. A focused text field still gets the
// arrows to move its cursor. Install it on the window before the key dispatcher, so the dispatcher
// sees every key first.
class FocusTraversalGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
