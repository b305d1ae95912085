/*
 * Writes and checks the discovery datagrams, a text prefix followed by a JSON object. readDatagram
 * settles the form and the "type"; the field readers then return none for a missing or unfit
 * value.
 */
#include "logic/udp/helpers.h"

#include <QStringDecoder>

namespace helpers {

QString makeJsonStr(const Json& map) {
    // Compact output matters: readDatagram wants {" right after the prefix, which indented JSON
    // would break. Invalid UTF-8 in a value is replaced instead of making dump throw.
    return QStringLiteral("VELMORA") + QStringLiteral(":json:") +
           QString::fromStdString(map.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray makeJsonEncoded(const Json& map) { return makeJsonStr(map).toUtf8(); }

std::optional<Json> readDatagram(const QByteArray& bytes) {
    if (bytes.size() > maxDatagramBytes) return std::nullopt;
    const QByteArray head = QByteArray(datagramPrefix) + "{\"";
    if (!bytes.startsWith(head)) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so hasError means something only afterwards. The
    // text itself is not used; parsing takes the raw bytes. Stateless makes a sequence cut off at
    // the end an error.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    try {
        Json object = parseJson(QByteArrayView(bytes).sliced(qsizetype(strlen(datagramPrefix))));
        if (!object.is_object()) return std::nullopt;
        const auto type = object.find("type");
        if (type == object.end() || !type->is_string()) return std::nullopt;
        return object;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> senderIp(const Json& object, const QHostAddress& sender) {
    const auto it = object.find("ip");
    if (it == object.end() || !it->is_string()) return std::nullopt;
    bool ok = false;
    const quint32 v4 = sender.toIPv4Address(&ok);
    if (!ok) return std::nullopt;
    const QString ip = QString::fromStdString(it->get<std::string>());
    // Only the sender's own address in its canonical dotted form: a datagram cannot steer this
    // copy's connection to another host.
    if (ip != QHostAddress(v4).toString()) return std::nullopt;
    return ip;
}

std::optional<int> port(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // Large unsigned values are compared unsigned, before any narrowing: 4294967376 cast to int
    // first would pass as port 80. Parsed negatives such as -1 take the signed path below.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value < 1 || value > 65535) return std::nullopt;
        return int(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < 1 || value > 65535) return std::nullopt;
    return int(value);
}

std::optional<QString> deviceName(const Json& object) {
    const auto it = object.find("name");
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const QString name = QString::fromStdString(it->get<std::string>());
    // The size counts UTF-16 units, so one emoji can use two or more.
    if (name.isEmpty() || name.size() > maxNameLength) return std::nullopt;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control) return std::nullopt;
    return name;
}

} // namespace helpers
