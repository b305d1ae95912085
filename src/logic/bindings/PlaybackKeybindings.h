#pragma once

#include "logic/Logger.h"
#include "logic/bindings/KeyBinding.h"

#include <functional>

class ItemTaps;
class Playback;

// The six playback keys that every navigation state carries.
class PlaybackKeybindings {
public:
    // `taps` answers the tap handlers at the time of a press; none while they are not linked.
    PlaybackKeybindings(Playback& playback, std::function<ItemTaps*()> taps)
        : _playback(playback), _taps(std::move(taps)) {}

    // Six new bindings on every call, all for presses and none switching the state:
    // toggle_playback, play_prev, play_next, shuffle, toggle_repeat, show_current_item_dialog.
    KeyBindingList getKeybindings();

private:
    Playback& _playback;
    std::function<ItemTaps*()> _taps;
    Logger _logger{QStringLiteral("PlaybackKeybindings: ")};
};
