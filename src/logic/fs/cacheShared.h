#pragma once
// What the tag cache's reading and its records share: their log, the keys and the bounds of a record.

#include "logic/Json.h"
#include "logic/Logger.h"

#include <array>
#include <limits>
#include <string_view>

namespace cacheShared {
inline Logger& logger() {
    thread_local Logger instance(QStringLiteral("📗 CacheConfig: "));
    return instance;
}

using Object = Json::object_t;

// The keys of a record, in the order every record is written: the six tags, "duration",
// "hasPicture" and "extension", which every record has, then the file's stamp and the measured
// length, which older files lack. `other` is any key besides.
enum class RecordField : quint8 { title, artist, album, year, track, genre, duration, hasPicture, extension, size, modified, lengthMs, lengthFrom, other };
inline constexpr std::array<std::string_view, size_t(RecordField::other)> recordKeys{
    "title", "artist", "album", "year", "track", "genre", "duration", "hasPicture", "extension", "size", "modified", "lengthMs", "lengthFrom"};
inline constexpr int requiredFieldCount = int(RecordField::size);
// The bits (1 << field) of the keys every record has.
inline constexpr unsigned requiredFields = (1u << requiredFieldCount) - 1;

// Each key is a literal, so its text ends in a NUL.
inline const char* keyOf(RecordField field) { return recordKeys[size_t(field)].data(); }
// One of the keys every record has.
inline bool isRequired(RecordField field) { return field < RecordField::size; }
// The field a key names; `expected` is tried first, as records hold their keys in one order.
inline RecordField fieldOf(std::string_view key, RecordField expected = RecordField::other) {
    if (expected != RecordField::other && key == recordKeys[size_t(expected)]) return expected;
    for (size_t i = 0; i < recordKeys.size(); ++i)
        if (key == recordKeys[i]) return RecordField(i);
    return RecordField::other;
}
// The field that follows in a record as written.
inline RecordField nextField(RecordField field) {
    return field == RecordField::other ? field : RecordField(int(field) + 1);
}

// The most seconds a track's duration can take (it is held in microseconds).
inline constexpr qint64 maxDuration = std::numeric_limits<qint64>::max() / 1'000'000;
} // namespace cacheShared
