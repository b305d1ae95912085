#pragma once

#include "logic/enums.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

// The six weights of the icon font. Every glyph has one code point in all of them; the duotone
// weight draws it at 20 % opacity under the glyph of the next code point.
enum class IconWeight { thin, light, regular, bold, fill, duotone };

// The code point of an icon name's glyph; none for a name without an entry (music_notes).
std::optional<int> iconsMap(IconName name);
// The play control's glyph for a play state: getPlayIcon draws it in the light weight,
// getPlayFillIcon in the fill weight; both use the same code points.
int getPlayIcon(PlayState state);
int getPlayFillIcon(PlayState state);
// The font family of a weight once loadIconFonts has run.
QString iconFontFamily(IconWeight weight);
// Registers the six weights from the resources; answers whether all of them loaded.
bool loadIconFonts();

// The icon table as the screens see it: the code point of an icon name (from sources and plugins),
// the play glyphs, and the other glyphs the screens draw, by name.
class Icons : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap glyphs READ glyphs CONSTANT)
public:
    enum Weight { Thin = int(IconWeight::thin), Light, Regular, Bold, Fill, Duotone };
    Q_ENUM(Weight)

    using QObject::QObject;

    // -1 for a name that names no value or has no entry: the screens then show no icon.
    Q_INVOKABLE int codePoint(const QString& iconName) const;
    Q_INVOKABLE int playIcon(int playState) const;
    Q_INVOKABLE int playFillIcon(int playState) const;
    Q_INVOKABLE QString family(int weight) const;
    // skip_back, skip_forward, repeat, repeat_once, shuffle, sliders, speaker_high, speaker_low,
    // speaker_none, speaker_x, menu, close, arrow_right, caret_left, caret_right, caret_down, queue,
    // lyrics, magnifying_glass, gear, folder, download, x_small, dots_vertical, heart, heart_fill, …
    QVariantMap glyphs() const;
};
