// End to end in two network namespaces joined by a veth pair: discovery, pairing, the three runs
// and unpairing between two headless copies, and two copies on one address. The namespaces are
// the test's own, so multicast never leaves them and nothing is sent from the host namespace.
#include "testutil.h"
#include "ws/sync_helpers.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Runs `ip` with the arguments; the error text, or empty on success.
QString ipCommand(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForStarted(5000)) return QStringLiteral("cannot run ip: ") + p.errorString();
    p.waitForFinished(10000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("ip ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
               QString::fromUtf8(p.readAllStandardError()).trimmed();
    return {};
}

// One headless copy in a namespace: its folders, its process and the last state it reported.
struct Driver {
    QTemporaryDir root;
    QString music;
    QProcess process;
    QMap<QString, QString> state;
    QByteArray pending;
    QStringList output; // every line, for the failure report

    Driver(const QString& ns, const QString& name, const QString& ip, const QString& answer) {
        music = root.path() + QStringLiteral("/music");
        QDir().mkpath(music + QStringLiteral("/playlists"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("HOME"), root.path());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { read(); });
        process.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral(CORVANE_SYNC_DRIVER),
                                             QStringLiteral("--app"), root.path() + QStringLiteral("/app"), QStringLiteral("--music"),
                                             music, QStringLiteral("--name"), name, QStringLiteral("--ip"), ip,
                                             QStringLiteral("--answer"), answer});
    }
    ~Driver() {
        if (process.state() != QProcess::NotRunning) {
            command(QStringLiteral("quit"));
            if (!process.waitForFinished(5000)) process.kill();
            process.waitForFinished(2000);
        }
    }

    void read() {
        pending += process.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (!line.startsWith(QLatin1String("@@ "))) continue;
            output << line;
            if (output.size() > 200) output.removeFirst();
            if (!line.startsWith(QLatin1String("@@ state "))) continue;
            state.clear();
            for (const QString& field : line.mid(9).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const qsizetype eq = field.indexOf(QLatin1Char('='));
                state.insert(field.left(eq), field.mid(eq + 1));
            }
        }
    }
    void command(const QString& line) {
        process.write(line.toUtf8() + '\n');
        process.waitForBytesWritten(2000);
    }
    QString at(const char* key) const { return state.value(QLatin1String(key)); }
    QStringList candidateNames() const {
        QStringList names;
        for (const QString& c : at("candidates").split(QLatin1Char(','), Qt::SkipEmptyParts)) names << c.section(QLatin1Char('@'), 0, 0);
        names.sort();
        return names;
    }
    bool waitFor(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }
};

QByteArray randomBytes(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QMap<QString, QByteArray> hashes(const QString& dir) {
    QMap<QString, QByteArray> out;
    const auto contents = folderContents(dir);
    for (auto it = contents.begin(); it != contents.end(); ++it)
        out.insert(it.key(), QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex());
    return out;
}
} // namespace

class TestSyncNamespaces : public QObject {
    Q_OBJECT

    QString nsA, nsB, ipA, ipB;
    bool made = false;

    void removeNamespaces() {
        if (!made) return;
        ipCommand({QStringLiteral("netns"), QStringLiteral("del"), nsA});
        ipCommand({QStringLiteral("netns"), QStringLiteral("del"), nsB});
        made = false;
    }

private Q_SLOTS:
    void initTestCase() {
        const QString tag = QString::number(QCoreApplication::applicationPid());
        nsA = QStringLiteral("cvn") + tag + QStringLiteral("a");
        nsB = QStringLiteral("cvn") + tag + QStringLiteral("b");
        const QString vethA = QStringLiteral("cvv") + tag + QStringLiteral("a");
        const QString vethB = QStringLiteral("cvv") + tag + QStringLiteral("b");
        const quint32 pid = quint32(QCoreApplication::applicationPid());
        const QString net = QStringLiteral("10.%1.%2.").arg(100 + pid % 100).arg((pid / 100) % 250);
        ipA = net + QStringLiteral("1");
        ipB = net + QStringLiteral("2");

        QString failure = ipCommand({QStringLiteral("netns"), QStringLiteral("add"), nsA});
        if (failure.isEmpty()) {
            made = true;
            failure = ipCommand({QStringLiteral("netns"), QStringLiteral("add"), nsB});
        }
        const QList<QStringList> steps{
            {"link", "add", vethA, "type", "veth", "peer", "name", vethB},
            {"link", "set", vethA, "netns", nsA},
            {"link", "set", vethB, "netns", nsB},
            {"-n", nsA, "addr", "add", ipA + "/24", "dev", vethA},
            {"-n", nsB, "addr", "add", ipB + "/24", "dev", vethB},
            {"-n", nsA, "link", "set", "lo", "up"},
            {"-n", nsB, "link", "set", "lo", "up"},
            {"-n", nsA, "link", "set", vethA, "up"},
            {"-n", nsB, "link", "set", vethB, "up"},
        };
        for (const QStringList& step : steps) {
            if (!failure.isEmpty()) break;
            failure = ipCommand(step);
        }
        if (!failure.isEmpty()) {
            ipCommand({QStringLiteral("link"), QStringLiteral("del"), vethA});
            removeNamespaces();
            QSKIP(qPrintable(QStringLiteral("network namespaces cannot be made here: ") + failure));
        }
    }

    void cleanupTestCase() { removeNamespaces(); }

    void pairSyncUnpair() {
        Driver a(nsA, QStringLiteral("Alpha"), ipA, QStringLiteral("self"));
        Driver b(nsB, QStringLiteral("Beta"), ipB, QStringLiteral("partner"));
        QVERIFY(a.waitFor([&] { return a.at("ip") == ipA; }));
        QVERIFY(b.waitFor([&] { return b.at("ip") == ipB; }));

        QVERIFY(writeAll(a.music + "/a1.mp3", randomBytes(300 * 1024)));
        QVERIFY(writeAll(a.music + "/a2.m4a", randomBytes(100 * 1024)));
        QVERIFY(writeAll(b.music + "/b1.mp3", randomBytes(200 * 1024)));
        QVERIFY(writeAll(a.music + "/playlists/both.m3u", "#EXTM3U\n../a1.mp3\n"));
        QVERIFY(writeAll(b.music + "/playlists/both.m3u", "#EXTM3U\n../b1.mp3\n"));
        QVERIFY(writeAll(b.music + "/playlists/onlyB.m3u", "#EXTM3U\n../b1.mp3\n"));

        a.command(QStringLiteral("activate"));
        b.command(QStringLiteral("activate"));
        QVERIFY2(a.waitFor([&] { return a.candidateNames() == QStringList{"Beta"}; }), qPrintable(a.output.join('\n')));
        QVERIFY2(b.waitFor([&] { return b.candidateNames() == QStringList{"Alpha"}; }), qPrintable(b.output.join('\n')));

        a.command(QStringLiteral("pair Beta"));
        QVERIFY(a.waitFor([&] { return a.at("chosen") == "Beta"; }));
        QVERIFY(b.waitFor([&] { return b.at("candidates").contains('*'); }));
        b.command(QStringLiteral("accept Alpha"));
        QVERIFY2(b.waitFor([&] { return b.at("chosen") == "Alpha" && b.at("paired") == "1"; }), qPrintable(b.output.join('\n')));
        QVERIFY(a.waitFor([&] { return a.at("paired") == "1"; }));

        // Synchronize: the playlist conflict is answered "Mine" on A.
        a.command(QStringLiteral("sync"));
        QVERIFY2(a.waitFor([&] { return a.at("reloads").toInt() >= 1 && a.at("syncing") == "0" && b.at("reloads").toInt() >= 1 &&
                                        b.at("syncing") == "0"; }, 30000),
                 qPrintable(a.output.join('\n')));
        QCOMPARE(a.at("asked"), QStringLiteral("1"));
        QCOMPARE(a.at("errors"), QStringLiteral("0"));
        QCOMPARE(b.at("errors"), QStringLiteral("0"));
        QCOMPARE(hashes(a.music), hashes(b.music));
        QCOMPARE(readAll(b.music + "/playlists/both.m3u"), QByteArray("#EXTM3U\n../a1.mp3\n"));
        QCOMPARE(readAll(a.music + "/playlists/onlyB.m3u"), QByteArray("#EXTM3U\n../b1.mp3\n"));

        // Download: A fetches what only B has now.
        QVERIFY(writeAll(b.music + "/late.mp3", randomBytes(50 * 1024)));
        const int reloadsA = a.at("reloads").toInt();
        a.command(QStringLiteral("download"));
        QVERIFY(a.waitFor([&] { return a.at("reloads").toInt() > reloadsA && a.at("syncing") == "0" && b.at("syncing") == "0"; }, 30000));
        QCOMPARE(hashes(a.music), hashes(b.music));

        // Clean: B removes its own file that A lacks.
        QVERIFY(writeAll(b.music + "/stray.mp3", randomBytes(10 * 1024)));
        const int reloadsB = b.at("reloads").toInt();
        b.command(QStringLiteral("clean"));
        QVERIFY(b.waitFor([&] { return b.at("reloads").toInt() > reloadsB && b.at("syncing") == "0" && a.at("syncing") == "0"; }, 30000));
        QVERIFY(!QFile::exists(b.music + "/stray.mp3"));
        QCOMPARE(hashes(a.music), hashes(b.music));

        // Unpair from B clears the choice on both sides.
        b.command(QStringLiteral("unpair"));
        QVERIFY(a.waitFor([&] { return a.at("chosen") == "-" && a.at("paired") == "0" && b.at("chosen") == "-" && b.at("paired") == "0"; }));
    }

    // Two copies on one address: each lists the other, neither lists itself.
    void twoCopiesOneAddress() {
        Driver a(nsA, QStringLiteral("Alpha"), ipA, QStringLiteral("none"));
        Driver a2(nsA, QStringLiteral("Alpha2"), ipA, QStringLiteral("none"));
        QVERIFY(a.waitFor([&] { return a.at("ip") == ipA && a2.at("ip") == ipA; }));
        a.command(QStringLiteral("activate"));
        a2.command(QStringLiteral("activate"));
        QVERIFY2(a.waitFor([&] { return a.candidateNames() == QStringList{"Alpha2"} && a2.candidateNames() == QStringList{"Alpha"}; }),
                 qPrintable(a.output.join('\n') + '\n' + a2.output.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestSyncNamespaces)
#include "tst_sync_namespaces.moc"
