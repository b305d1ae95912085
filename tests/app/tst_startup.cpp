#include "testutil.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

// The real player binary, headless, with a private data folder.
class TestStartup : public QObject {
    Q_OBJECT

    static QProcessEnvironment envFor(const TempXdg& xdg) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", xdg.dataHome());
        env.insert("XDG_RUNTIME_DIR", xdg.root.path() + "/runtime");
        env.insert("XDG_CACHE_HOME", xdg.root.path() + "/cache");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DBUS_SESSION_BUS_ADDRESS"); // no media controls needed here
        return env;
    }

    static bool waitForOutput(QProcess& p, QByteArray& out, const QByteArray& needle) {
        QElapsedTimer t;
        t.start();
        while (!out.contains(needle) && t.elapsed() < 20000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
        }
        return out.contains(needle);
    }

private Q_SLOTS:
    void startsAndQuitsOnSigterm() {
        TempXdg xdg;
        const QString music = xdg.root.path() + "/Music";
        QDir().mkpath(music);
        QProcess p;
        p.setProcessEnvironment(envFor(xdg));
        p.start(CORVANE_BINARY, {music});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QVERIFY2(waitForOutput(p, out, "Main window loaded"), out.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        const QString appDir = xdg.appDir();
        const QByteArray config = readAll(appDir + "/config.json");
        QVERIFY2(config.startsWith("{\"musicSourceDir\":\"\",\"build\":\""), config.constData());
        const QByteArray log = readAll(appDir + "/log.txt");
        QVERIFY2(log.contains("] CliArgs=[" + music.toUtf8() + "]\x1b[0m\n"), log.constData());
        // Start-up lines reach the console only.
        QVERIFY(out.contains("INFO: Creating default config file"));
        QVERIFY(out.contains("cli SOURCE_DIR=" + music.toUtf8()));
        QVERIFY(!log.contains("Creating default config file"));
        QVERIFY(!log.contains("cli SOURCE_DIR"));
    }

    void invalidConfigStopsStartUp() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", "{\"volume\":1}"));
        QProcess p;
        p.setProcessEnvironment(envFor(xdg));
        p.start(CORVANE_BINARY, {});
        QVERIFY(p.waitForFinished(20000));
        QVERIFY(p.exitCode() != 0);
        QVERIFY(p.readAllStandardOutput().contains("Exception: Invalid config"));
        QCOMPARE(readAll(xdg.appDir() + "/config.json"), QByteArray("{\"volume\":1}"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
