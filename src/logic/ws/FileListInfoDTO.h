#pragma once

#include "logic/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>

class Logger;

// One file in a LAN sync list. Audio files are known by name alone; playlists also by the size
// and SHA-256 digest of their text as it travels.
struct FileInfo {
    QString filename;   // without folder
    qint64 size = -1;   // -1 for audio; bytes of the converted playlist text
    QByteArray hash;    // empty for audio; the playlist's 32 digest bytes

    // {"filename": …, "size": …, "hash": [numbers 0–255]}
    Json toJson() const;
    // "(<name>,\n\tsize: <size>,\n\thash: [<numbers>])", for log lines.
    QString toString() const;
    bool operator==(const FileInfo&) const = default;
};

// The list of one kind of file: the body of "FILE_LIST".
struct FileInfoList {
    QList<FileInfo> list;

    Json toJson() const;
    QByteArray toBytes() const;
    // A partner's list of `kind` (".mp3", ".m4a" or ".m3u"). Throws AppException unless the body is
    // a JSON array in strict UTF-8. Entries of another shape (a "filename" that is no bare name of
    // that kind, a "size" that is no integer, a "hash" other than 32 numbers 0–255 for a playlist
    // or empty for audio) are dropped with a log line; a name listed again is dropped too.
    static FileInfoList fromBytes(const QByteArray& bytes, const QString& kind);

    // The entries of a whose name no entry of b has, in a's order.
    static FileInfoList filenameDifference(const FileInfoList& a, const FileInfoList& b);
    // The entries of a that b has no entry of (same name, size and hash), in a's order.
    static FileInfoList fullDifference(const FileInfoList& a, const FileInfoList& b);

    QString toString() const;
    bool operator==(const FileInfoList&) const = default;
};

// Whether a playlist of the partner's list differs from the own one of the same name; the first
// difference found is logged in blue.
bool checkPlaylistsConfilcts(const FileInfoList& partner, const FileInfoList& own, Logger& logger);

// Which of two differing copies of a playlist a run keeps.
namespace syncPriority {
inline const QString none = QStringLiteral("none");       // not decided: ask when copies differ
inline const QString self = QStringLiteral("self");       // keep own copies
inline const QString partner = QStringLiteral("partner"); // take the partner's copies
inline const QString asIs = QStringLiteral("asIs");       // each side keeps its own
// A priority from a peer: any other value counts as "none".
QString received(const QString& value);
// The same decision from the partner's side, as "PASS_TRANSACTIONS" carries it.
QString passed(const QString& priority);
} // namespace syncPriority

// What this side fetches of `kind` given the partner's and its own list: the partner's files
// missing here, and for ".m3u" with priority "partner" also those whose content differs.
FileInfoList downloadDifference(const QString& kind, const FileInfoList& partner, const FileInfoList& own,
                                const QString& priority);
// The own files whose names the partner lacks.
FileInfoList cleanDifference(const FileInfoList& own, const FileInfoList& partner);
