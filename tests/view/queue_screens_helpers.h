#pragma once

#include "view/window_helpers.h"

// The queue and lyrics screens of the screenshots: a queue of named tracks, and a lyrics plugin
// answering synced lyrics.
namespace queuescreens {
// The rig's options for `screen` ("queue" or "lyrics"); other screens get the defaults.
WindowRig::Options options(const QString& screen);
// Loads the queue and shows the panel where the layout puts it: the wide right panel, or the
// narrow player's queue sheet. False when it did not come up.
[[nodiscard]] bool show(WindowRig& rig, const QString& screen);
} // namespace queuescreens
