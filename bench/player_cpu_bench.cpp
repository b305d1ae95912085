// CPU time of the whole process (interface, render and GStreamer threads) while the real window
// plays a generated MP3, in three states measured in turn within one process: the window hidden,
// shown wide at 1600x1000, and shown narrow (700x900) with the player sheet open. Each state is
// measured for the same wall time; the figure per state is the median over the rounds, and the
// frames drawn per second tell what the window redraws meanwhile.
//
// The sink is `fakesink sync=true` (real time, no sound device) unless CORVANE_AUDIO_SINK names
// another; the window draws offscreen with the software renderer unless QT_QPA_PLATFORM says
// otherwise.
//
//   player_cpu_bench [seconds] [rounds]   seconds per measure (default 10), rounds (default 3)
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/Config.h"
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/playback/Playback.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "view/App.h"
#include "view/SheetController.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Runs the event loop for that long.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds; false when it did not within the limit.
bool runUntil(const std::function<bool()>& done, int limitMs = 30'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        runFor(20);
    }
    return true;
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A tone of `seconds`, constant bit rate.
bool encodeTone(const QString& path, int seconds) {
    const int buffers = seconds * 44100 / 1024 + 1;
    return QProcess::execute(u"gst-launch-1.0"_s,
                             {u"-q"_s, u"audiotestsrc"_s, u"num-buffers=%1"_s.arg(buffers), u"!"_s,
                              u"audio/x-raw,rate=44100,channels=2"_s, u"!"_s, u"audioconvert"_s, u"!"_s, u"lamemp3enc"_s,
                              u"target=bitrate"_s, u"bitrate=128"_s, u"cbr=true"_s, u"!"_s, u"filesink"_s,
                              u"location="_s + path}) == 0;
}

struct Measure {
    double cpuMs = 0;
    double frames = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    QTemporaryDir root;
    for (const char* dir : {"data/Corvane", "cache", "runtime", "Music"}) QDir(root.path()).mkpath(QString::fromLatin1(dir));
    QFile::setPermissions(root.path() + u"/runtime"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", (root.path() + u"/data"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (root.path() + u"/cache"_s).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root.path() + u"/runtime"_s).toUtf8());

    QGuiApplication host(argc, argv);
    QCoreApplication::setApplicationName(u"Corvane"_s);
    const QStringList args = host.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 10;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    if (seconds < 1 || rounds < 1) qFatal("usage: player_cpu_bench [seconds] [rounds]");

    const QString music = root.path() + u"/Music"_s;
    // Long enough for every measure and the settling between them.
    if (!encodeTone(music + u"/tone.mp3"_s, rounds * 3 * (seconds + 3) + 20)) qFatal("gst-launch-1.0 failed");
    QFile settings(root.path() + u"/data/Corvane/config.json"_s);
    if (!settings.open(QIODevice::WriteOnly) || settings.write("{\"musicSourceDir\":\"" + music.toUtf8() + "\"}") <= 0)
        qFatal("cannot write the settings");
    settings.close();

    waitForTask(config().init());
    AppServices services;
    auto app = std::make_unique<App>(config(), nullptr, services);
    app->start();
    QQuickWindow* window = app->window();
    if (!window) qFatal("no window");
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    window->resize(1600, 1000);
    window->show();
    if (!runUntil([&] { return app->appState()->isInitDone() && !app->fsSource().musicItems.isEmpty(); }))
        qFatal("the folder's track never loaded");

    Playback& playback = app->playbackState()->playback();
    playback.load(app->fsSource().musicItems);
    waitForTask(playback.playByIdx_n(0));
    if (!runUntil([&] { return playback.playState() == PlayState::playing && playback.positionMs() > 0; }))
        qFatal("the track does not play");

    SheetController& sheet = *app->controlsSheetController();
    const std::vector<std::pair<QString, std::function<void()>>> states{
        {u"hidden"_s, [&] { window->hide(); }},
        {u"wide 1600x1000"_s, [&] {
             window->resize(1600, 1000);
             window->show();
         }},
        {u"narrow 700x900, sheet open"_s, [&] {
             window->resize(700, 900);
             window->show();
             runUntil([&] { return sheet.isAttached(); }, 5'000);
             sheet.animateToMax();
             runUntil([&] { return sheet.size() >= sheet.maxSize(); }, 5'000);
         }},
    };
    std::map<QString, std::vector<Measure>> measures;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, enter] : states) {
            enter();
            runFor(2'000); // the layout change and its animations end
            if (playback.playState() != PlayState::playing) qFatal("the track stopped");
            frames = 0;
            const double cpu = processCpuMs();
            runFor(seconds * 1'000);
            measures[name].push_back({(processCpuMs() - cpu) / seconds, double(frames) / seconds});
        }
    }

    std::vector<double> hidden;
    for (const Measure& m : measures[u"hidden"_s]) hidden.push_back(m.cpuMs);
    const double base = bench::median(hidden);
    bench::report(u"CPU per second of playing, median of %1 rounds of %2 s:"_s.arg(rounds).arg(seconds));
    for (const auto& [name, enter] : states) {
        std::vector<double> cpu;
        std::vector<double> fps;
        for (const Measure& m : measures[name]) {
            cpu.push_back(m.cpuMs);
            fps.push_back(m.frames);
        }
        const double ms = bench::median(cpu);
        bench::report(u"  %1: %2 ms CPU/s, %3 frames/s, %4x hidden"_s.arg(name, -28)
                          .arg(ms, 0, 'f', 1)
                          .arg(bench::median(fps), 0, 'f', 1)
                          .arg(base > 0 ? ms / base : 0.0, 0, 'f', 2));
    }
    app.reset();
    return 0;
}
