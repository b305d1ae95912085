/*
 * Pins the bytes that messages and file bodies have when sent, and the input that their decoders
 * must refuse. A message is a 4-byte big-endian header length, a JSON header and then the body; a
 * file body is a 1-byte name length, the name in UTF-8 and the content. Valid samples are built,
 * compared with fixed bytes and decoded again, while broken ones must throw AppException. The
 * remaining tests cover reading a file from disk, error texts in two languages and the values of
 * the sync priority.
 */
#include "logic/Item.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/Lang.h"
#include "logic/lang/RuLang.h"
#include "logic/ws/FileDTO.h"
#include "logic/ws/FileListInfoDTO.h"
#include "logic/ws/Message.h"
#include "logic/ws/wsErrors.h"
#include "testutil.h"

#include <QtTest>

namespace {
// Puts the length in front of any header text, valid or not, so refusals can test the JSON rules
// with a correct length. "{}" becomes 00 00 00 02 7b 7d.
QByteArray withLength(const QByteArray& header) {
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(header.size()), bytes.data());
    return bytes + header;
}

// nested(2) is "[[]]": valid JSON whose depth equals the argument.
QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }
} // namespace

// The byte layouts of messages and file bodies, and the texts that travel in headers.
class TestWsMessage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sizes are written as sums that follow the layout: 4 for the length, then header and body, or
    // 1 for the length, then name and content.
    void encodings_data() {
        QTest::addColumn<QString>("kind"); // "message" or "file": how to decode it again
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("startHex");

        QTest::newRow("empty body is 4 + N") << "message" << typeOnlyMsg(wsType::ack).toBytes() << 4 + 14
                                             << QByteArray("0000000e7b2274797065223a2241434b227d");
        const QString name242 = QString(242, QLatin1Char('a')) + QStringLiteral(".mp3");
        // A length above 255 fills two bytes, 01 2c, so a wrong byte order would show. The other
        // fields take 54 bytes and the name 246.
        QTest::newRow("300-byte header") << "message" << requestFileMsg(name242, 1, 1).toBytes() << 304
                                         << QByteArray("0000012c");
        // The name has 9 characters but 14 bytes, because each Cyrillic letter takes two. The
        // header is 54 + 14 = 68 bytes, or 0x44; counting characters would give 63.
        QTest::newRow("Cyrillic name counts bytes")
            << "message" << requestFileMsg(QStringLiteral("Песня.mp3"), 1, 2).toBytes() << 4 + 68 << QByteArray("00000044");
        // The stored length covers the header alone, 36 bytes or 0x24. The two body bytes come
        // after it and are not counted.
        Message withBody = fileListMsg(QStringLiteral(".mp3"), QByteArray("[]"));
        QTest::newRow("body follows the header") << "message" << withBody.toBytes() << 4 + 36 + 2
                                                 << QByteArray("00000024");
        QTest::newRow("empty file is 1 + L") << "file" << FileDTO{QStringLiteral("a.mp3"), {}}.toBytes() << 6
                                             << QByteArray("05612e6d7033");
        // The explicit size 2 is needed because the content starts with a zero byte, which would
        // otherwise end the literal at once.
        QTest::newRow("content after the name") << "file" << FileDTO{QStringLiteral("a.m4a"), QByteArray("\x00\xff", 2)}.toBytes()
                                                << 1 + 5 + 2 << QByteArray("05612e6d3461");
        // 251 + 4 = 255 is the largest name length that one byte can hold.
        QTest::newRow("255-byte name") << "file" << FileDTO{QString(251, QLatin1Char('b')) + ".mp3", "x"}.toBytes()
                                       << 1 + 255 + 1 << QByteArray("ff6262");
        // 125 letters of two bytes each plus the 5 bytes of "a.m3u" reach the same limit with just
        // 130 characters.
        QTest::newRow("255 bytes of Cyrillic") << "file"
                                               << FileDTO{QString(125, QChar(0x436)) + "a.m3u", "x"}.toBytes()
                                               << 1 + 255 + 1 << QByteArray("ffd0b6");
    }
    void encodings() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, encoded);
        QFETCH(int, size);
        QFETCH(QByteArray, startHex);
        QCOMPARE(encoded.size(), size);
        // Two hex digits stand for one byte, so half the length of the text is the number of
        // leading bytes to compare.
        QCOMPARE(encoded.first(startHex.size() / 2).toHex(), startHex);
        if (kind == "message") {
            const Message decoded = Message::fromBytes(encoded);
            QCOMPARE(decoded.toBytes(), encoded);
        } else {
            const FileDTO decoded = FileDTO::fromBytes(encoded);
            QCOMPARE(decoded.toBytes(), encoded);
            // char may be signed, and 255 would then read as -1. The cast to quint8 keeps long
            // names comparable.
            QCOMPARE(decoded.filename.toUtf8().size(), quint8(encoded[0]));
        }
    }

    // The starter's "self" is sent as "partner", since the receiver sees the choice from the other
    // side. The body is a JSON array of step headers, none of which repeats the priority.
    void passTransactionsCarriesPriorityInHeaderOnly() {
        const Message message =
            passTransactionsMsg(syncPriority::passed(syncPriority::self), messagesAsBytes(passedSyncSteps()));
        QCOMPARE(message.toBytes(),
                 withLength(R"({"type":"PASS_TRANSACTIONS","priority":"partner"})") +
                     R"([{"type":"GET_FILE_LIST","target":".mp3"},{"type":"GET_FILE_LIST","target":".m4a"},)"
                     R"({"type":"GET_FILE_LIST","target":".m3u"},{"type":"_DIFF"},{"type":"_DOWNLOAD_FILES"},)"
                     R"({"type":"END_SYNCING"}])");
    }

    void headers_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("expected");
        // Compares the header as text, so the order of the keys and the absence of spaces are part
        // of what is checked.
        auto row = [](const char* name, const Message& m, const char* expected) {
            QTest::newRow(name) << jsonText(m.header).toUtf8() << QByteArray(expected);
        };
        row("start", startSyncMsg(), R"({"type":"START_SYNCING","version":"1.0.0"})");
        row("ack start", ackStartSyncMsg(), R"({"type":"ACK_START_SYNCING","version":"1.0.0"})");
        row("get mp3", getMp3Msg(), R"({"type":"GET_FILE_LIST","target":".mp3"})");
        row("get m4a", getM4aMsg(), R"({"type":"GET_FILE_LIST","target":".m4a"})");
        row("get m3u", getM3uMsg(), R"({"type":"GET_FILE_LIST","target":".m3u"})");
        row("file list", fileListMsg(".m4a", "[]"), R"({"type":"FILE_LIST","target":".m4a"})");
        row("request", requestFileMsg("Песня.mp3", 3, 12), R"({"type":"REQUEST_FILE","filename":"Песня.mp3","progress":"3/12"})");
        // The header of a file message holds its type and nothing else; the file name travels in
        // the body.
        row("file", fileMsg({}), R"({"type":"FILE"})");
        row("end", endSyncMsg(), R"({"type":"END_SYNCING"})");
        row("ack", typeOnlyMsg(wsType::ack), R"({"type":"ACK"})");
        row("ping", typeOnlyMsg(wsType::ping), R"({"type":"PING"})");
        // Here the priority goes out as given, without the swap that passed() makes for
        // PASS_TRANSACTIONS.
        row("set priority", setPriorityMsg(syncPriority::self), R"({"type":"_SET_PRIORITY","priority":"self"})");
        row("error with message", errorMsg(wsError::pathNotFound, QStringLiteral("a.mp3")),
            R"({"type":"ERROR","err":{"name":"PathNotFoundException","message":"a.mp3"}})");
        // Without a message the "message" key is left out altogether, not sent as an empty text.
        // The spelling of the name is part of the protocol and must stay.
        row("error without message", errorMsg(wsError::undefined), R"({"type":"ERROR","err":{"name":"UndefindException"}})");
    }
    void headers() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, expected);
        QCOMPARE(header, expected);
    }

    // The debug text gives the length of the body and not its content; for a file it gives the
    // name alone.
    void debugTexts() {
        Message message = fileListMsg(".mp3", "abc");
        QCOMPARE(message.toString(), QStringLiteral("{\n\theader: {\"type\":\"FILE_LIST\",\"target\":\".mp3\"},\n\tbody.length: 3\n}"));
        QCOMPARE((FileDTO{QStringLiteral("Песня.mp3"), "xyz"}.toString()), QStringLiteral("FileDTO: (filename: Песня.mp3)"));
    }

    // Apart from the fault being tested, the rows are kept as valid as they can be, so that the
    // refusal comes from that fault.
    void refusals_data() {
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("3 bytes") << "message" << QByteArray(3, '\0');
        // Raises the last length byte from 2 to 3, while two header bytes follow.
        QTest::newRow("N past the end") << "message" << withLength("{}").replace(3, 1, "\x03");
        // In 32-bit arithmetic 4 + N would wrap round to 3, and these 6 bytes would seem long
        // enough. The length must be compared without such a wrap.
        QTest::newRow("N of 2^32-1") << "message" << QByteArray("\xff\xff\xff\xff{}");
        // 0xc3 announces a two-byte character, but 0x28 is no continuation byte.
        QTest::newRow("invalid UTF-8") << "message" << withLength("{\"type\":\"\xc3\x28\"}");
        // These three bytes would encode U+D800, half of a surrogate pair, which UTF-8 does not
        // allow.
        QTest::newRow("UTF-8 surrogate") << "message" << withLength("{\"type\":\"\xed\xa0\x80\"}");
        // 0xc0 0xaf is a two-byte spelling of "/". Accepting it would give one character two
        // encodings.
        QTest::newRow("overlong UTF-8") << "message" << withLength("{\"type\":\"\xc0\xaf\"}");
        QTest::newRow("array header") << "message" << withLength("[{\"type\":\"ACK\"}]");
        QTest::newRow("text header") << "message" << withLength("\"ACK\"");
        QTest::newRow("empty header") << "message" << withLength("");
        QTest::newRow("cut header") << "message" << withLength("{\"type\":");
        QTest::newRow("too deep") << "message" << withLength("{\"a\":" + nested(40) + "}");
        QTest::newRow("empty body") << "file" << QByteArray();
        // The length says 6 and 5 bytes follow. The literal is split in two because "\x06a" would
        // be read as a single hex escape.
        QTest::newRow("L past the end") << "file" << QByteArray("\x06" "a.mp3");
        QTest::newRow("name not UTF-8") << "file" << QByteArray("\x05\xff.mp3xx");
        QTest::newRow("empty name") << "file" << QByteArray(1, '\0') + "content";
        // Gives each name its correct length and some content, so in the rows below the name
        // itself is the cause of the refusal.
        const auto file = [](const QByteArray& name) { return char(name.size()) + name + "content"; };
        QTest::newRow("parent") << "file" << file("../a.mp3");
        QTest::newRow("folder") << "file" << file("a/b.mp3");
        QTest::newRow("backslash") << "file" << file("a\\b.mp3");
        QTest::newRow("dot dot") << "file" << file("..");
        QTest::newRow("dot") << "file" << file(".");
        // The size 6 is passed because the literal would otherwise end at the NUL and the name
        // would be just "a".
        QTest::newRow("NUL") << "file" << file(QByteArray("a\0.mp3", 6));
        QTest::newRow("line feed") << "file" << file("a\n.mp3");
        QTest::newRow("DEL") << "file" << file("a\x7f.mp3");
        // 0xc2 0x85 is valid UTF-8 for U+0085, so this name passes the encoding check and must
        // fail as a control character.
        QTest::newRow("C1 control") << "file" << file("a\xc2\x85.mp3");
        QTest::newRow("capital extension") << "file" << file("a.MP3");
        QTest::newRow("other extension") << "file" << file("config.json");
        QTest::newRow("extension only") << "file" << file(".mp3");
        QTest::newRow("extension inside") << "file" << file("a.mp3.txt");
    }
    void refusals() {
        QFETCH(QString, decoder);
        QFETCH(QByteArray, bytes);
        if (decoder == "message")
            QVERIFY_THROWS_EXCEPTION(AppException, Message::fromBytes(bytes));
        else
            QVERIFY_THROWS_EXCEPTION(AppException, FileDTO::fromBytes(bytes));
    }

    // The outer object counts as a level: 1 + 15 arrays make the 16 that are still accepted, and 1
    // + 16 are refused.
    void nestingLimit_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("16 levels") << "{\"a\":" + nested(15) + "}" << true;
        QTest::newRow("17 levels") << "{\"a\":" + nested(16) + "}" << false;
        // Brackets inside a string are not levels, though there are 40 of them here. The escaped
        // quote in the middle must not end the string, or the 20 braces after it would be counted.
        QTest::newRow("brackets in a text") << "{\"filename\":\"" + QByteArray(20, '[') + " \\\" " + QByteArray(20, '{') + ".mp3\"}"
                                            << true;
    }
    void nestingLimit() {
        QFETCH(QByteArray, header);
        QFETCH(bool, accepted);
        if (accepted)
            QCOMPARE(Message::fromBytes(withLength(header)).toBytes(), withLength(header));
        else
            QVERIFY_THROWS_EXCEPTION(AppException, Message::fromBytes(withLength(header)));
    }

    // One byte cannot hold 256, so encoding must throw instead of writing a length of 0. The
    // Cyrillic name shows that the limit is in bytes: it has just 130 characters.
    void nameOf256BytesIsRefused() {
        const FileDTO tooLong{QString(252, QLatin1Char('c')) + ".mp3", "x"};
        QVERIFY_THROWS_EXCEPTION(AppException, tooLong.toBytes());
        const FileDTO cyrillic{QString(126, QChar(0x436)) + ".mp3", "x"}; // 252 + 4 bytes
        QVERIFY_THROWS_EXCEPTION(AppException, cyrillic.toBytes());
    }

    // A prefix may arrive in pieces. For this name it is 1 + 14 = 15 bytes, and each shorter
    // start, from 0 to 14 bytes, must give an empty result and not an error.
    void namePrefixInPieces() {
        const FileDTO dto{QStringLiteral("Песня.m4a"), "content"};
        const QByteArray bytes = dto.toBytes();
        QCOMPARE(FileDTO::prefixFor(dto.filename) + dto.bContents, bytes);
        const qsizetype prefixSize = 1 + dto.filename.toUtf8().size();
        for (qsizetype n = 0; n < prefixSize; ++n) QVERIFY(!FileDTO::readPrefix(bytes.first(n), false));
        const auto prefix = FileDTO::readPrefix(bytes.first(prefixSize), false);
        QVERIFY(prefix);
        QCOMPARE(prefix->filename, dto.filename);
        QCOMPARE(prefix->size, prefixSize);
        // The prefix is complete here, 3 bytes for "../", so the bad name must throw; an empty
        // result would look like a wait for more bytes.
        QVERIFY_THROWS_EXCEPTION(AppException, FileDTO::readPrefix(QByteArray("\x03" "../x", 5), false));
    }

    void fromFile_data() {
        QTest::addColumn<QString>("name"); // in a temp folder holding "a.mp3" of 10 bytes and "dir.mp3/"
        // The cap is inclusive: the file of 10 bytes is read with a cap of 10 and refused with 9.
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<int>("failure"); // -1: none, else FileReadException::Kind
        QTest::newRow("read whole") << "a.mp3" << qint64(10) << -1;
        QTest::newRow("missing") << "b.mp3" << qint64(10) << int(FileReadException::Kind::notFound);
        QTest::newRow("a folder") << "dir.mp3" << qint64(10) << int(FileReadException::Kind::other);
        QTest::newRow("above the cap") << "a.mp3" << qint64(9) << int(FileReadException::Kind::other);
        QTest::newRow("not readable") << "locked.mp3" << qint64(10) << int(FileReadException::Kind::accessDenied);
    }
    void fromFile() {
        QFETCH(QString, name);
        QFETCH(qint64, cap);
        QFETCH(int, failure);
        QTemporaryDir dir;
        QVERIFY(writeAll(dir.filePath("a.mp3"), "0123456789"));
        QVERIFY(writeAll(dir.filePath("locked.mp3"), "0123456789"));
        QVERIFY(QFile::setPermissions(dir.filePath("locked.mp3"), {}));
        QVERIFY(QDir(dir.path()).mkdir("dir.mp3"));
        // Removing the permissions does not stop a privileged user such as root from reading, so
        // the row is skipped when the file still opens.
        if (name == "locked.mp3" && QFile(dir.filePath(name)).open(QIODevice::ReadOnly))
            QSKIP("this user reads files whatever their modes");
        StdoutCapture out;
        try {
            const FileDTO dto = FileDTO::fromFile(dir.filePath(name), cap);
            // A row that expects a failure but gets a file stops here, because its kind is not -1.
            QCOMPARE(failure, -1);
            QCOMPARE(dto.filename, name);
            QCOMPARE(dto.bContents, QByteArray("0123456789"));
        } catch (const FileReadException& e) {
            QCOMPARE(int(e.kind()), failure);
            // The failure must also be logged with the same text that the exception carries. The
            // capture therefore starts before the call.
            QVERIFY(out.take().contains("Error in FileDTO.fromFile(): " + e.text().toUtf8()));
        }
    }

    // The field is the name of a language entry that both EnLang and RuLang can look up, so no
    // translated text is repeated here.
    void errorTextsFollowTheLanguage_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("field"); // empty: the name is its own text
        QTest::addColumn<bool>("carriesMessage");
        QTest::newRow("access") << "PathAccessException" << "Unable_to_access_path" << true;
        QTest::newRow("not found") << "PathNotFoundException" << "Path_not_found" << true;
        QTest::newRow("file system") << "FileSystemException" << "File_system_error" << false;
        QTest::newRow("directory") << "FetchDirectoryFilesException" << "Unable_to_read_directory" << true;
        QTest::newRow("undefined") << "UndefindException" << "Undefind_error" << false;
        QTest::newRow("unknown") << "SocketException" << "" << false;
    }
    void errorTextsFollowTheLanguage() {
        QFETCH(QString, name);
        QFETCH(QString, field);
        QFETCH(bool, carriesMessage);
        QCOMPARE(wsError::carriesMessage(name), carriesMessage);
        // Relies on English being the current language when the test starts; the comparison with
        // EnLang below confirms it.
        const QString english = wsError::text(name);
        setCurrentLang(std::make_shared<RuLang>());
        const QString russian = wsError::text(name);
        // English is restored before the comparisons. A failed QCOMPARE leaves the function at
        // once, and Russian would then stay set for the tests that follow.
        setCurrentLang(std::make_shared<EnLang>());
        // An unknown error name has no translation and comes back unchanged in both languages.
        if (field.isEmpty()) {
            QCOMPARE(english, name);
            QCOMPARE(russian, name);
            return;
        }
        QCOMPARE(english, EnLang().byField(field));
        QCOMPARE(russian, RuLang().byField(field));
        // If the two texts were equal, the comparisons above would pass even if the language were
        // ignored.
        QVERIFY(english != russian);
    }

    // received() turns anything outside the four known values, compared with case, into "none".
    // passed() does the same and also swaps "self" and "partner", because each side names itself
    // "self".
    void priorities_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("passed");
        QTest::newRow("none") << "none" << "none" << "none";
        QTest::newRow("self") << "self" << "self" << "partner";
        QTest::newRow("partner") << "partner" << "partner" << "self";
        QTest::newRow("asIs") << "asIs" << "asIs" << "asIs";
        QTest::newRow("other case") << "Self" << "none" << "none";
        QTest::newRow("empty") << "" << "none" << "none";
    }
    void priorities() {
        QFETCH(QString, value);
        QFETCH(QString, received);
        QFETCH(QString, passed);
        QCOMPARE(syncPriority::received(value), received);
        QCOMPARE(syncPriority::passed(value), passed);
        // Passing twice gives the starter's own view back.
        QCOMPARE(syncPriority::passed(syncPriority::passed(received)), received);
    }
};

// No window system is needed, as in the list tests, so main() runs with a QCoreApplication.
QTEST_GUILESS_MAIN(TestWsMessage)
#include "tst_ws_message.moc"
