#pragma once

#include "logic/Tags.h"
#include "logic/webFileCache.h"

#include <QCoroTask>
#include <chrono>
#include <memory>

class MusicItem;

// Entity tag and maximum age of cached pictures.
inline constexpr auto cachedWebFileETag = "cached_web_file";
inline constexpr std::chrono::seconds cachedPictureMaxAge{600};
// Cached tracks are keyed by this prefix and the track's id.
inline constexpr auto cachedWebFilePrefix = "cached_web_file_";

// Writes a downloaded track to `path` (atomically) with the track's tags: ID3 for ".mp3", MP4
// atoms for ".m4a", the bytes unchanged for any other extension. False when the write failed;
// throws when the tags can't be written into the bytes.
QCoro::Task<bool> writeBytesWithTagsToFile(QByteArray bytes, QString path, std::shared_ptr<const MusicItem> track);
// The same into a new file: written in full under a temporary name in the same folder, then given
// its name only while no file has it. False, with nothing left behind, when it could not be written
// or a file appeared at `path` meanwhile.
QCoro::Task<bool> writeBytesWithTagsToNewFile(QByteArray bytes, QString path, std::shared_ptr<const MusicItem> track);

// Stores a picture under its URL, "png" for "image/png" and "jpeg" for any other type.
QCoro::Task<std::optional<CachedWebFile>> cachePictureAsync(QString url, PictureTag picture,
                                                            WebFileCache& cache);
// The cached file of a track id, or none.
QCoro::Task<std::optional<CachedWebFile>> getCachedWebFile(QString id, WebFileCache& cache);
QCoro::Task<bool> cachedWebFileExists(QString id, WebFileCache& cache);
// Copies the cached file of the track (by its id) to `path` and answers the copy, or none when
// nothing is cached. Never replaces an existing file: that fails.
QCoro::Task<std::optional<QString>> saveWebFileCached(QString path, std::shared_ptr<const MusicItem> track,
                                                      WebFileCache& cache);
