#pragma once

#include "states/focus_states/FocusLinks.h"

#include <QObject>

#include <functional>
#include <utility>
#include <vector>

// The input focus of a text field of the window, as the logic sees it. The field reports every
// change of its focus here (`hasFocus`), and takes or gives up the focus when the node asks
// (`focusRequested`, `unfocusRequested`). Listeners hear each change. A node without a field (the
// main search field is not shown) ignores requests for the focus.
class FieldFocusNode : public QObject, public FocusNode {
    Q_OBJECT
    Q_PROPERTY(bool hasFocus READ hasFocus WRITE setHasFocus NOTIFY hasFocusChanged)
public:
    using Listener = std::function<void()>;
    using QObject::QObject;

    bool hasFocus() const override { return _hasFocus; }
    Q_INVOKABLE void requestFocus() override { Q_EMIT focusRequested(); }
    // The field gives the focus up; when no field answers, the node counts as unfocused anyway.
    void unfocus() override;

    // Written by the field; the listeners run on each change.
    void setHasFocus(bool hasFocus);

    // Answers an id for removeListener.
    int addListener(Listener listener);
    void removeListener(int id);

Q_SIGNALS:
    void hasFocusChanged();
    void focusRequested();
    void unfocusRequested();

private:
    bool _hasFocus = false;
    int _lastId = 0;
    std::vector<std::pair<int, Listener>> _listeners;
};
