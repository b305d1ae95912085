#include "view/InputFocus.h"

#include "states/FocusManagerState.h"
#include "view/App.h"

#include <QQmlEngine>

InputFocus::InputFocus(QObject* parent) : QObject(parent) {}

InputFocus::~InputFocus() {
    // A field removed while it has the focus gives it up first: the Input state must not hold it.
    if (_told && _listener) {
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
    _report();
}

void InputFocus::setManager(FocusManagerState* manager) {
    _listener = manager ? manager->getInputFocusListener(this) : std::function<void()>();
    _report();
}

void InputFocus::componentComplete() {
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
    if (!_listener || focused == _told) return;
    _told = focused;
    _listener();
}
