/*
 * Declares the keyboard state of a list whose rows are the items in the playback queue.
 */
#pragma once

#include "logic/bindings/KeyboardStateBase.h"
#include "logic/bindings/SimpleListNavigator.h"

class FocusManagerState;
class PlaybackKeybindings;

// The play queue.
class QueueNavStatePattern final : public KeyboardStateBase {
public:
    QueueNavStatePattern(FocusManagerState& manager, PlaybackKeybindings& playbackKeybindings);

    QString name() const override { return QStringLiteral("QueueNav"); }

    // After a scroll of the queue ends.
    void putFocusInScrollU(const ListNavitatorScrollProps& props);

    // Held by reference and used by the key handlers, so it must outlive this state.
    FocusManagerState& manager;
    SimpleListNavigator listNav;
};
