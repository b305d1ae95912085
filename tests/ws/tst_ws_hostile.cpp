/*
 * Runs the sync engine against a peer on a loopback socket that frames messages itself and can
 * send broken, unasked-for or oversized ones. Rig fills a folder, takes a snapshot of it, starts
 * the engine's server and connects the peer; the tests then compare reply headers, reported errors
 * and the folder with what they expect. Waits count messages received since the connection began,
 * so each step of a run has a fixed number and the order of sends matters. The last two tests use
 * the engine without Rig, to check which connections it takes and how the server starts and stops.
 */
#include "logic/async.h"
#include "logic/ws/FileDTO.h"
#include "logic/ws/Message.h"
#include "logic/ws/WsFrames.h"
#include "sync_helpers.h"
#include "testutil.h"

#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

// Declares Message to Qt's meta type system, through which QList<Message> travels as a test data
// column.
Q_DECLARE_METATYPE(Message)

namespace {
// A partner that speaks the framing by hand and sends whatever it is told.
class RawPeer : public QObject, private ws::FrameDecoder::Events {
public:
    QTcpSocket socket;
    QList<Message> received;
    bool closeReceived = false;

    // TCP delivers arbitrary chunks, so one read may hold part of a frame or several frames. The
    // decoder is fed as data arrives and calls back into the Events overrides below. No HTTP
    // upgrade comes first: frames start with the first byte.
    RawPeer() {
        QObject::connect(&socket, &QTcpSocket::readyRead, this, [this] { _decoder.feed(socket.readAll()); });
    }
    bool connectTo(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }
    // Bytes go out unchecked, which lets oversizedFrame() send a header that encodeFrame() is not
    // asked to build.
    void sendRaw(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    void send(const Message& message) { sendRaw(ws::encodeFrame(ws::Role::client, ws::binary, message.toBytes())); }
    // `count` is the total since the connection began, not the number still to come. A lost
    // connection ends the wait early, so the size is tested again afterwards: messages that
    // arrived before the drop still count as success.
    bool waitReceived(int count) {
        return QTest::qWaitFor([&] { return received.size() >= count || socket.state() != QAbstractSocket::ConnectedState; },
                               5000) &&
               received.size() >= count;
    }
    // Gives the headers from index `from` on as JSON text. Tests compare this text, so key order
    // and spacing matter; message bodies are left out.
    QStringList headers(int from = 0) const {
        QStringList list;
        for (int i = from; i < received.size(); ++i) list.append(QString::fromStdString(received[i].header.dump()));
        return list;
    }

private:
    void messageStarted(ws::Opcode) override { _current.clear(); }
    // A message can arrive in several parts. They are joined here and parsed only in
    // messageEnded(), when the whole message is there.
    void messagePart(QByteArrayView part) override { _current.append(part); }
    void messageEnded() override { received.append(Message::fromBytes(_current)); }
    // Control frames are not added to `received`, so they never shift the counts that
    // waitReceived() relies on.
    void control(ws::Opcode opcode, const QByteArray&) override {
        if (opcode == ws::close) closeReceived = true;
    }

    ws::FrameDecoder _decoder{ws::Role::client, *this};
    QByteArray _current;
};

// The header must be valid JSON because it is parsed here; the body is passed on as it is and may
// be malformed.
Message raw(const QByteArray& header, const QByteArray& body = {}) { return Message{Json::parse(header), body}; }

// The steps of a Synchronize run with `change` applied to the list.
QByteArray passedSteps(const std::function<void(Json&)>& change) {
    // Starting from the list of passedSyncSteps() means a row differs from it only by what
    // `change` does, so a refusal can be traced to that one edit.
    Json steps = Json::parse(messagesAsBytes(passedSyncSteps()).toStdString());
    change(steps);
    return QByteArray::fromStdString(steps.dump());
}

// `engine` is declared before `peer`, so the peer is destroyed first and the engine outlives it.
struct Rig {
    SyncSide engine;
    RawPeer peer;
    QMap<QString, QByteArray> before;

    bool open() {
        // The order in this method matters: files first, then the snapshot, then the server, then
        // the peer. A snapshot taken earlier would make unchanged() fail on the rig's own files.
        if (!fillFolder(engine.music, {"s.mp3=S", "p.m3u=#EXTM3U\ns.mp3\n", "config.json={}"})) return false;
        QDir(engine.music).mkpath("a");
        // These two files really exist at the paths "a/b.mp3" and "../a.mp3" that messages_data()
        // asks for, so a refusal there cannot be mistaken for a missing file.
        if (!fillFolder(engine.music + "/a", {"b.mp3=inner"}) || !fillFolder(engine.root.path(), {"a.mp3=outside"}))
            return false;
        // Covers the root, not just the music folder inside it, so a write that escapes the music
        // folder is noticed too.
        before = folderContents(engine.root.path());
        waitForTask(engine.handler->startServer());
        // The socket can be connected before the engine has accepted the peer, hence the second
        // wait for the engine's own count.
        return peer.connectTo(quint16(engine.handler->serverPort())) &&
               QTest::qWaitFor([&] { return engine.connected == 1; }, 5000);
    }
    bool unchanged() const { return folderContents(engine.root.path()) == before; }
};
} // namespace

// A partner that breaks the protocol: nothing is written, deleted or sent that should not be, and
// the process lives.
class TestWsHostile : public QObject {
    Q_OBJECT

    TempXdg _xdg;

private Q_SLOTS:
    // A row holds the messages to send, the reply headers expected before the closing PING's
    // answer, and the errors the engine should report.
    void messages_data() {
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QStringList>("errors");
        // The name is pasted into JSON text unescaped, so an escape sequence in it is decoded only
        // when the header is parsed.
        auto request = [](const QByteArray& name) {
            return raw(R"({"type":"REQUEST_FILE","filename":")" + name + R"(","progress":"1/1"})");
        };
        auto refusedName = [&](const char* tag, const QByteArray& name, const QString& shown) {
            QTest::newRow(tag) << QList<Message>{request(name)}
                               << QStringList{"{\"type\":\"ERROR\",\"err\":{\"name\":\"PathAccessException\",\"message\":\"" + name + "\"}}"}
                               << QStringList{"Unable to access path: " + shown};
        };
        refusedName("up and out", "../a.mp3", "../a.mp3");
        refusedName("into a subfolder", "a/b.mp3", "a/b.mp3");
        refusedName("parent", "..", "..");
        refusedName("empty", "", "");
        refusedName("control character", "a\\u0000.mp3", "a.mp3");
        // The file exists in the music folder, so it is its kind that gets it refused, not its
        // absence.
        refusedName("not one of the three kinds", "config.json", "config.json");
        QTest::newRow("list of another kind") << QList<Message>{raw(R"({"type":"GET_FILE_LIST","target":".json"})")}
                                              << QStringList{R"({"type":"ERROR","err":{"name":"UndefindException"}})"}
                                              << QStringList{"Undefined error"};
        QTest::newRow("list without a target") << QList<Message>{raw(R"({"type":"GET_FILE_LIST"})")}
                                               << QStringList{R"({"type":"ERROR","err":{"name":"UndefindException"}})"}
                                               << QStringList{"Undefined error"};
        // Outside a run these must cause neither a reply nor an error. "s.mp3" exists and must
        // keep its content "S"; "new.mp3" does not and must not appear.
        QTest::newRow("unsolicited answers")
            << QList<Message>{fileMsg(FileDTO{"s.mp3", "EVIL"}.toBytes()), fileMsg(FileDTO{"new.mp3", "EVIL"}.toBytes()),
                              raw(R"({"type":"FILE_LIST","target":".mp3"})", R"([{"filename":"x.mp3","size":-1,"hash":[]}])"),
                              raw(R"({"type":"ERROR","err":{"name":"PathNotFoundException","message":"x"}})"),
                              raw(R"({"type":"ACK"})"), raw(R"({"type":"ACK_START_SYNCING","version":"1.0.0"})")}
            << QStringList() << QStringList();
        // The refused PASS_TRANSACTIONS rows share this report. The partner gets no reply to the
        // refused message; only the START_SYNCING before it, where there is one, is acknowledged.
        const QByteArray refusedPass = "(Error from partner) Undefined error: PASS_TRANSACTIONS";
        const Message start = startSyncMsg();
        auto pass = [](const QByteArray& steps) { return passTransactionsMsg("partner", steps); };
        QTest::newRow("passed clean steps")
            << QList<Message>{start, pass(passedSteps([](Json& s) {
                                  // The second insert lands right behind the first, so the new
                                  // steps become elements 3 and 4, counted from zero. begin() is
                                  // called anew each time because an insert can invalidate
                                  // iterators.
                                  s.insert(s.begin() + 3, Json::parse(R"({"type":"_CLEAN_DIFF"})"));
                                  s.insert(s.begin() + 4, Json::parse(R"({"type":"_CLEAN_FILES"})"));
                              }))}
            << QStringList{R"({"type":"ACK_START_SYNCING","version":"1.0.0"})"} << QStringList{refusedPass};
        QTest::newRow("passed priority step")
            << QList<Message>{start, pass(passedSteps([](Json& s) {
                                  s.insert(s.begin(), Json::parse(R"({"type":"_SET_PRIORITY","priority":"self"})"));
                              }))}
            << QStringList{R"({"type":"ACK_START_SYNCING","version":"1.0.0"})"} << QStringList{refusedPass};
        QTest::newRow("passed file requests")
            << QList<Message>{start, pass(passedSteps([](Json& s) {
                                  s.insert(s.begin() + 5,
                                           Json::parse(R"({"type":"REQUEST_FILE","filename":"x.mp3","progress":"1/1"})"));
                              }))}
            << QStringList{R"({"type":"ACK_START_SYNCING","version":"1.0.0"})"} << QStringList{refusedPass};
        // The steps are unmodified here; what is missing is the START_SYNCING before them, and so
        // there is no acknowledgement either.
        QTest::newRow("passed steps without a run of the partner")
            << QList<Message>{pass(messagesAsBytes(passedSyncSteps()))} << QStringList() << QStringList{refusedPass};
        QTest::newRow("passed steps that are no JSON")
            << QList<Message>{start, pass("[{")} << QStringList{R"({"type":"ACK_START_SYNCING","version":"1.0.0"})"}
            << QStringList{refusedPass};
        QTest::newRow("the end of a run never started") << QList<Message>{endSyncMsg()} << QStringList{R"({"type":"ACK"})"}
                                                        << QStringList();
        // With the closing PING of messages() two are sent in total. One answer is taken off as
        // the marker and exactly one must remain.
        QTest::newRow("one PING, one answer") << QList<Message>{raw(R"({"type":"PING"})")}
                                              << QStringList{R"({"type":"PING"})"} << QStringList();
    }
    void messages() {
        QFETCH(QList<Message>, messages);
        QFETCH(QStringList, replies);
        QFETCH(QStringList, errors);
        Rig rig;
        QVERIFY(rig.open());
        for (const Message& message : messages) rig.peer.send(message);
        // Answered in order: the PING's answer comes after everything else.
        rig.peer.send(raw(R"({"type":"PING"})"));
        // A surplus reply cannot slip through: it would arrive before the PING's answer, so either
        // the last header is not the PING or the remaining list is longer than `replies`.
        QVERIFY(rig.peer.waitReceived(int(replies.size()) + 1));
        QStringList got = rig.peer.headers();
        QCOMPARE(got.takeLast(), QStringLiteral(R"({"type":"PING"})"));
        QCOMPARE(got, replies);
        QCOMPARE(rig.engine.errors(), errors);
        QVERIFY(rig.unchanged());
        // None of these rows may cost the partner its connection.
        QVERIFY(rig.engine.handler->isConnectionOpenOrConnecting());
    }

    // Plays a whole download in which the peer's answers are wrong in turn, and checks that the
    // engine still goes through its requests in order up to END_SYNCING.
    void hostileAnswers() {
        Rig rig;
        QVERIFY(rig.open());
        RawPeer& peer = rig.peer;
        rig.engine.handler->download();
        QVERIFY(peer.waitReceived(1));
        peer.send(ackStartSyncMsg());
        QVERIFY(peer.waitReceived(2)); // ".mp3"
        // A list for another target and an unsolicited file answer nothing.
        peer.send(fileListMsg(".m4a", R"([{"filename":"want.m4a","size":-1,"hash":[]}])"));
        peer.send(fileMsg(FileDTO{"want.mp3", "EVIL"}.toBytes()));
        // Only this list, for the target that was asked for, moves the run on. The count of 3
        // below would be reached too early if one of the two messages before it had caused a
        // request.
        peer.send(fileListMsg(".mp3", R"([{"filename":"want.mp3","size":-1,"hash":[]}])"));
        QVERIFY(peer.waitReceived(3)); // ".m4a"
        // The body is cut-off JSON. The run does not stop at it but goes on to ".m3u".
        peer.send(fileListMsg(".m4a", "{"));
        QVERIFY(peer.waitReceived(4)); // ".m3u"
        peer.send(fileListMsg(".m3u", "[]"));
        QVERIFY(peer.waitReceived(5)); // "want.mp3"
        // The message decodes to a bell character, 300 times "x" and a line break. The report
        // expected below holds exactly 255 "x": the control character is dropped without using up
        // room, and the rest is cut.
        peer.send(raw("{\"type\":\"ERROR\",\"err\":{\"name\":\"PathNotFoundException\",\"message\":\"\\u0007" +
                      QByteArray(300, 'x') + "\\n\"}}"));
        QVERIFY(peer.waitReceived(6));
        peer.send(typeOnlyMsg(wsType::ack));
        QCOMPARE(peer.headers(), (QStringList{R"({"type":"START_SYNCING","version":"1.0.0"})",
                                              R"({"type":"GET_FILE_LIST","target":".mp3"})",
                                              R"({"type":"GET_FILE_LIST","target":".m4a"})",
                                              R"({"type":"GET_FILE_LIST","target":".m3u"})",
                                              R"({"type":"REQUEST_FILE","filename":"want.mp3","progress":"1/1"})",
                                              R"({"type":"END_SYNCING"})"}));
        QCOMPARE(rig.engine.errors(), (QStringList{"(Error from partner) Undefined error: FILE_LIST",
                                                   "Unable to read directory: .m4a",
                                                   "(Error from partner) Path not found: " + QString(255, 'x')}));
        QVERIFY(!rig.engine.handler->isSyncing);
        QVERIFY(rig.unchanged());
    }

    // The engine downloads from the peer, which lists "want.mp3" (or the files of `mp3List`): until
    // the engine requests the first.
    static bool runToRequest(Rig& rig, const QByteArray& mp3List = R"([{"filename":"want.mp3","size":-1,"hash":[]}])") {
        RawPeer& peer = rig.peer;
        // Counting from `base` allows a second run on the same connection, as fileAboveTheCap()
        // does. In a first run START_SYNCING is message 1, the three list requests are 2 to 4 and
        // REQUEST_FILE is 5, so callers wait for 6 next. Though it stands among the slots, Qt Test
        // does not run this function as a test, since it takes parameters and returns a value.
        const int base = int(peer.received.size());
        rig.engine.handler->download();
        if (!peer.waitReceived(base + 1)) return false;
        peer.send(ackStartSyncMsg());
        if (!peer.waitReceived(base + 2)) return false;
        peer.send(fileListMsg(".mp3", mp3List));
        if (!peer.waitReceived(base + 3)) return false;
        peer.send(fileListMsg(".m4a", "[]"));
        if (!peer.waitReceived(base + 4)) return false;
        peer.send(fileListMsg(".m3u", "[]"));
        return peer.waitReceived(base + 5) && peer.received.last().type() == "REQUEST_FILE";
    }

    // The body's first byte is the length of the name: 0x0b is 11, the length of "../want.mp3",
    // and "EVIL" is the content after it. The error must show the requested name, not the one that
    // was sent.
    void fileWithBadName() {
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(runToRequest(rig));
        // The name layout by hand: FileDTO refuses to make it.
        rig.peer.send(fileMsg(QByteArray("\x0b../want.mp3EVIL")));
        QVERIFY(rig.peer.waitReceived(6));
        QCOMPARE(rig.peer.received.last().type(), std::string("END_SYNCING"));
        QCOMPARE(rig.engine.errors(), QStringList{"(Error from partner) Undefined error: FILE want.mp3"});
        QVERIFY(rig.unchanged());
    }

    // A file of another name is the answer all the same: it is not written, the report names the
    // file that did not come, and the run goes on with its next request.
    void fileOfAnotherName() {
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(runToRequest(rig, R"([{"filename":"next.mp3","size":-1,"hash":[]},{"filename":"le5.mp3","size":-1,"hash":[]}])"));
        // The engine asks for "le5.mp3" first although the list names it second. The answer sent
        // next shares its beginning, "le5", so a loose comparison of names would accept it.
        QCOMPARE(rig.peer.headers(4), QStringList{R"({"type":"REQUEST_FILE","filename":"le5.mp3","progress":"1/2"})"});
        rig.peer.send(fileMsg(FileDTO{"le5_other.mp3", "EVIL"}.toBytes()));
        QVERIFY(rig.peer.waitReceived(6));
        QCOMPARE(rig.peer.headers(5), QStringList{R"({"type":"REQUEST_FILE","filename":"next.mp3","progress":"2/2"})"});
        rig.peer.send(fileMsg(FileDTO{"next.mp3", "NEXT"}.toBytes()));
        QVERIFY(rig.peer.waitReceived(7));
        QCOMPARE(rig.peer.received.last().type(), std::string("END_SYNCING"));
        QCOMPARE(rig.engine.errors(), QStringList{"(Error from partner) Undefined error: FILE le5.mp3"});
        // Just one file may be added to the snapshot, "next.mp3"; a stray "le5_other.mp3" would
        // make the maps differ.
        QMap<QString, QByteArray> expected = rig.before;
        expected.insert("music/next.mp3", "NEXT");
        QCOMPARE(folderContents(rig.engine.root.path()), expected);
    }

    void fileWithoutFolder() {
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(runToRequest(rig));
        rig.engine.music.clear(); // the folder setting was emptied meanwhile
        rig.peer.send(fileMsg(FileDTO{"want.mp3", "EVIL"}.toBytes()));
        QVERIFY(rig.peer.waitReceived(6));
        QCOMPARE(rig.peer.received.last().type(), std::string("END_SYNCING"));
        QCOMPARE(rig.engine.errors(), QStringList{"File system error: want.mp3"});
        // With an empty folder setting, joining it with the name could give a path in the file
        // system root or in the working directory. Both lie outside what unchanged() looks at, so
        // they are checked separately.
        QVERIFY(!QFileInfo::exists("/want.mp3"));
        QVERIFY(!QFileInfo::exists("want.mp3"));
        QVERIFY(rig.unchanged());
    }

    void fileAboveTheCap() {
        Rig rig;
        // With a cap of 5, the first file of 10 bytes is only refused: the run still reaches
        // END_SYNCING and the channel stays usable for a second run. The second file, of 300
        // bytes, closes the channel as well.
        rig.engine.handler->setFileCap(5);
        QVERIFY(rig.open());
        QVERIFY(runToRequest(rig));
        rig.peer.send(fileMsg(FileDTO{"want.mp3", "0123456789"}.toBytes()));
        QVERIFY(rig.peer.waitReceived(6));
        QCOMPARE(rig.peer.received.last().type(), std::string("END_SYNCING"));
        QCOMPARE(rig.engine.errors(), QStringList{"File system error: want.mp3"});
        // Past the room for a name as well, the channel ends.
        rig.peer.send(typeOnlyMsg(wsType::ack));
        QVERIFY(runToRequest(rig));
        rig.peer.send(fileMsg(FileDTO{"want.mp3", QByteArray(300, 'x')}.toBytes()));
        QVERIFY(QTest::qWaitFor([&] { return rig.engine.closed == 1; }, 10000));
        QCOMPARE(rig.engine.errors().size(), 2);
        QCOMPARE(rig.engine.errors().last(), "File system error: want.mp3");
        QVERIFY(!rig.engine.handler->isSyncing);
        QVERIFY(rig.unchanged());
    }

    void oversizedFrame() {
        Rig rig;
        QVERIFY(rig.open());
        // A run is opened first so that the test can show that losing the channel also ends the
        // run.
        rig.peer.send(startSyncMsg());
        QVERIFY(rig.peer.waitReceived(1));
        QVERIFY(rig.engine.handler->isSyncing);
        // A frame header alone: 2 basic bytes, 8 for the extended length and 4 for the mask, which
        // stays zero.
        QByteArray head(2 + 8 + 4, '\0');
        // 0x82 marks a final binary frame. In the next byte 0x80 says the payload is masked, and
        // 127 says that a 64-bit big-endian length follows.
        head[0] = char(0x82);
        head[1] = char(0x80 | 127);
        // Announces 2^40 bytes, one tebibyte, none of which is sent. The engine therefore has to
        // close on the announced length, without waiting for payload.
        qToBigEndian(quint64(1) << 40, head.data() + 2);
        rig.peer.sendRaw(head);
        QVERIFY(QTest::qWaitFor([&] { return rig.engine.closed == 1; }, 10000));
        QVERIFY(!rig.engine.handler->isSyncing);
        QVERIFY(!rig.engine.handler->isConnectionOpenOrConnecting());
        QVERIFY(rig.unchanged());
        // Lets events that are still queued run, so that a second report of the same close would
        // show up in the count.
        QCoreApplication::processEvents();
        QCOMPARE(rig.engine.closed, 1);
    }

    // A connection is kept only if its address equals `chosen` and no channel is open. `chosen` is
    // changed while the server runs, so it must be consulted for each new connection.
    void acceptRule() {
        SyncSide engine;
        engine.chosen = std::nullopt;
        waitForTask(engine.handler->startServer());
        const auto port = quint16(engine.handler->serverPort());
        RawPeer stranger;
        // Connecting succeeds even for a peer that will be turned away, because the engine decides
        // after TCP is established. The refusal shows as a disconnect afterwards.
        QVERIFY(stranger.connectTo(port));
        QVERIFY(QTest::qWaitFor([&] { return stranger.socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
        QCOMPARE(engine.connected, 0);
        engine.chosen = QStringLiteral("127.0.0.2");
        RawPeer other;
        QVERIFY(other.connectTo(port));
        QVERIFY(QTest::qWaitFor([&] { return other.socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
        engine.chosen = QStringLiteral("127.0.0.1");
        RawPeer partner, second;
        QVERIFY(partner.connectTo(port));
        QVERIFY(QTest::qWaitFor([&] { return engine.connected == 1; }, 5000));
        // While a channel is open, no other connection is taken.
        QVERIFY(second.connectTo(port));
        QVERIFY(QTest::qWaitFor([&] { return second.socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
        QCOMPARE(engine.connected, 1);
        // The refused second connection must not have disturbed the first one, which still gets
        // its PING answered.
        partner.send(typeOnlyMsg(wsType::ping));
        QVERIFY(partner.waitReceived(1));
        QCOMPARE(engine.closed, 0);
    }

    void serverPortAndStop() {
        SyncSide engine;
        // -1 stands for no running server, both before the start and after stopServer().
        QCOMPARE(engine.handler->serverPort(), -1);
        waitForTask(engine.handler->startServer());
        QVERIFY(engine.handler->serverPort() > 0);
        QCOMPARE(engine.handler->name, QStringLiteral("Server"));
        waitForTask(engine.handler->stopServer());
        QCOMPARE(engine.handler->serverPort(), -1);
        SyncSide bad;
        bad.handler->ip = QStringLiteral("not an address");
        // The failure to start reaches the caller as an exception out of waitForTask(), not as a
        // return value.
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(bad.handler->startServer()));
        // Nothing listens there now: connecting fails and says so.
        QVERIFY(!waitForTask(engine.handler->connect(QStringLiteral("127.0.0.1"), 1)));
    }
};

QTEST_GUILESS_MAIN(TestWsHostile)
#include "tst_ws_hostile.moc"
