#pragma once

#include <QtGlobal>

#include <array>

// A palette of the theme: five ARGB colours (alpha in the top byte).
struct ThemeColors {
    quint32 bg = 0;       // background
    quint32 primary = 0;  // highlight colour
    quint32 text = 0;     // main text
    quint32 subtitle = 0; // secondary text
    quint32 accent = 0;

    constexpr bool operator==(const ThemeColors&) const = default;
};

inline constexpr ThemeColors DraculaLikeThemeColors{0xFF282A36, 0xFF50FA7B, 0xFFF8F8F2, 0xFF6272A4, 0xFFBD93F9};
inline constexpr ThemeColors SynthwaveLikeThemeColors{0xFF262335, 0xFFFF7EDB, 0xFFFFFFFF, 0xFF848BBD, 0xFFFF8B39};
inline constexpr ThemeColors AyuLikeThemeColors{0xFF212733, 0xFFFF7733, 0xFFD9D7CE, 0xFF607080, 0xFFF07178};
inline constexpr ThemeColors DarkThemeColors{0xFF202023, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFBBBBBB, 0xFF3390FF};
inline constexpr ThemeColors LightThemeColors{0xFFF8F8F8, 0xFF202023, 0xFF202023, 0xFF666666, 0xFF3390FF};
inline constexpr ThemeColors GruvboxLikeThemeColors{0xFFF2E5BC, 0xFFC14A4A, 0xFFC35E0A, 0xFF4F3829, 0xFF45707A};

// The built-in palettes in the order the Appearance page offers them.
inline constexpr std::array<ThemeColors, 6> builtInThemeColors{DraculaLikeThemeColors,  SynthwaveLikeThemeColors,
                                                               AyuLikeThemeColors,      DarkThemeColors,
                                                               LightThemeColors,        GruvboxLikeThemeColors};

// The user's own palette, built from the setting "custom_palette".
struct CustomThemeColors : ThemeColors {
    constexpr CustomThemeColors(quint32 bg, quint32 primary, quint32 text, quint32 subtitle, quint32 accent)
        : ThemeColors{bg, primary, text, subtitle, accent} {}
};
