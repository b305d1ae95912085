/*
 * Binds the keys of the play queue: playing the focused item, opening its dialog, moving to the
 * page body, and the keys shared with other panes. The handlers read the focused row from listNav
 * and look the item up in the playback queue at that moment, so nothing about the queue is cached
 * here.
 */
#include "states/focus_states/QueueNavStatePattern.h"

#include "logic/async.h"
#include "logic/bindings/ItemTaps.h"
#include "logic/bindings/PlaybackKeybindings.h"
#include "logic/playback/Playback.h"
#include "states/FocusManagerState.h"
#include "states/focus_states/BodyNavStatePattern.h"
#include "states/focus_states/FocusLinks.h"
#include "states/focus_states/paneBindings.h"

QueueNavStatePattern::QueueNavStatePattern(FocusManagerState& manager, PlaybackKeybindings& playbackKeybindings)
    : manager(manager), listNav([this] { return int(this->manager.playback.queue().items.size()); }) {
    keyBindings = {
        makeBinding(KeyboardAction::choose,
                    [this]() -> KeyboardStateBase* {
                        // The row count is read from the live queue, so an index that was valid
                        // earlier can be out of range once the queue is shorter or empty.
                        if (listNav.isInBounds(listNav.index))
                            startWithoutWaiting(this->manager.playback.playByIdx_n(listNav.index),
                                                QStringLiteral("QueueNav.choose"));
                        return this;
                    }),
        makeBinding(KeyboardAction::focus_left_pane,
                    [this]() -> KeyboardStateBase* { return this->manager.bodyNavState(); }),
        makeBinding(KeyboardAction::show_item_dialog,
                    [this]() -> KeyboardStateBase* {
                        if (!listNav.isInBounds(listNav.index)) return nullptr;
                        // There may be no item taps to ask; the key then does nothing.
                        if (ItemTaps* taps = this->manager.itemTaps()) {
                            const MusicItemPtr track = this->manager.playback.queue().items.at(listNav.index);
                            startWithoutWaiting(taps->showItemDialog(listNav.index, track, -1),
                                                QStringLiteral("QueueNav.show_item_dialog"));
                        }
                        return nullptr;
                    }),
    };
    keyBindings.append(paneBindings(manager, listNav, playbackKeybindings));
    namespaceKeyBindingsNames();
}

void QueueNavStatePattern::putFocusInScrollU(const ListNavitatorScrollProps& props) {
    // Redraws only when the navigator answers true, so other scrolls cost no update.
    if (listNav.putFocusInScroll(props)) manager.update();
}
