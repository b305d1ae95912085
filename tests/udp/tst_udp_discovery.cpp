// Discovery without sockets: datagrams are fed to the endpoint with a sender address, and the
// candidate list is driven with a fake clock.
#include "logic/udp/UdpHandler.h"
#include "logic/udp/helpers.h"
#include "states/NetworkState.h"
#include "ws/sync_helpers.h"

#include "logic/async.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// The datagrams in the reading table spell this address and the port 5000 out as literals, so the
// constants and those rows have to change together.
const QString ownIp = QStringLiteral("10.0.0.1");
const QString peerIp = QStringLiteral("10.0.0.2");
constexpr int ownWsPort = 5000;

QByteArray datagram(const QByteArray& json) { return QByteArray("VELMORA:json:") + json; }

QString describe(const NetworkState& state, qint64 now) {
    QStringList out;
    for (const PairCandidate& c : *state.pairCandidates)
        out << c.name + QLatin1Char('@') + c.ip + QLatin1Char(':') + QString::number(c.wsPort) +
                   (c.isAcceptState(now) ? QStringLiteral("*") : QString());
    return out.join(QLatin1Char(','));
}
} // namespace

// Two classes are driven by direct calls: UdpHandler gets raw bytes and its callbacks are counted,
// NetworkState gets scripted steps and its list is compared as text. Both take their clock as a
// function, so expiry is tested without waiting. Only the "open" and "close" steps of the timing
// test use a real connection, over loopback.
class TestUdpDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whole strings are compared, so key order, the absence of spaces and the prefix all count.
    // The pair request carries no name, while the info message does.
    void datagramKeysInOrder() {
        UdpHandler udp(ownIp, QStringLiteral("224.0.0.251"), 8085, QStringLiteral("Desk"), {}, {}, {}, [] { return 0; });
        // The port is not a constructor argument; it is set afterwards and has to be in place
        // before a message is built, since it becomes "ws_port".
        udp.wsPort = 4321;
        QCOMPARE(helpers::makeJsonStr(udp.infoMessage()),
                 QStringLiteral(R"(VELMORA:json:{"type":"INFO","ip":"10.0.0.1","udp_port":8085,"ws_port":4321,"name":"Desk"})"));
        QCOMPARE(helpers::makeJsonEncoded(udp.pairRequestMessage()),
                 QByteArray(R"(VELMORA:json:{"type":"PAIR_REQUEST","ip":"10.0.0.1","udp_port":8085,"ws_port":4321})"));
    }

    // The two numbers are how often the info and the request callback must fire. A refused
    // datagram has 0 in both columns.
    void reading_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<int>("infos");
        QTest::addColumn<int>("requests");

        const QByteArray info = R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":"Lap"})";
        const QByteArray request = R"({"type":"PAIR_REQUEST","ip":"10.0.0.2","udp_port":8085,"ws_port":6000})";
        QTest::newRow("info") << datagram(info) << peerIp << 1 << 0;
        QTest::newRow("request") << datagram(request) << peerIp << 0 << 1;
        QTest::newRow("prefix missing") << info << peerIp << 0 << 0;
        QTest::newRow("prefix not first") << (QByteArray(" ") + datagram(info)) << peerIp << 0 << 0;
        // The bytes FF and FE never occur in valid UTF-8. They stand in an ordinary literal
        // between two raw ones because a raw literal would keep the backslashes as text.
        QTest::newRow("invalid UTF-8")
            << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":"L)" "\xff\xfe" R"("})")
            << peerIp << 0 << 0;
        QTest::newRow("not JSON") << datagram(R"({"type":"INFO",)") << peerIp << 0 << 0;
        QTest::newRow("array") << datagram(R"([{"type":"INFO"}])") << peerIp << 0 << 0;
        QTest::newRow("no type") << datagram(R"({"ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":"Lap"})") << peerIp << 0 << 0;
        QTest::newRow("other type") << datagram(R"({"type":"HELLO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000})") << peerIp << 0 << 0;
        QTest::newRow("info without name") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000})") << peerIp << 0 << 0;
        QTest::newRow("own info") << datagram(R"({"type":"INFO","ip":"10.0.0.1","udp_port":8085,"ws_port":5000,"name":"Me"})") << ownIp << 0 << 0;
        QTest::newRow("own request") << datagram(R"({"type":"PAIR_REQUEST","ip":"10.0.0.1","udp_port":8085,"ws_port":5000})") << ownIp << 0 << 0;
        // Same address and even the same name as the receiver, but port 5001 instead of 5000: the
        // port alone tells two copies on one machine apart.
        QTest::newRow("same machine, other copy")
            << datagram(R"({"type":"INFO","ip":"10.0.0.1","udp_port":8085,"ws_port":5001,"name":"Me"})") << ownIp << 1 << 0;
        // The datagram is the accepted one from the first row; only the sender address differs
        // from the "ip" it claims.
        QTest::newRow("ip unlike sender") << datagram(info) << QStringLiteral("10.0.0.3") << 0 << 0;
        QTest::newRow("request ip unlike sender") << datagram(request) << QStringLiteral("10.0.0.3") << 0 << 0;
        QTest::newRow("ip not dotted") << datagram(R"({"type":"INFO","ip":"010.0.0.2","udp_port":8085,"ws_port":6000,"name":"Lap"})") << peerIp << 0 << 0;
        QTest::newRow("ip a host name") << datagram(R"({"type":"INFO","ip":"example.org","udp_port":8085,"ws_port":6000,"name":"Lap"})") << peerIp << 0 << 0;
        QTest::newRow("ws port 0") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":0,"name":"Lap"})") << peerIp << 0 << 0;
        QTest::newRow("ws port 70000") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":70000,"name":"Lap"})") << peerIp << 0 << 0;
        QTest::newRow("request port 70000") << datagram(R"({"type":"PAIR_REQUEST","ip":"10.0.0.2","udp_port":8085,"ws_port":70000})") << peerIp << 0 << 0;
        // A number in quotes is not converted, and in the next row 8085.5 is not cut down to 8085.
        QTest::newRow("ws port a text") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":"8085","name":"Lap"})") << peerIp << 0 << 0;
        QTest::newRow("ws port a fraction") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":8085.5,"name":"Lap"})") << peerIp << 0 << 0;
        QTest::newRow("udp port negative") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":-1,"ws_port":6000,"name":"Lap"})") << peerIp << 0 << 0;
        // Upper edge of the accepted range; the rows above refuse 0 and 70000.
        QTest::newRow("port 65535") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":65535,"name":"Lap"})") << peerIp << 1 << 0;
        // Inside the raw literal, \n stays a backslash and an n, so the JSON is valid and the line
        // feed appears only once the name has been parsed.
        QTest::newRow("name with line feed") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":"La\np"})") << peerIp << 0 << 0;
        QTest::newRow("name empty") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":""})") << peerIp << 0 << 0;
        // 255 characters are still accepted; the second row puts one more n in front of the
        // closing quote and reaches 256, which is refused.
        const QByteArray longName = QByteArray(255, 'n');
        QTest::newRow("name 255") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":")" + longName + R"("})") << peerIp << 1 << 0;
        QTest::newRow("name 256") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":")" + longName + R"(n"})") << peerIp << 0 << 0;
        // The keys of the accepted info row are all present and valid; the padding alone takes the
        // datagram past 5120 bytes.
        QTest::newRow("5 KiB") << datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":"Lap","pad":")" + QByteArray(5 * 1024, 'x') + R"("})") << peerIp << 0 << 0;
    }

    void reading() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, sender);
        QFETCH(int, infos);
        QFETCH(int, requests);
        QList<PairCandidate> heard;
        QList<QPair<QString, int>> asked;
        // The callbacks store into the two lists above by reference, so the lists are declared
        // before the handler. The clock stands still at 1234, which lets the time stamp be
        // compared exactly.
        UdpHandler udp(ownIp, QStringLiteral("224.0.0.251"), 8085, QStringLiteral("Me"),
                       [&](const PairCandidate& c) { heard << c; },
                       [&](const QString& ip, int port) { asked << qMakePair(ip, port); }, {}, [] { return 1234; });
        udp.wsPort = ownWsPort;
        // The counts are read straight after this call with no event loop in between, so the
        // callbacks must run before it returns.
        udp._broadcasLitener(bytes, QHostAddress(sender));
        QCOMPARE(heard.size(), infos);
        QCOMPARE(asked.size(), requests);
        if (infos) {
            QCOMPARE(heard[0].ip, sender);
            // The time comes from the receiver's clock, as the datagram carries none; a
            // requestedAt of 0 goes with a device that has only announced itself.
            QCOMPARE(heard[0].lastSeen, 1234);
            QCOMPARE(heard[0].requestedAt, 0);
        }
        // The port handed on is "ws_port", 6000, not "udp_port", 8085.
        if (requests) QCOMPARE(asked[0], qMakePair(peerIp, 6000));
    }

    // A v4-mapped sender is the same IPv4 sender.
    void mappedSender() {
        int heard = 0;
        UdpHandler udp(ownIp, QStringLiteral("224.0.0.251"), 8085, QStringLiteral("Me"), [&](const PairCandidate&) { ++heard; },
                       {}, {}, [] { return 1; });
        udp._broadcasLitener(datagram(R"({"type":"INFO","ip":"10.0.0.2","udp_port":8085,"ws_port":6000,"name":"Lap"})"),
                             QHostAddress(QStringLiteral("::ffff:10.0.0.2")));
        QCOMPARE(heard, 1);
    }

    // The two candidates differ in udp port, last sighting and request time and are still equal,
    // so a later sighting finds its existing entry. Another ws port or another name makes a
    // different candidate. Equal candidates must also hash alike for use in hashed containers.
    void candidateEquality() {
        const PairCandidate a(QStringLiteral("A"), peerIp, 6000, 8085, 10);
        PairCandidate b(QStringLiteral("A"), peerIp, 6000, 9999, 99);
        b.requestedAt = 50;
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        QVERIFY(!(a == PairCandidate(QStringLiteral("A"), peerIp, 6001, 8085, 10)));
        QVERIFY(!(a == PairCandidate(QStringLiteral("B"), peerIp, 6000, 8085, 10)));
    }

    // Steps: "info NAME IP PORT T", "req IP PORT T", "check T", "open", "close". The last step is
    // checked for whether it replaced the list object and whether it notified.
    void timing_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("notified");

        // Both steps happen at 1000, so the limits in the rows below fall at 1000 + 400 for the
        // request mark and 1000 + 800 for the entry.
        const QString infoA = QStringLiteral("info A 10.0.0.2 6000 1000");
        const QString reqA = QStringLiteral("req 10.0.0.2 6000 1000");
        QTest::newRow("new entry") << QStringList{infoA} << "A@10.0.0.2:6000" << true << true;
        // Name, address and port match, so only the time in the existing entry changes: the list
        // object stays, yet listeners are notified.
        QTest::newRow("refresh in place") << QStringList{infoA, "info A 10.0.0.2 6000 1500"} << "A@10.0.0.2:6000" << false << true;
        QTest::newRow("request marks") << QStringList{infoA, reqA} << "A@10.0.0.2:6000*" << true << true;
        QTest::newRow("accept until t+399") << QStringList{infoA, reqA, "check 1399"} << "A@10.0.0.2:6000*" << false << false;
        QTest::newRow("cleared at t+400") << QStringList{infoA, reqA, "check 1400"} << "A@10.0.0.2:6000" << true << true;
        QTest::newRow("seen 800 ago stays") << QStringList{infoA, "check 1800"} << "A@10.0.0.2:6000" << false << false;
        // 1801 - 1000 = 801 is past the limit, while exactly 800 in the row above is not. The
        // request mark differs: it is already gone at exactly 400.
        QTest::newRow("seen 801 ago leaves") << QStringList{infoA, "check 1801"} << "" << true << true;
        // 2300 is 800 after the second sighting but 1300 after the first, so the entry stays only
        // because the refresh moved its time.
        QTest::newRow("refresh counts") << QStringList{infoA, "info A 10.0.0.2 6000 1500", "check 2300"} << "A@10.0.0.2:6000" << false << false;
        QTest::newRow("no removal while paired") << QStringList{infoA, "open", "check 5000"} << "A@10.0.0.2:6000" << false << false;
        // The last sighting is still the one at 1000, so the entry is long overdue once the
        // pairing ends. The last step must report a replaced list, which shows that the removal
        // happens in the check and not on closing.
        QTest::newRow("removal at first check after close")
            << QStringList{infoA, "open", "check 5000", "close", "check 5001"} << "" << true << true;
        QTest::newRow("restart with a new port is a new entry")
            << QStringList{infoA, "info A 10.0.0.2 6001 1500"} << "A@10.0.0.2:6000,A@10.0.0.2:6001" << true << true;
        // At 1801 the entry with port 6000 is 801 old and goes; the one with port 6001 is 301 old
        // and stays.
        QTest::newRow("the old entry leaves")
            << QStringList{infoA, "info A 10.0.0.2 6001 1500", "check 1801"} << "A@10.0.0.2:6001" << true << true;
        QTest::newRow("renamed device is a new entry")
            << QStringList{infoA, "info B 10.0.0.2 6000 1100"} << "A@10.0.0.2:6000,B@10.0.0.2:6000" << true << true;
        // No entry is added or marked for the unknown sender, but the list object is still
        // replaced and a notification sent.
        QTest::newRow("request from an unlisted device") << QStringList{infoA, "req 10.0.0.9 7000 1100"} << "A@10.0.0.2:6000" << true << true;
        // Both entries share one address, so the request has to be matched by address and port
        // together.
        QTest::newRow("request marks only its sender")
            << QStringList{infoA, "info B 10.0.0.2 6001 1000", "req 10.0.0.2 6001 1100"} << "A@10.0.0.2:6000,B@10.0.0.2:6001*" << true << true;
        QTest::newRow("a wall-clock step does not matter")
            << QStringList{"info A 10.0.0.2 6000 5000000", "check 5000700"} << "A@10.0.0.2:6000" << false << false;
    }

    void timing() {
        QFETCH(QStringList, steps);
        QFETCH(QString, listed);
        QFETCH(bool, replaced);
        QFETCH(bool, notified);

        // The state reads this variable through its clock function, so each step that carries a
        // time sets it before calling into the state.
        qint64 now = 0;
        Config config;
        config.networkInterfaces = {{QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}}};
        NetworkState state(config, {}, nullptr, [&now] { return now; });
        state.tryInit();
        QVERIFY(state._syncing);
        SyncSide partner;
        // The spy is created after tryInit, and it is cleared before each step, so at the end it
        // holds only the signals of the last step.
        QSignalSpy changed(&state, &NetworkState::changed);
        bool lastReplaced = false;

        for (const QString& step : steps) {
            const QStringList w = step.split(QLatin1Char(' '));
            const auto before = state.pairCandidates;
            changed.clear();
            if (w[0] == QLatin1String("info")) {
                now = w[4].toLongLong();
                state._addPairCandidate(PairCandidate(w[1], w[2], w[3].toInt(), 8085, now));
            } else if (w[0] == QLatin1String("req")) {
                now = w[3].toLongLong();
                state._pairRequestHandler(w[1], w[2].toInt());
            } else if (w[0] == QLatin1String("check")) {
                now = w[1].toLongLong();
                state._checkPairCandidates();
            } else if (w[0] == QLatin1String("open")) {
                // The choice is set by hand because no pairing exchange runs here. Its port 1 is
                // not used for the connection below: the partner asks the running server for its
                // port, so the server has to be started first.
                state.chosenCandidate = PairCandidate(QStringLiteral("P"), QStringLiteral("127.0.0.1"), 1, 8085, now);
                waitForTask(state._syncing->wsHandler->startServer());
                QVERIFY(waitForTask(partner.handler->connect(QStringLiteral("127.0.0.1"), state._syncing->wsHandler->serverPort())));
                QTRY_VERIFY_WITH_TIMEOUT(state.isShowSyncPage(), 5000);
            } else if (w[0] == QLatin1String("close")) {
                waitForTask(partner.handler->closeCurrChannel());
                // Waits until the choice is cleared as well as the page, so that a following
                // "check" runs in the unpaired state.
                QTRY_VERIFY_WITH_TIMEOUT(!state.isShowSyncPage() && !state.chosenCandidate, 5000);
            }
            // Compares the list pointers, not the contents, so an entry refreshed in place counts
            // as not replaced.
            lastReplaced = before != state.pairCandidates;
        }
        QCOMPARE(describe(state, now), listed);
        QCOMPARE(lastReplaced, replaced);
        QCOMPARE(!changed.isEmpty(), notified);
    }

    void listIsBounded() {
        qint64 now = 1000;
        Config config;
        NetworkState state(config, {}, nullptr, [&now] { return now; });
        // Each device has its own name and port, so none is taken for a refresh of another, and
        // five more are offered than the list may hold.
        for (int i = 0; i < NetworkState::maxCandidates + 5; ++i)
            state._addPairCandidate(PairCandidate(QStringLiteral("D%1").arg(i), peerIp, 1000 + i, 8085, now));
        QCOMPARE(state.pairCandidates->size(), NetworkState::maxCandidates);
        // A listed device is still refreshed.
        now = 1500;
        // Name, address and port repeat the first device added. It is still at the front, so the
        // limit turned away the late arrivals, and a full list goes on accepting refreshes of its
        // entries.
        state._addPairCandidate(PairCandidate(QStringLiteral("D0"), peerIp, 1000, 8085, now));
        QCOMPARE(state.pairCandidates->first().lastSeen, 1500);
    }
};

// Runs with a core application and no GUI; its event loop is what the connection steps wait on.
QTEST_GUILESS_MAIN(TestUdpDiscovery)
#include "tst_udp_discovery.moc"
