/*
 * Prefixes binding names in place; a second call would add the prefix twice.
 */
#include "logic/bindings/KeyboardStateBase.h"

void KeyboardStateBase::namespaceKeyBindingsNames() {
    const QString prefix = name() + QLatin1Char('.');
    for (const KeyBindingPtr& binding : keyBindings) binding->name = prefix + binding->name;
}
