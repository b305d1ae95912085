#pragma once

#include <QString>

#include <chrono>
#include <optional>

// How long the audio of a file lasts, as GStreamer decodes all of it (as fast as it can, not in
// real time); none when it cannot be decoded.
std::optional<std::chrono::milliseconds> decodedLength(const QString& path);
