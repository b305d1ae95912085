#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// One file of the cache.
struct CachedWebFile {
    QString key;
    QString path;                        // the cached bytes
    QString eTag;                        // as stored; empty when none was given
    std::optional<QDateTime> validTill;  // none: never expires
    bool operator==(const CachedWebFile&) const = default;
};

// A small cache of web files by key (a URL, a track id): every entry is a data file and a
// record of its key, entity tag and expiry, both named by the SHA-256 of the key, so a key
// never becomes part of a path. Entries past their maximum age are gone. UI thread only.
class WebFileCache {
public:
    using Clock = std::function<QDateTime()>;

    // `dir` is made when missing; the clock defaults to the system's UTC time.
    explicit WebFileCache(QString dir = defaultDir(), Clock clock = {});
    // "web_files" in the application's XDG cache folder.
    static QString defaultDir();

    // Stores the bytes under `key`, replacing an older entry. `fileExtension` ("png") becomes the
    // data file's extension when it is 1 to 16 ASCII letters or digits. None when writing failed.
    std::optional<CachedWebFile> putFile(const QString& key, const QByteArray& bytes, const QString& eTag = {},
                                         std::optional<std::chrono::seconds> maxAge = {},
                                         const QString& fileExtension = {});
    // The entry under `key` while it is valid; an expired entry is removed.
    std::optional<CachedWebFile> getFileFromCache(const QString& key);
    bool removeFile(const QString& key);
    // Removes every entry; false when some could not be removed.
    bool emptyCache();
    // Removes the entries past their maximum age.
    void removeExpired();

    const QString& dir() const { return _dir; }

private:
    QString recordPath(const QString& key) const;
    std::optional<CachedWebFile> readRecord(const QString& recordPath) const;
    bool isExpired(const CachedWebFile& file) const;
    void removeEntry(const QString& recordPath, const std::optional<CachedWebFile>& file);

    QString _dir;
    Clock _clock;
};
