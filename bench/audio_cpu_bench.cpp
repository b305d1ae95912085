// CPU time of playing a 30 s MP3 through the system's player (the audio front, the native
// GStreamer player and the 10 ms position ticker) against a bare `gst-launch-1.0 playbin` playing
// the same file into the same sink, measured in one run. Each player runs as a child process and
// is measured with wait4(); every measure is the median of a few runs.
//
// The sink is `fakesink sync=true` (real time, no sound device needed) unless CORVANE_AUDIO_SINK
// names another sink element; both players then use that one.
//
//   audio_cpu_bench [runs]            runs defaults to 3
#include "bench_util.h"
#include "logic/async.h"
#include "logic/playback/ProgressCounter.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"

#include <QCoroSignal>
#include <QTimer>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;

namespace {
using bench::median;
QByteArray sinkName() {
    const QByteArray sink = qgetenv("CORVANE_AUDIO_SINK");
    return sink.isEmpty() ? QByteArrayLiteral("fakesink") : sink;
}

// Runs the command to its end; answers its user + system CPU time in ms, or -1 when it failed.
double cpuMsOf(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}


// The child: plays the file as the playback controller does and ends with the ticker; without
// the ticker it ends with a timer of the track's length, to show what the ticker costs.
int play(const QString& path, bool withEqualizer, bool withTicker) {
    qputenv("CORVANE_AUDIO_SINK", sinkName());
    int ticks = 0;
    QTimer ended;  // fired once by the end callback, so that waiting costs no wake-ups of its own
    ended.setSingleShot(true);
    NativeAudioPlugin plugin;
    auto run = [&]() -> QCoro::Task<> {
        AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
        ProgressCounter counter;
        counter.addUpdateCallback([&](qint64) { ++ticks; });
        counter.addEndCallback([&](qint64) { ended.start(0); });
        co_await player.waitCreated();
        if (withEqualizer) {
            co_await player.equalizer()->setEnabled(true);
            for (int band = 0; band < 10; ++band) {
                Json gain = Json::object();
                gain["gain"] = band % 2 ? 4.0 : -3.0;
                co_await player.equalizer()->setBand(band, gain);
            }
        }
        co_await player.setSourceDeviceFile(path);
        const auto duration = co_await player.getDuration();
        co_await player.seek(0us);
        co_await player.resume();
        const qint64 lengthMs = duration ? duration->count() / 1000 : 30'000;
        if (withTicker) counter.tickTillMs(lengthMs);
        else ended.start(int(lengthMs));
        co_await qCoro(&ended, &QTimer::timeout);
        co_await player.stop();
    };
    try {
        waitForTask(run());
    } catch (...) {
        std::fprintf(stderr, "play failed: %s\n", qPrintable(exceptionText(std::current_exception())));
        return 1;
    }
    return !withTicker || ticks > 1000 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--play"))
        return play(args.value(2), args.value(3) == QLatin1String("eq"), args.value(3) != QLatin1String("noticker"));

    const int runs = std::max(1, args.value(1, QStringLiteral("3")).toInt());
    QTemporaryDir dir;
    const std::string file = QDir(dir.path()).filePath(QStringLiteral("bench.mp3")).toStdString();
    // 30 s of stereo noise at 44.1 kHz, 128 kbps CBR: 1292 buffers of 1024 samples.
    const std::string make =
        "audiotestsrc num-buffers=1292 samplesperbuffer=1024 wave=pink-noise ! audio/x-raw,rate=44100,channels=2 ! "
        "audioconvert ! lamemp3enc target=bitrate bitrate=128 cbr=true ! filesink location=" + file;
    if (std::system(("gst-launch-1.0 -q " + make).c_str()) != 0) {
        std::fprintf(stderr, "cannot make the MP3 with gst-launch-1.0\n");
        return 1;
    }

    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string sink = sinkName().toStdString() + (sinkName() == "fakesink" ? " sync=true" : "");
    const std::vector<std::string> bare = {"gst-launch-1.0", "-q", "playbin", "uri=file://" + file, "audio-sink=" + sink};
    const std::vector<std::string> ours = {self, "--play", file};
    const std::vector<std::string> oursEq = {self, "--play", file, "eq"};
    const std::vector<std::string> oursQuiet = {self, "--play", file, "noticker"};

    // The bare pipeline, our player as the system runs it, the same with the equalizer switched
    // on, and the same without the ticker.
    const char* names[] = {"gst-launch-1.0 playbin", "our player, ticker on", "... with the equalizer on",
                           "... without the ticker"};
    std::vector<double> ms[4];
    for (int i = 0; i < runs; ++i) {
        ms[0].push_back(cpuMsOf(bare));
        ms[1].push_back(cpuMsOf(ours));
        ms[2].push_back(cpuMsOf(oursEq));
        ms[3].push_back(cpuMsOf(oursQuiet));
        std::printf("run %d:", i + 1);
        for (const auto& m : ms) std::printf(" %.0f ms", m.back());
        std::printf("\n");
        std::fflush(stdout);
        for (const auto& m : ms) {
            if (m.back() < 0) {
                std::fprintf(stderr, "a player failed\n");
                return 1;
            }
        }
    }
    std::printf("CPU time for 30 s of MP3 into %s (median of %d runs):\n", sink.c_str(), runs);
    const double bareMedian = median(ms[0]);
    for (int v = 0; v < 4; ++v)
        std::printf("  %-28s %7.0f ms   ratio %.2f\n", names[v], median(ms[v]), median(ms[v]) / bareMedian);
    return 0;
}
