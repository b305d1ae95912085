/*
 * Declares the Russian table, whose constructor fills the inherited members.
 */
#pragma once

#include "logic/lang/Lang.h"

class RuLang final : public Lang {
public:
    RuLang();
};
