/*
 * Follows the active focus of a target item and calls one listener each time that focus differs
 * from what was last told. Changes of target, manager or focus all meet in _report, which also
 * starts and stops the window's event filter. The filter sees presses before the window does and
 * takes the focus away when one lands outside the target.
 */
#include "view/InputFocus.h"

#include "states/FocusManagerState.h"
#include "view/App.h"

#include <QMouseEvent>
#include <QQmlEngine>
#include <QTouchEvent>

#include <optional>

InputFocus::InputFocus(QObject* parent) : QObject(parent) {}

InputFocus::~InputFocus() {
    _watchPresses(false);
    // A field removed while it has the focus gives it up first: the Input state must not hold it.
    if (_told && _listener) {
        // Cleared first, so hasFocus() already answers false while the listener runs.
        _target = nullptr;
        _listener();
    }
}

void InputFocus::setTarget(QQuickItem* target) {
    if (_target == target) return;
    disconnect(_focusConnection);
    disconnect(_goneConnection);
    _target = target;
    if (_target) {
        _focusConnection = connect(_target, &QQuickItem::activeFocusChanged, this, &InputFocus::_report);
        _goneConnection = connect(_target, &QObject::destroyed, this, [this] {
            _target = nullptr;
            _report();
        });
    }
    Q_EMIT targetChanged();
    // The old target may have had the focus, or the new one may have it already; neither sends a
    // signal for this switch.
    _report();
}

void InputFocus::setManager(FocusManagerState* manager) {
    _listener = manager ? manager->getInputFocusListener(this) : std::function<void()>();
    _report();
}

void InputFocus::componentComplete() {
    // A manager set earlier from C++ stays; the engine is not asked.
    if (_listener) return;
    const QQmlEngine* engine = qmlEngine(this);
    auto* app = engine ? qobject_cast<App*>(engine->property("corvaneApp").value<QObject*>()) : nullptr;
    if (app) setManager(app->focusManagerState());
}

void InputFocus::requestFocus() {
    if (_target) _target->forceActiveFocus();
}

void InputFocus::unfocus() {
    if (_target) _target->setFocus(false);
}

void InputFocus::_report() {
    const bool focused = hasFocus();
    _watchPresses(focused && _releaseOnPressOutside);
    // Without a listener _told stays as it is, so the _report in setManager still tells a focus
    // gained before the manager came.
    if (!_listener || focused == _told) return;
    _told = focused;
    _listener();
}

void InputFocus::_watchPresses(bool watch) {
    QQuickWindow* window = watch && _target ? _target->window() : nullptr;
    if (window == _watchedWindow) return;
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = window;
    if (_watchedWindow) _watchedWindow->installEventFilter(this);
}

bool InputFocus::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _watchedWindow || !_target) return false;
    std::optional<QPointF> at;
    if (event->type() == QEvent::MouseButtonPress) at = static_cast<QMouseEvent*>(event)->scenePosition();
    else if (event->type() == QEvent::TouchBegin && !static_cast<QTouchEvent*>(event)->points().isEmpty())
        at = static_cast<QTouchEvent*>(event)->points().first().scenePosition();
    // The press still goes where it was aimed; the field only gives up its focus first.
    if (at && !_target->contains(_target->mapFromScene(*at))) unfocus();
    return false;
}
