/*
 * Builds the file lists that two sync partners compare, and converts playlists between their
 * stored and travelling form. A list request picks the folder by extension, drops names that
 * cannot travel, then takes audio by name only but reads and hashes each playlist. Both conversion
 * directions take their prefix from playlistPrefix, so they agree on where the music folder lies.
 */
#include "logic/ws/syncListing.h"

#include "logic/Logger.h"
#include "logic/files.h"
#include "logic/fs/m3u.h"
#include "logic/ws/FileDTO.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace {
Logger& logger() {
    thread_local Logger l(QStringLiteral("Sync lists:"));
    return l;
}

// The files a peer could be told of: the others are logged and left out.
QFileInfoList travellingFiles(const QFileInfoList& files, const QString& extension) {
    QFileInfoList kept;
    kept.reserve(files.size());
    for (const QFileInfo& file : files) {
        // A name that is not UTF-8 on disk decodes with replacement characters, and the decoded
        // name then names no file.
        if (isBareName(file.fileName(), extension) && file.exists())
            kept.append(file);
        else
            logger().warn(QStringLiteral("Left out of the ") + extension + QStringLiteral(" list: ") + file.fileName());
    }
    return kept;
}

// Size and hash are taken from the converted bytes, not the file on disk, so they describe what a
// partner would receive. A playlist that fails conversion is listed with size 0 and the hash of no
// bytes.
FileInfo playlistInfo(const QFileInfo& file, const SyncFolders& folders) {
    const QByteArray bytes = readPlaylistForSending(file.filePath(), folders).bytes;
    return {file.fileName(), bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)};
}
} // namespace

QString getDirpathForExtension(const QString& extension, const SyncFolders& folders) {
    return extension == syncKind::m3u ? folders.playlistsDir : folders.musicDir;
}

QString getDirpathForFilename(const QString& filename, const SyncFolders& folders) {
    return getDirpathForExtension(getExtension(filename), folders);
}

FileInfoList infoForAudio(const QFileInfoList& files) {
    FileInfoList result;
    result.list.reserve(files.size());
    for (const QFileInfo& file : files) result.list.append({file.fileName(), -1, {}});
    return result;
}

FileInfoList fetchFileInfoList(const QString& extension, const SyncFolders& folders) {
    // Checked before the folder lookup, which would send an unknown extension to the music folder.
    if (!syncKind::isKnown(extension)) throw AppException(QStringLiteral("No file list of kind ") + extension);
    const QString dir = getDirpathForExtension(extension, folders);
    // An empty path would list the working directory.
    if (dir.isEmpty()) throw FetchDirectoryFilesException(QStringLiteral("No folder is set for ") + extension);
    const QFileInfoList files = travellingFiles(fetchFilesFromDirByExt(dir, extension), extension);
    if (extension != syncKind::m3u) return infoForAudio(files);
    FileInfoList result;
    result.list.reserve(files.size());
    // One playlist that cannot be read or decoded throws here and ends the whole list, not just
    // its own entry.
    for (const QFileInfo& file : files) result.list.append(playlistInfo(file, folders));
    return result;
}

// With playlists in /m/lists, music in /m gives ".." and music in /m/songs gives "../songs".
QString playlistPrefix(const SyncFolders& folders) {
    // relativeFilePath answers "../" for the parent folder.
    const QString relative = QDir::cleanPath(QDir(folders.playlistsDir).relativeFilePath(folders.musicDir));
    return relative.isEmpty() ? QStringLiteral(".") : relative;
}

PlaylistForSending readPlaylistForSending(const QString& path, const SyncFolders& folders) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(file.errorString() + QStringLiteral(": ") + path);
    const QByteArray raw = file.readAll();
    // readAll returns what it got even when reading fails midway, so without this check a cut-off
    // playlist would be hashed and sent as if whole.
    if (file.error() != QFileDevice::NoError) throw AppException(file.errorString() + QStringLiteral(": ") + path);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(raw);
    // The decoder knows of bad bytes only after the text above has been decoded, so the order
    // matters.
    if (decoder.hasError()) throw AppException(QStringLiteral("Playlist is not UTF-8: ") + path);
    const auto [converted, error] = unPrefixM3uPaths(text, playlistPrefix(folders) + QLatin1Char('/'));
    return {error ? QByteArray() : converted.toUtf8(), error};
}

std::pair<QString, std::optional<QString>> playlistForStoring(const QString& text, const SyncFolders& folders) {
    return prefixM3uPaths(text, playlistPrefix(folders));
}
