#pragma once

#include "states/focus_states/FocusLinks.h"

#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

// The input focus of a text field of the window, as the logic sees it. The field reports every
// change of its focus here (`hasFocus`), and takes or gives up the focus when the node asks
// (`focusRequested`, `unfocusRequested`). Listeners hear each change. A node without a field (the
// main search field is not shown) ignores requests for the focus. The node outlives the views
// that show its field (a page or layout switch, a closed search box makes them anew), so it also
// keeps the field's text for the next one.
class FieldFocusNode : public QObject, public FocusNode {
    Q_OBJECT
    Q_PROPERTY(bool hasFocus READ hasFocus WRITE setHasFocus NOTIFY hasFocusChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    using Listener = std::function<void()>;
    using QObject::QObject;

    bool hasFocus() const override { return _hasFocus; }
    Q_INVOKABLE void requestFocus() override { Q_EMIT focusRequested(); }
    // The field gives the focus up; when no field answers, the node counts as unfocused anyway.
    void unfocus() override;

    // Written by the field; the listeners run on each change.
    void setHasFocus(bool hasFocus);

    const QString& text() const { return _text; }
    // The field writes each edit; anyone else who writes it, the shown field follows.
    void setText(const QString& text);

    // Answers an id for removeListener.
    int addListener(Listener listener);
    void removeListener(int id);

Q_SIGNALS:
    void hasFocusChanged();
    void textChanged();
    void focusRequested();
    void unfocusRequested();

private:
    bool _hasFocus = false;
    QString _text;
    int _lastId = 0;
    std::vector<std::pair<int, Listener>> _listeners;
};
