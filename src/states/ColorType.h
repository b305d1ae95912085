#pragma once

#include "logic/enums.h"

// The five theme colours; the names are also the keys of the stored colour maps.
enum class ColorType { bg, primary, text, subtitle, accent };

template <> struct EnumInfo<ColorType> {
    static constexpr std::string_view typeName = "ColorType";
    static constexpr auto names = std::to_array<std::string_view>({"bg", "primary", "text", "subtitle", "accent"});
};
