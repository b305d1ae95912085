/*
 * Keeps playlists as .m3u files in a folder of their own and mirrors one of them in memory as the
 * open playlist. Construction first copies in playlists found directly in the music folder,
 * skipping names on the ignore list or already present. Later changes go to disk through _store or
 * the m3u helpers, and _whenModified then adds the file name to that ignore list, so a later
 * import leaves the name alone. Where the open playlist is edited in place, the file is changed
 * first and the copy in memory only after that succeeds. The ignore list exists only when the
 * import got as far as opening its index.
 */
#include "logic/fs/PlaylistHandler.h"

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/m3u.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString favouritesName = QString::fromLatin1(FsPlaylist::favourites);

// QString is UTF-16 while Json holds UTF-8, which toStdString produces; ignoreList converts back
// with fromStdString, so non-ASCII names survive the round trip.
Json namesToJson(const QStringList& names) {
    Json array = Json::array();
    for (const QString& n : names) array.push_back(n.toStdString());
    return array;
}

// Anything other than an array under "ignore" counts as an empty list, and elements that are not
// strings are skipped, so an odd index does not stop the import.
QStringList ignoreList(const JsonStorage& index) {
    QStringList names;
    const Json list = index.getProperty("ignore");
    if (list.is_array())
        for (const Json& n : list)
            if (n.is_string()) names.append(QString::fromStdString(n.get<std::string>()));
    return names;
}

// Items that are not MusicItem are dropped, so positions in the result can differ from those in
// the input.
MusicItemList tracksOf(const ItemList& items) {
    MusicItemList tracks;
    for (const auto& item : items)
        if (auto track = std::dynamic_pointer_cast<MusicItem>(item)) tracks.append(track);
    return tracks;
}
} // namespace

// The source is kept by reference and must outlive the handler. Its paths and logger are already
// called from here, so it has to be able to answer them before this constructor runs.
PlaylistHandler::PlaylistHandler(Config& config, PlaylistHandlerSource& source)
    : _source(source), _store(source.playlistsDirPath()), _recentNames(config, "recentPlaylistsNames", 20) {
    _recentNames.load();
    _import();
}

void PlaylistHandler::_import() {
    Logger& log = _source.logger();
    const QString musicDir = QFileInfo(_source.musicDirPath()).absoluteFilePath();
    const QString playlistsDir = QFileInfo(_source.playlistsDirPath()).absoluteFilePath();
    // cleanPath makes spellings such as /m/lists/.. and /m equal, but does not resolve symbolic
    // links. Returning here leaves _ignoreIndex empty, which turns _whenModified into a logged
    // no-op and makes ignoreIndex() return null.
    if (QDir::cleanPath(musicDir) == QDir::cleanPath(playlistsDir)) {
        log.log(musicDir);
        log.log(playlistsDir);
        log.log(QStringLiteral("music dir == playlists dir. Returning"));
        return;
    }
    log.log(QStringLiteral("Getting external playlists"));
    QStringList external;
    // Only the top level of the music folder is listed, and the suffix test is case-sensitive:
    // mix.m3u is taken, mix.M3U is not.
    for (const QFileInfo& info : QDir(musicDir).entryInfoList(QDir::Files, QDir::Name))
        if (info.filePath().endsWith(QStringLiteral(".m3u"))) external.append(info.filePath());
    const QString indexPath = playlistsDir + QStringLiteral("/ignore_shared_playlists.json");
    log.log(QStringLiteral("indexPath: ") + indexPath);
    log.log(QStringLiteral("ignoreIndexFile (") + indexPath + QStringLiteral("): ") +
            (QFileInfo::exists(indexPath) ? QStringLiteral("true") : QStringLiteral("false")));
    try {
        // If opening the index throws, the optional stays empty and the outer catch ends the
        // import, so nothing is copied without knowing what to ignore.
        _ignoreIndex.emplace(indexPath);
        const QStringList ignored = ignoreList(*_ignoreIndex);
        // The way from the playlists folder back to the music folder: with music in /m and
        // playlists in /m/lists this is "..". The copied text needs it because the file now sits
        // in another folder.
        const QString relative = QDir(playlistsDir).relativeFilePath(musicDir);
        log.debug(QStringLiteral("playlistsDirPathRelative: ") + relative);
        for (const QString& path : external) {
            // The inner try confines a failure to its own file; the remaining playlists are still
            // imported.
            try {
                const QString name = QFileInfo(path).fileName();
                const QString target = playlistsDir + QLatin1Char('/') + name;
                // An existing target is never overwritten, and an ignored name stays out even when
                // its target is gone, as after a deletion.
                if (ignored.contains(name) || QFileInfo::exists(target)) continue;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) throw AppException(file.errorString() + QStringLiteral(": ") + path);
                const auto [text, error] = prefixM3uPaths(QString::fromUtf8(file.readAll()), relative);
                if (error)
                    log.exception(QStringLiteral("Failed prefixing"), *error);
                else
                    writeToFile(target, text);
            } catch (...) {
                log.exception(QStringLiteral("index.json in loop"), exceptionText(std::current_exception()));
            }
        }
    } catch (...) {
        log.exception(QStringLiteral("ignore_shared_playlists"), exceptionText(std::current_exception()));
    }
}

// Records name with its .m3u suffix, the same form _import compares with. Failures are logged and
// swallowed, so callers still report the result of their own file operation.
void PlaylistHandler::_whenModified(const QString& name) {
    Logger& log = _source.logger();
    log.debug(QStringLiteral("_whenModified(") + name + QLatin1Char(')'));
    if (!_ignoreIndex) {
        log.log(QStringLiteral("No ignore playlists index file"));
        return;
    }
    try {
        QStringList names = ignoreList(*_ignoreIndex);
        const QString file = name + QStringLiteral(".m3u");
        if (names.contains(file)) {
            log.log(QStringLiteral("_whenModified: already got ") + file);
            return;
        }
        names.append(file);
        names.removeDuplicates();
        std::sort(names.begin(), names.end()); // QString's operator< is code-unit order
        _ignoreIndex->saveProperty("ignore", namesToJson(names));
    } catch (...) {
        log.exception(QStringLiteral("_whenModified"), exceptionText(std::current_exception()));
    }
}

void PlaylistHandler::loadPlaylist(const QString& title, const ItemList& tracks) { _openPlaylist = Playlist{title, tracks}; }

bool PlaylistHandler::createPlaylist(const QString& name) {
    const bool ok = _store.createPlaylist(name);
    if (ok) _whenModified(name);
    return ok;
}

bool PlaylistHandler::createPlaylist_n(const QString& name) {
    const bool ok = _store.createPlaylist(name);
    _source.loadCurrPage();
    _source.updateCurrPage();
    if (ok) _whenModified(name);
    return ok;
}

bool PlaylistHandler::deletePlaylist_n(const QString& name) {
    // A file already gone is deleted all the same.
    const bool deleted = _store.deletePlaylist(name) || !_store.exists(name);
    _source.loadCurrPage();
    _source.updateCurrPage();
    _whenModified(name);
    return deleted;
}

// Saving "a" as "b" is refused if "b" exists. Saving under an unchanged or absent previous title
// skips that check and writes straight to the title.
bool PlaylistHandler::savePlaylist(const Playlist& playlist, const std::optional<QString>& prevTitle) {
    const bool rename = prevTitle && *prevTitle != playlist.title;
    if (rename && _store.exists(playlist.title)) {
        _source.logger().error(QStringLiteral("Playlist: ") + playlist.title + QStringLiteral(" already exists"));
        return false;
    }
    if (!_store.savePlaylist(playlist.title, tracksOf(playlist.itemlist))) return false;
    // The old name goes only once the new file is safely written; a missing old file is no reason
    // to lose the edit.
    if (rename && !_store.deletePlaylist(*prevTitle))
        _source.logger().error(QStringLiteral("Playlist: ") + *prevTitle + QStringLiteral(" couldn't be deleted"));
    _whenModified(playlist.title);
    return true;
}

bool PlaylistHandler::savePlaylistFromTracklist(const QString& name, const MusicItemList& tracks) {
    const bool ok = _store.savePlaylist(name, tracks);
    _whenModified(name);
    return ok;
}

bool PlaylistHandler::addItemlistToPlaylist_n(const MusicItemList& tracks, const QString& name) {
    if (!_store.exists(name)) return _store.addToPlaylist(name, tracks); // refused, with its reason logged
    _recentNames.addAndSave(name);
    const bool added = _store.addToPlaylist(name, tracks);
    // The open playlist is a copy, so it must receive the same tracks as the file, or later
    // indexes into it would no longer match.
    if (added && _openPlaylist && _openPlaylist->title == name) {
        for (const auto& track : tracks) _openPlaylist->itemlist.append(track);
        _source.updateCurrPage();
    }
    _source.loadCurrPage();
    _source.updateCurrPage();
    _whenModified(name);
    return added;
}

bool PlaylistHandler::deleteItemFromPlaylist(int index) {
    if (!_openPlaylist || index < 0 || index >= _openPlaylist->itemlist.size()) {
        _source.logger().error(QStringLiteral("deleteItemFromPlaylist(): no item at ") + QString::number(index));
        return false;
    }
    // Only that entry leaves the file: entries the library does not show (files in subfolders, a
    // scan still running) must survive an edit the user made to the ones it shows.
    const auto track = std::dynamic_pointer_cast<MusicItem>(_openPlaylist->itemlist.at(index));
    // The title becomes part of a file path below, so it is checked before the path is built.
    if (!track || !track->filepath || !isValidPlaylistName(_openPlaylist->title)) {
        _source.logger().error(QStringLiteral("deleteItemFromPlaylist(): no track file at ") + QString::number(index));
        return false;
    }
    const QString target = _store.canonicalPathOf(*track);
    // A track may be listed more than once, so the path alone does not identify the entry. With A,
    // B, A open and index 2, one earlier item has the same canonical path, so occurrence is 1 and
    // the first A is left alone.
    int occurrence = 0;
    for (int i = 0; i < index; ++i) {
        const auto earlier = std::dynamic_pointer_cast<MusicItem>(_openPlaylist->itemlist.at(i));
        if (earlier && earlier->filepath && _store.canonicalPathOf(*earlier) == target) ++occurrence;
    }
    // The file goes first: if it cannot be changed, the open playlist keeps the item and both
    // still agree.
    if (!removeM3uEntries(fmtPlaylistPath(_openPlaylist->title, _store.folder()), {target}, occurrence)) return false;
    _openPlaylist->itemlist.removeAt(index);
    _whenModified(_openPlaylist->title);
    return true;
}

bool PlaylistHandler::dropPlaylistEntries(const QString& name, const QStringList& entries) {
    if (!isValidPlaylistName(name) || !removeM3uEntries(fmtPlaylistPath(name, _store.folder()), entries)) return false;
    _whenModified(name);
    return true;
}

bool PlaylistHandler::dropPlaylistEntries(const QString& name, const QStringList& entries, const QByteArray& read,
                                          const QString& text) {
    if (!isValidPlaylistName(name)) return false;
    const QString path = fmtPlaylistPath(name, _store.folder());
    const FileRead now = readRegularFile(path);
    if (!now.bytes) return false;
    if (*now.bytes != read) return dropPlaylistEntries(name, entries); // changed meanwhile: its own text counts
    if (!writeToFile(path, text)) return false;
    _whenModified(name);
    return true;
}

bool PlaylistHandler::favouritesAddMis_n(const MusicItemList& tracks) {
    const bool isThere = _store.existsPlaylist() || _store.createPlaylist(favouritesName);
    // If the favourites could not be created, the existence check in this call refuses the tracks
    // as well.
    const bool added = addItemlistToPlaylist_n(tracks, favouritesName);
    _whenModified(favouritesName);
    return isThere && added;
}

bool PlaylistHandler::favouritesDeleteMis_n(const MusicItemList& tracks) {
    const bool removed = _store.removeFromPlaylist(tracks);
    _source.loadCurrPage();
    _source.updateCurrPage();
    _whenModified(favouritesName);
    return removed;
}

// Compares canonical paths, so the track need not be the same object as the one added. A track
// without a file path is never a favourite.
bool PlaylistHandler::favouritesMiExists(const MusicItem& track) const {
    return track.filepath && _store.getPlaylistFilepaths(favouritesName).contains(_store.canonicalPathOf(track));
}

// Recent names come first in their stored order, then the other playlists on disk. With recent c,
// x, a and a, b, c on disk the result is c, a, b; x is dropped because its file is gone.
QList<PlaylistNameWithPicture> PlaylistHandler::getRecentPlaylistsNamesWithPictures() const {
    const QStringList onDisk = _store.getPlaylists();
    QStringList names;
    for (const QString& n : _recentNames.list())
        if (onDisk.contains(n)) names.append(n);
    for (const QString& n : onDisk)
        if (!names.contains(n)) names.append(n);
    // Adding to the favourites also puts them among the recent names, so they are taken out after
    // both lists are merged.
    names.removeAll(favouritesName);
    const MusicItemList tracks = _source.libraryTracks();
    QList<PlaylistNameWithPicture> result;
    for (const QString& n : names) result.append({n, _store.getPlaylistPicture(n, tracks)});
    return result;
}
