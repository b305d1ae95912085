#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class MusicItem;

// "<dir>/<name>.m3u"
QString fmtPlaylistPath(const QString& name, const QString& dir);
// "\n#EXTINF:<duration>, <artist> - <title>\n<path>\n"; only "\n<path>\n" when a part is missing
// or holds a line feed. Parts holding "#", "," or "-" are wrapped in single quotes.
QString formatM3uRecord(const QString& path, const std::optional<QString>& duration,
                        const std::optional<QString>& artist, const std::optional<QString>& title);
// The entry of a library track: its path relative to the playlists folder when inside it.
QString m3uEntryPath(const MusicItem& track, const QString& playlistsDir);
// The record of a library track, with the current language's texts for missing tags.
QString m3uRecordOf(const MusicItem& track, const QString& playlistsDir);
// "#EXTM3U\n" and the records of the tracks.
QString toM3u(const QList<std::shared_ptr<MusicItem>>& tracks, const QString& playlistsDir);

// Lines of a text; "\n", "\r\n" and a lone "\r" all break lines, a final break adds no line.
QStringList splitM3uLines(const QString& text);
// The entries of a playlist's lines: none without the "#EXTM3U" header.
QStringList filesFromM3uLines(const QStringList& lines);
// The form entries and track paths are compared in: resolved against the folder, absolute, clean.
QString canonicalM3uPath(const QString& entryOrPath, const QString& dir);
// The text of a playlist file; throws AppException when the bytes are not UTF-8 (`path` names it).
QString decodeM3u(const QByteArray& bytes, const QString& path);
// The canonical entries of a playlist's text, in file order.
QStringList m3uEntriesCanonical(const QString& text, const QString& dir);
// Canonical entries of a playlist, in file order; throws AppException when the file cannot be read.
QStringList getPlaylistFilepathsCanonical(const QString& name, const QString& dir);
// The text without the records (an entry and the "#EXTINF" line before it) whose entries resolve
// to one of the canonical `targets`, every other line kept as it stands: all of them, or with
// `occurrence` >= 0 only that occurrence (counted from 0) of each. None when no record goes.
std::optional<QString> m3uWithoutEntries(const QString& text, const QSet<QString>& targets, const QString& dir,
                                         int occurrence = -1);

// Removes the first occurrence of the track's record. When the record differs from the stored one
// (the duration or tags changed since it was written), the first record whose entry names the same
// file is removed instead, with its "#EXTINF" line. False when the file cannot be read or written.
bool removeFromM3uFile(const QString& filepath, const QString& path, const std::optional<QString>& artist,
                       const std::optional<QString>& duration, const std::optional<QString>& title);

// Removes the records whose entries resolve to one of the canonical `targets`, keeping every other
// line as it stands: all of them, or with `occurrence` >= 0 only that occurrence (counted from 0)
// of each. False when the file cannot be read or written.
bool removeM3uEntries(const QString& filepath, const QStringList& targets, int occurrence = -1);

// Rewrites relative entries onto `prefix`; the error is "Bad m3uHeader" or "Unexpected Exception: …".
std::pair<QString, std::optional<QString>> prefixM3uPaths(const QString& text, const QString& prefix);
// Removes `prefix` from the start of relative entries.
std::pair<QString, std::optional<QString>> unPrefixM3uPaths(const QString& text, const QString& prefix);

// The longest file name, in bytes of its UTF-8 form, that the file systems here hold.
inline constexpr qsizetype maxFileNameBytes = 255;
// Why a name cannot be the playlist file "<name>.m3u" of a folder: empty, a character that would
// change the file's path ("/", or a null character that ends it), or a file name longer than the
// file systems hold.
enum class PlaylistNameFault { none, empty, changesPath, tooLong };
PlaylistNameFault playlistNameFault(const QString& name);
bool isValidPlaylistName(const QString& name);
