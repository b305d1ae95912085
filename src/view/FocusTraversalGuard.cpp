/*
 * Decides which key events the watched window may still handle: true swallows the event, false
 * passes it on. Normally Tab and the plain arrows stop here. While keys are let through,
 * PickerFocus gets each key press or release first, and an unused Tab press then moves the focus.
 */
#include "view/FocusTraversalGuard.h"

#include "view/PickerFocus.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
bool isTextInput(const QQuickItem* item) {
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}
} // namespace

bool FocusTraversalGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (_lettingKeysThrough) return _movePickerFocus(watched, key);
    // Shift and the keypad flag don't count here, so Shift+Tab and keypad arrows still reach the
    // switch; Ctrl, Alt or Meta sends the key on.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (mods != Qt::NoModifier) return false;
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (key->modifiers() & Qt::ShiftModifier) return false;
        const auto* window = qobject_cast<QQuickWindow*>(watched);
        return !(window && isTextInput(window->activeFocusItem()));
    }
    default:
        return false;
    }
}

bool FocusTraversalGuard::_movePickerFocus(QObject* watched, const QKeyEvent* key) {
    const auto* window = qobject_cast<QQuickWindow*>(watched);
    if (window && window->activeFocusItem() && PickerFocus::pickerKey(window->activeFocusItem(), key)) return true;
    // Presses only: acting on the release too would move the focus twice for one stroke.
    if (key->type() != QEvent::KeyPress || (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)) return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
    return window && PickerFocus::moveFocus(window->activeFocusItem(), forward);
}
