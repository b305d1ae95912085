// The real binary, headless, on a private session bus: started with a file outside the music
// folder it opens that file's folder, plays the file once the plugins are loaded, and shows it
// through its media controls to playerctl; a file under one second plays to its end.
#include "testutil.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

class TestE2eCliPlay : public QObject {
    Q_OBJECT

    static bool waitForOutput(QProcess& p, QByteArray& out, const QByteArray& needle, int limitMs = 30'000) {
        return readOutputUntil(p, out, [&needle](const QByteArray& o) { return o.contains(needle); }, limitMs);
    }

    // A private session bus for the player and playerctl only, and the environment of both over
    // the temp folders; the bus ends with the object.
    struct Session {
        TempXdg xdg;
        QProcess bus;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        ~Session() {
            bus.terminate();
            bus.waitForFinished(5'000);
        }
        bool start(const QString& musicDir) {
            QDir().mkpath(musicDir);
            QDir().mkpath(xdg.appDir());
            if (!writeAll(xdg.appDir() + u"/config.json"_s, "{\"musicSourceDir\":\"" + musicDir.toUtf8() + "\"}")) return false;
            bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
            QByteArray address;
            if (!bus.waitForStarted() || !waitForOutput(bus, address, "\n", 10'000)) return false;
            const QString root = xdg.root.path();
            env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(address.trimmed()));
            env.insert(u"XDG_DATA_HOME"_s, xdg.dataHome());
            env.insert(u"XDG_RUNTIME_DIR"_s, root + u"/runtime"_s);
            env.insert(u"XDG_CACHE_HOME"_s, root + u"/cache"_s);
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
            env.insert(u"CORVANE_AUDIO_SINK"_s, u"fakesink"_s);
            return true;
        }
    };

    // SIGTERM ends the binary in the orderly way.
    static void end(QProcess& app) {
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    static QString playerctl(const QProcessEnvironment& env, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(u"playerctl"_s, args);
        if (!p.waitForFinished(10'000)) return {};
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void playsTheFileNamedOnTheCommandLine() {
        for (const QString& tool : {u"dbus-daemon"_s, u"playerctl"_s, u"gst-launch-1.0"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty()) QSKIP("dbus-daemon, playerctl and gst-launch-1.0 are needed");
        Session session;
        const QString root = session.xdg.root.path();
        const QString music = root + u"/Music"_s;
        const QString other = root + u"/Other"_s;
        QVERIFY(session.start(music));
        QDir().mkpath(other);
        for (const QString& name : {u"a.mp3"_s, u"b.mp3"_s, u"c.m4a"_s})
            QVERIFY(QFile::copy(fixturePath(name.endsWith(u"m4a"_s) ? u"audio/tone.m4a"_s : u"audio/tone.mp3"_s),
                                music + u'/' + name));
        // Long enough to be still playing when playerctl asks.
        const QString file = other + u"/Evening Tune.mp3"_s;
        QProcess encode;
        encode.start(u"gst-launch-1.0"_s, {u"-q"_s, u"audiotestsrc"_s, u"num-buffers=1300"_s, u"!"_s, u"audioconvert"_s, u"!"_s,
                                           u"lamemp3enc"_s, u"!"_s, u"filesink"_s, u"location="_s + file});
        QVERIFY(encode.waitForFinished(60'000));
        QVERIFY(QFileInfo(file).size() > 0);
        const QProcessEnvironment& env = session.env;

        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(CORVANE_BINARY), {file});
        QVERIFY(app.waitForStarted());
        QByteArray out;
        QVERIFY2(waitForOutput(app, out, "Source chooseSource \"TempFsSource\""), out.constData());
        QVERIFY2(waitForOutput(app, out, "played "), out.constData());
        const qsizetype at = out.indexOf("played ") + 7;
        const QString title = QString::fromUtf8(out.mid(at, out.indexOf('\n', at) - at)).remove(QRegularExpression(u"\x1b\\[[0-9;]*m"_s));
        QVERIFY(!title.isEmpty());

        QCOMPARE(playerctl(env, {u"status"_s}), u"Playing"_s);
        QCOMPARE(playerctl(env, {u"metadata"_s, u"title"_s}), title);
        // The file's folder was scanned into the tag cache.
        QVERIFY(readAll(session.xdg.appDir() + u"/cached_file_info.json"_s).contains(other.toUtf8()));
        end(app);
    }

    // A VBR file of 0.65 s without a Xing header, named on the command line, plays to its end,
    // where the queue ends.
    void playsAFileUnderASecondToItsEnd() {
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) QSKIP("dbus-daemon is needed");
        Session session;
        const QString root = session.xdg.root.path();
        QVERIFY(session.start(root + u"/Music"_s));
        QDir().mkpath(root + u"/Other"_s);
        const QString file = root + u"/Other/Short.mp3"_s;
        QVERIFY(QFile::copy(fixturePath(u"audio/vbr_under_second.mp3"_s), file));

        QProcess app;
        app.setProcessEnvironment(session.env);
        app.start(QStringLiteral(CORVANE_BINARY), {file});
        QVERIFY(app.waitForStarted());
        QByteArray out;
        QVERIFY2(waitForOutput(app, out, "_stopWith(): playState=PlayState.endOfQueue"), out.constData());
        QVERIFY2(out.contains("playByIdx_n(): state PlayState.playing"), out.constData());
        QVERIFY2(!out.contains("not positive duration"), out.constData());
        end(app);
    }
};

QTEST_GUILESS_MAIN(TestE2eCliPlay)
#include "tst_e2e_cli_play.moc"
