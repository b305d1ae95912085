// Whether a folder's order changes the time of its cold scan: the same files under two sets of
// names, once with the files that must be walked to their end (VBR MP3 without a Xing or VBRI
// frame) sorting together before all others, as an album of one ripper would, and once spread
// evenly through the list. The other files are CBR MP3, whose length the frame headers give.
// Both layouts are hard links to one set of files, so they read the same bytes.
//
//   scan_order_bench [folder] [files] [walked] [rounds]
//       the folder is made (or reused when it holds the corpus); files: 40000 when not given;
//       walked: how many of them must be walked, 4000 when not given; rounds: 5 when not given.
//
// Reports per layout the median time of the cold scan until the tracks are handed over and the
// process's CPU time in it, and the clustered layout's time against the spread one's (goal: at most
// 1.2x). Rounds alternate the layouts. Results go to stderr; the system's own log lines go to
// stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/scan.h"
#include "pelloq/AudioPlayer.h"
#include "platform/audio/NativeAudioPlugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {
using bench::median;
using bench::report;

// `seconds` of a tone through `encoder`, as GStreamer writes it.
QByteArray encoded(const QString& dir, const QString& encoder, int seconds) {
    const QString path = dir + QStringLiteral("/body.raw");
    const QString pipeline = QStringLiteral("gst-launch-1.0 -q audiotestsrc num-buffers=%1 samplesperbuffer=1024 wave=pink-noise ! "
                                            "audio/x-raw,rate=44100,channels=1 ! audioconvert ! %2 ! filesink location=%3")
                                 .arg(seconds * 44100 / 1024)
                                 .arg(encoder, path);
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), pipeline}) != 0) qFatal("gst-launch-1.0 failed");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("no encoded body");
    const QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("write failed");
}

void link(const QString& from, const QString& to) {
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) qFatal("link failed");
}

QString trackName(int index) { return QStringLiteral("t%1.mp3").arg(index, 6, 10, QLatin1Char('0')); }

// The files (walked ones first) and the two layouts of links to them.
void makeCorpus(const QString& root, int count, int walked) {
    const QString files = root + QStringLiteral("/files");
    QDir().mkpath(files);
    QElapsedTimer clock;
    clock.start();
    // A long song's worth of VBR frames to walk (five minutes); a short CBR file beside it.
    const QByteArray vbr = encoded(files, QStringLiteral("lamemp3enc target=quality quality=9"), 300);
    const QByteArray cbr = encoded(files, QStringLiteral("lamemp3enc target=bitrate bitrate=64 cbr=true"), 2);
    for (int i = 0; i < count; ++i) {
        const Tags tags{.title = QStringLiteral("Song %1").arg(i), .artist = QStringLiteral("Band %1").arg(i % 61),
                        .album = QStringLiteral("Record %1").arg(i / 12), .genre = QStringLiteral("Rock")};
        put(files + u'/' + trackName(i), addTagsToMp3BytesNow(i < walked ? vbr : cbr, tags, std::nullopt));
    }
    // Clustered: the walked files sort first. Spread: one in every count / walked is walked.
    const QString clustered = root + QStringLiteral("/clustered"), spread = root + QStringLiteral("/spread");
    QDir().mkpath(clustered);
    QDir().mkpath(spread);
    const int every = walked > 0 ? count / walked : count + 1;
    int nextWalked = 0, nextOther = walked;
    for (int i = 0; i < count; ++i) {
        link(files + u'/' + trackName(i), clustered + u'/' + trackName(i));
        const bool isWalkedPlace = i % every == 0 && nextWalked < walked;
        link(files + u'/' + trackName(isWalkedPlace ? nextWalked++ : nextOther++), spread + u'/' + trackName(i));
    }
    put(root + QStringLiteral("/corpus.done"), QByteArray::number(count) + ' ' + QByteArray::number(walked) + " 300 s");
    report(QStringLiteral("corpus of %1 files (%2 to walk) made in %3 ms").arg(count).arg(walked).arg(clock.elapsed()));
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Outcome {
    qint64 ms = 0;
    double cpuMs = 0;
    qsizetype tracks = 0;
    qsizetype walked = 0; // tracks whose length took a walk over their frames
};

// A cold scan of `files` until the tracks are handed over, then its cache write (not timed).
Outcome coldScan(const QString& dir, const QStringList& files, AudioPlayer& player, const QString& cacheFile) {
    QFile::remove(cacheFile);
    MusicItemList items;
    FolderScan scan(CacheConfig(cacheFile), player,
                    {.setMusicItems = [&](MusicItemList list) { items = std::move(list); },
                     .musicItems = [&] { return items; },
                     .reloadPage = [] {}},
                    QStringLiteral("📗 FsSource: "));
    const double cpuBefore = processCpuMs();
    QElapsedTimer clock;
    clock.start();
    waitForTask(scan.loadMusicItemsAsync(dir, files));
    Outcome outcome{.ms = clock.elapsed(), .cpuMs = processCpuMs() - cpuBefore, .tracks = items.size()};
    for (const MusicItemPtr& track : std::as_const(items)) outcome.walked += track->lengthOrigin() == LengthOrigin::frames;
    while (scan.cacheWriteCount() < 1) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return outcome;
}

void warmPageCache(const QStringList& files) {
    for (const QString& path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) file.readAll();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 40'000;
    const int walked = argc > 3 ? std::clamp(atoi(argv[3]), 0, count) : std::min(4'000, count);
    const int rounds = argc > 4 ? std::max(1, atoi(argv[4])) : 5;
    const QByteArray stamp = QByteArray::number(count) + ' ' + QByteArray::number(walked) + " 300 s";
    QFile done(root + QStringLiteral("/corpus.done"));
    if (!done.open(QIODevice::ReadOnly) || done.readAll() != stamp) {
        done.close();
        for (const char* sub : {"files", "clustered", "spread"}) QDir(root + u'/' + QLatin1String(sub)).removeRecursively();
        makeCorpus(root, count, walked);
    }
    const QString clustered = root + QStringLiteral("/clustered"), spread = root + QStringLiteral("/spread");
    const QStringList clusteredFiles = fetchMusicFilePaths(clustered), spreadFiles = fetchMusicFilePaths(spread);
    report(QStringLiteral("files: %1 (%2 to walk), processors: %3, scan workers: %4, rounds: %5, load: %6")
               .arg(clusteredFiles.size()).arg(walked).arg(QThread::idealThreadCount())
               .arg(scanWorkerCount(QThread::idealThreadCount())).arg(rounds).arg(bench::loadAverage()));

    NativeAudioPlugin plugin;
    AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
    const QString cacheFile = temp.filePath(QStringLiteral("cached_file_info.json"));
    warmPageCache(clusteredFiles);

    std::vector<qint64> clusteredMs, spreadMs;
    std::vector<double> clusteredCpu, spreadCpu;
    for (int round = 0; round < rounds; ++round) {
        for (const bool isClustered : {round % 2 == 0, round % 2 != 0}) {
            const Outcome outcome = coldScan(isClustered ? clustered : spread, isClustered ? clusteredFiles : spreadFiles,
                                             player, cacheFile);
            (isClustered ? clusteredMs : spreadMs).push_back(outcome.ms);
            (isClustered ? clusteredCpu : spreadCpu).push_back(outcome.cpuMs);
            report(QStringLiteral("round %1, %2: %3 ms, CPU %4 ms; %5 tracks, %6 walked")
                       .arg(round + 1).arg(isClustered ? QStringLiteral("clustered") : QStringLiteral("spread")).arg(outcome.ms)
                       .arg(qint64(outcome.cpuMs)).arg(outcome.tracks).arg(outcome.walked));
        }
    }
    const qint64 c = median(clusteredMs), s = median(spreadMs);
    const double ratio = double(c) / double(std::max<qint64>(s, 1));
    report(QStringLiteral("\n| layout | cold scan (median) | CPU (median) |\n|---|---|---|"));
    report(QStringLiteral("| walked files together, first | %1 ms | %2 ms |").arg(c).arg(qint64(median(clusteredCpu))));
    report(QStringLiteral("| walked files spread | %1 ms | %2 ms |").arg(s).arg(qint64(median(spreadCpu))));
    report(QStringLiteral("clustered against spread: %1x (goal: at most 1.2x): %2; load: %3")
               .arg(ratio, 0, 'f', 2).arg(ratio <= 1.2 ? QStringLiteral("met") : QStringLiteral("missed")).arg(bench::loadAverage()));
    return 0;
}
