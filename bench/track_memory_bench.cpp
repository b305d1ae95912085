// Heap that the native GStreamer player keeps per track played: the player as the system runs it
// (the audio front over the native plugin, `fakesink sync=true` unless CORVANE_AUDIO_SINK names
// another sink) plays one-second tones to their end, one after another, the next source set
// when the last completes. The heap in use (glibc's count of allocated bytes) is read after a
// warm-up of 20 plays and again at the end; the difference over the plays between is what a
// play leaves held. Under heaptrack the held allocations show with their stacks:
//
//   track_memory_bench [plays] [m4a|mp3]          150 plays of M4A by default
//   heaptrack build/bench/track_memory_bench 150 m4a
#include "bench_util.h"
#include "logic/async.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gst/gst.h>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {
constexpr int warmUpPlays = 20;
constexpr int tones = 5; // distinct files played in turn

// One second of a tone at that pitch: AAC in MP4, or constant bit rate MP3.
bool makeTone(const QString& path, int hz, bool m4a) {
    QStringList args{u"-q"_s, u"audiotestsrc"_s, u"num-buffers=43"_s, u"samplesperbuffer=1024"_s, u"freq=%1"_s.arg(hz),
                     u"!"_s, u"audio/x-raw,rate=44100,channels=2"_s, u"!"_s, u"audioconvert"_s, u"!"_s};
    if (m4a) args << u"avenc_aac"_s << u"!"_s << u"aacparse"_s << u"!"_s << u"mp4mux"_s;
    else args << u"lamemp3enc"_s << u"target=bitrate"_s << u"bitrate=128"_s << u"cbr=true"_s;
    args << u"!"_s << u"filesink"_s << u"location="_s + path;
    return QProcess::execute(u"gst-launch-1.0"_s, args) == 0;
}

qint64 heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Sets the file, plays it and answers once it has played to its end.
QCoro::Task<> playToEnd(AudioPlayer& player, const QString& path) {
    auto set = player.setSourceDeviceFile(path);
    co_await std::move(set);
    auto resume = player.resume();
    co_await std::move(resume);
    for (;;) {
        const AudioEvent event = co_await qCoro(&player, &AudioPlayer::eventReceived);
        if (event.eventType == AudioEventType::complete) co_return;
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int plays = args.value(1, u"150"_s).toInt();
    const bool m4a = args.value(2, u"m4a"_s) != u"mp3"_s;
    if (plays <= warmUpPlays) qFatal("usage: track_memory_bench [plays, more than %d] [m4a|mp3]", warmUpPlays);
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");

    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < tones; ++i) {
        files << dir.filePath(u"tone%1.%2"_s.arg(i).arg(m4a ? u"m4a"_s : u"mp3"_s));
        if (!makeTone(files.last(), 330 + 110 * i, m4a)) qFatal("gst-launch-1.0 could not make the tones");
    }

    qint64 warmHeap = 0;
    {
        NativeAudioPlugin plugin;
        auto run = [&]() -> QCoro::Task<> {
            AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
            co_await player.waitCreated();
            for (int i = 0; i < plays; ++i) {
                if (i == warmUpPlays) warmHeap = heapInUse();
                auto play = playToEnd(player, files[i % tones]);
                co_await std::move(play);
            }
            const qint64 endHeap = heapInUse();
            const int measured = plays - warmUpPlays;
            bench::report(u"%1 plays of %2: heap in use %3 kB after %4, %5 kB at the end: %6 bytes held per play"_s
                              .arg(plays)
                              .arg(m4a ? u"M4A"_s : u"MP3"_s)
                              .arg(warmHeap / 1024)
                              .arg(warmUpPlays)
                              .arg(endHeap / 1024)
                              .arg((endHeap - warmHeap) / measured));
            co_await player.stop();
        };
        try {
            waitForTask(run());
        } catch (...) {
            bench::report(u"a play failed: "_s + exceptionText(std::current_exception()));
            return 1;
        }
        plugin.shutdown();
    }
    // What is still held here is held for good: heaptrack counts it as leaked.
    gst_deinit();
    return 0;
}
