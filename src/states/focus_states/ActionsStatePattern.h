#pragma once

#include "logic/ItemAction.h"
#include "logic/bindings/KeyboardStateBase.h"
#include "logic/bindings/SimpleListNavigator.h"

#include <functional>

class FocusManagerState;

// An open action list (menu, dialog or sheet): the keys move through its entries.
class ActionsStatePattern final : public KeyboardStateBase {
public:
    explicit ActionsStatePattern(FocusManagerState& manager);

    QString name() const override { return QStringLiteral("Actions"); }
    // Records the state left; a list opened while one is open keeps the state before both.
    void enter(KeyboardStateBase* previous) override;
    // Runs the list's on-close callback, once.
    void exit() override;

    // The list to show, with the dialog functions its entries get; focus on entry 0.
    void update(QList<ItemAction> actions, DialogFuncs dialogFuncs, std::function<void()> onClose);

    FocusManagerState& manager;
    KeyboardStateBase* prevState = nullptr;
    QList<ItemAction> actions;
    DialogFuncs dialogFuncs;
    std::function<void()> onClose;
    SimpleListNavigator listNav;
    // A list was filled in and has not been closed since.
    bool isOpen = false;
};
