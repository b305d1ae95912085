#pragma once

#include "logic/bindings/KeyBinding.h"

#include <QString>

// A focus state: an area of the window that the keys drive, with its own bindings. Exactly one
// is current; its name is the namespace of its bindings ("BodyNav.choose").
class KeyboardStateBase {
public:
    KeyboardStateBase() = default;
    KeyboardStateBase(const KeyboardStateBase&) = delete;
    KeyboardStateBase& operator=(const KeyboardStateBase&) = delete;
    virtual ~KeyboardStateBase() = default;

    virtual QString name() const = 0;
    // The state becomes current; `previous` is the state being left.
    virtual void enter(KeyboardStateBase* previous) { (void)previous; }
    // The state stops being current.
    virtual void exit() {}

    // Prefixes every binding's name with the state's name and a dot.
    void namespaceKeyBindingsNames();

    KeyBindingList keyBindings;
};
