#pragma once

// What the benchmarks of the real binary under Xvfb share: its X server, its session bus, the
// player as a child process with private folders, and the pointer and media keys that drive it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace bench {

// A child process stopped and reaped when it goes out of scope.
class Child {
public:
    Child(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        _p.setProcessEnvironment(env);
        _p.setStandardOutputFile(QProcess::nullDevice());
        _p.setStandardErrorFile(QProcess::nullDevice());
        _p.start(program, args);
        if (!_p.waitForStarted(10'000)) qFatal("cannot start %s", qPrintable(program));
    }
    ~Child() {
        if (_p.state() == QProcess::NotRunning) return;
        ::kill(pid_t(_p.processId()), SIGTERM);
        if (!_p.waitForFinished(20'000)) _p.kill();
        _p.waitForFinished(5'000);
    }
    qint64 pid() const { return _p.processId(); }
    bool running() const { return _p.state() == QProcess::Running; }

private:
    QProcess _p;
};

// An X server on a display it picks itself.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) qFatal("pipe");
        _p.setProgram(QStringLiteral("Xvfb"));
        _p.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1920x1200x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        _p.setStandardOutputFile(QProcess::nullDevice());
        _p.setStandardErrorFile(QProcess::nullDevice());
        _p.start();
        if (!_p.waitForStarted(10'000)) qFatal("cannot start Xvfb");
        ::close(fds[1]);
        char number[16] = {};
        const ssize_t n = ::read(fds[0], number, sizeof number - 1);
        ::close(fds[0]);
        if (n <= 0) qFatal("Xvfb named no display");
        display = QStringLiteral(":") + QString::fromLatin1(number).trimmed();
    }
    ~Xvfb() {
        _p.terminate();
        _p.waitForFinished(10'000);
    }
    qint64 pid() const { return _p.processId(); }
    QString display;

private:
    QProcess _p;
};

// A D-Bus session bus of its own, for the player's media controls.
class SessionBus {
public:
    SessionBus() {
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
        bus.waitForFinished(10'000);
        const QList<QByteArray> lines = bus.readAllStandardOutput().split('\n');
        if (lines.size() < 2) qFatal("no session bus");
        address = QString::fromUtf8(lines[0]);
        _pid = lines[1].toLongLong();
    }
    ~SessionBus() {
        if (_pid > 0) ::kill(pid_t(_pid), SIGTERM);
    }
    QString address;

private:
    qint64 _pid = 0;
};

// The player's environment: its folders under `home` (made here), the bus, the sink `fakesink`.
inline QProcessEnvironment playerEnvironment(const QTemporaryDir& home, const QString& busAddress) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* dir : {"data", "config", "cache", "runtime"}) QDir(home.path()).mkpath(QString::fromLatin1(dir));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.insert(QStringLiteral("CORVANE_AUDIO_SINK"), QStringLiteral("fakesink"));
    return env;
}

// Throws std::runtime_error when it fails.
inline void xdotool(const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10'000) || p.exitCode() != 0) throw std::runtime_error("xdotool failed");
}

// A playerctl command to the player; answers what it printed.
inline QString playerctl(const QProcessEnvironment& env, const QStringList& command) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("corvane")} + command);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// An MP3 of a tone, constant bit rate, with that title.
inline bool makeTrack(const QString& path, int seconds, const QString& title) {
    const int buffers = seconds * 44100 / 1024 + 1;
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"),
            {QStringLiteral("-q"), QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=%1").arg(buffers), QStringLiteral("!"),
             QStringLiteral("audio/x-raw,rate=44100,channels=2"), QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
             QStringLiteral("lamemp3enc"), QStringLiteral("target=bitrate"), QStringLiteral("bitrate=128"), QStringLiteral("cbr=true"),
             QStringLiteral("!"), QStringLiteral("taginject"), QStringLiteral("tags=\"title=\\\"%1\\\",artist=Bench\"").arg(title),
             QStringLiteral("!"), QStringLiteral("id3v2mux"), QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + path});
    return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace bench
