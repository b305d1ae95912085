// Resident memory of the real binary (build/corvane) playing with its window under Xvfb while the
// pointer rests on one spot of the window, as a user leaves the mouse after a click: the player
// starts on a folder of one-minute tracks, the first row of Tracks is clicked, then the repeat
// button once (the queue repeats), and the pointer is moved to the case's spot and left there.
// Every case runs at the same time as the others, each player on an X server and a session bus
// of its own (the wide window, 1600x1000). The resident size is read every 30 s; after the first
// two minutes the slope per minute (least squares) and the growth are printed.
//
// Cases: the pointer on the repeat button, on the play button, on a row of Tracks, on the
// position slider, on a row of the queue, and outside the window.
//
//   hover_memory_bench [minutes] [case...]       10 minutes, every case; cases by their first word
//
// CORVANE_BINARY names another binary: run two benches at once to set an older build beside this
// one. Results go to stdout.
#include "bench_util.h"
#include "xvfb_bench_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QThread>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
constexpr int sampleSeconds = 30;
constexpr int warmUpSeconds = 120;
constexpr int tracks = 6;
// In the wide window at the screen's corner: the first row of Tracks, the bottom bar's buttons,
// its position slider, the queue's second row.
const QPoint firstRow{553, 101};
const QPoint repeatButton{890, 965};

struct Case {
    QString name;
    QPoint pointer;
};

qint64 rssKb(qint64 pid) {
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A failed run ends by an exception (this one, or xdotool's), so that every player and server
// made so far is stopped on the way out (qFatal would leave them running).
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString& caseName, const char* what) {
    throw Failure(caseName.toStdString() + ": " + what);
}

bool alive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

// Polls until `done` holds; false when it did not within the limit.
template <typename F>
bool waitFor(F done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QThread::msleep(250);
    }
    return true;
}

// One player under its own X server, started and driven to the case's resting pointer.
class Run {
public:
    Run(const Case& c, const QString& binary, const QString& musicDir) : _case(c) {
        _env = bench::playerEnvironment(_home, _bus.address);
        _env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        _env.insert(u"DISPLAY"_s, _x.display);
        QDir(_home.path()).mkpath(u"data/Corvane"_s);
        QFile settings(_home.path() + u"/data/Corvane/config.json"_s);
        if (!settings.open(QIODevice::WriteOnly) || settings.write("{\"musicSourceDir\":\"" + musicDir.toUtf8() + "\"}") <= 0)
            fail(c.name, "cannot write the settings");
        settings.close();
        _player = std::make_unique<bench::Child>(binary, QStringList{u"-qwindowgeometry"_s, u"1600x1000+0+0"_s}, _env);
    }

    // Clicks the first row until it plays, then repeat; rests the pointer on the case's spot.
    void drive() {
        const auto click = [this](QPoint at) {
            bench::xdotool(_env, {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s});
        };
        if (!waitFor([&] { return !status().isEmpty(); }, 120'000)) fail(_case.name, "no media controls");
        if (!waitFor([&] { click(firstRow); return waitFor([&] { return status() == u"Playing"_s; }, 5'000); }, 120'000))
            fail(_case.name, "the first row does not play");
        // The media controls do not tell the repeat mode: a player still playing at the end, past
        // the six minutes of the queue, shows that it repeats.
        click(repeatButton);
        bench::xdotool(_env, {u"mousemove"_s, QString::number(_case.pointer.x()), QString::number(_case.pointer.y())});
    }

    void sample(int second) {
        if (!alive(_player->pid())) fail(_case.name, "the player ended");
        _samples.push_back({second, rssKb(_player->pid())});
    }

    bool playing() const { return status() == u"Playing"_s; }

    void print() const {
        // Least squares over the samples after the warm-up.
        double n = 0, st = 0, sr = 0, stt = 0, str = 0;
        qint64 first = -1, last = -1;
        for (const auto& [second, kb] : _samples) {
            if (second < warmUpSeconds) continue;
            const double t = second / 60.0;
            n += 1;
            st += t;
            sr += double(kb);
            stt += t * t;
            str += t * double(kb);
            if (first < 0) first = kb;
            last = kb;
        }
        const double slope = n > 1 ? (n * str - st * sr) / (n * stt - st * st) : 0;
        std::printf("| %s | %lld | %lld | %+lld | %+.1f |\n", qPrintable(_case.name), qlonglong(first), qlonglong(last),
                    qlonglong(last - first), slope);
    }

    const Case& which() const { return _case; }

private:
    QString status() const { return bench::playerctl(_env, {u"status"_s}); }

    Case _case;
    bench::Xvfb _x;
    bench::SessionBus _bus;
    QTemporaryDir _home;
    QProcessEnvironment _env;
    std::unique_ptr<bench::Child> _player;
    std::vector<std::pair<int, qint64>> _samples;
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int minutes = args.size() > 1 ? args[1].toInt() : 10;
    if (minutes * 60 < warmUpSeconds + 2 * sampleSeconds) qFatal("usage: hover_memory_bench [minutes, at least 3] [case...]");
    QString binary = qEnvironmentVariable("CORVANE_BINARY");
    if (binary.isEmpty()) binary = QDir(QCoreApplication::applicationDirPath()).filePath(u"../corvane"_s);
    binary = QDir::cleanPath(QDir(binary).absolutePath());
    if (!QFileInfo(binary).isExecutable()) qFatal("no binary at %s", qPrintable(binary));

    const std::vector<Case> all{{u"repeat button"_s, repeatButton}, {u"play button"_s, {802, 965}},
                                {u"Tracks row"_s, {553, 220}},       {u"position slider"_s, {800, 925}},
                                {u"queue row"_s, {1224, 159}},       {u"outside the window"_s, {1910, 1190}}};
    const QStringList wanted = args.mid(2);
    QTemporaryDir music;
    for (int i = 1; i <= tracks; ++i)
        if (!bench::makeTrack(music.filePath(u"t%1.mp3"_s.arg(i)), 60, u"Track %1"_s.arg(i))) qFatal("cannot make the tracks");

    try {
        std::vector<std::unique_ptr<Run>> runs;
        for (const Case& c : all)
            if (wanted.isEmpty() || wanted.contains(c.name.section(u' ', 0, 0)))
                runs.push_back(std::make_unique<Run>(c, binary, music.path()));
        for (auto& run : runs) run->drive();
        std::printf("%s: %d minutes, resident size every %d s; load average at start %s\n", qPrintable(binary), minutes,
                    sampleSeconds, qPrintable(bench::loadAverage()));
        std::fflush(stdout);

        QElapsedTimer clock;
        clock.start();
        for (int second = 0; second <= minutes * 60; second += sampleSeconds) {
            while (clock.elapsed() < qint64(second) * 1000) QThread::msleep(100);
            for (auto& run : runs) run->sample(second);
        }
        for (auto& run : runs)
            if (!run->playing()) fail(run->which().name, "the player stopped playing");

        std::printf("\nAfter the first %d s (load average at end %s):\n", warmUpSeconds, qPrintable(bench::loadAverage()));
        std::printf("| pointer on | RSS then (kB) | RSS at end (kB) | growth (kB) | slope (kB/min) |\n|---|---|---|---|---|\n");
        for (const auto& run : runs) run->print();
    } catch (const std::runtime_error& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
