// What the folder scan of a plain library costs, against another build: a cold scan (no tag cache)
// and a cached one of a scan_bench corpus folder (e.g. <root>/n40000: three in four CBR MP3, one
// in four M4A, a cover on one file in ten), in title order as the folder source asks, each in a
// fresh process. Per scan: the time until the tracks are handed over, the CPU time of the scan's
// workers (the process's less the interface thread's), the interface thread's, and for the cold
// scan the peak RSS of the process.
//
//   scan_cost_bench <folder> [rounds] [other]   rounds: 8 when not given; other: the same bench
//                                               built from another commit, run in turn with this
//                                               one (this one first in odd rounds, second in even)
//   scan_cost_bench --once <folder>             one process's figures, as one line
//
// Reports the median of each figure per build, with the smallest and largest, and this build's
// against the other's: the ratio of the medians and in how many rounds this build was slower.
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/scan.h"
#include "pelloq/AudioPlayer.h"
#include "platform/audio/NativeAudioPlugin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {
using bench::report;

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

qint64 peakRssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

struct Scan {
    double ms = 0, workersCpuMs = 0, uiCpuMs = 0;
};

// One scan of the folder until its tracks are handed over; with `isWritten`, then its cache write
// (not measured; a cached scan that changes nothing writes none).
Scan scanOnce(const QString& dir, const QStringList& files, AudioPlayer& player, const QString& cacheFile, bool isWritten) {
    MusicItemList items;
    FolderScan scan(CacheConfig(cacheFile), player,
                    {.setMusicItems = [&](MusicItemList list) { items = std::move(list); },
                     .musicItems = [&] { return items; },
                     .reloadPage = [] {},
                     .isTitleOrder = true},
                    QStringLiteral("📗 FsSource: "));
    const double cpuBefore = processCpuMs(), uiBefore = bench::cpuMs();
    QElapsedTimer clock;
    clock.start();
    waitForTask(scan.loadMusicItemsAsync(dir, files));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const double ui = bench::cpuMs() - uiBefore;
    const Scan figures{.ms = ms, .workersCpuMs = processCpuMs() - cpuBefore - ui, .uiCpuMs = ui};
    if (items.size() != files.size()) qFatal("the scan lost tracks");
    while (isWritten && scan.cacheWriteCount() < 1) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    releaseOnWorker(std::move(items));
    return figures;
}

// The figures of one process: the cold scan, its peak RSS, then the cached scan.
QString once(const QString& dir) {
    const QStringList files = fetchMusicFilePaths(dir);
    NativeAudioPlugin plugin;
    AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
    QTemporaryDir temp;
    const QString cacheFile = temp.filePath(QStringLiteral("cached_file_info.json"));
    const Scan cold = scanOnce(dir, files, player, cacheFile, true);
    const qint64 peak = peakRssKb();
    QThreadPool::globalInstance()->waitForDone(); // the cold library is freed before the cached scan starts
    const Scan cached = scanOnce(dir, files, player, cacheFile, false);
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
        .arg(cold.ms).arg(cold.workersCpuMs).arg(cold.uiCpuMs).arg(peak)
        .arg(cached.ms).arg(cached.workersCpuMs).arg(cached.uiCpuMs).arg(files.size());
}

const QStringList figureNames{QStringLiteral("cold scan ms"), QStringLiteral("cold workers' CPU ms"),
                              QStringLiteral("cold interface CPU ms"), QStringLiteral("cold peak RSS KiB"),
                              QStringLiteral("cached scan ms"), QStringLiteral("cached workers' CPU ms"),
                              QStringLiteral("cached interface CPU ms")};

std::vector<double> runChild(const QString& binary, const QString& dir) {
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(binary, {QStringLiteral("--once"), dir});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) qFatal("a run failed: %s", child.readAllStandardError().constData());
    const QList<QByteArray> lines = child.readAllStandardError().trimmed().split('\n');
    const QList<QByteArray> fields = lines.back().split(' ');
    std::vector<double> values;
    for (qsizetype i = 0; i < figureNames.size(); ++i) values.push_back(fields.value(i).toDouble());
    return values;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QStringLiteral("--once")) {
        report(once(args.at(2)));
        return 0;
    }
    if (args.size() < 2) {
        report(QStringLiteral("usage: scan_cost_bench <folder> [rounds] [other]"));
        return 2;
    }
    const QString dir = args.at(1);
    const int rounds = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 8;
    const QString self = QCoreApplication::applicationFilePath();
    const QString other = args.value(3);
    const QStringList files = fetchMusicFilePaths(dir);
    for (const QString& path : files) { // the page cache warm for every run alike
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) file.readAll();
    }
    report(QStringLiteral("%1 files, rounds: %2, load: %3").arg(files.size()).arg(rounds).arg(bench::loadAverage()));

    std::map<QString, std::vector<std::vector<double>>> runs; // by binary, one per round
    for (int round = 0; round < rounds; ++round) {
        QStringList order{self};
        if (!other.isEmpty()) order.insert(round % 2 == 0 ? 1 : 0, other);
        for (const QString& binary : order) {
            runs[binary].push_back(runChild(binary, dir));
            QStringList shown;
            for (const double value : runs[binary].back()) shown << QString::number(qint64(value));
            report(QStringLiteral("round %1, %2: %3").arg(round + 1).arg(binary == self ? u"this" : u"other").arg(shown.join(u' ')));
        }
    }
    report(QStringLiteral("\nload: %1\n| figure | this build: median (min-max) |%2").arg(bench::loadAverage(),
           other.isEmpty() ? QString() : QStringLiteral(" other build: median (min-max) | this / other (rounds this slower) |")));
    for (qsizetype f = 0; f < figureNames.size(); ++f) {
        const auto column = [&](const QString& binary) {
            std::vector<double> values;
            for (const std::vector<double>& run : runs[binary]) values.push_back(run[size_t(f)]);
            return values;
        };
        const auto cell = [](const std::vector<double>& values) {
            return QStringLiteral("%1 (%2-%3)").arg(qint64(bench::median(values)))
                .arg(qint64(*std::min_element(values.begin(), values.end())))
                .arg(qint64(*std::max_element(values.begin(), values.end())));
        };
        const std::vector<double> mine = column(self);
        QString line = QStringLiteral("| %1 | %2 |").arg(figureNames.at(f), cell(mine));
        if (!other.isEmpty()) {
            const std::vector<double> theirs = column(other);
            int slower = 0;
            for (size_t r = 0; r < mine.size(); ++r) slower += mine[r] > theirs[r];
            line += QStringLiteral(" %1 | %2 (%3 of %4) |").arg(cell(theirs))
                        .arg(bench::median(mine) / std::max(bench::median(theirs), 1e-9), 0, 'f', 3).arg(slower).arg(mine.size());
        }
        report(line);
    }
    return 0;
}
