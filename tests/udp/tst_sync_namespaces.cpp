// End to end in two network namespaces joined by a veth pair: discovery, pairing, the three runs
// and unpairing between two headless copies, and two copies on one address. The namespaces are
// the test's own, so multicast never leaves them and nothing is sent from the host namespace.
#include "testutil.h"
#include "udp/netns_helpers.h"
#include "ws/sync_helpers.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestSyncNamespaces : public QObject {
    Q_OBJECT

    NetnsPair net;

private Q_SLOTS:
    void initTestCase() {
        const QString failure = net.make();
        if (!failure.isEmpty()) QSKIP(qPrintable(QStringLiteral("network namespaces cannot be made here: ") + failure));
    }

    void cleanupTestCase() { net.remove(); }

    void pairSyncUnpair() {
        SyncDriver a(net.nsA, QStringLiteral("Alpha"), net.ipA, QStringLiteral("self"));
        SyncDriver b(net.nsB, QStringLiteral("Beta"), net.ipB, QStringLiteral("partner"));
        QVERIFY(a.waitFor([&] { return a.at("ip") == net.ipA; }));
        QVERIFY(b.waitFor([&] { return b.at("ip") == net.ipB; }));

        QVERIFY(writeAll(a.music + "/a1.mp3", randomBytes(300 * 1024)));
        QVERIFY(writeAll(a.music + "/a2.m4a", randomBytes(100 * 1024)));
        QVERIFY(writeAll(b.music + "/b1.mp3", randomBytes(200 * 1024)));
        QVERIFY(writeAll(a.music + "/playlists/both.m3u", "#EXTM3U\n../a1.mp3\n"));
        QVERIFY(writeAll(b.music + "/playlists/both.m3u", "#EXTM3U\n../b1.mp3\n"));
        QVERIFY(writeAll(b.music + "/playlists/onlyB.m3u", "#EXTM3U\n../b1.mp3\n"));

        a.command(QStringLiteral("activate"));
        b.command(QStringLiteral("activate"));
        QVERIFY2(a.waitFor([&] { return a.candidateNames() == QStringList{"Beta"}; }), qPrintable(a.report()));
        QVERIFY2(b.waitFor([&] { return b.candidateNames() == QStringList{"Alpha"}; }), qPrintable(b.report()));

        a.command(QStringLiteral("pair Beta"));
        QVERIFY(a.waitFor([&] { return a.at("chosen") == "Beta"; }));
        const bool marked = b.waitFor([&] { return b.at("candidates").contains('*'); });
        if (!marked) fprintf(stderr, "%s\n--\n%s\n", qPrintable(a.report()), qPrintable(b.report()));
        QVERIFY(marked);
        b.command(QStringLiteral("accept Alpha"));
        QVERIFY2(b.waitFor([&] { return b.at("chosen") == "Alpha" && b.at("paired") == "1"; }), qPrintable(b.report()));
        QVERIFY(a.waitFor([&] { return a.at("paired") == "1"; }));

        // Synchronize: the playlist conflict is answered "Mine" on A.
        a.command(QStringLiteral("sync"));
        QVERIFY2(a.waitFor([&] { return a.at("reloads").toInt() >= 1 && a.at("syncing") == "0" && b.at("reloads").toInt() >= 1 &&
                                        b.at("syncing") == "0"; }, 30000),
                 qPrintable(a.report()));
        QCOMPARE(a.at("asked"), QStringLiteral("1"));
        QCOMPARE(a.at("errors"), QStringLiteral("0"));
        QCOMPARE(b.at("errors"), QStringLiteral("0"));
        QCOMPARE(folderHashes(a.music), folderHashes(b.music));
        QCOMPARE(readAll(b.music + "/playlists/both.m3u"), QByteArray("#EXTM3U\n../a1.mp3\n"));
        QCOMPARE(readAll(a.music + "/playlists/onlyB.m3u"), QByteArray("#EXTM3U\n../b1.mp3\n"));

        // Download: A fetches what only B has now.
        QVERIFY(writeAll(b.music + "/late.mp3", randomBytes(50 * 1024)));
        const int reloadsA = a.at("reloads").toInt();
        a.command(QStringLiteral("download"));
        QVERIFY(a.waitFor([&] { return a.at("reloads").toInt() > reloadsA && a.at("syncing") == "0" && b.at("syncing") == "0"; }, 30000));
        QCOMPARE(folderHashes(a.music), folderHashes(b.music));

        // Clean: B removes its own file that A lacks.
        QVERIFY(writeAll(b.music + "/stray.mp3", randomBytes(10 * 1024)));
        const int reloadsB = b.at("reloads").toInt();
        b.command(QStringLiteral("clean"));
        QVERIFY(b.waitFor([&] { return b.at("reloads").toInt() > reloadsB && b.at("syncing") == "0" && a.at("syncing") == "0"; }, 30000));
        QVERIFY(!QFile::exists(b.music + "/stray.mp3"));
        QCOMPARE(folderHashes(a.music), folderHashes(b.music));

        // Unpair from B clears the choice on both sides.
        b.command(QStringLiteral("unpair"));
        QVERIFY(a.waitFor([&] { return a.at("chosen") == "-" && a.at("paired") == "0" && b.at("chosen") == "-" && b.at("paired") == "0"; }));
    }

    // Two copies on one address: each lists the other, neither lists itself.
    void twoCopiesOneAddress() {
        SyncDriver a(net.nsA, QStringLiteral("Alpha"), net.ipA, QStringLiteral("none"));
        SyncDriver a2(net.nsA, QStringLiteral("Alpha2"), net.ipA, QStringLiteral("none"));
        QVERIFY(a.waitFor([&] { return a.at("ip") == net.ipA && a2.at("ip") == net.ipA; }));
        a.command(QStringLiteral("activate"));
        a2.command(QStringLiteral("activate"));
        QVERIFY2(a.waitFor([&] { return a.candidateNames() == QStringList{"Alpha2"} && a2.candidateNames() == QStringList{"Alpha"}; }),
                 qPrintable(a.report() + '\n' + a2.report()));
    }
};

QTEST_GUILESS_MAIN(TestSyncNamespaces)
#include "tst_sync_namespaces.moc"
