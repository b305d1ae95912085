/*
 * Adds only a constructor to Lang; the initial current table is one.
 */
#pragma once

#include "logic/lang/Lang.h"

class EnLang final : public Lang {
public:
    EnLang();
};
