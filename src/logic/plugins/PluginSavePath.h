#pragma once

#include <QString>

#include <optional>

class MusicItem;

// Where a plugin's track may be saved in the music folder: "<dir>/<file name><extension>". None
// when the extension is not "." and 1 to 5 letters or digits, when the file name is empty, "." or
// "..", holds a separator, NUL or control character, or when the path would leave the folder.
std::optional<QString> pluginTrackSavePath(const QString& musicDir, const QString& fileName, const QString& extension);

// The title a saved track's file is named by: its title, or the "Unknown Title" text for an empty
// one too (the extension alone would name a hidden file).
QString savedFileTitle(const MusicItem& track);
