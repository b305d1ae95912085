#pragma once

#include "logic/JsonStorage.h"
#include "logic/PriorityStorage.h"
#include "logic/fs/FsPlaylist.h"
#include "logic/playlist/Playlist.h"

#include <memory>
#include <optional>

class Config;
class Logger;

// What the playlist handler needs of the file-system source that owns it.
class PlaylistHandlerSource {
public:
    virtual ~PlaylistHandlerSource() = default;
    virtual QString musicDirPath() const = 0;
    virtual QString playlistsDirPath() const = 0;
    virtual MusicItemList libraryTracks() const = 0;
    // Bumps the current page's version and notifies.
    virtual void updateCurrPage() = 0;
    // Rebuilds the current page.
    virtual void loadCurrPage() = 0;
    virtual Logger& logger() = 0;
};

struct PlaylistNameWithPicture {
    QString name;
    std::optional<PictureTag> picture;
};

// The playlist operations of one file-system source, the open playlist, the recent names and
// the ignore list of playlists changed by the program.
class PlaylistHandler {
public:
    PlaylistHandler(Config& config, PlaylistHandlerSource& source);

    void loadPlaylist(const QString& title, const ItemList& tracks);
    bool createPlaylist(const QString& name);
    bool createPlaylist_n(const QString& name);
    // False when the playlist's file is still there: the disk refused it (logged).
    bool deletePlaylist_n(const QString& name);
    // Writes the playlist under its title; with a different previous title it is a rename: refused
    // when the title is taken, and the old file goes only after the new one is written.
    bool savePlaylist(const Playlist& playlist, const std::optional<QString>& prevTitle = std::nullopt);
    bool savePlaylistFromTracklist(const QString& name, const MusicItemList& tracks);
    // False when the playlist's file is missing or refused the tracks (logged): neither it nor the
    // open playlist holds them then. A missing playlist is not taken into the recent names.
    bool addItemlistToPlaylist_n(const MusicItemList& tracks, const QString& name);
    // False (logged) without an open playlist or for an index outside it. Only that entry leaves
    // the file; entries no library track matches stay.
    bool deleteItemFromPlaylist(int index);
    // Takes every record of the canonical entries out of the playlist's file, the rest kept as it stands.
    bool dropPlaylistEntries(const QString& name, const QStringList& entries);
    // The same with the text already made without them from the file's bytes `read` (on a
    // worker): it is written only while the file still holds those bytes, else the entries are
    // taken out of the file as it is now. False when the file cannot be read.
    bool dropPlaylistEntries(const QString& name, const QStringList& entries, const QByteArray& read, const QString& text);
    // False when the favourites could not be made or refused the tracks (logged).
    bool favouritesAddMis_n(const MusicItemList& tracks);
    // False when the favourites could not be read or rewritten (logged).
    bool favouritesDeleteMis_n(const MusicItemList& tracks);
    bool favouritesMiExists(const MusicItem& track) const;
    QList<PlaylistNameWithPicture> getRecentPlaylistsNamesWithPictures() const;

    FsPlaylist& store() { return _store; }
    const std::optional<Playlist>& openPlaylist() const { return _openPlaylist; }
    const PriorityStorage& recentNames() const { return _recentNames; }
    const JsonStorage* ignoreIndex() const { return _ignoreIndex ? &*_ignoreIndex : nullptr; }

private:
    void _import();
    void _whenModified(const QString& name);

    std::optional<JsonStorage> _ignoreIndex;
    PlaylistHandlerSource& _source;
    FsPlaylist _store;
    std::optional<Playlist> _openPlaylist;
    PriorityStorage _recentNames;
};
