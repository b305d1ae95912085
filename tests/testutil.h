#pragma once

#include "logic/Json.h"
#include "logic/MusicItem.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <csignal>
#include <sys/resource.h>
#include <optional>

// A private XDG data/cache/runtime tree for one test: the system's files land here only.
struct TempXdg {
    QTemporaryDir root;
    TempXdg() {
        QDir(root.path()).mkpath(QStringLiteral("data"));
        QDir(root.path()).mkpath(QStringLiteral("cache"));
        QDir(root.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(root.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());
        qputenv("XDG_CACHE_HOME", (root.path() + QStringLiteral("/cache")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", (root.path() + QStringLiteral("/runtime")).toUtf8());
    }
    QString dataHome() const { return root.path() + QStringLiteral("/data"); }
    QString appDir() const { return dataHome() + QStringLiteral("/Corvane"); }
    // For the real binary started by a test: this tree, offscreen, no session bus.
    QProcessEnvironment processEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }
};

// A clock that moves on one millisecond each time it is read: where the code under test reads its
// clock once per step of some work, a time limit becomes a bound on the steps, whatever the machine.
inline std::function<qint64()> steppingClock() {
    return [steps = std::make_shared<qint64>(0)] { return ++*steps; };
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Installs a plugin titled "Title of <id>" under the application folder; answers its folder.
inline QString installPlugin(const QString& appDir, const QString& id, const QString& type, const QByteArray& script) {
    const QString dir = appDir + QStringLiteral("/plugins/installed/") + id;
    QDir().mkpath(dir);
    Json info = Json::object();
    info["type"] = type.toStdString();
    info["title"] = ("Title of " + id).toStdString();
    info["version"] = "1.0.0";
    info["minimum_app_version"] = "1.0.0";
    info["permissions"] = Json::array();
    writeAll(dir + QStringLiteral("/info.json"), QByteArray::fromStdString(info.dump()));
    writeAll(dir + QStringLiteral("/script.js"), script);
    return dir;
}

// The track of a file as a scan makes it, with a known duration.
inline MusicItemPtr fileTrack(const QString& path, Tags tags = {}, std::chrono::microseconds duration = {}) {
    MusicItemPtr track = MusicItem::fromFile(path, std::move(tags));
    track->duration = duration;
    return track;
}

inline QString fixturePath(const QString& name) {
    return QStringLiteral(CORVANE_FIXTURES_DIR "/") + name;
}

// Captures stdout (the logger's console) for the lifetime of the object.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    QByteArray take();

private:
    int _saved = -1;
    QString _path;
};

// The length of the audio that GStreamer decodes from a file (decodebin to a sink, to the end of
// the stream): the end of the last buffer. None when the file does not play to its end.
std::optional<std::chrono::microseconds> gstDecodedLength(const QString& path);

// Lets no file grow past `bytes` while it lives: writes beyond fail half-way with EFBIG.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

// Reads what `p` writes to its standard output into `out` until `done` holds for it, the process
// ends or the time is up; answers whether it held.
inline bool readOutputUntil(QProcess& p, QByteArray& out, const std::function<bool(const QByteArray&)>& done,
                            int limitMs = 30'000) {
    const QDeadlineTimer deadline(limitMs);
    out += p.readAllStandardOutput();
    while (!done(out) && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 500)));
        out += p.readAllStandardOutput();
    }
    return done(out);
}
