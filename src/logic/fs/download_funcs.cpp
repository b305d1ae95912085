#include "logic/fs/download_funcs.h"

#include "logic/utils.h"

QCoro::Task<std::optional<CachedWebFile>> cachePictureAsync(QString url, PictureTag picture, WebFileCache& cache) {
    const QString extension = extensionFromMime(picture.mime).value_or(QStringLiteral("jpeg"));
    co_return cache.putFile(url, picture.bytes, QLatin1String(cachedWebFileETag), cachedPictureMaxAge, extension);
}

QCoro::Task<std::optional<CachedWebFile>> getCachedWebFile(QString id, WebFileCache& cache) {
    co_return cache.getFileFromCache(QLatin1String(cachedWebFilePrefix) + id);
}

QCoro::Task<bool> cachedWebFileExists(QString id, WebFileCache& cache) {
    co_return (co_await getCachedWebFile(std::move(id), cache)).has_value();
}
