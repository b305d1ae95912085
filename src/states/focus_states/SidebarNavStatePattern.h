#pragma once

#include "logic/bindings/KeyboardStateBase.h"
#include "logic/bindings/SimpleListNavigator.h"

class FocusManagerState;
class PlaybackKeybindings;

// The sidebar buttons: the four pages, then the sources.
class SidebarNavStatePattern final : public KeyboardStateBase {
public:
    SidebarNavStatePattern(FocusManagerState& manager, PlaybackKeybindings& playbackKeybindings);

    QString name() const override { return QStringLiteral("SidebarNav"); }

    // Focuses button `index` and runs it; a page button (below 4) leaves no body to move to.
    void chooseButton(int index);

    FocusManagerState& manager;
    SimpleListNavigator listNav;
    bool pageChosen = false;
};
