/*
 * Puts downloaded track bytes on disk with their tags embedded, and passes pictures and tracks
 * through a WebFileCache. Both write coroutines first send the bytes through addTags and differ
 * only in the last step: one hands the result to writeToFileAsBytes, the other to writeNewFile,
 * which refuses a path already taken. Tracks are looked up under a prefix plus their id, while
 * pictures are stored under the URL as given.
 */
#include "logic/fs/download_funcs.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/MusicItem.h"
#include "logic/files.h"
#include "logic/utils.h"
#include "tarnel/M4a.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

QCoro::Task<QByteArray> addTags(QByteArray bytes, std::shared_ptr<const MusicItem> track) {
    // The track is shared and const, so the picture is set on a copy of its tags.
    Tags tags = track->tags;
    tags.picture = track->picture(); // a cover still in the library's file goes into the copy too
    // The match needs the dot and is case-sensitive: ".MP3" or "mp3" falls through to the last
    // return, which leaves the bytes untagged.
    if (track->extension == QLatin1String(".mp3")) {
        // Made outside the co_await: GCC 12 destroys temporary coroutine arguments there twice.
        auto task = addTagsToMp3Bytes(std::move(bytes), tags, tags.picture);
        co_return co_await std::move(task);
    }
    if (track->extension == QLatin1String(".m4a")) co_return Tarnel(bytes).setTags(tags).build2().bytes();
    co_return bytes;
}

Logger& downloadLogger() {
    static Logger logger(QStringLiteral("download_funcs: "));
    return logger;
}

bool writeNewFile(const QString& path, const QByteArray& bytes) {
    // Staying in the target's folder keeps the rename within one file system.
    const QString dir = QFileInfo(path).absolutePath();
    // Short enough for any file system, whatever the length of the final name.
    const QString tempPath = dir + QStringLiteral("/.corvane-save-") +
                             QString::number(QRandomGenerator::global()->generate64(), 16);
    QFile temp(tempPath);
    // NewOnly fails if the random name is taken, so no other file is truncated; this exit removes
    // nothing, as no file was created.
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        downloadLogger().error(QStringLiteral("Can't create ") + tempPath + QStringLiteral(": ") + temp.errorString());
        return false;
    }
    // A short write counts as failure, and flushing here brings out errors still held back by
    // buffering.
    const bool written = temp.write(bytes) == bytes.size() && temp.flush();
    // Read before close(), which resets the error text.
    const QString writeError = temp.errorString();
    temp.close();
    // QFile::rename never replaces an existing file.
    if (written && QFile::rename(tempPath, path)) return true;
    downloadLogger().error(written ? QStringLiteral("A file appeared at ") + path
                                   : QStringLiteral("Writing ") + path + QStringLiteral(" failed: ") + writeError);
    QFile::remove(tempPath);
    return false;
}

} // namespace

QCoro::Task<bool> writeBytesWithTagsToNewFile(QByteArray bytes, QString path, std::shared_ptr<const MusicItem> track) {
    auto task = addTags(std::move(bytes), track);
    // If tagging throws, the exception leaves here, before any file is created.
    const QByteArray tagged = co_await std::move(task);
    co_return writeNewFile(path, tagged);
}

QCoro::Task<bool> writeBytesWithTagsToFile(QByteArray bytes, QString path, std::shared_ptr<const MusicItem> track) {
    auto task = addTags(std::move(bytes), track);
    const QByteArray tagged = co_await std::move(task);
    co_return writeToFileAsBytes(path, tagged);
}

QCoro::Task<std::optional<CachedWebFile>> cachePictureAsync(QString url, PictureTag picture, WebFileCache& cache) {
    const QString extension = extensionFromMime(picture.mime).value_or(QStringLiteral("jpeg"));
    co_return cache.putFile(url, picture.bytes, QLatin1String(cachedWebFileETag), cachedPictureMaxAge, extension);
}

QCoro::Task<std::optional<CachedWebFile>> getCachedWebFile(QString id, WebFileCache& cache) {
    // Id "42" gives the key "cached_web_file_42".
    co_return cache.getFileFromCache(QLatin1String(cachedWebFilePrefix) + id);
}

QCoro::Task<bool> cachedWebFileExists(QString id, WebFileCache& cache) {
    auto task = getCachedWebFile(std::move(id), cache);
    co_return (co_await std::move(task)).has_value();
}

QCoro::Task<std::optional<QString>> saveWebFileCached(QString path, std::shared_ptr<const MusicItem> track,
                                                      WebFileCache& cache) {
    auto task = getCachedWebFile(track->id, cache);
    const auto cached = co_await std::move(task);
    // Tested before the path, so an uncached track answers none even when the target exists.
    if (!cached) co_return std::nullopt;
    // Gives the common case a clear message; a file that appears after this check still makes the
    // copy below fail.
    if (QFileInfo::exists(path)) throw AppException(QStringLiteral("File already exists: ") + path);
    QFile source(cached->path);
    // QFile::copy writes a temporary file and renames it, and never replaces an existing target.
    if (!source.copy(path)) throw AppException(QStringLiteral("Can't copy the cached file: ") + source.errorString());
    co_return path;
}
