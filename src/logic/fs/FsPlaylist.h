#pragma once

#include "logic/Tags.h"
#include "logic/MusicItem.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <optional>

// The M3U files of one playlists folder.
class FsPlaylist {
public:
    static constexpr const char* favourites = "__favourites__";

    explicit FsPlaylist(QString folder) : _folder(std::move(folder)) {}

    // Why a playlist cannot be made or renamed to the non-empty `name`, in the current language: a
    // character that would change its file's path, a file name too long for the folder, or the
    // favourites' own name, as stored or as the window shows it in any language (the two rows would
    // look alike). None for a name a new file can take; another playlist may have it.
    static std::optional<QString> nameRefusal(const QString& name);

    // Refuses names that cannot be a playlist file and existing playlists.
    bool createPlaylist(const QString& name);
    // Replaces the playlist's file atomically with the tracks' text.
    bool savePlaylist(const QString& name, const MusicItemList& tracks);
    // Appends the tracks' records; false (logged) for a name no file may have, a missing file, or a
    // file that refused them, which then holds none of them.
    bool addToPlaylist(const QString& name, const MusicItemList& tracks);
    // Removes the tracks' records from the favourites; false (logged) when the file could not be
    // read or rewritten.
    bool removeFromPlaylist(const MusicItemList& tracks);
    bool deletePlaylist(const QString& name);
    bool existsPlaylist() const { return exists(QString::fromLatin1(favourites)); }
    bool exists(const QString& name) const;
    // Throws FetchDirectoryFilesException when the folder cannot be listed.
    QStringList getPlaylists() const;
    // Empty when the file cannot be read.
    QStringList getPlaylistFilepaths(const QString& name) const;
    std::optional<PictureTag> getPlaylistPicture(const QString& name, const MusicItemList& tracks) const;
    // The same with the tracks already keyed by tracksByCanonicalPath.
    std::optional<PictureTag> getPlaylistPicture(const QString& name, const QHash<QString, MusicItemPtr>& byPath) const;
    // The first track of each file, keyed by the canonical form entries are compared in.
    QHash<QString, MusicItemPtr> tracksByCanonicalPath(const MusicItemList& tracks) const;
    QStringList getNotFoundMisFilesInPlaylist(const QStringList& entries, const MusicItemList& tracks) const;
    // The same against the canonical paths of the tracks.
    static QStringList getNotFoundMisFilesInPlaylist(const QStringList& entries, const QSet<QString>& existing);
    // The tracks the playlist's entries name, in entry order (keyed as by tracksByCanonicalPath).
    MusicItemList tracksOf(const QString& name, const QHash<QString, MusicItemPtr>& byPath) const;

    // The entries of a playlist that no library track matches and whose file is gone from a folder
    // that is there, and the playlist's text without them. Reads the file and the file system only,
    // so it may run on a worker.
    struct MissingEntries {
        QByteArray read;             // the file's bytes as read
        QStringList gone;            // canonical entries
        std::optional<QString> text; // the text without them; none when none goes
    };
    // Nothing goes when the file cannot be read (logged).
    static MissingEntries findMissingEntries(const QString& name, const QString& folder, const QSet<QString>& libraryPaths);
    // The canonical form of a track's file, as entries are compared.
    QString canonicalPathOf(const MusicItem& track) const;

    const QString& folder() const { return _folder; }

private:
    QString _folder;
};
