#pragma once

#include "states/focus_states/FocusLinks.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

class FocusManagerState;

// A text field's link to the keyboard focus states (QML type "InputFocus", `target` the field):
// while the field has the input focus the Input state is current, so what is typed never runs
// another state's bindings; when it loses the focus, or goes while it has it, the state before
// it returns. With `releaseOnPressOutside`, a press anywhere outside the field takes the focus away
// from it (a one-line field of a form then reports its text).
class InputFocus : public QObject, public QQmlParserStatus, public FocusNode {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(bool releaseOnPressOutside MEMBER _releaseOnPressOutside NOTIFY releaseOnPressOutsideChanged)
public:
    explicit InputFocus(QObject* parent = nullptr);
    ~InputFocus() override;

    QQuickItem* target() const { return _target; }
    void setTarget(QQuickItem* target);
    // Made from C++ (or before the engine's root is known): the manager to tell.
    void setManager(FocusManagerState* manager);

    // FocusNode
    bool hasFocus() const override { return _target && _target->hasActiveFocus(); }
    void requestFocus() override;
    void unfocus() override;

    void classBegin() override {}
    // Finds the window's focus manager through the engine that made it.
    void componentComplete() override;

Q_SIGNALS:
    void targetChanged();
    void releaseOnPressOutsideChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tells the manager when the field's focus differs from what it was last told.
    void _report();
    // Watches the window's presses while the field has the focus.
    void _watchPresses(bool watch);

    QPointer<QQuickItem> _target;
    QMetaObject::Connection _focusConnection;
    QMetaObject::Connection _goneConnection;
    std::function<void()> _listener;
    bool _told = false;
    bool _releaseOnPressOutside = false;
    QPointer<QQuickWindow> _watchedWindow;
};
