#pragma once

#include "logic/enums.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class KeyboardHandler;
class KeyboardStateBase;

// One action of one focus state with the key strings mapped to it ("<Ctrl>-H") and the event
// kinds it answers. While active, each (kind, key string) pair is registered with the dispatcher
// as one key code.
class KeyBinding {
public:
    // Answers the focus state to switch to; null stays.
    using Handler = std::function<KeyboardStateBase*()>;

    KeyBinding(QString name, Handler handler, QList<KeyEventType> eventTypes);

    // The action name, prefixed with the focus state's name and a dot once the state owns it.
    QString name;
    QList<KeyEventType> eventTypes;
    Handler handler;
    QStringList keys;
    bool active = false;

    // Registers every key code with a copy of the handler as it is now; registering again is harmless.
    void activate();
    // Unregisters the codes of the current keys.
    void deactivate();
    // Kinds in order, then keys in order: "[down] K", "[down] Arrow Up", "[repeat] K", ...
    QStringList _keyCodesWithEvent() const;
    // The part of the name after the last ".".
    QString getName() const;

    // The dispatcher the binding registers with; set when the bindings handler takes it in.
    // Without one, activation registers nothing.
    KeyboardHandler* keyboard = nullptr;
};
using KeyBindingPtr = std::shared_ptr<KeyBinding>;
using KeyBindingList = QList<KeyBindingPtr>;

KeyBindingPtr makeBinding(KeyboardAction action, KeyBinding::Handler handler,
                          QList<KeyEventType> eventTypes = {KeyEventType::down});
