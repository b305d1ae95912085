/*
 * Keeps downloaded files in one folder, each beside a small JSON record with its key, ETag and
 * expiry time. Both names come from a hash of the key, so a lookup computes the record's path,
 * reads it and follows it to the data file. Writing stores the data before the record, and reading
 * treats a broken or foreign record as a miss. Expired entries go when they are looked up or when
 * the folder is swept, which also clears data files without a record.
 */
#include "logic/webFileCache.h"

#include "logic/Config.h"
#include "logic/Logger.h"
#include "logic/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

namespace {

Logger& logger() {
    thread_local Logger l;
    return l;
}

// Gives 64 hex digits for a key of any length or content, so a web address can name a file. The
// key cannot be recovered from it, which is why the record stores it.
QString keyHash(const QString& key) {
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The dot is not part of the extension: "png" matches, while ".png" and "tar.gz" do not.
bool isSafeExtension(const QString& ext) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    return pattern.match(ext).hasMatch();
}

constexpr auto recordSuffix = ".json";

} // namespace

WebFileCache::WebFileCache(QString dir, Clock clock) : _dir(std::move(dir)), _clock(std::move(clock)) {
    // An empty clock gets the system time; passing one lets a caller control when entries expire.
    if (!_clock) _clock = [] { return QDateTime::currentDateTimeUtc(); };
    QDir().mkpath(_dir);
}

QString WebFileCache::defaultDir() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/web_files");
}

QString WebFileCache::recordPath(const QString& key) const {
    return _dir + QLatin1Char('/') + keyHash(key) + QLatin1String(recordSuffix);
}

std::optional<CachedWebFile> WebFileCache::putFile(const QString& key, const QByteArray& bytes, const QString& eTag,
                                                   std::optional<std::chrono::seconds> maxAge,
                                                   const QString& fileExtension) {
    const QString record = recordPath(key);
    // Read before the record is overwritten, since the old data path is needed at the end.
    const auto old = readRecord(record);
    QString dataPath = _dir + QLatin1Char('/') + keyHash(key);
    // An extension that does not match is left out and the file is still cached under the bare
    // hash.
    if (isSafeExtension(fileExtension)) dataPath += QLatin1Char('.') + fileExtension;
    CachedWebFile file{key, dataPath, eTag, std::nullopt};
    // Without a maximum age the entry has no expiry time and isExpired() is always false for it.
    if (maxAge) file.validTill = _clock().addSecs(maxAge->count());

    Json json = Json::object();
    json["key"] = key.toStdString();
    json["eTag"] = eTag.toStdString();
    json["validTill"] = file.validTill ? Json(file.validTill->toMSecsSinceEpoch()) : Json(nullptr);
    json["file"] = QFileInfo(dataPath).fileName().toStdString();
    // The data goes first: if writing stops in between for a new key, a data file without a record
    // remains, which removeExpired() clears, and not a record pointing to nothing.
    if (!QDir().mkpath(_dir) || !writeToFileAsBytes(dataPath, bytes) ||
        !writeToFile(record, QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace)))) {
        logger().error(QStringLiteral("Can't cache the file of ") + key);
        return std::nullopt;
    }
    // Needed when the extension changed, say from "png" to "jpg". With equal paths the file has
    // just been written and must stay.
    if (old && old->path != dataPath) QFile::remove(old->path);
    return file;
}

std::optional<CachedWebFile> WebFileCache::readRecord(const QString& recordPath) const {
    QFile in(recordPath);
    if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
    try {
        const Json json = parseJson(in.readAll());
        const QString name = QString::fromStdString(json.at("file").get<std::string>());
        // The data file sits next to its record and is named by the same hash.
        const QString hash = QFileInfo(recordPath).completeBaseName();
        // Accepts the hash itself or the hash with one extension, such as "<hash>.png". A record
        // naming another file is ignored, so that file is neither returned nor removed on its
        // account.
        if (name != hash && !(name.startsWith(hash + QLatin1Char('.')) && isSafeExtension(name.mid(hash.size() + 1))))
            return std::nullopt;
        CachedWebFile file{QString::fromStdString(json.at("key").get<std::string>()), _dir + QLatin1Char('/') + name,
                           QString::fromStdString(json.at("eTag").get<std::string>()), std::nullopt};
        // Only the record is judged here; the callers check the key, the expiry and, where it
        // matters, the data file.
        if (!json.at("validTill").is_null())
            file.validTill = QDateTime::fromMSecsSinceEpoch(json.at("validTill").get<qint64>(), Qt::UTC);
        return file;
    } catch (const std::exception& e) {
        logger().warn(QStringLiteral("Broken cache record ") + recordPath + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The end itself counts as expired, so a maximum age of 0 is over at once.
bool WebFileCache::isExpired(const CachedWebFile& file) const {
    return file.validTill && *file.validTill <= _clock();
}

void WebFileCache::removeEntry(const QString& recordPath, const std::optional<CachedWebFile>& file) {
    // The data goes before the record, so an interruption leaves a record that the next lookup
    // removes. For an unreadable record the data path is unknown and only the record goes.
    if (file) QFile::remove(file->path);
    QFile::remove(recordPath);
}

std::optional<CachedWebFile> WebFileCache::getFileFromCache(const QString& key) {
    const QString record = recordPath(key);
    const auto file = readRecord(record);
    // The stored key must match as well as the hash; an entry of another key is left untouched.
    if (!file || file->key != key) return std::nullopt;
    if (isExpired(*file) || !QFileInfo(file->path).isFile()) {
        removeEntry(record, file);
        return std::nullopt;
    }
    return file;
}

// True means that a matching entry was found; the result does not tell whether both files could be
// deleted.
bool WebFileCache::removeFile(const QString& key) {
    const QString record = recordPath(key);
    const auto file = readRecord(record);
    if (!file || file->key != key) return false;
    removeEntry(record, file);
    return true;
}

bool WebFileCache::emptyCache() {
    QDir folder(_dir);
    bool ok = true;
    // remove() stands on the left so that it still runs after an earlier failure; the other order
    // would stop deleting at the first one. Subfolders are not touched.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) ok = folder.remove(name) && ok;
    return ok;
}

void WebFileCache::removeExpired() {
    QDir folder(_dir);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(recordSuffix))) continue;
        const QString record = folder.filePath(name);
        const auto file = readRecord(record);
        // An unreadable record goes too, and its data file then falls to the second pass.
        if (!file || isExpired(*file)) removeEntry(record, file);
    }
    // Data files left without a record (a write cut short) are never found again.
    for (const QString& name : names) {
        if (name.endsWith(QLatin1String(recordSuffix))) continue;
        const QString hash = name.section(QLatin1Char('.'), 0, 0);
        // Asks the disk and not the list made above, which still names records removed in the
        // first pass. The hash has no dot, so the part before the first dot leads from
        // "<hash>.png" to "<hash>.json".
        if (!folder.exists(hash + QLatin1String(recordSuffix))) folder.remove(name);
    }
}
