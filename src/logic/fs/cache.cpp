/*
 * Turns tag cache records into JSON and back, and rewrites the cache file one folder at a time. An
 * update parses the file as it stands now, swaps in the new folder entry, trims the folder count
 * and hands the finished text to the one write path, which first clears whatever blocks the file's
 * place. The cache object holds nothing but the path, so no cache content is carried from one call
 * to the next. Records pass a strict check of their required keys on the way in, while a damaged
 * stamp or length is merely dropped. Failures to read or write end as a log line and an empty or
 * false result, not as an exception.
 */
#include "logic/fs/cache.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/files.h"
#include "logic/fs/cacheShared.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace cacheShared;

namespace {


// The key has to be there even when its value is null: a record without the key fails the check,
// one with an explicit null passes.
bool isTextOrNull(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && (it->is_null() || it->is_string());
}

// The value must be null or a string, since get_ref throws on any other type; fromJson runs
// isValid first for that reason.
std::optional<QString> textOrNull(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// An absent text becomes null and an empty one becomes "", so the two stay distinct in the file.
Json textOrNullJson(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

// What stands in the cache file's place that no write could replace, nor any read use: none for
// a regular file this process may read and write, and for nothing at all.
std::optional<QString> inTheWay(const QString& path) {
    if (std::optional<QString> kind = notRegularFileKind(path)) return kind;
    const QFileInfo file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.isReadable()) return QStringLiteral("a file that cannot be read");
    if (!file.isWritable()) return QStringLiteral("a file that cannot be written");
    return std::nullopt;
}

} // namespace

std::optional<FileStamp> FileStamp::of(const QString& path) {
#ifdef Q_OS_UNIX
    // One stat call: a cached scan takes the stamp of every file, and QFileInfo costs several times
    // more. The same milliseconds as QFileInfo::lastModified() (stored stamps were taken with it).
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    // The seconds are widened before the multiplication and the nanoseconds are cut, not rounded:
    // 12 s and 345678901 ns give 12345.
    return FileStamp{qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000};
#else
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
#endif
}

RecordTags::RecordTags(const Tags& tags) {
    set(Tag::title, tags.title);
    set(Tag::artist, tags.artist);
    set(Tag::album, tags.album);
    set(Tag::year, tags.year);
    set(Tag::track, tags.track);
    set(Tag::genre, tags.genre);
}

// Presence lives in a bit, so a present but empty text differs from an absent tag. Clearing a tag
// also resets its text, otherwise two records without the tag could compare unequal over a
// leftover.
void RecordTags::set(Tag tag, std::optional<QString> text) {
    _texts[size_t(tag)] = text ? std::move(*text) : QString();
    const unsigned bit = 1u << unsigned(tag);
    // Testing `text` after the move is fine: moving the string out leaves the optional engaged.
    // For the track tag, number 4, the bit is 16.
    _present = quint8(text ? _present | bit : _present & ~bit);
}

Tags RecordTags::toTags() const {
    return Tags{.title = get(Tag::title), .artist = get(Tag::artist), .album = get(Tag::album),
                .year = get(Tag::year), .track = get(Tag::track), .genre = get(Tag::genre)};
}

// These texts are stored in the file and compared again by read(), so changing one would make
// lengths stored under the old text read as none.
const char* MeasuredLength::originName(LengthOrigin origin) {
    switch (origin) {
    case LengthOrigin::headers: return "headers";
    case LengthOrigin::frames: return "frames";
    case LengthOrigin::player: return "player";
    case LengthOrigin::played: return "played";
    default: return "";
    }
}

std::optional<MeasuredLength> MeasuredLength::of(const MusicItem& track) {
    const LengthOrigin origin = track.lengthOrigin();
    if (!track.hasMeasuredLength()) return std::nullopt;
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(track.duration).count();
    // The cast above cuts to whole milliseconds, so a duration of 0.4 ms counts as zero here and
    // gives a length only for a track that played no audio.
    if (ms <= 0 && !track.hasPlayedNoAudio()) return std::nullopt;
    return MeasuredLength{std::max<qint64>(ms, 0), origin};
}

std::optional<MeasuredLength> MeasuredLength::read(std::optional<qint64> ms, QStringView from, qint64 durationSeconds) {
    // Zero only as where a file's audio ended: it played none.
    const bool isPlayedZero = ms == 0 && from == QLatin1String(originName(LengthOrigin::played));
    // The seconds must match after whole division: 215480 ms fits a duration of 215 but not 216. A
    // length left behind when only "duration" was changed is thus ignored. The test for a missing
    // value comes first because the later ones dereference it.
    if (!ms || (*ms <= 0 && !isPlayedZero) || *ms / 1000 != durationSeconds || *ms > maxDuration * 1000) return std::nullopt;
    for (const LengthOrigin origin : {LengthOrigin::headers, LengthOrigin::frames, LengthOrigin::player, LengthOrigin::played}) {
        if (from == QLatin1String(originName(origin))) return MeasuredLength{*ms, origin};
    }
    return std::nullopt;
}

// Both fields are replaced together, and a track without a measured length clears the old one. A
// stored length is read back only while its milliseconds, divided by 1000, give this duration.
void CachedRecord::setLength(const MusicItem& track) {
    duration = track.durationInSeconds();
    length = MeasuredLength::of(track);
}

Json CachedRecord::toJson() const {
    Json json = Json::object();
    Object& keys = json.get_ref<Object&>();
    keys.reserve(requiredFieldCount + (stamp ? 2 : 0) + (length ? 2 : 0));
    // Appends without looking for an equal key, so each field may be put only once; the order of
    // the calls is the order of the keys in the file.
    const auto put = [&keys](RecordField field, Json value) { keys.emplace_back(keyOf(field), std::move(value)); };
    // The cast relies on tags and the first record fields having the same numbers, which a
    // static_assert in cacheReader.cpp guards.
    for (int tag = 0; tag < RecordTags::tagCount; ++tag) put(RecordField(tag), textOrNullJson(tags.get(RecordTags::Tag(tag))));
    put(RecordField::duration, duration);
    put(RecordField::hasPicture, hasPicture);
    put(RecordField::extension, extension.toStdString());
    if (stamp) {
        put(RecordField::size, stamp->size);
        put(RecordField::modified, stamp->modifiedMs);
    }
    if (length) {
        put(RecordField::lengthMs, length->ms);
        put(RecordField::lengthFrom, MeasuredLength::originName(length->origin));
    }
    return json;
}

// The stamp and length keys are left unchecked on purpose: when they are damaged the record still
// holds, and fromJson only leaves them out.
bool CachedRecord::isValid(const Json& json) {
    if (!json.is_object()) return false;
    for (int tag = 0; tag < RecordTags::tagCount; ++tag) {
        if (!isTextOrNull(json, keyOf(RecordField(tag)))) return false;
    }
    const auto duration = json.find(keyOf(RecordField::duration));
    if (duration == json.end() || !duration->is_number_integer()) return false;
    // JSON integers are held as signed or unsigned, and each is compared in its own type. An
    // unsigned value of 2^63 read as qint64 would turn negative.
    const bool inRange = duration->is_number_unsigned()
                             ? duration->get<quint64>() <= quint64(maxDuration)
                             : duration->get<qint64>() >= 0 && duration->get<qint64>() <= maxDuration;
    if (!inRange) return false;
    const auto hasPicture = json.find(keyOf(RecordField::hasPicture));
    if (hasPicture == json.end() || !hasPicture->is_boolean()) return false;
    const auto extension = json.find(keyOf(RecordField::extension));
    return extension != json.end() && extension->is_string();
}

std::optional<CachedRecord> CachedRecord::fromJson(const Json& json) {
    if (!isValid(json)) return std::nullopt;
    // An optional whole number: none when the key is missing, the value is no integer, or it is
    // too large for qint64 and would wrap.
    const auto count = [&](RecordField field) -> std::optional<qint64> {
        const auto it = json.find(keyOf(field));
        if (it == json.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return it->get<qint64>();
    };
    const auto at = [&json](RecordField field) -> const Json& { return json.at(keyOf(field)); };
    const std::optional<qint64> size = count(RecordField::size), modified = count(RecordField::modified);
    const auto from = json.find(keyOf(RecordField::lengthFrom));
    // Anything but a string becomes an empty text, which names no origin, so read() then gives no
    // length.
    const QString fromText = from != json.end() && from->is_string() ? QString::fromStdString(from->get<std::string>()) : QString();
    const qint64 seconds = at(RecordField::duration).get<qint64>();
    CachedRecord record{
        .duration = seconds,
        .hasPicture = at(RecordField::hasPicture).get<bool>(),
        .extension = QString::fromStdString(at(RecordField::extension).get_ref<const std::string&>()),
        .stamp = size && modified && *size >= 0 ? std::optional(FileStamp{*size, *modified}) : std::nullopt,
        .length = MeasuredLength::read(count(RecordField::lengthMs), fromText, seconds),
    };
    for (int tag = 0; tag < RecordTags::tagCount; ++tag)
        record.tags.set(RecordTags::Tag(tag), textOrNull(at(RecordField(tag))));
    return record;
}

CacheConfig::CacheConfig(QString filepath) : _filepath(std::move(filepath)) {}

QByteArray CacheConfig::_getCachedInfoStr() const {
    try {
        FileRead read = readRegularFile(_filepath);
        if (read.bytes) return std::move(*read.bytes);
        // A missing file is not logged: it is the ordinary state before the first write.
        if (read.isMissing) return {};
        // A FIFO in its place would block the reader for good: it counts as no cache, and the
        // next write puts a regular file there (or logs why it cannot).
        if (read.isNotRegular) {
            logger().warn(_filepath + QStringLiteral(" is ") + read.failure + QStringLiteral(", not a regular file: no cache is read"));
            return {};
        }
        logger().error(QStringLiteral("FileSystemException while reading cachedInfo file: ") + read.failure);
        return {};
    } catch (...) {
        logger().error(QStringLiteral("Unexpected exception while reading cachedInfo file ") +
                       exceptionText(std::current_exception()));
        return {};
    }
}

Json CacheConfig::parseCachedInfo(const QByteArray& text) { return _parseCachedInfo(text, std::nullopt); }

// With six folders A to F and `keep` naming A, B is erased and the loop ends at five.
void CacheConfig::removeMapExtraEntries(Json& all, const QStringList& keep) {
    while (all.size() > std::size_t(maxFolders)) {
        auto victim = all.begin();
        while (victim != all.end() && keep.contains(QString::fromStdString(victim.key()))) ++victim;
        // Everything left is in `keep`: the cache then stays above the limit, and going on would
        // erase the end iterator.
        if (victim == all.end()) return;
        all.erase(victim);
    }
}

bool CacheConfig::saveCachedInfo(const Json& all) const {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw and
    // lose the whole write.
    return _writeFile(QByteArray::fromStdString(all.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

bool CacheConfig::_writeFile(const QByteArray& bytes) const {
    if (!_clearTheWay()) return false;
    if (writeToFileAsBytes(_filepath, bytes)) return true;
    logger().warn(QStringLiteral("WARN: Cached info file wasn't written"));
    return false;
}

bool CacheConfig::_clearTheWay() const {
    const std::optional<QString> kind = inTheWay(_filepath);
    if (!kind) return true;
    const MovedAside moved = moveAside(_filepath);
    if (moved.aside) {
        logger().warn(_filepath + QStringLiteral(" was ") + *kind + QStringLiteral(": kept as ") + *moved.aside);
        return true;
    }
    // Another thread's write may have moved it meanwhile.
    if (!inTheWay(_filepath)) return true;
    // Every write would fail the same way: told once.
    static std::mutex toldMutex;
    // Shared by all CacheConfig objects in the process and keyed by path, hence the lock. Later
    // failures for the same path still return false, but without a line in the log.
    static QSet<QString> told;
    const std::lock_guard lock(toldMutex);
    if (!told.contains(_filepath)) {
        told.insert(_filepath);
        logger().error(_filepath + QStringLiteral(" is ") + *kind + QStringLiteral(" and could not be moved aside (") +
                       moved.failure + QStringLiteral("): the tag cache is not saved"));
    }
    return false;
}

bool CacheConfig::writeFolderRecords(const RecordList& records, const QString& sourceDir) const {
    try {
        // The folder's entry is written record by record into the text: a library of many tracks
        // never stands as one JSON document in memory.
        const std::string key = sourceDir.toStdString();
        Json all = _parseCachedInfo(_getCachedInfoStr(), key); // the old records of the folder are not needed
        // The empty object marks the folder's place for the loop below. A folder already in the
        // cache keeps its position.
        all[key] = Json::object();
        removeMapExtraEntries(all, {sourceDir});
        // The slots point into `records`, which must stay unchanged until the text is built.
        std::vector<const NamedRecord*> slots; // a later record of the same name in the first one's place
        slots.reserve(size_t(records.size()));
        QHash<QString, std::size_t> positions;
        positions.reserve(records.size());
        for (const NamedRecord& one : records) {
            const QString name = fileNameOf(one.name);
            const auto at = positions.constFind(name);
            if (at == positions.constEnd()) {
                positions.insert(name, slots.size());
                slots.push_back(&one);
            } else {
                // For files a, b and a again, the slots end as the second a, then b.
                slots[*at] = &one;
            }
        }
        const auto dump = [](const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); };
        std::string text = "{";
        bool isFirst = true;
        for (const auto& [folder, entry] : all.items()) {
            if (!isFirst) text += ',';
            isFirst = false;
            // Dumping the name as a JSON string adds the quotes and escapes it needs as a key.
            text += dump(Json(folder));
            text += ':';
            if (folder != key) {
                text += dump(entry);
                continue;
            }
            text += '{';
            // Each record's JSON lives only for its own turn of the loop; just its text is kept.
            for (std::size_t i = 0; i < slots.size(); ++i) {
                if (i > 0) text += ',';
                text += dump(Json(fileNameOf(slots[i]->name).toStdString()));
                text += ':';
                text += dump(slots[i]->record.toJson());
            }
            text += '}';
        }
        text += '}';
        return _writeFile(QByteArray::fromStdString(text));
    } catch (...) {
        logger().error(QStringLiteral("logger.error writing cachedInfo: ") + exceptionText(std::current_exception()));
        return false;
    }
}

bool CacheConfig::_writeFolderEntry(Json folder, const QString& sourceDir) const {
    try {
        const std::string key = sourceDir.toStdString();
        Json all = _parseCachedInfo(_getCachedInfoStr(), key); // the old records of the folder are not needed
        all[key] = std::move(folder);
        removeMapExtraEntries(all, {sourceDir});
        return saveCachedInfo(all);
    } catch (...) {
        logger().error(QStringLiteral("logger.error writing cachedInfo: ") + exceptionText(std::current_exception()));
        return false;
    }
}
