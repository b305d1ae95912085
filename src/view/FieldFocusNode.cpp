/*
 * Keeps a text field's focus flag and its text. Both setters compare first, so signals and
 * listeners run for real changes and not for repeated values.
 */
#include "view/FieldFocusNode.h"

#include <algorithm>

void FieldFocusNode::unfocus() {
    Q_EMIT unfocusRequested();
    // If the field has already reported the loss during the signal, this finds no difference and
    // the listeners don't run twice.
    setHasFocus(false);
}

void FieldFocusNode::setHasFocus(bool hasFocus) {
    if (_hasFocus == hasFocus) return;
    _hasFocus = hasFocus;
    Q_EMIT hasFocusChanged();
    // A copy: a listener may remove itself or another one.
    const auto listeners = _listeners;
    for (const auto& [id, listener] : listeners) {
        if (listener) listener();
    }
}

void FieldFocusNode::setText(const QString& text) {
    if (_text == text) return;
    _text = text;
    Q_EMIT textChanged();
}

int FieldFocusNode::addListener(Listener listener) {
    _listeners.emplace_back(++_lastId, std::move(listener));
    return _lastId;
}

void FieldFocusNode::removeListener(int id) {
    std::erase_if(_listeners, [id](const auto& entry) { return entry.first == id; });
}
