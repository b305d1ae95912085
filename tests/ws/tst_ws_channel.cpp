/*
 * Feeds hand-made WebSocket frames to the decoder and to a channel on a loopback socket, and
 * checks what comes out. The helpers build the bytes in two layers: a message is a 4-byte header
 * length, a JSON header and a body, and frame() wraps it, whole or in fragments. The decoder tests
 * compare a log of events, while the channel tests write through a raw socket and wait for the
 * recorded signals. Two more tests join two channels and close one in the middle of a message.
 */
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/ws/Message.h"
#include "logic/ws/WsChannel.h"
#include "logic/ws/WsFrames.h"
#include "testutil.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <malloc.h>

using ws::Role;

namespace {
// One fixed key for the masked frames, so a row's bytes are the same on each run.
constexpr quint32 testKey = 0x11223344;

// Masked by default, as a client sends; a frame meant for the client role needs `masked` = false.
QByteArray frame(ws::Opcode opcode, const QByteArray& payload, bool fin = true, bool masked = true) {
    return ws::encodeFrame(opcode, payload, fin, masked ? std::optional<quint32>(testKey) : std::nullopt);
}

// A masked frame header that declares `length` payload bytes; the payload is not sent.
QByteArray declared(ws::Opcode opcode, quint64 length, bool fin = true) {
    // Two leading bytes, eight of length and four of mask key: 14 in all, so the length starts at
    // offset 2 and the key at 10.
    QByteArray head(2 + 8 + 4, '\0');
    head[0] = char((fin ? 0x80 : 0) | opcode);
    // The top bit says a mask key follows, and 127 says the length is in the next eight bytes.
    head[1] = char(0x80 | 127);
    qToBigEndian(length, head.data() + 2);
    qToBigEndian(testKey, head.data() + 10);
    return head;
}

// The length is big-endian and counts the header only: "{}" becomes 00 00 00 02 7b 7d. A body is
// simply appended after it.
QByteArray withLength(const QByteArray& header) {
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(header.size()), bytes.data());
    return bytes + header;
}

// For "ACK" the JSON is 14 bytes long, so the message takes 18.
QByteArray headerOf(const char* type) { return withLength(QByteArray(R"({"type":")") + type + "\"}"); }

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    // Large blocks are mapped outside the arena and counted only in hblkhd; without it a big
    // buffer would go unnoticed.
    return info.uordblks + info.hblkhd;
}

// What a decoder reported, one entry per event; consecutive payload pieces are joined.
class DecoderLog : public ws::FrameDecoder::Events {
public:
    QStringList entries;
    void messageStarted(ws::Opcode opcode) override { entries.append("start:" + QString::number(opcode)); }
    void messagePart(QByteArrayView part) override {
        // Joining makes the log independent of how the input was cut. An empty piece would still
        // open an entry, so the "empty binary" row also demands that none is reported. A control
        // entry in between starts a new "part:".
        if (entries.isEmpty() || !entries.last().startsWith("part:")) entries.append("part:");
        entries.last() += QString::fromLatin1(part.toByteArray().toHex());
    }
    void messageEnded() override { entries.append("end"); }
    void control(ws::Opcode opcode, const QByteArray& payload) override {
        // The opcode is decimal and the payload hex: a ping with "p" reads "9:70", a pong with "q"
        // "10:71".
        entries.append(QString::number(opcode) + ':' + QString::fromLatin1(payload.toHex()));
    }
};

// A channel on the server end of a loopback connection and a raw client socket writing frames.
struct Loopback {
    QTcpServer server;
    QTcpSocket raw;
    // Declared after the server, so it is destroyed first: the socket it works on is a child of
    // that server.
    std::unique_ptr<WsChannel> channel;
    QList<Json> headers;
    QList<Message> messages;
    QStringList dropped, errors;
    int done = 0;
    // Runs inside the signal, so a test can set a limit or start streaming before the channel goes
    // on to the body.
    std::function<void(const Json&)> onHeader;

    bool open() {
        // Port 0 lets the system choose a free one.
        if (!server.listen(QHostAddress::LocalHost, 0)) return false;
        raw.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections() && raw.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        // The signals are connected before control returns to the event loop, and a test writes
        // only after open(), so no event is missed.
        channel = std::make_unique<WsChannel>(server.nextPendingConnection(), Role::server);
        QObject::connect(channel.get(), &WsChannel::headerReceived, [this](const Json& h) {
            headers.append(h);
            if (onHeader) onHeader(h);
        });
        QObject::connect(channel.get(), &WsChannel::messageReceived, [this](const Message& m) { messages.append(m); });
        QObject::connect(channel.get(), &WsChannel::messageDropped, [this](const QString& r) { dropped.append(r); });
        QObject::connect(channel.get(), &WsChannel::errorOccurred, [this](const QString& e) { errors.append(e); });
        QObject::connect(channel.get(), &WsChannel::done, [this] { ++done; });
        return true;
    }
    void write(const QByteArray& bytes) {
        raw.write(bytes);
        raw.flush();
    }
    // Also stops when the channel is done, to save the full wait after an unexpected close. The
    // caller therefore has to check the number of messages itself.
    bool waitMessages(int count) { return QTest::qWaitFor([&] { return messages.size() >= count || done; }, 5000); }
    bool waitDone() { return QTest::qWaitFor([&] { return done > 0; }, 5000); }
};
} // namespace

// The frame decoder, and the channel's limits, streaming and undecodable messages.
class TestWsChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoder_data() {
        QTest::addColumn<int>("role"); // 0 server, 1 client
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("limit"); // -1: none
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("error"); // part of the violation; empty when none
        // The shortest payloads that need the longer length forms: 125 is the most the 7-bit field
        // holds, and 65535 the most of the 16-bit one.
        const QByteArray b126(126, 'x'), b65536(65536, 'y');
        // The empty error in the last column means the decoder must not fail.
        auto ok = [](const char* name, int role, const QByteArray& bytes, const QStringList& events, qint64 limit = -1) {
            QTest::newRow(name) << role << bytes << limit << events << QString();
        };
        // `events` lists what is still reported before the violation; it is empty where the first
        // frame is already refused.
        auto refused = [](const char* name, int role, const QByteArray& bytes, const QStringList& events, const char* error,
                          qint64 limit = -1) { QTest::newRow(name) << role << bytes << limit << events << QString(error); };
        ok("binary", 0, frame(ws::binary, "abc"), {"start:2", "part:616263", "end"});
        ok("empty binary", 0, frame(ws::binary, ""), {"start:2", "end"});
        // A control frame may come between fragments: it is reported at once and the message goes
        // on after it.
        ok("fragments with a ping between", 0,
           frame(ws::binary, "ab", false) + frame(ws::ping, "p") + frame(ws::continuation, "cd"),
           {"start:2", "part:6162", "9:70", "part:6364", "end"});
        ok("empty fragments", 0, frame(ws::binary, "", false) + frame(ws::continuation, "", false) + frame(ws::continuation, "x"),
           {"start:2", "part:78", "end"});
        ok("16-bit length", 0, frame(ws::binary, b126), {"start:2", "part:" + QString(b126.toHex()), "end"});
        ok("64-bit length", 0, frame(ws::binary, b65536), {"start:2", "part:" + QString(b65536.toHex()), "end"});
        ok("text", 0, frame(ws::text, "hi"), {"start:1", "part:6869", "end"});
        ok("pong", 0, frame(ws::pong, "q"), {"10:71"});
        // 03e8 is code 1000 and 627965 is "bye". The literal is split because 'b' is a hex digit
        // and would otherwise be read as part of the \xe8 escape.
        ok("close with a code, nothing read after it", 0, frame(ws::close, "\x03\xe8" "bye") + frame(ws::binary, "x"),
           {"8:03e8627965"});
        ok("empty close", 0, frame(ws::close, ""), {"8:"});
        ok("client takes unmasked frames", 1, frame(ws::binary, "abc", true, false), {"start:2", "part:616263", "end"});
        // The limit counts the whole message, not each frame: 5 + 5 bytes just meet 10.
        ok("limit met across fragments", 0, frame(ws::binary, "abcde", false) + frame(ws::continuation, "fghij"),
           {"start:2", "part:6162636465666768696a", "end"}, 10);
        refused("unmasked to a server", 0, frame(ws::binary, "abc", true, false), {}, "unmasked");
        refused("masked to a client", 1, frame(ws::binary, "abc"), {}, "masked server frame");
        // Sets one bit at a time: the first byte 0x82 becomes 0xC2, 0xA2 or 0x92.
        for (int bit : {0x40, 0x20, 0x10}) {
            QByteArray f = frame(ws::binary, "abc");
            f[0] = char(f[0] | bit);
            refused(qPrintable(QStringLiteral("reserved bit %1").arg(bit, 0, 16)), 0, f, {}, "reserved");
        }
        // The ends of the two undefined ranges: 3 to 7 among the data opcodes, 0xB to 0xF among
        // the control ones.
        for (int opcode : {3, 7, 0xB, 0xF}) {
            QByteArray f = frame(ws::binary, "abc");
            f[0] = char(0x80 | opcode);
            refused(qPrintable(QStringLiteral("opcode %1").arg(opcode)), 0, f, {}, "unknown opcode");
        }
        // Control payloads end at 125 bytes, so one of 126 is the shortest that breaks the rule.
        refused("ping of 126 bytes", 0, frame(ws::ping, b126), {}, "125");
        refused("fragmented ping", 0, frame(ws::ping, "p", false), {}, "fragmented control");
        refused("continuation first", 0, frame(ws::continuation, "x"), {}, "continuation outside");
        refused("binary inside a message", 0, frame(ws::binary, "a", false) + frame(ws::binary, "b"),
                {"start:2", "part:61"}, "inside a message");
        refused("text inside a binary message", 0, frame(ws::binary, "a", false) + frame(ws::text, "b"),
                {"start:2", "part:61"}, "inside a message");
        refused("continuation after the end", 0, frame(ws::binary, "a") + frame(ws::continuation, "b"),
                {"start:2", "part:61", "end"}, "continuation outside");
        refused("top bit of a 64-bit length", 0, declared(ws::binary, quint64(1) << 63), {}, "top bit");
        // A close payload is either empty or begins with a two-byte code, so a single byte cannot
        // be valid.
        refused("one-byte close", 0, frame(ws::close, "\x03"), {}, "one-byte");
        // Eleven bytes are refused from the frame's length, before even the start is reported.
        refused("frame past the limit", 0, frame(ws::binary, "abcdefghijk"), {}, "longer than 10", 10);
        // Here 6 bytes fit and are reported; the second frame would make 11, and nothing of it
        // comes through.
        refused("fragments past the limit", 0, frame(ws::binary, "abcdef", false) + frame(ws::continuation, "ghijk"),
                {"start:2", "part:616263646566"}, "longer than 10", 10);
    }
    void decoder() {
        QFETCH(int, role);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, limit);
        QFETCH(QStringList, events);
        QFETCH(QString, error);
        // Whole, byte by byte, and in random pieces: the same events and the same verdict.
        QRandomGenerator random(42);
        // A fixed seed makes the random cuts repeatable. Cutting after each byte also splits the
        // lengths and mask keys, so the decoder has to keep a half-read frame header between
        // calls.
        for (int split : {0, 1, 2}) {
            DecoderLog log;
            ws::FrameDecoder decoder(role == 0 ? Role::server : Role::client, log);
            // For -1 the decoder keeps the default it was made with.
            if (limit >= 0) decoder.setDefaultLimit(limit);
            qsizetype at = 0;
            while (at < bytes.size()) {
                const qsizetype piece = split == 0 ? bytes.size() : split == 1 ? 1 : 1 + random.bounded(7);
                // The last piece is cut to what is left. Feeding goes on after a violation, so the
                // comparison below also shows that a failed decoder reports nothing more.
                decoder.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
                at += piece;
            }
            QCOMPARE(log.entries, events);
            // This decides the rows without an error, since every string contains the empty one
            // checked next.
            QCOMPARE(decoder.failed(), !error.isEmpty());
            QVERIFY2(decoder.error().contains(error), qPrintable(decoder.error()));
        }
    }

    void limits_data() {
        QTest::addColumn<qint64>("fileCap");
        QTest::addColumn<qint64>("bodyLimit"); // set by the receiver on the header; -1: none
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("body"); // the body received; -1: the channel closes
        // A length byte and a name of 251 + 4 = 255 characters, 256 bytes that stand before the
        // file's content.
        const QByteArray name255 = char(255) + QByteArray(251, 'n') + ".mp3";
        const QByteArray fileHead = headerOf("FILE");
        // Only the 14 header bytes arrive, so the channel has to refuse on the declared length
        // alone.
        QTest::newRow("a frame of 2^40 bytes") << defaultFileCap << qint64(-1) << declared(ws::binary, quint64(1) << 40)
                                               << qint64(-1);
        // The prefix reads 65537, one more than 64 KiB. No header byte follows and the message
        // stays unfinished, so the prefix alone must close the channel. The explicit size 4 keeps
        // the zero bytes.
        QTest::newRow("header over 64 KiB") << defaultFileCap << qint64(-1)
                                            << frame(ws::binary, QByteArray("\x00\x01\x00\x01", 4), false) << qint64(-1);
        // The text around the padding is 21 + 2 = 23 bytes, which makes the header exactly 65536.
        const QByteArray pad = QByteArray(R"({"type":"ACK","pad":")") + QByteArray(65536 - 23, 'p') + "\"}";
        QTest::newRow("header of 64 KiB") << defaultFileCap << qint64(-1) << frame(ws::binary, withLength(pad)) << qint64(0);
        // The cap applies to the content, and the name comes on top: 256 + 1000 = 1256 bytes pass
        // under a cap of 1000.
        QTest::newRow("file at the cap") << qint64(1000) << qint64(-1)
                                         << frame(ws::binary, fileHead, false) +
                                                frame(ws::continuation, name255 + QByteArray(1000, 'c'))
                                         << qint64(1256);
        // One content byte more, 1257 in all, closes the channel.
        QTest::newRow("file over the cap") << qint64(1000) << qint64(-1)
                                           << frame(ws::binary, fileHead, false) +
                                                  frame(ws::continuation, name255 + QByteArray(1001, 'c'))
                                           << qint64(-1);
        QTest::newRow("file declaring 256 MiB over a 1 MiB cap")
            << qint64(1 << 20) << qint64(-1) << frame(ws::binary, fileHead, false) + declared(ws::continuation, 256 << 20)
            << qint64(-1);
        QTest::newRow("file list declaring 16 MiB + 1") << defaultFileCap << qint64(-1)
                                                        << frame(ws::binary, headerOf("FILE_LIST"), false) +
                                                               declared(ws::continuation, (16 << 20) + 1)
                                                        << qint64(-1);
        // The limit is for the body alone: the message is longer than 16 MiB by its prefix and
        // header and still passes. The body is no valid JSON, which does not matter at this level.
        QTest::newRow("file list of 16 MiB") << defaultFileCap << qint64(-1)
                                             << frame(ws::binary, headerOf("FILE_LIST") + QByteArray(16 << 20, '['))
                                             << qint64(16 << 20);
        QTest::newRow("pass transactions declaring 16 MiB + 1")
            << defaultFileCap << qint64(-1)
            << frame(ws::binary, headerOf("PASS_TRANSACTIONS"), false) + declared(ws::continuation, (16 << 20) + 1)
            << qint64(-1);
        // This type allows no body, so one byte is enough to close.
        QTest::newRow("ACK with a body") << defaultFileCap << qint64(-1) << frame(ws::binary, headerOf("ACK") + "x")
                                         << qint64(-1);
        // An unknown type is no error for the channel: it is handed over like the others.
        QTest::newRow("unknown type without a body") << defaultFileCap << qint64(-1) << frame(ws::binary, headerOf("WHAT"))
                                                     << qint64(0);
        // The header has a frame of its own, and the receiver's limit is set while that header is
        // reported, before the body is counted.
        QTest::newRow("receiver's limit met") << defaultFileCap << qint64(3)
                                              << frame(ws::binary, fileHead, false) + frame(ws::continuation, "abc")
                                              << qint64(3);
        QTest::newRow("past the receiver's limit") << defaultFileCap << qint64(3)
                                                   << frame(ws::binary, fileHead, false) + frame(ws::continuation, "abcd")
                                                   << qint64(-1);
        // Shows that a violation found by the decoder ends the channel just as an exceeded limit
        // does.
        QByteArray reserved = frame(ws::binary, headerOf("ACK"));
        reserved[0] = char(reserved[0] | 0x40);
        QTest::newRow("a framing violation") << defaultFileCap << qint64(-1) << reserved << qint64(-1);
    }
    void limits() {
        QFETCH(qint64, fileCap);
        QFETCH(qint64, bodyLimit);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, body);
        Loopback loop;
        QVERIFY(loop.open());
        loop.channel->setFileCap(fileCap);
        if (bodyLimit >= 0) loop.onHeader = [&](const Json&) { loop.channel->setBodyLimit(bodyLimit); };
        // Taken once the connection is up, so its own buffers are not counted. The refused rows
        // with large lengths declare at least 16 MiB, well above the 4 MiB of growth allowed
        // below.
        const size_t heapBefore = heapInUse();
        loop.write(bytes);
        // An accepted message must also leave the channel open, so that later ones can follow.
        if (body >= 0) {
            QVERIFY(loop.waitMessages(1));
            QCOMPARE(loop.messages.size(), 1);
            QCOMPARE(loop.messages[0].body.size(), body);
            QVERIFY(loop.channel->isOpenOrConnecting());
            return;
        }
        QVERIFY(loop.waitDone());
        // Exactly one report of the end, although an error and a close both happen.
        QCOMPARE(loop.done, 1);
        QVERIFY(loop.messages.isEmpty());
        QVERIFY(!loop.errors.isEmpty());
        QVERIFY(!loop.channel->isOpenOrConnecting());
        // Sending on a closed channel throws rather than dropping the bytes silently.
        QVERIFY_THROWS_EXCEPTION(AppException, loop.channel->_send(typeOnlyMsg(wsType::ack).toBytes()));
        // Nothing was held for what was declared.
        QVERIFY2(heapInUse() < heapBefore + (4 << 20), qPrintable(QString::number(heapInUse() - heapBefore)));
        // Our close frame: unmasked, no status code.
        QVERIFY(QTest::qWaitFor([&] { return loop.raw.state() == QAbstractSocket::UnconnectedState; }, 5000));
        // 0x88 is the final bit with the close opcode, and the zero byte means no mask and no
        // payload. Being the first bytes read, they also show that nothing was sent ahead of the
        // close.
        QCOMPARE(loop.raw.readAll().left(2), QByteArray("\x88\x00", 2));
    }

    void headerBeforeBody() {
        Loopback loop;
        QVERIFY(loop.open());
        QByteArray streamed;
        loop.onHeader = [&](const Json& header) {
            // Asked for on FILE only, so the FILE_LIST that follows shows that streaming ends with
            // its message.
            if (Message::typeOf(header) == "FILE") loop.channel->streamBody([&](QByteArrayView part) { streamed += part.toByteArray(); });
        };
        loop.write(frame(ws::binary, headerOf("FILE"), false));
        // The message is still unfinished here, so a header that arrives now was reported ahead of
        // the body.
        QVERIFY(QTest::qWaitFor([&] { return !loop.headers.isEmpty(); }, 5000));
        QVERIFY(loop.messages.isEmpty());
        loop.write(frame(ws::continuation, "abc", false));
        loop.write(frame(ws::continuation, "def"));
        // The next message is buffered again.
        loop.write(frame(ws::binary, headerOf("FILE_LIST") + "[]"));
        QVERIFY(loop.waitMessages(2));
        QCOMPARE(streamed, QByteArray("abcdef"));
        QCOMPARE(loop.messages[0].type(), std::string("FILE"));
        // A streamed body goes to the callback only; the message still arrives at the end, as the
        // sign that it is complete.
        QVERIFY(loop.messages[0].body.isEmpty());
        QCOMPARE(loop.messages[1].body, QByteArray("[]"));
        QCOMPARE(loop.headers.size(), 2);
    }

    void twoChannels() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        auto* socket = new QTcpSocket;
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        // Made while the socket is still connecting, which isOpenOrConnecting() already counts as
        // true.
        WsChannel client(socket, Role::client);
        QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections() && client.isOpenOrConnecting(); }, 5000));
        WsChannel host(server.nextPendingConnection(), Role::server);
        // The TCP connection alone is not enough: the client may send only after its WebSocket is
        // open.
        QVERIFY(QTest::qWaitFor([&] { return client.webSocket->readyState() == WebSocket::open; }, 5000));
        QList<Message> atHost, atClient;
        int done = 0;
        connect(&host, &WsChannel::messageReceived, [&](const Message& m) { atHost.append(m); });
        connect(&client, &WsChannel::messageReceived, [&](const Message& m) { atClient.append(m); });
        connect(&host, &WsChannel::done, [&] { ++done; });
        connect(&client, &WsChannel::done, [&] { ++done; });
        const Message list = fileListMsg(".mp3", R"([{"filename":"a.mp3","size":-1,"hash":[]}])");
        client._send(list.toBytes());
        host._send(startSyncMsg().toBytes());
        QVERIFY(QTest::qWaitFor([&] { return atHost.size() == 1 && atClient.size() == 1; }, 5000));
        // Comparing the encoded bytes covers the header and the body at once.
        QCOMPARE(atHost[0].toBytes(), list.toBytes());
        QCOMPARE(atClient[0].toBytes(), startSyncMsg().toBytes());
        {
            // Captures only the close, so that a handshake ended by its timeout is told from one
            // the other side answered.
            StdoutCapture out;
            waitForTask(client.close());
            const QByteArray logged = out.take();
            QVERIFY2(!logged.contains("Closing handshake not finished in time"), logged.constData());
        }
        // Closing one end has to finish both: each reports done once.
        QVERIFY(QTest::qWaitFor([&] { return done == 2; }, 5000));
        QVERIFY(!host.isOpenOrConnecting());
        // The client's close frame carries no status code, so the host has none to show.
        QCOMPARE(host.webSocket->closeCode(), std::nullopt);
    }

    void closingMidMessageHandsOverNothing() {
        Loopback loop;
        QVERIFY(loop.open());
        loop.write(frame(ws::binary, headerOf("FILE_LIST"), false));
        // Waits for the header so that the close really falls inside the message.
        QVERIFY(QTest::qWaitFor([&] { return !loop.headers.isEmpty(); }, 5000));
        // Started without waiting, because the peer's answering close frame is written only on the
        // next line.
        startWithoutWaiting(loop.channel->close(), "close");
        loop.write(frame(ws::continuation, "[]") + frame(ws::close, ""));
        QVERIFY(loop.waitDone());
        QVERIFY(loop.messages.isEmpty());
        // A message cut off by our own close is not an undecodable one, so it is not reported as
        // dropped either.
        QVERIFY(loop.dropped.isEmpty());
    }

    void undecodableMessagesAreDropped_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty") << QByteArray();
        // Shorter than the 4-byte length itself.
        QTest::newRow("3 bytes") << QByteArray(3, '\0');
        // The length's last byte changes from 2 to 5, while only the two bytes "{}" follow.
        QTest::newRow("N past the end") << withLength("{}").replace(3, 1, "\x05");
        // Valid JSON, but the header has to be an object.
        QTest::newRow("array header") << withLength("[]");
        QTest::newRow("invalid UTF-8") << withLength("{\"type\":\"\xff\"}");
        // Thirty arrays inside an object: 31 levels, well-formed and refused for the depth alone.
        QTest::newRow("too deep") << withLength("{\"a\":" + QByteArray(30, '[') + QByteArray(30, ']') + "}");
    }
    void undecodableMessagesAreDropped() {
        QFETCH(QByteArray, payload);
        Loopback loop;
        QVERIFY(loop.open());
        StdoutCapture out;
        // Frames are handled in order, so once the ACK arrives the two before it have been dealt
        // with. It also shows that the channel goes on after a dropped message.
        loop.write(frame(ws::text, "ignored text") + frame(ws::binary, payload) + frame(ws::binary, headerOf("ACK")));
        QVERIFY(loop.waitMessages(1));
        // Just one: the text message is only logged, and this report belongs to the undecodable
        // payload.
        QCOMPARE(loop.dropped.size(), 1);
        QCOMPARE(loop.messages.size(), 1);
        QCOMPARE(loop.messages[0].type(), std::string("ACK"));
        QVERIFY(loop.channel->isOpenOrConnecting());
        QVERIFY(out.take().contains("Text message dropped"));
    }
};

// The sockets need an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(TestWsChannel)
#include "tst_ws_channel.moc"
