/*
 * The WebSocket class is run against a Python process that speaks the protocol through another
 * library. The process prints one JSON object per line about what it sees, and these become a
 * growing list of events that tests wait on. A helper connects the two ends for a named scenario
 * and records what our end receives, so both directions can be checked. Declaration order matters
 * in the tests: the socket comes last and is destroyed first, while the recorder and the peer
 * still exist.
 */
#include "logic/async.h"
#include "logic/ws/WebSocket.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using ws::Role;

namespace {
// wsproto's FrameProtocol as the other end, in a Python process (see wsproto_peer.py).
class Peer {
public:
    QProcess process;
    // In order of arrival and not cleared during a test, so counts run from the start of the
    // process.
    QList<QJsonObject> events;

    // The port matters when the peer is the client and has to know where to connect. As the server
    // it picks its own and reports it in a "port" event.
    void start(Role peerRole, const QString& scenario, quint16 port = 0) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { _read(); });
        // Python's error output goes straight to the test's own, where a traceback can be read and
        // does not mix with the JSON lines.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(CORVANE_SOURCE_DIR "/tests/ws/wsproto_peer.py"),
                       peerRole == Role::client ? "client" : "server", scenario, QString::number(port)});
    }
    QList<QJsonObject> all(const QString& event) const {
        QList<QJsonObject> found;
        for (const QJsonObject& e : events)
            if (e["event"].toString() == event) found.append(e);
        return found;
    }
    // The wait runs the event loop, which is what lets _read() add events. The count is a minimum;
    // tests that need an exact number check it afterwards.
    bool waitFor(const QString& event, int count = 1, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return all(event).size() >= count; }, timeoutMs);
    }
    // The peer gets five seconds to end by itself. A scenario that hangs is then killed and does
    // not outlive the test.
    ~Peer() {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(5000)) process.kill();
    }

private:
    // Output arrives in chunks that may end in the middle of a line. Complete lines are parsed and
    // the rest stays in _pending until its line break arrives.
    void _read() {
        _pending += process.readAllStandardOutput();
        qsizetype end;
        while ((end = _pending.indexOf('\n')) >= 0) {
            events.append(QJsonDocument::fromJson(_pending.first(end)).object());
            _pending.remove(0, end + 1);
        }
    }
    QByteArray _pending;
};

// What our end received.
struct Received {
    QList<QByteArray> messages;
    QByteArray current;
    QStringList errors;
    // A counter rather than a flag, so that a second report of the end would be noticed.
    int done = 0;
    // The connections capture this object and last as long as the socket, so it must outlive the
    // socket.
    void attach(WebSocket& socket) {
        QObject::connect(&socket, &WebSocket::binaryStarted, [this] { current.clear(); });
        // The view does not own its bytes, so they are copied while the signal is being handled.
        QObject::connect(&socket, &WebSocket::binaryPart, [this](QByteArrayView part) { current += part.toByteArray(); });
        QObject::connect(&socket, &WebSocket::binaryEnded, [this] { messages.append(current); });
        QObject::connect(&socket, &WebSocket::errorOccurred, [this](const QString& e) { errors.append(e); });
        QObject::connect(&socket, &WebSocket::done, [this] { ++done; });
    }
};

// Our end in `ourRole` connected to the peer running `scenario`, reporting to `got` from the start.
std::unique_ptr<WebSocket> connectTo(Peer& peer, Role ourRole, const QString& scenario, QTcpServer& server, Received& got) {
    if (ourRole == Role::server) {
        // Port 0 lets the system choose a free one. We listen before the peer starts, so its
        // connection cannot come too early. A failure here or below returns null, which the tests
        // check.
        if (!server.listen(QHostAddress::LocalHost, 0)) return nullptr;
        peer.start(Role::client, scenario, server.serverPort());
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 10000)) return nullptr;
        auto end = std::make_unique<WebSocket>(server.nextPendingConnection(), Role::server);
        got.attach(*end);
        return end;
    }
    peer.start(Role::server, scenario);
    if (!peer.waitFor("port")) return nullptr;
    auto* socket = new QTcpSocket;
    socket->connectToHost(QHostAddress::LocalHost, quint16(peer.all("port")[0]["port"].toInt()));
    auto end = std::make_unique<WebSocket>(socket, Role::client);
    // Attached before the event loop runs again: the peer may send as soon as the connection
    // opens, and those signals would be lost.
    got.attach(*end);
    if (!QTest::qWaitFor([&] { return end->readyState() == WebSocket::open; }, 10000)) return nullptr;
    return end;
}

// Both roles are needed because masking depends on them: a WebSocket client masks its frames and a
// server does not.
void addRoles() {
    QTest::addColumn<int>("role");
    QTest::newRow("we serve") << int(Role::server);
    QTest::newRow("we connect") << int(Role::client);
}
} // namespace

// Our framing against an independent implementation, in both roles, over 127.0.0.1.
class TestWsWsproto : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void payloadsBothWays_data() { addRoles(); }
    void payloadsBothWays() {
        QFETCH(int, role);
        Peer peer;
        QTcpServer server;
        Received got;
        auto end = connectTo(peer, Role(role), "echo", server, got);
        QVERIFY(end);
        QList<QByteArray> sent;
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        QRandomGenerator random(7);
        // The sizes sit at the edges of the frame's length field: up to 125 fits in the short
        // form, 126 to 65535 takes 16 bits, and from 65536 it takes 64. Zero tests the empty
        // message and 3 MiB a large one.
        for (int size : {0, 125, 126, 65535, 65536, 3 * 1024 * 1024}) {
            QByteArray payload(size, Qt::Uninitialized);
            for (char& c : payload) c = char(random.bounded(256));
            sent.append(payload);
            QVERIFY(end->sendBinary(payload));
        }
        QVERIFY(QTest::qWaitFor([&] { return got.messages.size() == sent.size(); }, 20000));
        QCOMPARE(got.messages, sent);
        // The echo alone could hide a mistake that our sending makes and our receiving undoes. The
        // size and hash seen by the peer check the outgoing direction by itself.
        const auto seen = peer.all("message");
        QCOMPARE(seen.size(), sent.size());
        for (int i = 0; i < sent.size(); ++i) {
            QCOMPARE(seen[i]["size"].toInt(), sent[i].size());
            QCOMPARE(seen[i]["sha256"].toString(), QString(QCryptographicHash::hash(sent[i], QCryptographicHash::Sha256).toHex()));
        }
        // Our close: no status code; the peer answers and the handshake ends, not the limit.
        {
            StdoutCapture out;
            waitForTask(end->close());
            const QByteArray logged = out.take();
            QVERIFY2(!logged.contains("Closing handshake not finished in time"), logged.constData());
        }
        QCOMPARE(got.done, 1);
        QVERIFY(peer.waitFor("eof"));
        QCOMPARE(peer.all("close").size(), 1);
        // 1005 is not sent over the wire; it is the protocol's value for a close frame that
        // carried no status.
        QCOMPARE(peer.all("close")[0]["code"].toInt(), 1005);
        QVERIFY(peer.all("parse_failed").isEmpty());
        QVERIFY(got.errors.isEmpty());
    }

    void fragmentsPingAndPeerClose_data() { addRoles(); }
    void fragmentsPingAndPeerClose() {
        QFETCH(int, role);
        Peer peer;
        QTcpServer server;
        Received got;
        auto end = connectTo(peer, Role(role), "fragments", server, got);
        QVERIFY(end);
        QVERIFY(QTest::qWaitFor([&] { return got.messages.size() == 1; }, 10000));
        // The pieces arrive as a single message, joined in order.
        QCOMPARE(got.messages[0], QByteArray("frag1-frag2-end"));
        QVERIFY(peer.waitFor("pong"));
        // A pong must carry the payload of the ping it answers.
        QCOMPARE(peer.all("pong")[0]["payload"].toString(), QStringLiteral("are you there"));
        // Ours in pieces, as a file is sent.
        QVERIFY(end->sendBinaryPart("one-", false));
        // An empty piece in the middle must neither end the message nor alter its text.
        QVERIFY(end->sendBinaryPart("", false));
        QVERIFY(end->sendBinaryPart("two-three", true));
        QVERIFY(peer.waitFor("message"));
        QCOMPARE(peer.all("message")[0]["text"].toString(), QStringLiteral("one-two-three"));
        // The peer closes with 1000; we answer without a status code and the connection ends.
        QVERIFY(QTest::qWaitFor([&] { return got.done == 1; }, 5000));
        // The two ends see different codes: we keep the 1000 the peer sent, while the peer reports
        // 1005 for our answer without a status.
        QCOMPARE(end->closeCode(), std::optional<int>(1000));
        QCOMPARE(end->readyState(), WebSocket::closed);
        QVERIFY(peer.waitFor("close"));
        QCOMPARE(peer.all("close")[0]["code"].toInt(), 1005);
        QVERIFY(peer.waitFor("eof"));
        QVERIFY(peer.all("parse_failed").isEmpty());
        QCOMPARE(got.messages.size(), 1);
        QVERIFY(got.errors.isEmpty());
    }

    void wrongMaskingCloses_data() { addRoles(); }
    // The peer breaks the masking rule for its role. Our end must deliver no message, report one
    // error, and still send a proper close frame before the connection ends.
    void wrongMaskingCloses() {
        QFETCH(int, role);
        Peer peer;
        QTcpServer server;
        Received got;
        auto end = connectTo(peer, Role(role), "wrongmask", server, got);
        QVERIFY(end);
        QVERIFY(QTest::qWaitFor([&] { return got.done == 1; }, 5000));
        QVERIFY(got.messages.isEmpty());
        QCOMPARE(got.errors.size(), 1);
        QVERIFY2(got.errors[0].contains(role == int(Role::server) ? "unmasked" : "masked"), qPrintable(got.errors[0]));
        QVERIFY(peer.waitFor("eof"));
        QCOMPARE(peer.all("close").size(), 1);
        QCOMPARE(peer.all("close")[0]["code"].toInt(), 1005);
    }

    void peerNeverAnswersClose_data() { addRoles(); }
    // The peer leaves our close frame unanswered, so the time limit has to end the connection.
    void peerNeverAnswersClose() {
        QFETCH(int, role);
        Peer peer;
        QTcpServer server;
        Received got;
        auto end = connectTo(peer, Role(role), "silent", server, got);
        QVERIFY(end);
        QElapsedTimer clock;
        clock.start();
        waitForTask(end->close());
        const qint64 took = clock.elapsed();
        // Once the limit, not twice: a late timer on a slow machine is still far from the second.
        QVERIFY2(took >= WebSocket::closeTimeoutMs - 100 && took < 2 * WebSocket::closeTimeoutMs - 100,
                 qPrintable(QString::number(took)));
        QCOMPARE(got.done, 1);
        QCOMPARE(end->readyState(), WebSocket::closed);
        // The peer sees the connection itself end, and it received a single close frame although
        // the wait ran out.
        QVERIFY(peer.waitFor("eof"));
        QCOMPARE(peer.all("close").size(), 1);
        // A second close completes at once.
        auto again = end->close();
        QVERIFY(again.isReady());
    }
};

// The sockets, the child process and the timed waits all need the event loop of the core
// application created here.
QTEST_GUILESS_MAIN(TestWsWsproto)
#include "tst_ws_wsproto.moc"
