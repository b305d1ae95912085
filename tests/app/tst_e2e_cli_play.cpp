// The real binary, headless, on a private session bus: started with a file outside the music
// folder it opens that file's folder, plays the file once the plugins are loaded, and shows it
// through its media controls to playerctl; a file under one second plays to its end; a file that
// must be walked is read once, whichever way it is opened, and its walked length is kept.
#include "logic/Json.h"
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

    // Everything the process has read so far (its "rchar"): files, pipes and sockets alike.
    static qint64 bytesReadBy(const QProcess& app) {
        const QByteArray io = readAll(u"/proc/%1/io"_s.arg(app.processId()));
        const qsizetype at = io.indexOf("rchar: ");
        return at < 0 ? -1 : io.mid(at + 7, io.indexOf('\n', at) - at - 7).toLongLong();
    }

    // Headerless MPEG-1 layer III at 44.1 kHz whose frames change bitrate as VBR does and are
    // never padded: nothing but a walk over every frame tells its length. About 8 MB.
    static QByteArray headerlessVbr() {
        QByteArray bytes;
        const int kbps[] = {128, 160, 192, 224};
        const int index[] = {9, 10, 11, 12};
        for (int i = 0; i < 13'000; ++i) {
            const int k = (i / 7) % 4;
            QByteArray frame(144 * kbps[k] * 1000 / 44100, '\0');
            frame[0] = char(0xFF);
            frame[1] = char(0xFB);
            frame[2] = char(index[k] << 4);
            bytes += frame;
        }
        return bytes;
    }

    // Starts the binary with `file`, waits until it plays it, and answers what it had read by then.
    static qint64 readsUntilPlaying(const Session& session, const QString& file) {
        QProcess app;
        app.setProcessEnvironment(session.env);
        app.start(QStringLiteral(CORVANE_BINARY), {file});
        if (!app.waitForStarted()) return -1;
        QByteArray out;
        const bool played = waitForOutput(app, out, "AppState: played ", 60'000);
        const qint64 read = bytesReadBy(app);
        end(app);
        if (!played) qWarning("%s", out.constData());
        return played ? read : -1;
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

    // A headerless VBR file named on the command line is walked once, by its folder's scan, and
    // plays as the track that scan made: it is read about once before it plays, not twice (the
    // rest of what the process reads is well under half the file). With a tag cache from before
    // lengths were kept to the millisecond, the first start walks it once more and keeps the walked
    // length, so the next start reads none of it.
    void fileIsReadOnceBeforeItPlays_data() {
        QTest::addColumn<bool>("isInMusicFolder");
        QTest::addColumn<bool>("hasOldCache");
        QTest::newRow("another folder") << false << false;
        QTest::newRow("the music folder") << true << false;
        QTest::newRow("another folder, an older cache") << false << true;
        QTest::newRow("the music folder, an older cache") << true << true;
    }
    void fileIsReadOnceBeforeItPlays() {
        QFETCH(bool, isInMusicFolder);
        QFETCH(bool, hasOldCache);
        if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty()) QSKIP("dbus-daemon is needed");
        Session session;
        const QString root = session.xdg.root.path();
        const QString music = root + u"/Music"_s;
        QVERIFY(session.start(music));
        const QString folder = isInMusicFolder ? music : root + u"/Other"_s;
        QDir().mkpath(folder);
        const QString file = folder + u"/Walked.mp3"_s;
        QVERIFY(writeAll(file, headerlessVbr()));
        const qint64 size = QFileInfo(file).size();

        const qint64 first = readsUntilPlaying(session, file);
        QVERIFY(first > 0);
        if (!hasOldCache) QVERIFY2(first < size * 3 / 2, qPrintable(u"read %1 bytes of a file of %2"_s.arg(first).arg(size)));
        const QString cacheFile = session.xdg.appDir() + u"/cached_file_info.json"_s;
        const std::string key = folder.toStdString();
        // How the file's record says its length was measured; "" without one.
        const auto lengthFrom = [&] {
            const Json all = Json::parse(readAll(cacheFile).toStdString(), nullptr, false);
            const auto entry = all.is_object() ? all.find(key) : all.end();
            if (entry == all.end() || !entry->is_object() || !entry->contains("Walked.mp3")) return std::string();
            return (*entry)["Walked.mp3"].value("lengthFrom", std::string());
        };
        if (!hasOldCache) {
            QCOMPARE(lengthFrom(), "frames");
            return;
        }

        // The record as an older build wrote it: the nine keys, whole seconds.
        Json all = Json::parse(readAll(cacheFile).toStdString());
        for (const char* newer : {"size", "modified", "lengthMs", "lengthFrom"}) all[key]["Walked.mp3"].erase(newer);
        QVERIFY(writeAll(cacheFile, QByteArray::fromStdString(all.dump())));
        QVERIFY(readsUntilPlaying(session, file) > 0);
        QCOMPARE(lengthFrom(), "frames");
        const qint64 next = readsUntilPlaying(session, file);
        QVERIFY(next > 0);
        QVERIFY2(next < size / 2, qPrintable(u"read %1 bytes of a file of %2"_s.arg(next).arg(size)));
    }
};

QTEST_GUILESS_MAIN(TestE2eCliPlay)
#include "tst_e2e_cli_play.moc"
