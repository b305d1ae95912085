/*
 * Builds, frames and parses the sync messages. A message travels as a four-byte big-endian header
 * length, a compact JSON header and then the raw body. Incoming JSON passes through parseWireJson,
 * which limits nesting before parsing and reports failures as AppException. The builders further
 * down fill in the header's "type" and the keys that belong to it.
 */
#include "logic/ws/Message.h"

#include "logic/Exception.h"
#include "logic/Item.h"

#include <QtEndian>

#include <algorithm>

namespace {
std::string utf8(const QString& text) { return text.toStdString(); }

// Brackets outside strings, counted as the parser reads them: a text it would nest deeper is
// refused before any value is built.
void checkDepth(QByteArrayView bytes) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : bytes) {
        if (inString) {
            // An escaped character never ends the string: in "\"[" the middle quote is skipped and
            // the bracket stays uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > wireJsonMaxDepth) throw AppException(QStringLiteral("JSON nested too deeply"));
        } else if (c == ']' || c == '}') {
            // This can drop below zero only at an unmatched closing bracket, where the parser
            // stops with an error anyway.
            --depth;
        }
    }
}
} // namespace

Json parseWireJson(QByteArrayView bytes) {
    // Must come before the parse, since the limit is meant to act before any nested value exists.
    checkDepth(bytes);
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& e) {
        throw AppException(QString::fromUtf8(e.what()));
    }
}

QByteArray Message::toBytes() const {
    const std::string text = header.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A header of {"type":"X"} is 12 bytes; with a body of 3 the message takes 4 + 12 + 3 = 19 and
    // starts 00 00 00 0C. The three writes below cover every byte, so the buffer needs no
    // clearing.
    QByteArray bytes(qsizetype(4 + text.size() + body.size()), Qt::Uninitialized);
    qToBigEndian(quint32(text.size()), bytes.data());
    std::copy(text.begin(), text.end(), bytes.data() + 4);
    std::copy(body.begin(), body.end(), bytes.data() + 4 + text.size());
    return bytes;
}

Json Message::parseHeader(QByteArrayView headerBytes) {
    Json header = parseWireJson(headerBytes);
    if (!header.is_object()) throw AppException(QStringLiteral("Message header is not a JSON object"));
    return header;
}

Message Message::fromBytes(const QByteArray& bytes) {
    // Also keeps the subtraction in the next check from going below zero.
    if (bytes.size() < 4) throw AppException(QStringLiteral("Message shorter than four bytes"));
    const quint32 n = qFromBigEndian<quint32>(bytes.constData());
    // Compared in 64 bits, so even the largest length a peer can send does not wrap. When n equals
    // the remaining size, the body is empty.
    if (n > quint64(bytes.size() - 4)) throw AppException(QStringLiteral("Message header runs past the end"));
    Message message;
    message.header = parseHeader(QByteArrayView(bytes).sliced(4, n));
    message.body = bytes.sliced(4 + n);
    return message;
}

// A missing "type" and one that is not a string both give an empty string, so a caller need not
// catch anything for them.
std::string Message::typeOf(const Json& header) {
    const auto it = header.find("type");
    return it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives the body's length only, so file content does not end up in the text.
QString Message::toString() const {
    return QStringLiteral("{\n\theader: ") + jsonText(header) + QStringLiteral(",\n\tbody.length: ") +
           QString::number(body.size()) + QStringLiteral("\n}");
}

qint64 bodyLimitFor(const std::string& type, qint64 fileCap) {
    if (type == wsType::fileList || type == wsType::passTransactions) return maxListBodySize;
    // The length byte, the longest name and the content: a fileCap of 1000 allows 1256 bytes.
    if (type == wsType::file) return 1 + 255 + fileCap;
    // The remaining types carry everything in the header, so no body is allowed for them.
    return 0;
}

Message typeOnlyMsg(const char* type) {
    Message message;
    message.header["type"] = type;
    return message;
}

namespace {
// A message of `type` with one more text key.
Message keyedMsg(const char* type, const char* key, const QString& value, QByteArray body = {}) {
    Message message = typeOnlyMsg(type);
    message.header[key] = utf8(value);
    message.body = std::move(body);
    return message;
}

Message versionMsg(const char* type) { return keyedMsg(type, "version", QString::fromLatin1(protocolVersion)); }
} // namespace

const Message& startSyncMsg() {
    // Built on the first call and shared from then on; C++ makes this initialisation thread-safe.
    // Callers get a const reference and must copy the message to change it.
    static const Message message = versionMsg(wsType::startSyncing);
    return message;
}

const Message& ackStartSyncMsg() {
    static const Message message = versionMsg(wsType::ackStartSyncing);
    return message;
}

const Message& getMp3Msg() {
    static const Message message = getFileListMsg(QStringLiteral(".mp3"));
    return message;
}

const Message& getM4aMsg() {
    static const Message message = getFileListMsg(QStringLiteral(".m4a"));
    return message;
}

const Message& getM3uMsg() {
    static const Message message = getFileListMsg(QStringLiteral(".m3u"));
    return message;
}

const Message& endSyncMsg() {
    static const Message message = typeOnlyMsg(wsType::endSyncing);
    return message;
}

Message getFileListMsg(const QString& target) { return keyedMsg(wsType::getFileList, "target", target); }

Message fileListMsg(const QString& target, QByteArray listBytes) {
    // The list bytes become the body as they are; only the target goes into the header.
    return keyedMsg(wsType::fileList, "target", target, std::move(listBytes));
}

Message requestFileMsg(const QString& filename, int index, int total) {
    Message message = typeOnlyMsg(wsType::requestFile);
    message.header["filename"] = utf8(filename);
    // Index 3 of a total of 12 is sent as the text "3/12", not as two numbers.
    message.header["progress"] = utf8(QString::number(index) + QLatin1Char('/') + QString::number(total));
    return message;
}

Message fileMsg(QByteArray fileDtoBytes) {
    Message message = typeOnlyMsg(wsType::file);
    // The bytes are expected in FileDTO's layout, with the length byte and name in front; nothing
    // is added here.
    message.body = std::move(fileDtoBytes);
    return message;
}

Message passTransactionsMsg(const QString& priority, QByteArray stepsBytes) {
    return keyedMsg(wsType::passTransactions, "priority", priority, std::move(stepsBytes));
}

Message setPriorityMsg(const QString& priority) { return keyedMsg(wsType::setPriority, "priority", priority); }

Message errorMsg(const QString& name, const std::optional<QString>& text) {
    Message message = typeOnlyMsg(wsType::error);
    Json err = Json::object();
    err["name"] = utf8(name);
    // Without a text the "message" key is left out altogether; an empty text still writes it.
    if (text) err["message"] = utf8(*text);
    message.header["err"] = std::move(err);
    return message;
}

QByteArray messagesAsBytes(const QList<Message>& messages) {
    Json array = Json::array();
    // Only headers are kept, so this suits messages that have no body.
    for (const Message& message : messages) array.push_back(message.header);
    return QByteArray::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

const QList<Message>& passedSyncSteps() {
    // The order matters: the three lists are requested before the step that compares them, and the
    // downloads follow that. The list holds its own copies of the shared messages.
    static const QList<Message> steps{getMp3Msg(), getM4aMsg(), getM3uMsg(), typeOnlyMsg(wsType::diff),
                                      typeOnlyMsg(wsType::downloadFiles), endSyncMsg()};
    return steps;
}
