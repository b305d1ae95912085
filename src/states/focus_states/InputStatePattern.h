#pragma once

#include "logic/Logger.h"
#include "logic/bindings/KeyboardStateBase.h"

class FocusNode;

// A text field has the input focus: typed keys go to it, only a few keys are bound.
class InputStatePattern final : public KeyboardStateBase {
public:
    InputStatePattern();

    QString name() const override { return QStringLiteral("Input"); }
    // Records the state left; focus moving from one field to another keeps the state before both.
    void enter(KeyboardStateBase* previous) override;

    // The state to return to when the field loses the focus.
    KeyboardStateBase* prevState = nullptr;
    // The field that has the focus; null when none.
    FocusNode* focusNode = nullptr;

private:
    Logger _logger{QStringLiteral("📷 FocusState: ")};
};
