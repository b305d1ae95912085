#pragma once

#include "logic/MusicItem.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

// What tells a file's version apart: its size and modification time (milliseconds since the epoch).
struct FileStamp {
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool operator==(const FileStamp&) const = default;

    // The stamp of the file now; none when it cannot be read.
    static std::optional<FileStamp> of(const QString& path);
};

// The six tags of a record: a record never holds a picture, and a library of many tracks keeps one
// record beside each track, so the texts are held without the room of an optional each.
class RecordTags {
public:
    // In the order of the record's keys.
    enum class Tag : quint8 { title, artist, album, year, track, genre };
    static constexpr int tagCount = 6;

    RecordTags() = default;
    // The picture is left out.
    RecordTags(const Tags& tags); // NOLINT(google-explicit-constructor): a record is made from tags

    std::optional<QString> get(Tag tag) const {
        return (_present >> int(tag)) & 1 ? std::optional<QString>(_texts[size_t(tag)]) : std::nullopt;
    }
    void set(Tag tag, std::optional<QString> text);
    std::optional<QString> title() const { return get(Tag::title); }
    Tags toTags() const;
    bool operator==(const RecordTags&) const = default;

private:
    std::array<QString, tagCount> _texts{}; // an absent tag's is null
    quint8 _present = 0;                      // bit by Tag
};

// A file's length measured to the millisecond, and how: "lengthMs" and "lengthFrom" ("headers",
// "frames", "player" or "played") after the stamp. Older files have neither, and an older build leaves both
// as they are when it changes "duration".
struct MeasuredLength {
    qint64 ms = 0;
    LengthOrigin origin = LengthOrigin::headers;
    bool operator==(const MeasuredLength&) const = default;

    // The length of a track that has one measured, or the played zero of a file that played no
    // audio; none for any other.
    static std::optional<MeasuredLength> of(const MusicItem& track);
    // The length the two keys give; none unless both are there, `from` names a way a file's length
    // is measured and the milliseconds hold `durationSeconds` (the record's "duration") whole, and
    // are above zero unless played.
    static std::optional<MeasuredLength> read(std::optional<qint64> ms, QStringView from, qint64 durationSeconds);
    // The "lengthFrom" text of an origin.
    static const char* originName(LengthOrigin origin);
};

// One file's record in the tag cache, as the scan uses it.
struct CachedRecord {
    RecordTags tags{};          // title, artist, album, year, track and genre
    qint64 duration = 0;        // whole seconds; 0 while not measured
    bool hasPicture = false;    // the cover is read again from the file
    QString extension{};        // with its dot: ".mp3" or ".m4a"
    std::optional<FileStamp> stamp{}; // "size" and "modified" after the nine keys; none in older files
    std::optional<MeasuredLength> length{}; // after the stamp; none in older files

    // The track's length into "duration" and, when measured, "length".
    void setLength(const MusicItem& track);

    // An object with the nine keys, each of its type: the six tags text or null, "duration" a
    // whole number of seconds from 0 to what a track can hold, "hasPicture" a boolean, "extension"
    // text. Other keys do not matter.
    static bool isValid(const Json& json);
    // The record of a valid JSON value; none for any other.
    static std::optional<CachedRecord> fromJson(const Json& json);
    // The nine keys in their order, then the stamp's two when there is one, then the length's two.
    Json toJson() const;
};

// A folder's records by file name.
using FolderRecords = QHash<QString, CachedRecord>;

// A folder's records as read, in pieces: a large entry is read on several threads, and joining the
// pieces would take longer than reading them. For a name held by more than one piece the last wins.
struct FolderRecordPieces {
    std::vector<FolderRecords> pieces{};
    qsizetype count = 0; // of names, each counted once

    // The record of the file name; null without one.
    const CachedRecord* find(const QString& name) const { return find(name, qHash(name)); }
    // The same with the name's qHash(name) known: a scan looks up every file once.
    const CachedRecord* find(QStringView name, size_t hash) const;
    // Makes the look-up tables (a piece at a time on threads of their own); the pieces must not
    // change afterwards. find() answers the same without them, only slower.
    void index();

private:
    // Open addressing over a piece's entries: fewer memory reads than the piece's own hash table,
    // and the name's hash is computed once for every piece.
    struct Slot {
        size_t hash = 0;
        const QString* name = nullptr; // null: an empty slot
        const CachedRecord* record = nullptr;
    };
    std::vector<std::vector<Slot>> _tables{}; // by piece, sizes powers of two
};

// A folder's records in library order, as they are written.
struct NamedRecord {
    QString name; // the file name, or a path ending in it (the scan keeps the track's own path text)
    CachedRecord record;
};
using RecordList = QList<NamedRecord>;

// The tag cache file: {folder path: {file name: record}} as compact JSON, at most five folders.
// Folders keep the order in which they first entered the file; records stand in library order.
//
// A damaged file never fails a caller: text that is no JSON object reads as an empty cache, a folder
// that is no object and a record that is not well-formed read as absent, and the next write replaces
// the file with what is left. Something else in the file's place (a folder, a FIFO, a file this
// process may not read or write) reads as an empty cache, and the next write keeps it aside as
// "<file>.bad-<stamp>" first. Every operation reads the file anew; writes are atomic.
class CacheConfig {
public:
    static constexpr int maxFolders = 5;

    // `filepath` is config().cachedInfoFilepath() in the application.
    explicit CacheConfig(QString filepath);

    const QString& filepath() const { return _filepath; }

    // The whole cache; an empty object when the file is missing, unreadable, empty or damaged.
    Json getCachedInfo() const;
    // The records of one folder (its key compared exactly); none when the cache has no such folder.
    // Only reads the file, so it may run on a worker while the interface thread writes.
    std::optional<FolderRecords> readFolderRecords(const QString& folder) const;
    // The same in the pieces it was read in.
    std::optional<FolderRecordPieces> readFolderRecordPieces(const QString& folder) const;

    // Replaces the folder's entry by `records` (a later record with the same file name wins), keeps
    // at most five folders, writes the file. False, with a log line, on failure.
    bool writeFolderRecords(const RecordList& records, const QString& sourceDir) const;
    // Writes the whole cache as the file; false when it could not be written.
    bool saveCachedInfo(const Json& all) const;

    // Removes the first folders in key order that `keep` does not name until at most five remain.
    static void removeMapExtraEntries(Json& all, const QStringList& keep);
    // The cache held in `text`, damaged parts left out (see above).
    static Json parseCachedInfo(const QByteArray& text);

private:
    // Replaces the folder's entry by `folder`, trims to five folders, writes the file.
    bool _writeFolderEntry(Json folder, const QString& sourceDir) const;
    // Writes the file, first keeping aside whatever in its place no write could replace.
    bool _writeFile(const QByteArray& bytes) const;
    // Moves aside what stands in the file's place when it is no regular file that this process may
    // read and write; false when such a thing stays there.
    bool _clearTheWay() const;
    // The file's bytes; empty when it is missing or unreadable.
    QByteArray _getCachedInfoStr() const;
    // parseCachedInfo; the entry of `replacedFolder` reads as an empty object, without being parsed.
    static Json _parseCachedInfo(const QByteArray& text, std::optional<std::string> replacedFolder);

    QString _filepath;
};
