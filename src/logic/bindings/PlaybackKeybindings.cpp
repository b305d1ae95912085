/*
 * Builds the bindings that steer playback from the keyboard. Where an operation has a condition,
 * it is checked at the press, not when the binding is made; the operation then starts as a
 * coroutine that the key handler does not await.
 */
#include "logic/bindings/PlaybackKeybindings.h"

#include "logic/async.h"
#include "logic/bindings/ItemTaps.h"
#include "logic/playback/Playback.h"

namespace {
// A binding that starts the playback operation without waiting and stays in its state.
KeyBindingPtr runs(KeyboardAction action, std::function<void()> effect) {
    return makeBinding(action, [effect = std::move(effect)]() -> KeyboardStateBase* {
        effect();
        return nullptr;
    });
}
} // namespace

KeyBindingList PlaybackKeybindings::getKeybindings() {
    // The local reference lets the lambdas capture the Playback itself. Only toggle_playback and
    // show_current_item_dialog also capture this, so those two bindings must not be run after this
    // object is gone.
    Playback& playback = _playback;
    const QString where = QStringLiteral("PlaybackKeybindings");
    return {
        runs(KeyboardAction::toggle_playback,
             [this, &playback, where] {
                 if (playback.isIdle()) _logger.log(QStringLiteral("Idle toggle"));
                 else startWithoutWaiting(playback.togglePlayback(), where);
             }),
        runs(KeyboardAction::play_prev,
             [&playback, where] {
                 if (playback.canPrev()) startWithoutWaiting(playback.playPrev(), where);
             }),
        runs(KeyboardAction::play_next,
             [&playback, where] {
                 if (playback.canNext()) startWithoutWaiting(playback.playNext(), where);
             }),
        runs(KeyboardAction::shuffle,
             [&playback, where] {
                 if (!playback.isIdle()) startWithoutWaiting(playback.shuffle(), where);
             }),
        runs(KeyboardAction::toggle_repeat, [&playback, where] { startWithoutWaiting(playback.toggleRepeat(), where); }),
        runs(KeyboardAction::show_current_item_dialog,
             [this, &playback, where] {
                 // An empty getter and a null answer are both allowed; the key then does nothing.
                 if (ItemTaps* taps = _taps ? _taps() : nullptr)
                     startWithoutWaiting(taps->showCurrItemDialog(playback.getCurrentMusicItem()), where);
             }),
    };
}
