#pragma once

#include "logic/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// One protocol message of the LAN sync channel. On the wire (one binary WebSocket message):
// N as four big-endian bytes, N bytes of compact UTF-8 JSON header, then the body up to the end.
struct Message {
    Json header = Json::object(); // always holds "type"
    QByteArray body;              // empty for every type without one

    // Never fails: text that is not valid UTF-8 is replaced.
    QByteArray toBytes() const;
    // Throws AppException on fewer than four bytes, N past the end, or a header that is not a
    // JSON object in strict UTF-8.
    static Message fromBytes(const QByteArray& bytes);
    // The header of a message from its N header bytes; throws AppException as fromBytes does.
    static Json parseHeader(QByteArrayView headerBytes);

    // The header's "type" when it is a text, else empty.
    std::string type() const { return typeOf(header); }
    static std::string typeOf(const Json& header);
    // "{\n\theader: …,\n\tbody.length: …\n}", for log lines.
    QString toString() const;
};

// Strict parse of JSON from a peer: UTF-8 only, nesting at most `wireJsonMaxDepth` deep (deeper
// input would make printing and comparing it recurse without bound). Throws AppException.
inline constexpr int wireJsonMaxDepth = 16;
Json parseWireJson(QByteArrayView bytes);

namespace wsType {
// Messages.
inline constexpr const char* startSyncing = "START_SYNCING";
inline constexpr const char* ackStartSyncing = "ACK_START_SYNCING";
inline constexpr const char* getFileList = "GET_FILE_LIST";
inline constexpr const char* fileList = "FILE_LIST";
inline constexpr const char* requestFile = "REQUEST_FILE";
inline constexpr const char* file = "FILE";
inline constexpr const char* passTransactions = "PASS_TRANSACTIONS";
inline constexpr const char* endSyncing = "END_SYNCING";
inline constexpr const char* ack = "ACK";
inline constexpr const char* error = "ERROR";
inline constexpr const char* ping = "PING";
// Steps of the transaction queue; "_DIFF" and "_DOWNLOAD_FILES" also travel in "PASS_TRANSACTIONS".
inline constexpr const char* setPriority = "_SET_PRIORITY";
inline constexpr const char* diff = "_DIFF";
inline constexpr const char* cleanDiff = "_CLEAN_DIFF";
inline constexpr const char* downloadFiles = "_DOWNLOAD_FILES";
inline constexpr const char* cleanFiles = "_CLEAN_FILES";
} // namespace wsType

inline constexpr const char* protocolVersion = "1.0.0";

// Limits on what a peer may make us buffer, checked against declared lengths.
inline constexpr qint64 maxHeaderSize = 64 * 1024;
inline constexpr qint64 maxListBodySize = 16 * 1024 * 1024; // "FILE_LIST", "PASS_TRANSACTIONS"
inline constexpr qint64 defaultFileCap = qint64(1) << 30;  // content of one "FILE"
// The largest body a message of `type` may carry: a "FILE" body holds its name and at most
// `fileCap` content bytes; types without a body get 0.
qint64 bodyLimitFor(const std::string& type, qint64 fileCap);

// The messages every run shares, each built once.
const Message& startSyncMsg();
const Message& ackStartSyncMsg();
const Message& getMp3Msg();
const Message& getM4aMsg();
const Message& getM3uMsg();
const Message& endSyncMsg();

// A message or step whose header holds only its type, body empty ("ACK", "PING", "_DIFF", …).
Message typeOnlyMsg(const char* type);
Message getFileListMsg(const QString& target);
Message fileListMsg(const QString& target, QByteArray listBytes);
// "progress" is "<index>/<total>".
Message requestFileMsg(const QString& filename, int index, int total);
Message fileMsg(QByteArray fileDtoBytes);
Message passTransactionsMsg(const QString& priority, QByteArray stepsBytes);
Message setPriorityMsg(const QString& priority);
// "message" only when given.
Message errorMsg(const QString& name, const std::optional<QString>& message = std::nullopt);

// The headers of the messages as one compact JSON array in UTF-8.
QByteArray messagesAsBytes(const QList<Message>& messages);
// The steps a Synchronize run passes to its partner, in order.
const QList<Message>& passedSyncSteps();
