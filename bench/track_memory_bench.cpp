// Heap that the native GStreamer player keeps per track played: the player as the system runs it
// (the audio front over the native plugin, `fakesink sync=true` unless CORVANE_AUDIO_SINK names
// another sink) plays one-second tones one after another, the next source set once the last one
// completes, or, with "replace", while it plays (half a second in, as a user skipping tracks),
// or, with "truncated", files cut short before their index, which fail to prepare; a folder
// named instead has its own files played in turn (real tracks as a user has them). The heap in
// use (glibc's count of allocated bytes) is read after a warm-up of 20 plays and again at the end;
// the difference over the plays between is what a play leaves held. Under heaptrack the held
// allocations show with their stacks (run it with two numbers of plays and compare the totals):
//
//   track_memory_bench [plays] [m4a|mp3|truncated|folder] [end|replace]   150 plays of M4A to the end
//   heaptrack build/bench/track_memory_bench 150 m4a
#include "bench_util.h"
#include "logic/async.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gst/gst.h>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {
constexpr int warmUpPlays = 20;
constexpr int tones = 5; // distinct tones played in turn

// One second of a tone at that pitch: AAC in MP4 (its index at the end), or constant bit rate MP3.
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

// The file's first 60 %: an MP4 without its index.
bool truncate(const QString& path) {
    QFile file(path);
    return file.resize(file.size() * 6 / 10);
}

// Sets the file and plays it to its end, or for half a second; one that fails to prepare is done.
QCoro::Task<> play(AudioPlayer& player, const QString& path, bool toEnd) {
    try {
        auto set = player.setSourceDeviceFile(path);
        co_await std::move(set);
    } catch (...) {
        co_return;
    }
    auto resume = player.resume();
    co_await std::move(resume);
    if (!toEnd) {
        QTimer half;
        half.setSingleShot(true);
        half.start(500);
        co_await qCoro(&half, &QTimer::timeout);
        co_return;
    }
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
    const QString kind = args.value(2, u"m4a"_s);
    const bool isFolder = QFileInfo(kind).isDir();
    const bool m4a = kind != u"mp3"_s;
    const bool toEnd = args.value(3, u"end"_s) != u"replace"_s;
    if (plays <= warmUpPlays || !(isFolder || QStringList{u"m4a"_s, u"mp3"_s, u"truncated"_s}.contains(kind)))
        qFatal("usage: track_memory_bench [plays, more than %d] [m4a|mp3|truncated|folder] [end|replace]", warmUpPlays);
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");

    QTemporaryDir dir;
    QStringList files;
    if (isFolder) {
        for (const QString& name : QDir(kind).entryList(QDir::Files, QDir::Name)) files << QDir(kind).filePath(name);
        if (files.isEmpty()) qFatal("no files in %s", qPrintable(kind));
    }
    for (int i = 0; !isFolder && i < tones; ++i) {
        files << dir.filePath(u"tone%1.%2"_s.arg(i).arg(m4a ? u"m4a"_s : u"mp3"_s));
        if (!makeTone(files.last(), 330 + 110 * i, m4a)) qFatal("gst-launch-1.0 could not make the tones");
        if (kind == u"truncated"_s && !truncate(files.last())) qFatal("cannot cut the tones short");
    }

    qint64 warmHeap = 0;
    {
        NativeAudioPlugin plugin;
        auto run = [&]() -> QCoro::Task<> {
            AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
            co_await player.waitCreated();
            for (int i = 0; i < plays; ++i) {
                if (i == warmUpPlays) warmHeap = heapInUse();
                auto played = play(player, files[i % files.size()], toEnd);
                co_await std::move(played);
            }
            const qint64 endHeap = heapInUse();
            const int measured = plays - warmUpPlays;
            bench::report(u"%1 plays of %2 (%3): heap in use %4 kB after %5, %6 kB at the end: %7 bytes held per play"_s
                              .arg(plays)
                              .arg(kind, toEnd ? u"to the end"_s : u"replaced while playing"_s)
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
