/*
 * Binds the few keys that work while a text field has the input focus. The unfocus key only asks
 * focusNode to give the focus up; it names no next state, because the field's focus listener makes
 * that change with the prevState that enter recorded.
 */
#include "states/focus_states/InputStatePattern.h"

#include "states/focus_states/FocusLinks.h"

InputStatePattern::InputStatePattern() {
    keyBindings = {
        makeBinding(KeyboardAction::unfocus,
                    [this]() -> KeyboardStateBase* {
                        // Its focus listener then returns to prevState.
                        if (focusNode) focusNode->unfocus();
                        return nullptr;
                    }),
        makeBinding(KeyboardAction::prev_suggestion,
                    [this]() -> KeyboardStateBase* {
                        _logger.log(QStringLiteral("dummy - prev"));
                        return nullptr;
                    }),
        makeBinding(KeyboardAction::next_suggestion,
                    [this]() -> KeyboardStateBase* {
                        _logger.log(QStringLiteral("dummy - next"));
                        return nullptr;
                    }),
    };
    namespaceKeyBindingsNames();
}

void InputStatePattern::enter(KeyboardStateBase* previous) {
    // Re-entering from itself must not overwrite prevState, or losing the focus would lead back to
    // this state.
    if (previous != this) prevState = previous;
}
