/*
 * Keeps playlists as M3U files in one folder and matches their entries to library tracks.
 * Creating, saving, appending and deleting check the name before a path is built from it, and
 * report failure as false. Lookups read the entries through getPlaylistFilepaths() and find tracks
 * by canonical path, so the map passed in must be keyed by tracksByCanonicalPath().
 * findMissingEntries() works from its arguments alone and returns the shortened text without
 * writing it.
 */
#include "logic/fs/FsPlaylist.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/files.h"
#include "logic/fs/m3u.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/Lang.h"
#include "logic/lang/RuLang.h"

#include <QFileInfo>
#include <QSet>

namespace {
// One Logger per thread: findMissingEntries() may log from a worker while the interface thread
// logs here too.
Logger& logger() {
    thread_local Logger l;
    return l;
}
// Sorted because a QSet has no stable order; the set of b and a reads {a, b} in each run.
QString setText(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return QLatin1Char('{') + list.join(QStringLiteral(", ")) + QLatin1Char('}');
}
} // namespace

std::optional<QString> FsPlaylist::nameRefusal(const QString& name) {
    static const QStringList favouritesShown{EnLang().Favourites, RuLang().Favourites};
    // The stored name must match exactly, while a displayed one is also refused with spaces around
    // it. Both language tables are compared, whichever language is current.
    if (name == QLatin1String(favourites) || favouritesShown.contains(name.trimmed())) return lang().phrase__name_of_favourites;
    switch (playlistNameFault(name)) {
    case PlaylistNameFault::changesPath:
        // A NUL has no visible form, so it is spelled out; a name holding both a NUL and a slash
        // is reported for the NUL.
        return Lang::fill(lang().phrase__name_cannot_contain, name.contains(QChar(0)) ? QStringLiteral("\\0") : QStringLiteral("/"));
    case PlaylistNameFault::tooLong: return lang().phrase__name_too_long;
    // An empty name gets no message, so the caller has to handle it before asking here.
    case PlaylistNameFault::empty:
    case PlaylistNameFault::none: return std::nullopt;
    }
    return std::nullopt;
}

bool FsPlaylist::exists(const QString& name) const {
    // The name is tested first, so an invalid one never reaches the file system.
    return isValidPlaylistName(name) && QFileInfo::exists(fmtPlaylistPath(name, _folder));
}

bool FsPlaylist::createPlaylist(const QString& name) {
    if (!isValidPlaylistName(name)) {
        logger().error(QStringLiteral("Not a valid playlist name: \"") + name + QLatin1Char('"'));
        return false;
    }
    if (exists(name)) {
        logger().error(QStringLiteral("Playlist already exists: \"") + name + QLatin1Char('"'));
        return false;
    }
    return writeToFile(fmtPlaylistPath(name, _folder), QStringLiteral("#EXTM3U"));
}

bool FsPlaylist::savePlaylist(const QString& name, const MusicItemList& tracks) {
    if (!isValidPlaylistName(name)) {
        logger().error(QStringLiteral("Not a valid playlist name: \"") + name + QLatin1Char('"'));
        return false;
    }
    try {
        // The tracks' text is complete before writeToFile() is called, so an AppException from
        // toM3u() leaves the old file as it was.
        return writeToFile(fmtPlaylistPath(name, _folder), toM3u(tracks, _folder));
    } catch (const AppException& e) {
        logger().error(QStringLiteral("savePlaylist(): ") + e.text());
        return false;
    }
}

bool FsPlaylist::addToPlaylist(const QString& name, const MusicItemList& tracks) {
    if (!isValidPlaylistName(name)) {
        logger().error(QStringLiteral("Not a valid playlist name: \"") + name + QLatin1Char('"'));
        return false;
    }
    const QString path = fmtPlaylistPath(name, _folder);
    // Appending would make the file: a playlist that could not be made, or was deleted meanwhile,
    // must not come back as a file of bare records.
    if (!existsFile(path)) {
        logger().error(QStringLiteral("No such playlist: ") + path);
        return false;
    }
    QString records;
    // Tracks without a file are skipped; if none has one, the result is true and the file is not
    // touched.
    for (const auto& track : tracks)
        if (track->filepath) records += m3uRecordOf(*track, _folder);
    // One append: a disk that refuses part of it leaves none of the records.
    return records.isEmpty() || appendToFile(path, records);
}

bool FsPlaylist::removeFromPlaylist(const MusicItemList& tracks) {
    const QString path = fmtPlaylistPath(QString::fromLatin1(favourites), _folder);
    bool ok = true;
    for (const auto& track : tracks) {
        if (!track->filepath) continue;
        // The removal stands left of && so that it runs for each track even after a failure. If
        // the first of three fails, the other two are still tried and the result is false; with
        // `ok` on the left they would be skipped.
        ok = removeFromM3uFile(path, m3uEntryPath(*track, _folder), track->tags.artist.value_or(lang().Unknown_artist),
                               QString::number(track->durationInSeconds()), track->tags.title.value_or(lang().Unknown_Title)) &&
             ok;
    }
    return ok;
}

bool FsPlaylist::deletePlaylist(const QString& name) {
    return isValidPlaylistName(name) && deleteFile(fmtPlaylistPath(name, _folder));
}

QStringList FsPlaylist::getPlaylists() const { return fetchPlaylistBasenames(_folder); }

QStringList FsPlaylist::getPlaylistFilepaths(const QString& name) const {
    try {
        return getPlaylistFilepathsCanonical(name, _folder);
    } catch (const AppException& e) {
        logger().exception(QStringLiteral("getPlaylistFilepaths"), e.text());
        return {};
    }
}

QString FsPlaylist::canonicalPathOf(const MusicItem& track) const {
    return track.filepath ? canonicalM3uPath(*track.filepath, _folder) : QString();
}

QHash<QString, MusicItemPtr> FsPlaylist::tracksByCanonicalPath(const MusicItemList& tracks) const {
    QHash<QString, MusicItemPtr> byPath;
    byPath.reserve(tracks.size());
    for (const auto& track : tracks) {
        // canonicalPathOf() gives an empty path for a track without a file, and such tracks would
        // all share that one key.
        if (!track->filepath) continue;
        const QString path = canonicalPathOf(*track);
        // insert() would replace an earlier track, so the check is what lets the first one win.
        if (!byPath.contains(path)) byPath.insert(path, track);
    }
    return byPath;
}

std::optional<PictureTag> FsPlaylist::getPlaylistPicture(const QString& name, const MusicItemList& tracks) const {
    return getPlaylistPicture(name, tracksByCanonicalPath(tracks));
}

std::optional<PictureTag> FsPlaylist::getPlaylistPicture(const QString& name, const QHash<QString, MusicItemPtr>& byPath) const {
    // The first entry that matches a track decides: its picture() is returned as it is, and later
    // entries are not tried.
    for (const QString& entry : getPlaylistFilepaths(name))
        if (const auto it = byPath.constFind(entry); it != byPath.constEnd()) return (*it)->picture();
    return std::nullopt;
}

MusicItemList FsPlaylist::tracksOf(const QString& name, const QHash<QString, MusicItemPtr>& byPath) const {
    MusicItemList tracks;
    // Entries without a track are passed over and repeats are kept: a, x, a with x unknown gives
    // a, a.
    for (const QString& entry : getPlaylistFilepaths(name))
        if (const auto it = byPath.constFind(entry); it != byPath.constEnd()) tracks.append(*it);
    return tracks;
}

QStringList FsPlaylist::getNotFoundMisFilesInPlaylist(const QStringList& entries, const MusicItemList& tracks) const {
    QSet<QString> existing;
    for (const auto& track : tracks)
        if (track->filepath) existing.insert(canonicalPathOf(*track));
    return getNotFoundMisFilesInPlaylist(entries, existing);
}

// Keeps entry order and names each missing entry once: a, b, c, b against the existing path a
// gives b, c.
QStringList FsPlaylist::getNotFoundMisFilesInPlaylist(const QStringList& entries, const QSet<QString>& existing) {
    const QSet<QString> all(entries.begin(), entries.end());
    logger().log(QStringLiteral("all: ") + setText(all));
    logger().log(QStringLiteral("existing: ") + setText(existing));
    QStringList notFound;
    QSet<QString> listed;
    for (const QString& entry : entries)
        if (!existing.contains(entry) && !listed.contains(entry)) {
            listed.insert(entry);
            notFound.append(entry);
        }
    logger().error(QStringLiteral("notFound: [") + notFound.join(QStringLiteral(", ")) + QLatin1Char(']'));
    return notFound;
}

FsPlaylist::MissingEntries FsPlaylist::findMissingEntries(const QString& name, const QString& folder,
                                                          const QSet<QString>& libraryPaths) {
    MissingEntries found;
    const QString path = fmtPlaylistPath(name, folder);
    try {
        FileRead read = readRegularFile(path);
        // Thrown to reach the handler below, so an unreadable file ends like any other failure:
        // logged, with nothing to remove.
        if (!read.bytes) throw AppException(read.failure + QStringLiteral(": ") + path);
        found.read = std::move(*read.bytes);
        const QString text = decodeM3u(found.read, path);
        // Only a file missing from a folder that is there: an unplugged drive, a URL or another
        // system's path says nothing about the file.
        const QStringList entries = m3uEntriesCanonical(text, folder);
        // Passing libraryPaths itself would give the same result, but the callee sorts and logs
        // the whole set it is given; this keeps that to the playlist's own matches.
        QSet<QString> existing; // the paths of the playlist's tracks
        for (const QString& entry : entries)
            if (libraryPaths.contains(entry)) existing.insert(entry);
        // Remembers the answer per folder, so 500 missing entries in one folder test that folder
        // once.
        QHash<QString, bool> folderThere;
        for (const QString& entry : getNotFoundMisFilesInPlaylist(entries, existing)) {
            const QFileInfo info(entry);
            const QString dir = info.path();
            auto there = folderThere.constFind(dir);
            if (there == folderThere.constEnd()) there = folderThere.insert(dir, QFileInfo(dir).isDir());
            // With /m present and /usb absent, a missing /m/a.mp3 is dropped from the playlist
            // while /usb/b.mp3 stays.
            if (*there && !info.exists()) found.gone.append(entry);
        }
        if (!found.gone.isEmpty()) found.text = m3uWithoutEntries(text, QSet<QString>(found.gone.begin(), found.gone.end()), folder);
    } catch (...) {
        logger().exception(QStringLiteral("findMissingEntries"), exceptionText(std::current_exception()));
        // The failure may come from m3uWithoutEntries(), after `gone` was filled. Clearing it
        // keeps the rule that entries are reported gone only together with the text that lacks
        // them.
        found.gone.clear();
    }
    return found;
}
