#pragma once

#include "logic/ID3/Tags.h"
#include "logic/fs/webFileCache.h"

#include <QCoroTask>
#include <chrono>

// Entity tag and maximum age of cached pictures.
inline constexpr auto cachedWebFileETag = "cached_web_file";
inline constexpr std::chrono::seconds cachedPictureMaxAge{600};
// Cached tracks are keyed by this prefix and the track's id.
inline constexpr auto cachedWebFilePrefix = "cached_web_file_";

// Stores a picture under its URL, "png" for "image/png" and "jpeg" for any other type.
QCoro::Task<std::optional<CachedWebFile>> cachePictureAsync(QString url, PictureTag picture,
                                                            WebFileCache& cache = webFileCache());
// The cached file of a track id, or none.
QCoro::Task<std::optional<CachedWebFile>> getCachedWebFile(QString id, WebFileCache& cache = webFileCache());
QCoro::Task<bool> cachedWebFileExists(QString id, WebFileCache& cache = webFileCache());
