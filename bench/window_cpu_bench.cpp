// CPU of the real binary (build/corvane) playing a 60 s MP3 with its window, against
// `gst-launch-1.0 playbin` playing the same file into the same sink at the same time: both
// processes run side by side and are measured over the same wall time, so the machine's load
// weighs on both alike. The cases are taken in turn within every round (interleaved), the figure
// of a case is the median over the rounds, and the load average is printed with every round.
//
// Cases: offscreen (QT_QPA_PLATFORM=offscreen); under Xvfb, a display without a GPU, the wide
// window (1600x1000), the narrow one (700x900) with the player sheet collapsed and with the
// now-playing page open (a click on the mini bar), there with a title that fits and with one that
// scrolls, and the wide window paused (idle). A 20-minute track, whose progress line moves a pixel
// only every 0.75 s, shows what the 10 ms ticker costs without the frames. Each case runs once
// per renderer named on the command line: "auto" leaves the choice to the binary, any other word
// is passed as QT_QUICK_BACKEND ("software", "rhi": OpenGL, under Xvfb only).
//
// The player's CPU is split by thread: the GL rasteriser's threads (llvmpipe), the scene graph's
// render thread, the interface thread and the rest (GStreamer, Qt); the X server's CPU over the
// same time is shown apart. The pointer rests outside the window.
//
//   window_cpu_bench [seconds] [rounds] [renderer...]   20 s, 3 rounds, "auto" by default
//
// CORVANE_BINARY names another binary; CORVANE_BENCH_SHOTS names a folder that receives a
// screenshot of every Xvfb case once it is set up. Results go to stdout.
#include "bench_util.h"
#include "xvfb_bench_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using bench::Child;
using bench::loadAverage;
using bench::makeTrack;
using bench::median;
using bench::playerctl;
using bench::SessionBus;
using bench::Xvfb;
using bench::xdotool;

namespace {
constexpr int trackSeconds = 60;
constexpr int longTrackSeconds = 20 * 60;
constexpr int settleMs = 5'000; // start-up, the first play and the first frames
const QSize wide{1600, 1000};
const QSize narrow{700, 900};
// The mini bar of the collapsed sheet in the narrow window: above the 46 px tab bar.
const QPoint miniBar{200, 900 - 46 - 33};

// The tracks: one minute with a title that fits the now-playing page or one that scrolls there,
// and twenty minutes.
enum class Track { fits, scrolls, twentyMinutes };

struct Case {
    QString name;
    bool xvfb = true;
    QSize size;
    bool openSheet = false;
    bool plays = true; // else paused once it plays
    Track track = Track::fits;
};

// CPU in ms of a process and of its threads by kind, read from /proc.
struct Cpu {
    double total = 0;
    std::map<QString, double> byKind;
};

double ticksToMs(const QByteArray& stat) {
    // The fields after the command name, which may hold spaces: utime and stime are the 12th and
    // 13th of them.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    static const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) * tick;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString kindOf(qint64 pid, const QString& tid, const QByteArray& comm) {
    if (tid == QString::number(pid)) return u"interface"_s;
    if (comm.startsWith("llvmpipe")) return u"GL rasteriser"_s;
    if (comm.startsWith("QSGRenderThread")) return u"render thread"_s;
    return u"other"_s;
}

Cpu cpuOf(qint64 pid) {
    Cpu cpu;
    cpu.total = ticksToMs(readAll(u"/proc/%1/stat"_s.arg(pid)));
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray comm = readAll(tasks + u'/' + tid + u"/comm"_s).trimmed();
        cpu.byKind[kindOf(pid, tid, comm)] += ticksToMs(readAll(tasks + u'/' + tid + u"/stat"_s));
    }
    return cpu;
}

void sleepMs(int ms) { QThread::msleep(ulong(ms)); }

QImage screenshot(const QString& display, const QString& path) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, display);
    p.setProcessEnvironment(env);
    p.start(u"import"_s, {u"-window"_s, u"root"_s, path});
    p.waitForFinished(30'000);
    return QImage(path);
}

struct Sample {
    double player = 0;
    double baseline = 0;
    double server = 0;
    std::map<QString, double> byKind;
};

class Bench {
public:
    Bench(QString binary, std::map<Track, QString> tracks, const Xvfb& x)
        : _binary(std::move(binary)), _tracks(std::move(tracks)), _x(x) {}

    Sample measure(const Case& c, const QString& renderer, int seconds, const QString& shots) {
        QTemporaryDir home;
        QProcessEnvironment env = bench::playerEnvironment(home, _bus.address);
        env.remove(u"QT_QUICK_BACKEND"_s);
        if (renderer != u"auto"_s) env.insert(u"QT_QUICK_BACKEND"_s, renderer);
        if (c.xvfb) {
            env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
            env.insert(u"DISPLAY"_s, _x.display);
        } else {
            env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
            env.remove(u"DISPLAY"_s);
            env.remove(u"WAYLAND_DISPLAY"_s);
        }
        const QString track = _tracks.at(c.track);
        const QStringList args{track, u"-qwindowgeometry"_s, u"%1x%2+0+0"_s.arg(c.size.width()).arg(c.size.height())};

        const QString uri = u"file://"_s + track;
        Child baseline(u"gst-launch-1.0"_s, {u"-q"_s, u"playbin"_s, u"uri="_s + uri, u"audio-sink=fakesink sync=true"_s}, env);
        Child player(_binary, args, env);
        sleepMs(settleMs);
        if (!c.plays) {
            playerctl(env, {u"pause"_s});
            sleepMs(1'000);
        }
        const QString status = c.plays ? u"Playing"_s : u"Paused"_s;
        if (playerctl(env, {u"status"_s}) != status) qFatal("the player is not %s in case %s", qPrintable(status), qPrintable(c.name));
        if (c.xvfb) park(env);
        if (c.openSheet) {
            const QImage before = screenshot(_x.display, home.path() + u"/before.png"_s);
            xdotool(env, {u"mousemove"_s, u"--sync"_s, QString::number(miniBar.x()), QString::number(miniBar.y()), u"click"_s,
                          u"1"_s});
            park(env);
            sleepMs(2'000);
            const QImage after = screenshot(_x.display, home.path() + u"/after.png"_s);
            // The top of the window holds the page's header before, the now-playing cover after.
            const QRect top(0, 0, narrow.width(), 300);
            if (before.isNull() || after.isNull() || before.copy(top) == after.copy(top))
                qFatal("the click on the mini bar opened nothing");
        }
        if (c.xvfb && !shots.isEmpty()) {
            const QString name = QString(c.name + u' ' + renderer).replace(u' ', u'_').remove(u',');
            screenshot(_x.display, shots + u'/' + name + u".png"_s);
        }
        if (!player.running() || !baseline.running()) qFatal("a player ended early in case %s", qPrintable(c.name));

        const Cpu p0 = cpuOf(player.pid());
        const Cpu b0 = cpuOf(baseline.pid());
        const Cpu x0 = cpuOf(_x.pid());
        sleepMs(seconds * 1000);
        const Cpu p1 = cpuOf(player.pid());
        const Cpu b1 = cpuOf(baseline.pid());
        const Cpu x1 = cpuOf(_x.pid());
        if (!player.running() || !baseline.running() || playerctl(env, {u"status"_s}) != status)
            qFatal("a player ended early in case %s", qPrintable(c.name));

        Sample s{p1.total - p0.total, b1.total - b0.total, x1.total - x0.total, {}};
        for (const auto& [kind, ms] : p1.byKind) s.byKind[kind] = ms - (p0.byKind.count(kind) ? p0.byKind.at(kind) : 0.0);
        return s;
    }

private:
    // The pointer off the window, so that no hover changes what is drawn.
    static void park(const QProcessEnvironment& env) { xdotool(env, {u"mousemove"_s, u"1910"_s, u"1190"_s}); }

    QString _binary;
    std::map<Track, QString> _tracks;
    const Xvfb& _x;
    SessionBus _bus;
};

// Offscreen there is no OpenGL: only the software renderer draws.
bool canDrawOffscreen(const QString& renderer) { return renderer == u"auto"_s || renderer == u"software"_s; }

QString ms(double value) { return QString::number(value, 'f', 0); }
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 20;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    QStringList renderers = args.mid(3);
    if (renderers.isEmpty()) renderers << u"auto"_s;
    if (seconds < 1 || rounds < 1 || seconds + settleMs / 1000 + 5 > trackSeconds)
        qFatal("usage: window_cpu_bench [seconds, at most %d] [rounds] [renderer...]", trackSeconds - settleMs / 1000 - 5);
    QString binary = qEnvironmentVariable("CORVANE_BINARY");
    if (binary.isEmpty()) binary = QDir(QCoreApplication::applicationDirPath()).filePath(u"../corvane"_s);
    binary = QDir::cleanPath(QDir(binary).absolutePath());
    if (!QFileInfo(binary).isExecutable()) qFatal("no binary at %s", qPrintable(binary));
    const QString shots = qEnvironmentVariable("CORVANE_BENCH_SHOTS");
    if (!shots.isEmpty()) QDir().mkpath(shots);

    QTemporaryDir music;
    const std::map<Track, QString> tracks{{Track::fits, music.path() + u"/fits.mp3"_s},
                                          {Track::scrolls, music.path() + u"/scrolls.mp3"_s},
                                          {Track::twentyMinutes, music.path() + u"/long.mp3"_s}};
    if (!makeTrack(tracks.at(Track::fits), trackSeconds, u"A title that fits"_s) ||
        !makeTrack(tracks.at(Track::scrolls), trackSeconds, u"A title far too long for the now-playing page of the narrow window"_s) ||
        !makeTrack(tracks.at(Track::twentyMinutes), longTrackSeconds, u"A long track"_s))
        qFatal("gst-launch-1.0 could not make the tracks");
    Xvfb x;
    Bench bench(binary, tracks, x);

    const std::vector<Case> cases{
        {u"offscreen"_s, false, wide},
        {u"offscreen, 20-minute track"_s, false, wide, false, true, Track::twentyMinutes},
        {u"Xvfb wide"_s, true, wide},
        {u"Xvfb narrow, sheet collapsed"_s, true, narrow},
        {u"Xvfb narrow, now-playing open"_s, true, narrow, true},
        {u"Xvfb narrow, now-playing open, title scrolls"_s, true, narrow, true, true, Track::scrolls},
        {u"Xvfb wide, paused"_s, true, wide, false, false},
    };
    std::printf("%s: %d rounds of %d s per case; load average at start %s\n", qPrintable(binary), rounds, seconds,
                qPrintable(loadAverage()));
    std::fflush(stdout);
    std::map<QString, std::vector<Sample>> samples;
    for (int round = 0; round < rounds; ++round) {
        for (const QString& renderer : renderers) {
            for (const Case& c : cases) {
                if (!c.xvfb && !canDrawOffscreen(renderer)) continue;
                const Sample s = bench.measure(c, renderer, seconds, round == 0 ? shots : QString());
                samples[c.name + u" / "_s + renderer].push_back(s);
                std::printf("round %d  %-40s player %6s ms  gst-launch %5s ms  ratio %6.2f  (load %s)\n", round + 1,
                            qPrintable(c.name + u" / "_s + renderer), qPrintable(ms(s.player)), qPrintable(ms(s.baseline)),
                            s.baseline > 0 ? s.player / s.baseline : 0.0, qPrintable(loadAverage()));
                std::fflush(stdout);
            }
        }
    }

    std::printf("\nMedians over %d rounds, CPU ms per %d s (load average at end %s):\n", rounds, seconds,
                qPrintable(loadAverage()));
    std::printf("| case / renderer | player | gst-launch | ratio | interface | render thread | GL rasteriser | other | X server |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const QString& renderer : renderers) {
        for (const Case& c : cases) {
            if (!c.xvfb && !canDrawOffscreen(renderer)) continue;
            const std::vector<Sample>& list = samples[c.name + u" / "_s + renderer];
            std::vector<double> player, baseline, ratio, server;
            std::map<QString, std::vector<double>> kinds;
            for (const Sample& s : list) {
                player.push_back(s.player);
                baseline.push_back(s.baseline);
                ratio.push_back(s.baseline > 0 ? s.player / s.baseline : 0.0);
                server.push_back(s.server);
                for (const QString& kind : {u"interface"_s, u"render thread"_s, u"GL rasteriser"_s, u"other"_s})
                    kinds[kind].push_back(s.byKind.count(kind) ? s.byKind.at(kind) : 0.0);
            }
            std::printf("| %s / %s | %s | %s | %.2f | %s | %s | %s | %s | %s |\n", qPrintable(c.name), qPrintable(renderer),
                        qPrintable(ms(median(player))), qPrintable(ms(median(baseline))), median(ratio),
                        qPrintable(ms(median(kinds[u"interface"_s]))), qPrintable(ms(median(kinds[u"render thread"_s]))),
                        qPrintable(ms(median(kinds[u"GL rasteriser"_s]))), qPrintable(ms(median(kinds[u"other"_s]))),
                        qPrintable(ms(median(server))));
        }
    }
    return 0;
}
