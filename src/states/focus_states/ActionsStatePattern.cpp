/*
 * Lets the keyboard drive an open list of actions: update() fills it and focuses the first entry,
 * the bindings move through it or run the focused action, and exit() marks it closed and reports
 * that. A chosen action runs as a coroutine that nobody waits for, on its own copies of the entry
 * and the dialog functions.
 */
#include "states/focus_states/ActionsStatePattern.h"

#include "logic/async.h"
#include "states/FocusManagerState.h"

#include <utility>

namespace {
// The entry and its dialog functions are copies: the handler may replace the list while it runs.
QCoro::Task<> runAction(ItemAction action, DialogFuncs dialogFuncs) {
    if (!action.onTap) co_return;
    auto running = action.onTap(dialogFuncs);
    co_await std::move(running);
}
} // namespace

ActionsStatePattern::ActionsStatePattern(FocusManagerState& manager)
    : manager(manager), listNav([this] { return int(actions.size()); }) {
    keyBindings = {
        makeBinding(KeyboardAction::choose,
                    [this]() -> KeyboardStateBase* {
                        // The check also covers an empty list, where the index is 0 but no entry
                        // exists.
                        if (listNav.isInBounds(listNav.index))
                            startWithoutWaiting(runAction(actions.at(listNav.index), dialogFuncs),
                                                QStringLiteral("Actions.choose"));
                        return nullptr;
                    }),
    };
    keyBindings.append(listNav.getKeybindings([this] { this->manager.update(); }));
    namespaceKeyBindingsNames();
}

void ActionsStatePattern::enter(KeyboardStateBase* previous) {
    if (previous != this) prevState = previous;
}

void ActionsStatePattern::exit() {
    isOpen = false;
    // The member is emptied before the call, so if the callback leads to another exit(), it is not
    // run a second time.
    if (const std::function<void()> closed = std::exchange(onClose, nullptr)) closed();
}

void ActionsStatePattern::update(QList<ItemAction> actions, DialogFuncs dialogFuncs, std::function<void()> onClose) {
    this->actions = std::move(actions);
    this->dialogFuncs = std::move(dialogFuncs);
    this->onClose = std::move(onClose);
    // The index left from the previous list could lie past the end of this one.
    listNav.index = 0;
    isOpen = true;
    manager.update();
}
