#pragma once

// Material Design 3 dynamic colour for a cover picture: the seed colour a picture suggests and the
// dark tonal-spot scheme's secondary and on-secondary colours at standard contrast.
//
// A C++ port of the parts we need of material-color-utilities 0.4.0 (TypeScript; quantize/, score/,
// hct/, palettes/tonal_palette, dynamiccolor/ and contrast/ of the 2021 colour spec).
// Copyright 2021 Google LLC. Licensed under the Apache License, Version 2.0:
// http://www.apache.org/licenses/LICENSE-2.0. Changed from the original: only these roles are
// computed, and the k-means start takes its random cluster indices from a seeded generator
// (materialRandom) instead of Math.random, so one picture always gives the same colours.
//
// Everything here is pure computation on values: safe on any thread.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace material {

// Colours are 32-bit ARGB values (alpha in the top byte).
using Argb = quint32;

// A colour and the number of picture pixels it stands for, in the order the quantizer found them.
using ColorCounts = std::vector<std::pair<Argb, double>>;

// The deterministic stand-in for Math.random in the k-means start: a 32-bit linear congruential
// generator (state = 1664525 * state + 1013904223 mod 2^32, from seed 42688), answering
// state / 2^32. The reference values of the tests are computed with the same stream.
class Random {
public:
    double next();

private:
    quint32 _state = 42688;
};

struct Hct {
    double hue = 0;
    double chroma = 0;
    double tone = 0;
};

Hct hctFromArgb(Argb argb);
// The colour of that hue, chroma and tone, the chroma reduced to what sRGB can show.
Argb argbFromHct(double hue, double chroma, double tone);

// Wu's quantizer followed by weighted k-means (Celebi): at most `maxColors` colours of the pixels,
// which should all be opaque (Wu's histogram skips the others, the k-means does not).
ColorCounts quantizeCelebi(const std::vector<Argb>& pixels, int maxColors);
// The colour of the quantizer's result best suited as a theme's source colour (hue share and
// chroma); Google blue 0xFF4285F4 when none is colourful enough.
Argb bestScoringColor(const ColorCounts& colors);
// The source colour of a picture's pixels: quantized to 128 colours, then scored.
Argb sourceColorFromPixels(const std::vector<Argb>& pixels);

struct SchemeColors {
    Argb secondary = 0;
    Argb onSecondary = 0;
    bool operator==(const SchemeColors&) const = default;
};
// The dark tonal-spot scheme of the seed at contrast level 0.
SchemeColors darkSchemeColors(Argb seed);

// Pictures larger than this are read at reduced size, fitting this square: the colours need no
// more pixels, and the quantizer's time grows with their number.
inline constexpr int coverSampleSide = 112;
// A picture whose header announces more pixels than this is not decoded at all.
inline constexpr qint64 maxCoverPixels = 40'000'000;

// The opaque pixels of an encoded picture (any format Qt reads), decoded at reduced size; none when
// the bytes are not a picture or are too big (more than maxPictureBytes or maxCoverPixels).
std::optional<std::vector<Argb>> decodeCoverPixels(const QByteArray& bytes);
// decodeCoverPixels, sourceColorFromPixels and darkSchemeColors in one; none for no picture.
std::optional<SchemeColors> schemeColorsFromCover(const QByteArray& bytes);

} // namespace material
