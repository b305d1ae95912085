#include "logic/fs/cache.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/files.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <unordered_map>
#include <vector>

namespace {

Logger& logger() {
    thread_local Logger instance(QStringLiteral("📗 CacheConfig: "));
    return instance;
}

using Object = Json::object_t;

// The most seconds a track's duration can take (it is held in microseconds).
constexpr qint64 maxDuration = std::numeric_limits<qint64>::max() / 1'000'000;

// Builds the document in time linear in its size. ordered_json looks every key up in a list when
// it parses, which makes a folder of 4,000 records cost tens of milliseconds; here large objects
// get a hash index. Duplicate keys keep the last value, as nlohmann's own parser does.
// A top-level entry that is about to be replaced may be skipped: it reads as an empty object.
class LinearDomBuilder : public nlohmann::json_sax<Json> {
public:
    explicit LinearDomBuilder(std::optional<std::string> skippedEntry = std::nullopt)
        : _skippedEntry(std::move(skippedEntry)) {}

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
        if (_skipping > 0) return true;
        const bool isSkipped = _open.size() == 1 && _skippedEntry && name == *_skippedEntry;
        addKey(name);
        if (isSkipped) {
            *_slot = Json::object();
            _skipNext = true;
        }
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

    void addKey(string_t& name) {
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
            return;
        }
        if (frame.index.empty()) {
            for (std::size_t i = 0; i < object.size(); ++i) frame.index.emplace((object.begin() + i)->first, i);
        }
        const auto [at, added] = frame.index.try_emplace(name, object.size());
        if (added) object.emplace_back(std::move(name), nullptr);
        _slot = &(object.begin() + at->second)->second;
    }

    // Inside a skipped entry only the nesting is followed.
    bool skipped(int nesting) {
        if (_skipNext) {
            _skipNext = false;
            _skipping = nesting;
            return true;
        }
        if (_skipping == 0) return false;
        _skipping += nesting;
        return true;
    }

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
        if (!skipped(0)) place(std::forward<V>(value));
        return true;
    }
    bool open(Json container) {
        if (!skipped(1)) _open.push_back(Frame{place(std::move(container))});
        return true;
    }
    bool close() {
        if (!skipped(-1)) _open.pop_back();
        return true;
    }

    std::optional<std::string> _skippedEntry;
    bool _skipNext = false; // the next value is the skipped entry's
    int _skipping = 0;      // containers open inside the skipped entry
    std::vector<Frame> _open;
    Json* _slot = nullptr;
};

// Reads the records of one folder straight from the text into records: other folders are only
// lexed, no document is built. The checks are those of CachedRecord::isValid.
class FolderRecordsReader : public nlohmann::json_sax<Json> {
public:
    explicit FolderRecordsReader(std::string folder) : _folder(std::move(folder)) {}

    std::optional<FolderRecords> records; // set once the folder's entry is an object
    bool isEntryDamaged = false;          // the folder's entry is there but no object
    bool isTopLevelObject = false;
    QString error;

    bool null() override { return value(Kind::null); }
    bool boolean(bool v) override {
        if (atField(Field::hasPicture)) _record.hasPicture = v;
        return value(Kind::boolean);
    }
    bool number_integer(number_integer_t v) override {
        if (atField(Field::duration)) _record.duration = v;
        stampField(v);
        return value(v >= 0 && v <= maxDuration ? Kind::count : Kind::other);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (atField(Field::duration)) _record.duration = qint64(v);
        if (v <= quint64(std::numeric_limits<qint64>::max())) stampField(qint64(v));
        return value(v <= quint64(maxDuration) ? Kind::count : Kind::other);
    }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
    bool binary(binary_t&) override { return value(Kind::other); }
    bool string(string_t& v) override {
        if (_depth == 3 && _isRecord && _field != Field::other) {
            QString text = QString::fromUtf8(v.data(), qsizetype(v.size()));
            if (_field == Field::extension) _record.extension = std::move(text);
            else if (const auto tag = tagOf(_field)) _record.tags.*tag = std::move(text);
        }
        return value(Kind::string);
    }

    bool start_object(std::size_t) override {
        if (_depth == 0) isTopLevelObject = true;
        if (_depth == 1 && _isFolderKey) records.emplace();
        if (isRecordStart()) beginRecord();
        else value(Kind::other);
        ++_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        value(Kind::other);
        ++_depth;
        return true;
    }
    bool end_object() override {
        if (--_depth == 2 && inFolder() && _isRecord) finishRecord();
        return true;
    }
    bool end_array() override {
        --_depth;
        return true;
    }

    bool key(string_t& name) override {
        if (_depth == 1) {
            _isFolderKey = name == _folder;
            if (_isFolderKey) { // a repeated key wins, as in the whole-file reader
                records.reset();
                isEntryDamaged = false;
            }
        } else if (_depth == 2 && inFolder()) {
            _name = QString::fromStdString(name);
        } else if (_depth == 3) {
            _field = fieldOf(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
        error = QString::fromUtf8(failure.what());
        return false;
    }

private:
    // The stamp's keys come after the nine and may be missing.
    enum class Field { title, artist, album, year, track, genre, duration, hasPicture, extension, other, size, modified };
    enum class Kind { null, boolean, count, string, other };
    static constexpr unsigned allFields = (1u << unsigned(Field::other)) - 1;

    static Field fieldOf(const std::string& key) {
        static const std::unordered_map<std::string, Field> fields{
            {"title", Field::title}, {"artist", Field::artist},       {"album", Field::album},
            {"year", Field::year},   {"track", Field::track},         {"genre", Field::genre},
            {"duration", Field::duration}, {"hasPicture", Field::hasPicture}, {"extension", Field::extension},
            {"size", Field::size},   {"modified", Field::modified}};
        const auto it = fields.find(key);
        return it == fields.end() ? Field::other : it->second;
    }
    static std::optional<QString> Tags::*tagOf(Field field) {
        switch (field) {
        case Field::title: return &Tags::title;
        case Field::artist: return &Tags::artist;
        case Field::album: return &Tags::album;
        case Field::year: return &Tags::year;
        case Field::track: return &Tags::track;
        case Field::genre: return &Tags::genre;
        default: return nullptr;
        }
    }
    static bool fits(Field field, Kind kind) {
        switch (field) {
        case Field::duration: return kind == Kind::count;
        case Field::hasPicture: return kind == Kind::boolean;
        case Field::extension: return kind == Kind::string;
        case Field::other:
        case Field::size:
        case Field::modified: return true; // a damaged stamp is no stamp
        default: return kind == Kind::null || kind == Kind::string;
        }
    }

    bool inFolder() const { return _isFolderKey && records.has_value(); }
    bool isRecordStart() const { return _depth == 2 && inFolder(); }
    bool atField(Field field) const { return _depth == 3 && _isRecord && _field == field; }

    void stampField(qint64 v) {
        if (atField(Field::size) && v >= 0) _size = v;
        if (atField(Field::modified)) _modified = v;
    }
    void beginRecord() {
        _record = CachedRecord{};
        _size.reset();
        _modified.reset();
        _isRecord = true;
        _seen = 0;
        _isBad = false;
    }
    // Every value (a container counts at its start) checks the field it stands for.
    bool value(Kind kind) {
        // The folder's entry: only an object (which sets records first) is one.
        if (_depth == 1 && _isFolderKey && (kind != Kind::other || !records)) isEntryDamaged = true;
        if (isRecordStart()) _isRecord = false; // a record that is no object
        if (_depth == 3 && _isRecord) {
            if (!fits(_field, kind)) _isBad = true;
            if (_field < Field::other) _seen |= 1u << unsigned(_field);
        }
        return true;
    }
    void finishRecord() {
        if (_size && _modified) _record.stamp = FileStamp{*_size, *_modified};
        if (!_isBad && _seen == allFields) records->insert(_name, std::move(_record));
        _isRecord = false;
    }

    std::string _folder;
    int _depth = 0;
    bool _isFolderKey = false;
    QString _name;
    CachedRecord _record;
    bool _isRecord = false;
    bool _isBad = false;
    unsigned _seen = 0;
    std::optional<qint64> _size, _modified;
    Field _field = Field::other;
};

// The JSON object held in `text`; none (logged) for anything else.
std::optional<Json> parseObject(const QByteArray& text, std::optional<std::string> skippedEntry = std::nullopt) {
    LinearDomBuilder builder(std::move(skippedEntry));
    const bool parsed = saxParseJson(text, builder);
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

bool isTextOrNull(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && (it->is_null() || it->is_string());
}

std::optional<QString> textOrNull(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string&>());
}

Json textOrNullJson(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
}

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

std::optional<FileStamp> FileStamp::of(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

Json CachedRecord::toJson() const {
    Json json = Json::object();
    Object& keys = json.get_ref<Object&>();
    keys.reserve(stamp ? 11 : 9);
    keys.emplace_back("title", textOrNullJson(tags.title));
    keys.emplace_back("artist", textOrNullJson(tags.artist));
    keys.emplace_back("album", textOrNullJson(tags.album));
    keys.emplace_back("year", textOrNullJson(tags.year));
    keys.emplace_back("track", textOrNullJson(tags.track));
    keys.emplace_back("genre", textOrNullJson(tags.genre));
    keys.emplace_back("duration", duration);
    keys.emplace_back("hasPicture", hasPicture);
    keys.emplace_back("extension", extension.toStdString());
    if (stamp) {
        keys.emplace_back("size", stamp->size);
        keys.emplace_back("modified", stamp->modifiedMs);
    }
    return json;
}

bool CachedRecord::isValid(const Json& json) {
    if (!json.is_object()) return false;
    for (const char* key : {"title", "artist", "album", "year", "track", "genre"}) {
        if (!isTextOrNull(json, key)) return false;
    }
    const auto duration = json.find("duration");
    if (duration == json.end() || !duration->is_number_integer()) return false;
    const bool inRange = duration->is_number_unsigned()
                             ? duration->get<quint64>() <= quint64(maxDuration)
                             : duration->get<qint64>() >= 0 && duration->get<qint64>() <= maxDuration;
    if (!inRange) return false;
    const auto hasPicture = json.find("hasPicture");
    if (hasPicture == json.end() || !hasPicture->is_boolean()) return false;
    const auto extension = json.find("extension");
    return extension != json.end() && extension->is_string();
}

std::optional<CachedRecord> CachedRecord::fromJson(const Json& json) {
    if (!isValid(json)) return std::nullopt;
    const auto count = [&](const char* key) -> std::optional<qint64> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        return it->get<qint64>();
    };
    const std::optional<qint64> size = count("size"), modified = count("modified");
    return CachedRecord{
        .tags = Tags{.title = textOrNull(json["title"]),
                     .artist = textOrNull(json["artist"]),
                     .album = textOrNull(json["album"]),
                     .year = textOrNull(json["year"]),
                     .track = textOrNull(json["track"]),
                     .genre = textOrNull(json["genre"])},
        .duration = json["duration"].get<qint64>(),
        .hasPicture = json["hasPicture"].get<bool>(),
        .extension = QString::fromStdString(json["extension"].get_ref<const std::string&>()),
        .stamp = size && modified && *size >= 0 ? std::optional(FileStamp{*size, *modified}) : std::nullopt,
    };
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

Json CacheConfig::parseCachedInfo(const QByteArray& text) { return _parseCachedInfo(text, std::nullopt); }

Json CacheConfig::_parseCachedInfo(const QByteArray& text, std::optional<std::string> replacedFolder) {
    if (text.isEmpty()) return Json::object();
    std::optional<Json> parsed = parseObject(text, std::move(replacedFolder));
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
            if (CachedRecord::isValid(record)) keptRecords.emplace_back(name, std::move(record));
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
    FolderRecordsReader reader(folder.toStdString());
    if (!saxParseJson(text, reader)) {
        logger().warn(QStringLiteral("The cachedInfo file is damaged and reads as empty: ") + reader.error);
        return std::nullopt;
    }
    if (!reader.isTopLevelObject) {
        logger().warn(QStringLiteral("The cachedInfo file holds no object and reads as empty"));
        return std::nullopt;
    }
    if (reader.isEntryDamaged) {
        logger().warn(QStringLiteral("Damaged cachedInfo entry left out: ") + folder);
        return std::nullopt;
    }
    return std::move(reader.records);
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
    return _writeFolderEntry(std::move(entry[sourceDir.toStdString()]), sourceDir);
}

bool CacheConfig::writeFolderRecords(const RecordList& records, const QString& sourceDir) const {
    Json folder = Json::object();
    try {
        Object& byName = folder.get_ref<Object&>();
        byName.reserve(std::size_t(records.size()));
        std::unordered_map<std::string, std::size_t> positions;
        for (const NamedRecord& one : records) {
            std::string name = one.name.toStdString();
            const auto [at, added] = positions.try_emplace(name, byName.size());
            if (added) byName.emplace_back(std::move(name), one.record.toJson());
            else (byName.begin() + at->second)->second = one.record.toJson();
        }
    } catch (...) {
        logger().error(QStringLiteral("logger.error writing cachedInfo (during compute()): ") +
                       exceptionText(std::current_exception()));
        return false;
    }
    return _writeFolderEntry(std::move(folder), sourceDir);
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
