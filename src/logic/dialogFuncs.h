#pragma once

#include "logic/ItemAction.h"

class FocusManagerState;
class UiHost;

// The dialog functions an action's handler gets, bound to the window's host. Without a host (no
// window) every dialog answers nothing: a confirmation is then a cancel.
DialogFuncs getDialogFuncs(FocusManagerState& focus, UiHost* ui);

// Closes the open actions UI: the Actions focus state is left (which pops its route and runs the
// list's on-close callback once) and the keys go back to the state before it.
void closeActions(FocusManagerState& focus);
