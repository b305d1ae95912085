#pragma once

// What the benchmarks of the real window share: private settings and data folders, the event loop
// run for a while or until something holds, and the composition root with its window.
#include "bench_util.h"
#include "logic/Config.h"
#include "logic/async.h"
#include "view/App.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

namespace bench {

// Runs the event loop for that long.
inline void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds; false when it did not within the limit.
inline bool runUntil(const std::function<bool()>& done, int limitMs = 30'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        runFor(10);
    }
    return true;
}

// The CPU time of every thread of the process.
inline double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// An MP3 of a tone without tags, constant bit rate so that every reader agrees on its length.
inline bool encodeMp3(const QString& path, int seconds, int kbps = 128) {
    const int buffers = seconds * 44100 / 1024 + 1;
    return QProcess::execute(QStringLiteral("gst-launch-1.0"),
                             {QStringLiteral("-q"), QStringLiteral("audiotestsrc"), QStringLiteral("num-buffers=%1").arg(buffers),
                              QStringLiteral("!"), QStringLiteral("audio/x-raw,rate=44100,channels=2"), QStringLiteral("!"),
                              QStringLiteral("audioconvert"), QStringLiteral("!"), QStringLiteral("lamemp3enc"),
                              QStringLiteral("target=bitrate"), QStringLiteral("bitrate=%1").arg(kbps), QStringLiteral("cbr=true"),
                              QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + path}) == 0;
}

// The system's folders in a temporary folder, the window offscreen in the software renderer and
// the players on `fakesink` unless the environment says otherwise. Make it before the
// QGuiApplication; start() once the application exists.
class WindowBench {
public:
    WindowBench() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
        for (const char* dir : {"data/Corvane", "cache", "runtime"}) QDir(root.path()).mkpath(QString::fromLatin1(dir));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CACHE_HOME", path(QStringLiteral("cache")).toUtf8());
        qputenv("XDG_RUNTIME_DIR", path(QStringLiteral("runtime")).toUtf8());
    }

    QString path(const QString& sub) const { return root.path() + u'/' + sub; }

    // The settings file of a user whose music folder is `musicDir`.
    bool writeSettings(const QString& musicDir) const {
        QFile settings(path(QStringLiteral("data/Corvane/config.json")));
        return settings.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               settings.write("{\"musicSourceDir\":\"" + musicDir.toUtf8() + "\"}") > 0;
    }

    // Reads the settings, builds the root and shows its window at that size.
    App& start(QSize size) {
        waitForTask(config().init());
        services = std::make_unique<AppServices>();
        app = std::make_unique<App>(config(), nullptr, *services);
        app->start();
        if (!app->window()) qFatal("no window");
        app->window()->resize(size);
        app->window()->show();
        return *app;
    }

    // Drops the root, then the players; call it before the application goes.
    void stop() {
        app.reset();
        services.reset();
    }

    QTemporaryDir root;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<App> app;
};

} // namespace bench
