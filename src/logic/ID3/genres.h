#pragma once

#include <QString>
#include <optional>

// The ID3v1 genre list as extended by Winamp: 192 names, indexed 0 to 191.
constexpr int id3GenreCount = 192;

// The name at that index; none outside 0..191.
std::optional<QString> id3GenreName(int index);
