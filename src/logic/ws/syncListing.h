#pragma once

#include "logic/ws/FileListInfoDTO.h"

#include <QByteArray>
#include <QFileInfoList>
#include <QString>

#include <optional>
#include <utility>

// The folders LAN sync lists and writes, read afresh for each use; empty when not set.
struct SyncFolders {
    QString musicDir;     // ".mp3" and ".m4a"
    QString playlistsDir; // ".m3u"
};

// The playlists folder for ".m3u", else the music folder.
QString getDirpathForExtension(const QString& extension, const SyncFolders& folders);
QString getDirpathForFilename(const QString& filename, const SyncFolders& folders);

// One entry per audio file: its name, size -1, no hash. Audio files are not opened.
FileInfoList infoForAudio(const QFileInfoList& files);

// This side's list of ".mp3", ".m4a" or ".m3u" files, sorted by name. Files whose names could not
// travel (see bareNameKind; a name not valid UTF-8 on disk too) are left out with a log line.
// Throws FetchDirectoryFilesException when the folder is not set or cannot be listed, and
// AppException for another extension or a playlist that cannot be read or is not UTF-8.
FileInfoList fetchFileInfoList(const QString& extension, const SyncFolders& folders);

// Entries of a playlist are relative to the playlists folder and travel relative to the music
// folder: the prefix is the music folder relative to the playlists folder ("." when they are one).
QString playlistPrefix(const SyncFolders& folders);

// A playlist file's text as it travels, in UTF-8: the bytes its list entry sizes and digests.
// On a conversion error (no "#EXTM3U" first line) the bytes are empty and the error is given.
// Throws AppException when the file cannot be read or is not UTF-8.
struct PlaylistForSending {
    QByteArray bytes;
    std::optional<QString> error;
};
PlaylistForSending readPlaylistForSending(const QString& path, const SyncFolders& folders);
// A received playlist's text as it is stored here: (text, error) of prefixM3uPaths.
std::pair<QString, std::optional<QString>> playlistForStoring(const QString& text, const SyncFolders& folders);
