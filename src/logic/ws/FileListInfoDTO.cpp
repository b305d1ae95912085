/*
 * Turns lists of sync files into JSON and back, and compares two such lists to decide what to
 * fetch, what to clean and whether playlists conflict. A partner's bytes pass through fromBytes,
 * which checks entries one by one, so a bad entry costs only itself while a body that is no array
 * fails as a whole. The comparisons index one list by name, or by name, size and hash, and walk
 * the other in order, so their cost grows with the sum of the two lengths.
 */
#include "logic/ws/FileListInfoDTO.h"

#include "logic/Exception.h"
#include "logic/Item.h"
#include "logic/Logger.h"
#include "logic/ws/FileDTO.h"
#include "logic/ws/Message.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace {
Logger& logger() {
    // One logger per thread, so threads parsing lists at the same time do not share the object.
    thread_local Logger l(QStringLiteral("FileInfoList:"));
    return l;
}

// A hostile list could hold a million bad entries: log the first few, then count the rest.
constexpr int maxDropLines = 10;

QString shortJson(const Json& value) {
    QString text = jsonText(value);
    if (text.size() > 200) text = text.left(200) + QStringLiteral("…");
    return text;
}

// An empty optional means a bad hash; an empty byte array is the valid result for audio, whose
// JSON array must have no elements.
std::optional<QByteArray> hashFrom(const Json& value, bool playlist) {
    if (!value.is_array() || value.size() != (playlist ? 32u : 0u)) return std::nullopt;
    QByteArray hash;
    hash.reserve(qsizetype(value.size()));
    for (const Json& number : value) {
        if (!number.is_number_integer()) return std::nullopt;
        const auto n = number.get<qint64>();
        // The parser stores non-negative integers as unsigned and negative ones as signed, so each
        // is tested in its own type: 256 fails the first test, -1 the second.
        if (number.is_number_unsigned() ? number.get<quint64>() > 255 : n < 0 || n > 255) return std::nullopt;
        hash.append(char(quint8(n)));
    }
    return hash;
}

std::optional<FileInfo> entryFrom(const Json& entry, const QString& kind) {
    if (!entry.is_object()) return std::nullopt;
    const auto name = entry.find("filename");
    const auto size = entry.find("size");
    const auto hash = entry.find("hash");
    if (name == entry.end() || size == entry.end() || hash == entry.end()) return std::nullopt;
    if (!name->is_string() || !size->is_number_integer()) return std::nullopt;
    // A value such as 9223372036854775808 would turn negative when read as qint64, so it is
    // refused first. Negative sizes do pass, since audio entries carry -1.
    if (size->is_number_unsigned() && size->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    FileInfo info{QString::fromStdString(name->get<std::string>()), size->get<qint64>(), {}};
    // The name must be of the list's own kind: "a.mp3" in a list of ".m4a" is dropped.
    if (!isBareName(info.filename, kind)) return std::nullopt;
    const auto digest = hashFrom(*hash, kind == syncKind::m3u);
    if (!digest) return std::nullopt;
    info.hash = *digest;
    return info;
}

struct FullKey {
    QString name;
    qint64 size;
    QByteArray hash;
    bool operator==(const FullKey&) const = default;
};
// Must use the same three members as operator==, or equal keys could land in different buckets and
// fullDifference would miss them.
size_t qHash(const FullKey& key, size_t seed = 0) { return qHashMulti(seed, key.name, key.size, key.hash); }
} // namespace

Json FileInfo::toJson() const {
    Json numbers = Json::array();
    // Without the quint8 cast a byte of 0xFF could be written as -1, which hashFrom rejects.
    for (const char byte : hash) numbers.push_back(int(quint8(byte)));
    Json json = Json::object();
    json["filename"] = filename.toStdString();
    json["size"] = size;
    json["hash"] = std::move(numbers);
    return json;
}

QString FileInfo::toString() const {
    QStringList numbers;
    for (const char byte : hash) numbers.append(QString::number(quint8(byte)));
    return QLatin1Char('(') + filename + QStringLiteral(",\n\tsize: ") + QString::number(size) +
           QStringLiteral(",\n\thash: [") + numbers.join(QStringLiteral(", ")) + QStringLiteral("])");
}

Json FileInfoList::toJson() const {
    Json array = Json::array();
    for (const FileInfo& info : list) array.push_back(info.toJson());
    return array;
}

QByteArray FileInfoList::toBytes() const {
    // The replace handler writes U+FFFD for invalid UTF-8, where dump would otherwise throw.
    return QByteArray::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

FileInfoList FileInfoList::fromBytes(const QByteArray& bytes, const QString& kind) {
    if (!syncKind::isKnown(kind)) throw AppException(QStringLiteral("No file list of kind ") + kind);
    const Json array = parseWireJson(bytes);
    if (!array.is_array()) throw AppException(QStringLiteral("File list is not a JSON array"));
    FileInfoList result;
    result.list.reserve(qsizetype(array.size()));
    QSet<QString> names;
    names.reserve(qsizetype(array.size()));
    int dropped = 0;
    for (const Json& entry : array) {
        std::optional<FileInfo> info = entryFrom(entry, kind);
        const bool repeated = info && names.contains(info->filename);
        if (info && !repeated) {
            // The name is stored before the entry is moved away. Only accepted entries count, so a
            // bad entry does not block a later good one of the same name.
            names.insert(info->filename);
            result.list.append(std::move(*info));
            continue;
        }
        // With 25 dropped entries, 10 are logged here and the line after the loop reports the
        // other 15.
        if (++dropped <= maxDropLines)
            logger().warn((repeated ? QStringLiteral("Dropped a repeated entry of a ") : QStringLiteral("Dropped a bad entry of a ")) +
                          kind + QStringLiteral(" list: ") + shortJson(entry));
    }
    if (dropped > maxDropLines)
        logger().warn(QStringLiteral("Dropped %1 more entries of a %2 list").arg(dropped - maxDropLines).arg(kind));
    return result;
}

// Size and hash are ignored: a playlist present in both lists is left out even when its content
// differs.
FileInfoList FileInfoList::filenameDifference(const FileInfoList& a, const FileInfoList& b) {
    QSet<QString> names;
    names.reserve(b.list.size());
    for (const FileInfo& info : b.list) names.insert(info.filename);
    FileInfoList result;
    for (const FileInfo& info : a.list)
        if (!names.contains(info.filename)) result.list.append(info);
    return result;
}

// Also returns entries whose name is in b with another size or hash: "x.m3u" of 10 bytes in a and
// 12 bytes in b is in the result.
FileInfoList FileInfoList::fullDifference(const FileInfoList& a, const FileInfoList& b) {
    QSet<FullKey> keys;
    keys.reserve(b.list.size());
    for (const FileInfo& info : b.list) keys.insert({info.filename, info.size, info.hash});
    FileInfoList result;
    for (const FileInfo& info : a.list)
        if (!keys.contains({info.filename, info.size, info.hash})) result.list.append(info);
    return result;
}

QString FileInfoList::toString() const {
    QStringList entries;
    for (const FileInfo& info : list) entries.append(info.toString());
    return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool checkPlaylistsConfilcts(const FileInfoList& partner, const FileInfoList& own, Logger& log) {
    // The pointers refer to elements of own.list, so that list must stay unchanged while the map
    // is in use. The first entry of a repeated name wins.
    QHash<QString, const FileInfo*> ownByName;
    ownByName.reserve(own.list.size());
    for (const FileInfo& info : own.list)
        if (!ownByName.contains(info.filename)) ownByName.insert(info.filename, &info);
    for (const FileInfo& got : partner.list) {
        const FileInfo* mine = ownByName.value(got.filename);
        if (!mine) continue;
        // The hash is compared only when the sizes agree, so a "hash diff" line means equal sizes.
        const char* what = got.size != mine->size ? "size diff - gotDto: " : got.hash != mine->hash ? "hash diff - gotDto: " : nullptr;
        if (!what) continue;
        log.blue(QLatin1String(what) + got.toString() + QStringLiteral("; myDto ") + mine->toString());
        return true;
    }
    return false;
}

namespace syncPriority {
QString received(const QString& value) {
    return value == self || value == partner || value == asIs ? value : none;
}

// "self" and "partner" swap because each side names itself "self"; "asIs" reads the same from both
// sides. Anything else becomes "none".
QString passed(const QString& priority) {
    if (priority == self) return partner;
    if (priority == partner) return self;
    if (priority == asIs) return asIs;
    return none;
}
} // namespace syncPriority

FileInfoList downloadDifference(const QString& kind, const FileInfoList& partner, const FileInfoList& own,
                                const QString& priority) {
    // Only here can a file that already exists under the same name be fetched again. Under any
    // other priority, and for audio, a name present on this side is enough to skip it.
    if (kind == syncKind::m3u && priority == syncPriority::partner) return FileInfoList::fullDifference(partner, own);
    return FileInfoList::filenameDifference(partner, own);
}

FileInfoList cleanDifference(const FileInfoList& own, const FileInfoList& partner) {
    return FileInfoList::filenameDifference(own, partner);
}
