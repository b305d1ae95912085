/*
 * Moves through the sidebar's buttons by key and runs the chosen one. Keys and direct calls both
 * end in chooseButton, which records in pageChosen whether a page or a source was picked. That
 * flag then decides whether the right-pane and search keys have anything to act on.
 */
#include "states/focus_states/SidebarNavStatePattern.h"

#include "logic/bindings/PlaybackKeybindings.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/BodyNavStatePattern.h"
#include "states/focus_states/FocusLinks.h"

namespace {
// The page buttons (settings, appearance, sync, plugins) come first.
constexpr int pageButtonsCount = 4;
} // namespace

SidebarNavStatePattern::SidebarNavStatePattern(FocusManagerState& manager, PlaybackKeybindings& playbackKeybindings)
    : manager(manager), listNav([this] { return int(this->manager.appState.getSidebarButtonOnTaps().size()); }) {
    keyBindings = {
        makeBinding(KeyboardAction::choose,
                    [this]() -> KeyboardStateBase* {
                        if (listNav.isInBounds(listNav.index)) chooseButton(listNav.index);
                        return this;
                    }),
        makeBinding(KeyboardAction::focus_right_pane,
                    [this]() -> KeyboardStateBase* {
                        // With a page chosen there is no body to move to, so the focus stays in
                        // the sidebar.
                        if (pageChosen) return this;
                        return this->manager.bodyNavState();
                    }),
        makeBinding(
            KeyboardAction::focus_search,
            [this]() -> KeyboardStateBase* {
                if (!pageChosen) focusSearch(this->manager.screen.searchFocusNode());
                return nullptr;
            },
            {KeyEventType::up}),
        makeBinding(KeyboardAction::back,
                    [this]() -> KeyboardStateBase* {
                        // An open full-window page is closed first and uses up the key; only
                        // without one does the key go back in the application's history.
                        if (this->manager.screen.closeTopPage()) return this;
                        if (this->manager.appState.canBack()) this->manager.appState.back();
                        return this;
                    }),
    };
    keyBindings.append(listNav.getKeybindings([this] { this->manager.update(); }));
    keyBindings.append(playbackKeybindings.getKeybindings());
    namespaceKeyBindingsNames();
}

void SidebarNavStatePattern::chooseButton(int index) {
    // The tap runs from this local list, which stays alive even if the tap changes the sidebar.
    const QList<std::function<void()>> taps = manager.appState.getSidebarButtonOnTaps();
    if (index < 0 || index >= taps.size()) {
        listNav.isInBounds(index);
        return;
    }
    listNav.index = index;
    // An entry may hold no function, and calling an empty std::function throws.
    if (taps[index]) taps[index]();
    // Index 3 is the last page button and sets the flag; index 4 is the first source and clears
    // it.
    pageChosen = index < pageButtonsCount;
    manager.update();
}
