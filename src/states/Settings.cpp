/*
 * Returns from any sub-page straight to the main one, as no history is kept.
 */
#include "states/Settings.h"

bool Settings::back() {
    if (!canBack()) return true;
    _page = mainPage;
    return false;
}
