#include "logic/slowdown.h"
#include "nonregular.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

namespace {
// SIGTERM ends the player within 2 s; a sanitizer build's player has a longer shutdown bound.
constexpr int sigtermBoundMs = 2000 * sanitizerSlowdown;
} // namespace

// The real player binary, headless, with a private data folder.
class TestStartup : public QObject {
    Q_OBJECT

    static bool waitForOutput(QProcess& p, QByteArray& out, const QByteArray& needle) {
        return readOutputUntil(p, out, [&needle](const QByteArray& o) { return o.contains(needle); }, 20'000);
    }

    // The lines of `log` holding each of `needles`, in that order, each with its time stamp; empty
    // when one is missing or out of order.
    static QList<QByteArray> stampedLinesInOrder(const QByteArray& log, const QList<QByteArray>& needles) {
        const QList<QByteArray> lines = log.split('\n');
        const QRegularExpression stamp("^\\[\\d\\d-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\] ");
        QList<QByteArray> found;
        qsizetype from = 0;
        for (const QByteArray& needle : needles) {
            while (from < lines.size() && !lines.at(from).contains(needle)) ++from;
            if (from == lines.size() || !stamp.match(QString::fromUtf8(lines.at(from))).hasMatch()) return {};
            found << lines.at(from++);
        }
        return found;
    }

private Q_SLOTS:
    // Lines logged while the settings are read reach the log file once its path is known.
    void startsAndQuitsOnSigterm_data() {
        QTest::addColumn<QByteArray>("settings"); // none when null
        QTest::addColumn<QList<QByteArray>>("startLines");
        QTest::newRow("no settings file") << QByteArray() << QList<QByteArray>{"📑 Config: INFO: Creating default config file"};
        QTest::newRow("damaged settings file")
            << QByteArray("{\"musicSourceDir\":\"/home/u/Music\",\"volume\":0.")
            << QList<QByteArray>{"📑 Config: Warning: Wrong config json", "📑 Config: INFO: Trying reinit config",
                                 "Damaged config file moved to ", "📑 Config: INFO: Creating default config file"};
    }
    void startsAndQuitsOnSigterm() {
        QFETCH(QByteArray, settings);
        QFETCH(QList<QByteArray>, startLines);
        TempXdg xdg;
        const QString appDir = xdg.appDir();
        if (!settings.isNull()) {
            QDir().mkpath(appDir);
            QVERIFY(writeAll(appDir + "/config.json", settings));
        }
        const QString music = xdg.root.path() + "/Music";
        QDir().mkpath(music);
        QProcess p;
        p.setProcessEnvironment(xdg.processEnvironment());
        p.start(CORVANE_BINARY, {music});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QVERIFY2(waitForOutput(p, out, "Main window loaded"), out.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        const QByteArray config = readAll(appDir + "/config.json");
        QVERIFY2(config.startsWith("{\"musicSourceDir\":\"\",\"build\":\""), config.constData());
        const QByteArray log = readAll(appDir + "/log.txt");
        const QList<QByteArray> needles = startLines + QList<QByteArray>{"cli SOURCE_DIR=" + music.toUtf8(), "] CliArgs=[" + music.toUtf8() + "]\x1b[0m"};
        const QList<QByteArray> lines = stampedLinesInOrder(log, needles);
        QVERIFY2(lines.size() == needles.size(), log.constData());
        for (const QByteArray& line : lines) QVERIFY(out.contains(line.mid(line.indexOf("] ") + 2) + "\n"));

        const QStringList aside = QDir(appDir).entryList({"config.json.bad-*"}, QDir::Files);
        QCOMPARE(aside.size(), settings.isNull() ? 0 : 1);
        if (settings.isNull()) return;
        QCOMPARE(readAll(appDir + "/" + aside.first()), settings);
        QVERIFY(lines.at(2).endsWith("moved to " + (appDir + "/" + aside.first()).toUtf8() + "\x1b[0m"));
    }

    // A FIFO, a folder or a link loop in the place of a state file is never opened: start-up
    // finishes, the scan of the music folder completes, and SIGTERM ends the process in 2 s.
    void stateFileInTheWay_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        for (const char* file : {"config.json", "cached_file_info.json", "keyMappings.json"})
            for (const char* kind : {"fifo", "folder", "link loop"}) QTest::addRow("%s as %s", file, kind) << file << kind;
    }
    void stateFileInTheWay() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        TempXdg xdg;
        const QString appDir = xdg.appDir();
        const QString music = xdg.root.path() + "/Music";
        QDir().mkpath(music);
        QDir().mkpath(appDir);
        QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), music + "/tone.mp3"));
        QVERIFY(writeAll(appDir + "/config.json", "{\"musicSourceDir\":\"" + music.toUtf8() + "\"}"));
        const QString path = appDir + "/" + file;
        QFile::remove(path);
        QVERIFY(placeNonRegular(path, kind));

        QProcess p;
        p.setProcessEnvironment(xdg.processEnvironment());
        p.start(CORVANE_BINARY, {music}); // the music folder also when the settings are lost
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QVERIFY2(waitForOutput(p, out, "Main window loaded"), out.constData());
        // The scan ends with the tag cache written; what stood in its place is kept aside.
        const QString cache = appDir + "/cached_file_info.json";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(cache).isFile() && readAll(cache).contains("\"tone.mp3\""), 20'000);
        if (file == "cached_file_info.json")
            QCOMPARE(QDir(appDir).entryList({"cached_file_info.json.bad-*"}, QDir::AllEntries | QDir::System).size(), 1);

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY2(p.waitForFinished(sigtermBoundMs), "still running after SIGTERM");
        QVERIFY(sinceSignal.elapsed() < sigtermBoundMs);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        out += p.readAllStandardOutput();
        QVERIFY2(out.contains(path.toUtf8() + " is a"), out.constData()); // what stood there was told
        QVERIFY(!QFileInfo(cache).isSymLink());
    }

    // A huge settings file keeps start-up busy; SIGTERM meanwhile still ends the process in 2 s.
    void sigtermDuringABusyStartUp() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QByteArray settings = "{\"musicSourceDir\":\"\"";
        settings.reserve(52 * 1024 * 1024);
        for (int i = 0; settings.size() < 50 * 1024 * 1024; ++i) settings += ",\"key" + QByteArray::number(i) + "\":[0.5,\"text\"]";
        settings += "}";
        QVERIFY(writeAll(xdg.appDir() + "/config.json", settings));
        QProcess p;
        p.setProcessEnvironment(xdg.processEnvironment());
        p.start(CORVANE_BINARY, {});
        QVERIFY(p.waitForStarted());
        // Once the process has read the file (its read bytes, in /proc) it is parsing it.
        const auto bytesRead = [pid = p.processId()] {
            const QByteArray io = readAll(QStringLiteral("/proc/%1/io").arg(pid));
            const qsizetype at = io.indexOf("rchar: ");
            return at < 0 ? 0 : io.mid(at + 7, io.indexOf('\n', at) - at - 7).toLongLong();
        };
        QTRY_VERIFY_WITH_TIMEOUT(bytesRead() >= settings.size(), 20'000);
        QVERIFY(p.state() == QProcess::Running);
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY2(p.waitForFinished(sigtermBoundMs), "still running after SIGTERM");
        QVERIFY(sinceSignal.elapsed() < sigtermBoundMs);
    }

    void invalidConfigStopsStartUp() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", "{\"volume\":1}"));
        QProcess p;
        p.setProcessEnvironment(xdg.processEnvironment());
        p.start(CORVANE_BINARY, {});
        QVERIFY(p.waitForFinished(20000));
        QVERIFY(p.exitCode() != 0);
        const QByteArray out = p.readAllStandardOutput();
        QCOMPARE(readAll(xdg.appDir() + "/config.json"), QByteArray("{\"volume\":1}"));
        // The failure and, on the next line, its reason reach the log file too.
        const QByteArray failed = "Start-up failed: Exception: Invalid config\x1b[0m";
        const QByteArray reason = "The settings file " + xdg.appDir().toUtf8() + "/config.json has no \"musicSourceDir\" key\x1b[0m";
        QVERIFY2(out.contains(failed + "\n\x1b[31m" + reason + "\n"), out.constData());
        const QByteArray log = readAll(xdg.appDir() + "/log.txt");
        const QList<QByteArray> lines = stampedLinesInOrder(log, {failed, reason});
        QVERIFY2(lines.size() == 2, log.constData());
        QVERIFY(log.contains(lines.at(0) + "\n" + lines.at(1) + "\n"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
