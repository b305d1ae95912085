#pragma once

#include "logic/bindings/KeyBinding.h"

class FocusManagerState;
class PlaybackKeybindings;
class SimpleListNavigator;

// What the page body and the queue bind alike after their own keys: the search key (on its
// release), the moves of the pane's list, each redrawn at once, and the playback keys.
KeyBindingList paneBindings(FocusManagerState& manager, SimpleListNavigator& listNav, PlaybackKeybindings& playback);
