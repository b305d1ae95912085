#include "logic/fs/cache.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/fs/files.h"

#include <QDir>
#include <QFile>

#include <limits>
#include <unordered_map>
#include <vector>

namespace {

Logger& logger() {
    thread_local Logger instance(QStringLiteral("📗 CacheConfig: "));
    return instance;
}

using Object = Json::object_t;

// Builds the document in time linear in its size. ordered_json looks every key up in a list when
// it parses, which makes a folder of 4,000 records cost tens of milliseconds; here large objects
// get a hash index. Duplicate keys keep the last value, as nlohmann's own parser does.
class LinearDomBuilder : public nlohmann::json_sax<Json> {
public:
    Json root;
    QString error;

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Frame& frame = _open.back();
        Object& object = frame.value->get_ref<Object&>();
        constexpr std::size_t indexFrom = 16;
        if (frame.index.empty() && object.size() < indexFrom) {
            _slot = nullptr;
            for (auto& [key, value] : object) {
                if (key == name) _slot = &value;
            }
            if (!_slot) {
                object.emplace_back(std::move(name), nullptr);
                _slot = &object.back().second;
            }
            return true;
        }
        if (frame.index.empty()) {
            for (std::size_t i = 0; i < object.size(); ++i) frame.index.emplace((object.begin() + i)->first, i);
        }
        const auto [at, added] = frame.index.try_emplace(name, object.size());
        if (added) object.emplace_back(std::move(name), nullptr);
        _slot = &(object.begin() + at->second)->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
        error = QString::fromUtf8(failure.what());
        return false;
    }

private:
    struct Frame {
        Json* value;
        std::unordered_map<std::string, std::size_t> index{};
    };

    // The place of the next value: the root, the end of the open array, or the slot of the last key.
    template <class V> Json* place(V&& value) {
        if (_open.empty()) {
            root = Json(std::forward<V>(value));
            return &root;
        }
        Json* parent = _open.back().value;
        if (parent->is_array()) {
            parent->get_ref<Json::array_t&>().emplace_back(std::forward<V>(value));
            return &parent->back();
        }
        *_slot = Json(std::forward<V>(value));
        return _slot;
    }
    template <class V> bool put(V&& value) {
        place(std::forward<V>(value));
        return true;
    }
    bool open(Json container) {
        _open.push_back(Frame{place(std::move(container))});
        return true;
    }
    bool close() {
        _open.pop_back();
        return true;
    }

    std::vector<Frame> _open;
    Json* _slot = nullptr;
};

// The JSON object held in `text`; none (logged) for anything else.
std::optional<Json> parseObject(const QByteArray& text) {
    LinearDomBuilder builder;
    const bool parsed = Json::sax_parse(text.constData(), text.constData() + text.size(), &builder);
    if (!parsed) {
        logger().warn(QStringLiteral("The cachedInfo file is damaged and reads as empty: ") + builder.error);
        return std::nullopt;
    }
    if (!builder.root.is_object()) {
        logger().warn(QStringLiteral("The cachedInfo file holds no object and reads as empty"));
        return std::nullopt;
    }
    return std::move(builder.root);
}

std::optional<std::optional<QString>> optionalText(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    if (it->is_null()) return std::optional<QString>();
    if (!it->is_string()) return std::nullopt;
    return std::optional<QString>(QString::fromStdString(it->get_ref<const std::string&>()));
}

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// The entry of the folder holding `path`: its key compared exactly, else as a clean path.
Json* folderEntryOf(Json& all, const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return nullptr;
    const QString folder = path.left(slash);
    if (const auto it = all.find(folder.toStdString()); it != all.end()) return &*it;
    const QString clean = QDir::cleanPath(folder.isEmpty() ? QStringLiteral("/") : folder);
    for (auto& [key, entry] : all.items()) {
        if (QDir::cleanPath(QString::fromStdString(key)) == clean) return &entry;
    }
    return nullptr;
}

} // namespace

std::optional<CachedRecord> CachedRecord::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    CachedRecord record;
    const std::pair<const char*, std::optional<QString>*> texts[] = {
        {"title", &record.tags.title}, {"artist", &record.tags.artist}, {"album", &record.tags.album},
        {"year", &record.tags.year},   {"track", &record.tags.track},   {"genre", &record.tags.genre},
    };
    for (const auto& [key, field] : texts) {
        auto value = optionalText(json, key);
        if (!value) return std::nullopt;
        *field = std::move(*value);
    }
    const auto duration = json.find("duration");
    if (duration == json.end() || !duration->is_number_integer()) return std::nullopt;
    if (duration->is_number_unsigned()) {
        if (duration->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
    } else if (duration->get<qint64>() < 0) {
        return std::nullopt;
    }
    record.duration = duration->get<qint64>();
    const auto hasPicture = json.find("hasPicture");
    if (hasPicture == json.end() || !hasPicture->is_boolean()) return std::nullopt;
    record.hasPicture = hasPicture->get<bool>();
    const auto extension = json.find("extension");
    if (extension == json.end() || !extension->is_string()) return std::nullopt;
    record.extension = QString::fromStdString(extension->get_ref<const std::string&>());
    return record;
}

CacheConfig::CacheConfig(QString filepath) : _filepath(std::move(filepath)) {}

QByteArray CacheConfig::_getCachedInfoStr() const {
    try {
        if (!QFile::exists(_filepath)) return {};
        QFile file(_filepath);
        QByteArray text;
        if (file.open(QIODevice::ReadOnly)) text = file.readAll();
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            logger().error(QStringLiteral("FileSystemException while reading cachedInfo file"));
            return {};
        }
        return text;
    } catch (...) {
        logger().error(QStringLiteral("Unexpected exception while reading cachedInfo file ") +
                       exceptionText(std::current_exception()));
        return {};
    }
}

Json CacheConfig::parseCachedInfo(const QByteArray& text) {
    if (text.isEmpty()) return Json::object();
    std::optional<Json> parsed = parseObject(text);
    if (!parsed) return Json::object();
    Json clean = Json::object();
    Object& folders = clean.get_ref<Object&>();
    for (auto& [folder, records] : parsed->get_ref<Object&>()) {
        if (!records.is_object()) {
            logger().warn(QStringLiteral("Damaged cachedInfo entry left out: ") + QString::fromStdString(folder));
            continue;
        }
        Json kept = Json::object();
        Object& keptRecords = kept.get_ref<Object&>();
        keptRecords.reserve(records.size());
        int dropped = 0;
        for (auto& [name, record] : records.get_ref<Object&>()) {
            if (CachedRecord::fromJson(record)) keptRecords.emplace_back(name, std::move(record));
            else ++dropped;
        }
        if (dropped > 0) {
            logger().warn(QStringLiteral("Damaged cachedInfo records left out: %1 of ").arg(dropped) +
                          QString::fromStdString(folder));
        }
        folders.emplace_back(folder, std::move(kept));
    }
    return clean;
}

Json CacheConfig::getCachedInfo() const { return parseCachedInfo(_getCachedInfoStr()); }

std::optional<FolderRecords> CacheConfig::readFolderRecords(const QString& folder) const {
    const QByteArray text = _getCachedInfoStr();
    if (text.isEmpty()) return std::nullopt;
    const std::optional<Json> all = parseObject(text);
    if (!all) return std::nullopt;
    const auto entry = all->find(folder.toStdString());
    if (entry == all->end()) return std::nullopt;
    if (!entry->is_object()) {
        logger().warn(QStringLiteral("Damaged cachedInfo entry left out: ") + folder);
        return std::nullopt;
    }
    FolderRecords records;
    records.reserve(qsizetype(entry->size()));
    for (const auto& [name, json] : entry->get_ref<const Object&>()) {
        if (auto record = CachedRecord::fromJson(json)) records.insert(QString::fromStdString(name), std::move(*record));
    }
    return records;
}

Json CacheConfig::cacheMapFromMusicItems(const MusicItemList& tracks, const QString& sourceDir) {
    Json folder = Json::object();
    Object& records = folder.get_ref<Object&>();
    records.reserve(std::size_t(tracks.size()));
    std::unordered_map<std::string, std::size_t> positions;
    for (const MusicItemPtr& track : tracks) {
        Json one = track->toFilepathKeyMap();
        for (auto& [name, record] : one.get_ref<Object&>()) {
            const auto [at, added] = positions.try_emplace(name, records.size());
            if (added) records.emplace_back(name, std::move(record));
            else (records.begin() + at->second)->second = std::move(record);
        }
    }
    Json map = Json::object();
    map[sourceDir.toStdString()] = std::move(folder);
    return map;
}

void CacheConfig::removeMapExtraEntries(Json& all, const QStringList& keep) {
    while (all.size() > std::size_t(maxFolders)) {
        auto victim = all.begin();
        while (victim != all.end() && keep.contains(QString::fromStdString(victim.key()))) ++victim;
        if (victim == all.end()) return;
        all.erase(victim);
    }
}

bool CacheConfig::saveCachedInfo(const Json& all) const {
    const std::string text = all.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (writeToFileAsBytes(_filepath, QByteArray::fromStdString(text))) return true;
    logger().warn(QStringLiteral("WARN: Cached info file wasn't written"));
    return false;
}

bool CacheConfig::writeCachedInfoToFile(const MusicItemList& tracks, const QString& sourceDir) const {
    Json entry;
    try {
        entry = cacheMapFromMusicItems(tracks, sourceDir);
    } catch (...) {
        logger().error(QStringLiteral("logger.error writing cachedInfo (during compute()): ") +
                       exceptionText(std::current_exception()));
        return false;
    }
    try {
        Json all = getCachedInfo();
        const std::string key = sourceDir.toStdString();
        all[key] = std::move(entry[key]);
        removeMapExtraEntries(all, {sourceDir});
        return saveCachedInfo(all);
    } catch (...) {
        logger().error(QStringLiteral("logger.error writing cachedInfo: ") + exceptionText(std::current_exception()));
        return false;
    }
}

bool CacheConfig::updateCachedInfoMiDuration(const MusicItem& track) const {
    if (!track.filepath) return false;
    try {
        Json all = getCachedInfo();
        Json* folder = folderEntryOf(all, *track.filepath);
        if (!folder) return false;
        const auto record = folder->find(fileNameOf(*track.filepath).toStdString());
        if (record == folder->end()) return false;
        (*record)["duration"] = track.durationInSeconds();
        return saveCachedInfo(all);
    } catch (...) {
        logger().error(QStringLiteral("logger.error updating cachedInfo duration: ") +
                       exceptionText(std::current_exception()));
        return false;
    }
}
