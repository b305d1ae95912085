#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// How long the audio of a file lasts, as GStreamer decodes all of it (as fast as it can, not in
// real time); none when it cannot be decoded.
std::optional<std::chrono::milliseconds> decodedLength(const QString& path);

// The tone three times over behind an ID3v2.4 tag (title, artist): an MP3 as taggers leave it,
// whose type GStreamer finds only once it has the tag and about 9 KB after it.
QByteArray taggedToneMp3();
