/*
 * Turns a binding's event kinds and keys into key codes and registers or unregisters them with the
 * dispatcher. Both directions compute the codes afresh, so an entry of keys or eventTypes must not
 * be dropped while the binding is active, or its code stays registered.
 */
#include "logic/bindings/KeyBinding.h"

#include "logic/KeyboardHandler.h"

KeyBinding::KeyBinding(QString name, Handler handler, QList<KeyEventType> eventTypes)
    : name(std::move(name)), eventTypes(std::move(eventTypes)), handler(std::move(handler)) {}

void KeyBinding::activate() {
    if (keyboard) {
        for (const QString& code : _keyCodesWithEvent()) {
            keyboard->registerCode(code, [run = handler] {
                if (run) run();
            });
        }
    }
    active = true;
}

void KeyBinding::deactivate() {
    if (keyboard) {
        for (const QString& code : _keyCodesWithEvent()) keyboard->unregisterCode(code);
    }
    active = false;
}

QStringList KeyBinding::_keyCodesWithEvent() const {
    QStringList codes;
    codes.reserve(eventTypes.size() * keys.size());
    for (const KeyEventType kind : eventTypes) {
        const QString prefix = QLatin1Char('[') + enumName(kind) + QLatin1String("] ");
        for (const QString& key : keys) codes.append(prefix + key);
    }
    return codes;
}

QString KeyBinding::getName() const {
    // Without a dot lastIndexOf gives -1, so the text starts at 0 and a name not yet prefixed is
    // returned whole.
    return name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
}

KeyBindingPtr makeBinding(KeyboardAction action, KeyBinding::Handler handler, QList<KeyEventType> eventTypes) {
    return std::make_shared<KeyBinding>(enumName(action), std::move(handler), std::move(eventTypes));
}
