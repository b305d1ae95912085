// The real binary on a virtual X display and a private session bus: its window shows the music
// folder's tracks, the keyboard moves the focus one row down and chooses it, playerctl sees that
// track playing, and a screenshot of the display shows the window drawn.
#include "media/media_helpers.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 30'000;

bool hasLine(const QByteArray& out, const QByteArray& line) {
    return out.split('\n').contains(line);
}

// Runs a tool to its end within the limit; answers its trimmed standard output, or nothing when it
// failed or did not end.
std::optional<QString> run(const QProcessEnvironment& env, const QString& program, const QStringList& args,
                           int limitMs = waitMs) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(limitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// One tone of about a minute, constant bit rate so that every reader agrees on its length.
bool encodeTone(const QString& path) {
    QProcess encode;
    encode.start(u"gst-launch-1.0"_s, {u"-q"_s, u"audiotestsrc"_s, u"num-buffers=2600"_s, u"!"_s, u"audio/x-raw,rate=44100,channels=1"_s,
                                       u"!"_s, u"audioconvert"_s, u"!"_s, u"lamemp3enc"_s, u"target=bitrate"_s, u"bitrate=64"_s,
                                       u"cbr=true"_s, u"!"_s, u"filesink"_s, u"location="_s + path});
    return encode.waitForFinished(60'000) && encode.exitCode() == 0 && QFileInfo(path).size() > 0;
}

// The colours inside `rect`: a window that drew nothing is one flat colour.
int coloursIn(const QImage& image, const QRect& rect) {
    QSet<QRgb> colours;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += 2)
        for (int x = inside.left(); x <= inside.right(); x += 2) colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

class TestE2eWindowPlay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void focusDownAndChoosePlaysTheSecondTrack() {
        for (const QString& tool : {u"Xvfb"_s, u"xdotool"_s, u"import"_s, u"dbus-daemon"_s, u"playerctl"_s, u"gst-launch-1.0"_s})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("Xvfb, xdotool, ImageMagick's import, dbus-daemon, playerctl and gst-launch-1.0 are needed");
        TempXdg xdg;
        const QString root = xdg.root.path();
        const QString music = root + u"/Music"_s;
        QDir().mkpath(music);
        // The tracks page sorts by title, and a file without tags is titled by its name.
        QVERIFY(encodeTone(music + u"/Alpha.mp3"_s));
        for (const QString& name : {u"Bravo.mp3"_s, u"Charlie.mp3"_s}) QVERIFY(QFile::copy(music + u"/Alpha.mp3"_s, music + u'/' + name));
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + u"/config.json"_s, "{\"musicSourceDir\":\"" + music.toUtf8() + "\"}"));

        // A display of the test's own: the server picks a free number and writes it.
        QProcess xvfb;
        xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x900x24"_s, u"-nolisten"_s, u"tcp"_s});
        QVERIFY(xvfb.waitForStarted());
        QByteArray displayOut;
        QVERIFY2(readOutputUntil(xvfb, displayOut, [](const QByteArray& out) { return out.contains('\n'); }),
                 xvfb.readAllStandardError().constData());
        const QString display = u':' + QString::fromUtf8(displayOut.trimmed());

        PrivateSessionBus bus;
        QVERIFY(bus.isRunning());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display);
        env.remove(u"WAYLAND_DISPLAY"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus.address());
        env.insert(u"XDG_DATA_HOME"_s, xdg.dataHome());
        env.insert(u"XDG_RUNTIME_DIR"_s, root + u"/runtime"_s);
        env.insert(u"XDG_CACHE_HOME"_s, root + u"/cache"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"CORVANE_AUDIO_SINK"_s, u"fakesink"_s);

        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(CORVANE_BINARY), {});
        QVERIFY(app.waitForStarted());

        const std::optional<QString> found =
            run(env, u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Corvane$"_s});
        QVERIFY2(found && !found->isEmpty(), "the window was never mapped");
        const QString window = found->split(u'\n').first();
        // The body's keys act on the loaded page: wait until the folder's tracks are on it.
        QByteArray out;
        QVERIFY2(readOutputUntil(app, out, [](const QByteArray& o) { return o.contains("End chooseSourceAsync"); }), out.constData());
        QVERIFY(run(env, u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window}));

        // Follows the player's status from before the keys, so that no change is missed.
        QProcess status;
        status.setProcessEnvironment(env);
        status.start(u"playerctl"_s, {u"-p"_s, u"corvane"_s, u"--follow"_s, u"status"_s});
        QVERIFY(status.waitForStarted());
        QByteArray statuses;
        QVERIFY2(readOutputUntil(status, statuses, [](const QByteArray& o) { return o.contains('\n'); }), statuses.constData());
        QVERIFY2(!statuses.contains("Playing"), statuses.constData());

        // "Arrow Down" moves the body's focus from the first row to the second, "Enter" chooses it.
        QVERIFY(run(env, u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, u"Down"_s, u"Return"_s}));
        QVERIFY2(readOutputUntil(status, statuses, [](const QByteArray& o) { return hasLine(o, "Playing"); }), statuses.constData());
        status.kill();
        status.waitForFinished(5'000);
        // The title may reach the bus just after the status.
        QProcess title;
        title.setProcessEnvironment(env);
        title.start(u"playerctl"_s, {u"-p"_s, u"corvane"_s, u"--follow"_s, u"metadata"_s, u"title"_s});
        QByteArray titles;
        QVERIFY2(readOutputUntil(title, titles, [](const QByteArray& o) { return !o.trimmed().isEmpty() && o.endsWith('\n'); }),
                 titles.constData());
        QCOMPARE(QString::fromUtf8(titles.trimmed().split('\n').first()), u"Bravo.mp3"_s);
        title.kill();
        title.waitForFinished(5'000);

        // The display as a user sees it: the window covers its corner and is drawn.
        const QString shot = QDir::currentPath() + u"/e2e_window_play.png"_s;
        QFile::remove(shot);
        QVERIFY(run(env, u"import"_s, {u"-display"_s, display, u"-window"_s, u"root"_s, shot}));
        const QImage image(shot);
        QCOMPARE(image.size(), QSize(1280, 900));
        const std::optional<QString> geometry = run(env, u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window});
        QVERIFY(geometry);
        QHash<QString, int> g;
        for (const QString& line : geometry->split(u'\n')) g.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        const QRect frame(g.value(u"X"_s), g.value(u"Y"_s), g.value(u"WIDTH"_s), g.value(u"HEIGHT"_s));
        QVERIFY2(frame.width() > 100 && frame.height() > 100, qPrintable(*geometry));
        QVERIFY2(coloursIn(image, frame) >= 16, qPrintable(shot));

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        xvfb.terminate();
        xvfb.waitForFinished(5'000);
    }
};

QTEST_GUILESS_MAIN(TestE2eWindowPlay)
#include "tst_e2e_window_play.moc"
