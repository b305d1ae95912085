/*
 * Builds the key list that panes append to their own bindings: search first, then list moves, then
 * playback.
 */
#include "states/focus_states/paneBindings.h"

#include "logic/bindings/PlaybackKeybindings.h"
#include "logic/bindings/SimpleListNavigator.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/FocusLinks.h"

KeyBindingList paneBindings(FocusManagerState& manager, SimpleListNavigator& listNav, PlaybackKeybindings& playback) {
    KeyBindingList bindings{makeBinding(
        KeyboardAction::focus_search,
        [m = &manager]() -> KeyboardStateBase* {
            focusSearch(m->screen.searchFocusNode());
            return nullptr;
        },
        {KeyEventType::up})};
    // The handlers keep a pointer to the manager, so it must outlive the returned list.
    bindings.append(listNav.getKeybindings([m = &manager] { m->update(); }));
    bindings.append(playback.getKeybindings());
    return bindings;
}
