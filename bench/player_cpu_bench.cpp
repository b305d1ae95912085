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
#include "logic/fs/FsSource.h"
#include "logic/playback/Playback.h"
#include "states/AppState.h"
#include "states/PlaybackState.h"
#include "view/SheetController.h"
#include "window_bench_util.h"

#include <QGuiApplication>

#include <map>
#include <vector>

using namespace Qt::StringLiterals;
using bench::runFor;
using bench::runUntil;

namespace {
struct Measure {
    double cpuMs = 0;
    double frames = 0;
};
} // namespace

int main(int argc, char** argv) {
    bench::WindowBench folders;
    QGuiApplication host(argc, argv);
    QCoreApplication::setApplicationName(u"Corvane"_s);
    const QStringList args = host.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 10;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    if (seconds < 1 || rounds < 1) qFatal("usage: player_cpu_bench [seconds] [rounds]");

    const QString music = folders.path(u"Music"_s);
    QDir().mkpath(music);
    // Long enough for every measure and the settling between them.
    if (!bench::encodeMp3(music + u"/tone.mp3"_s, rounds * 3 * (seconds + 3) + 20)) qFatal("gst-launch-1.0 failed");
    if (!folders.writeSettings(music)) qFatal("cannot write the settings");

    App* app = &folders.start({1600, 1000});
    QQuickWindow* window = app->window();
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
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
            const double cpu = bench::processCpuMs();
            runFor(seconds * 1'000);
            measures[name].push_back({(bench::processCpuMs() - cpu) / seconds, double(frames) / seconds});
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
    folders.stop();
    return 0;
}
