#pragma once
// What the tag cache's reading and its records share: their log, and the bounds of a record.

#include "logic/Json.h"
#include "logic/Logger.h"

#include <limits>

namespace cacheShared {
inline Logger& logger() {
    thread_local Logger instance(QStringLiteral("📗 CacheConfig: "));
    return instance;
}

using Object = Json::object_t;

// The most seconds a track's duration can take (it is held in microseconds).
inline constexpr qint64 maxDuration = std::numeric_limits<qint64>::max() / 1'000'000;
} // namespace cacheShared
