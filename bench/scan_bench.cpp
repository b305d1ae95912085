// Folder scan benchmark over flat folders of 1,000, 4,000 and 40,000 files: three in four MP3
// (CBR, about 1.3 s), one in four M4A, distinct tags, a cover on one file in ten (covers shared
// by groups of albums).
//
// Runs the real folder source (scan, title sort, page load, duration pass, cache writer) and
// reports per size, in one run: the cold scan, the time until every duration is known, the cached
// scan warm and with the audio files dropped from the page cache (against a cold scan with them
// dropped too), 20 durations learnt while playing, peak and final RSS, the heap the library keeps
// per track, and the longest gap of a 10 ms timer on the interface thread over each step. A one-thread loop reading the same fields
// with TagLib (MP3) and our atom reader (M4A) gives the reference for the cold scan.
//
//   scan_bench [folder] [sizes] [runs]   the folder is made (or reused when it holds the corpus);
//                                 sizes: comma-separated, "1000,4000,40000" when not given;
//                                 runs: rounds over the sizes, interleaved (1 when not given). The
//                                 table gives the median of the rounds, the longest UI gap their worst,
//                                 the RSS of the first round.
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
//
// Under callgrind the machine's load does not matter: with --instr-atstart=no only the cold and
// the cached scans are counted, each in a dump of its own named after the step ("cold 4000"), and
// the reference loop is left out:
//   valgrind --tool=callgrind --instr-atstart=no --dump-instr=no scan_bench [folder] [sizes]
#include "logic/Config.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/FsSource.h"
#include "logic/playback/Playback.h"
#include "pelloq/AudioPlayer.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "states/DownloadsState.h"
#include "tarnel/M4a.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <valgrind/callgrind.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int coverSize = 20 * 1024;

void report(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One audio body of about 1.3 s, encoded by GStreamer.
QByteArray encodeBody(const QString& dir, const QString& encoder, const QString& name) {
    const QString path = dir + u'/' + name;
    const QString pipeline = QStringLiteral("audiotestsrc num-buffers=56 samplesperbuffer=1024 freq=440 ! "
                                            "audio/x-raw,rate=44100,channels=1 ! audioconvert ! %1 ! filesink location=%2")
                                 .arg(encoder, path);
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gst-launch-1.0 -q ") + pipeline}) != 0)
        qFatal("gst-launch-1.0 failed");
    return readFile(path);
}

// A JPEG-looking picture: the signature, then bytes that differ per cover.
QByteArray cover(int index) {
    QByteArray bytes("\xff\xd8\xff\xe0", 4);
    QRandomGenerator random(quint32(index + 1));
    while (bytes.size() < coverSize) bytes.append(char(random.generate() & 0xff));
    return bytes;
}

Tags tagsOf(int i) {
    return Tags{.title = QStringLiteral("Track title number %1").arg(i, 5, 10, QLatin1Char('0')),
                .artist = QStringLiteral("Artist %1").arg(i % 97),
                .album = QStringLiteral("Album %1").arg(i / 10),
                .year = QString::number(1970 + i % 50),
                .track = QString::number(i % 10 + 1),
                .genre = QStringLiteral("Rock")};
}

// Every tenth track has a cover (the first of its album); 40 distinct covers, so the covers of
// several albums are the same picture.
std::optional<PictureTag> coverOf(int i) {
    if (i % 10 != 0) return std::nullopt;
    return PictureTag{QStringLiteral("image/jpeg"), cover((i / 10) % 40)};
}

QString fileName(int i) {
    return QStringLiteral("t%1%2").arg(i, 5, 10, QLatin1Char('0')).arg(i % 4 == 3 ? u".m4a"_s : u".mp3"_s);
}

// The folder of `count` files; a smaller folder links the files of the largest one.
QString corpus(const QString& root, int count, int largest) {
    const QString dir = root + QStringLiteral("/n%1").arg(count);
    if (QFile::exists(dir + QStringLiteral("/corpus.done"))) return dir;
    QDir().mkpath(dir);
    QElapsedTimer clock;
    clock.start();
    if (count < largest) {
        const QString from = corpus(root, largest, largest);
        for (int i = 0; i < count; ++i) {
            const QByteArray source = QFile::encodeName(from + u'/' + fileName(i));
            const QByteArray target = QFile::encodeName(dir + u'/' + fileName(i));
            if (::link(source.constData(), target.constData()) != 0 && !QFile::exists(dir + u'/' + fileName(i)))
                qFatal("link failed");
        }
    } else {
        const QByteArray mp3 = encodeBody(dir, QStringLiteral("lamemp3enc target=bitrate bitrate=64 cbr=true"), QStringLiteral("body.mp3.raw"));
        const QByteArray m4a = encodeBody(dir, QStringLiteral("avenc_aac bitrate=64000 ! aacparse ! mp4mux"), QStringLiteral("body.m4a.raw"));
        QFile::remove(dir + QStringLiteral("/body.mp3.raw"));
        QFile::remove(dir + QStringLiteral("/body.m4a.raw"));
        for (int i = 0; i < count; ++i) {
            Tags tags = tagsOf(i);
            const auto picture = coverOf(i);
            QByteArray bytes;
            if (i % 4 == 3) {
                tags.picture = picture;
                bytes = Tarnel(m4a).setTags(tags).build2().bytes();
            } else {
                bytes = addTagsToMp3BytesNow(mp3, tags, picture);
            }
            if (!writeFile(dir + u'/' + fileName(i), bytes)) qFatal("write failed");
        }
    }
    writeFile(dir + QStringLiteral("/corpus.done"), "1");
    report(QStringLiteral("corpus of %1 files made in %2 ms").arg(count).arg(clock.elapsed()));
    return dir;
}

qint64 procStatusKb(const char* field) {
    const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(field)) return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

qint64 heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

void resetPeakRss() { writeFile(QStringLiteral("/proc/self/clear_refs"), "5"); }

// The longest gap between the ticks of a 10 ms timer on this thread while it runs, and the
// interface thread's own CPU time in its longest gap: on a loaded machine a gap may be the thread
// waiting for a processor, while the CPU time is what the thread itself ran in one piece.
class GapMeter {
public:
    GapMeter() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] { note(_clock.restart()); });
    }
    void start() {
        _longest = 0;
        _longestBusy = 0;
        _over.clear();
        _sinceStart.start();
        _clock.start();
        _cpu = threadCpuMs();
        _timer.start();
    }
    qint64 stop() {
        _timer.stop();
        note(_clock.elapsed());
        return _longest;
    }
    // The most CPU time the thread ran between two ticks.
    qint64 longestBusy() const { return _longestBusy; }
    // The gaps longer than 16 ms since start(), each as "<gap> ms (<CPU> ms CPU) at <ms since start>".
    QString over() const {
        return u" (most CPU in one gap %1 ms)"_s.arg(_longestBusy) +
               (_over.isEmpty() ? QString() : u" [over 16 ms: "_s + _over.join(u", "_s) + u']');
    }

private:
    static qint64 threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    }
    void note(qint64 gap) {
        const qint64 cpu = threadCpuMs();
        const qint64 busy = cpu - _cpu;
        _cpu = cpu;
        _longest = std::max(_longest, gap);
        _longestBusy = std::max(_longestBusy, busy);
        if (gap > 16) _over << QStringLiteral("%1 ms (%2 ms CPU) at %3").arg(gap).arg(busy).arg(_sinceStart.elapsed());
    }

    QTimer _timer;
    QElapsedTimer _clock;
    QElapsedTimer _sinceStart;
    qint64 _cpu = 0;
    qint64 _longest = 0;
    qint64 _longestBusy = 0;
    QStringList _over;
};

// The same fields as the scan, on one thread: TagLib for MP3, the atom reader for M4A.
qint64 plainLoop(const QStringList& files) {
    QElapsedTimer clock;
    clock.start();
    std::vector<Tags> all;
    all.reserve(size_t(files.size()));
    const auto text = [](const TagLib::String& s) -> std::optional<QString> {
        if (s.isEmpty()) return std::nullopt;
        return QString::fromUtf8(s.toCString(true));
    };
    for (const QString& path : files) {
        Tags tags;
        if (path.endsWith(QLatin1String(".mp3"))) {
            TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
            if (const TagLib::Tag* tag = file.tag()) {
                tags = Tags{.title = text(tag->title()),
                            .artist = text(tag->artist()),
                            .album = text(tag->album()),
                            .year = tag->year() ? std::optional(QString::number(tag->year())) : std::nullopt,
                            .track = tag->track() ? std::optional(QString::number(tag->track())) : std::nullopt,
                            .genre = text(tag->genre())};
            }
            if (TagLib::ID3v2::Tag* v2 = file.ID3v2Tag()) {
                const TagLib::ID3v2::FrameList pictures = v2->frameListMap()["APIC"];
                if (!pictures.isEmpty()) {
                    const auto* frame = static_cast<const TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
                    tags.picture = PictureTag{QString::fromUtf8(frame->mimeType().toCString(true)),
                                              QByteArray(frame->picture().data(), frame->picture().size())};
                }
            }
        } else {
            tags = Tarnel(readFile(path)).getCommonTags();
        }
        all.push_back(std::move(tags));
    }
    return clock.elapsed();
}

// Counts the instructions of `step` when run under callgrind, in a dump named `name`.
template <class Step> void counted(const QString& name, Step step) {
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    step();
    CALLGRIND_STOP_INSTRUMENTATION;
    CALLGRIND_DUMP_STATS_AT(qPrintable(name));
}

// Reads every file whole: the cold scan is measured with a warm page cache, whatever an earlier
// step dropped.
void warmPageCache(const QStringList& files) {
    for (const QString& path : files) readFile(path);
}

void dropFromPageCache(const QStringList& files) {
    for (const QString& path : files) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// A folder source over one folder, with its own settings folder (and tag cache file).
class Rig {
public:
    Rig(const QString& appDir, const QString& musicDir, NativeAudioPlugin& plugin) : _musicDir(musicDir) {
        config.appDir = appDir;
        auto platform = std::make_shared<PelloqPlatform>(&plugin);
        playback = std::make_unique<Playback>([] {}, downloads, std::make_unique<AudioPlayer>(platform));
        FsSourceHooks hooks{
            .getSourceDir = [this]() -> std::optional<QString> { return _musicDir; },
            .getPlaylistsDir = [this]() -> std::optional<QString> { return _musicDir; },
            .isSourceDirValid = [] { return true; },
            .toSource = [] { return done(); },
            .update = [this] { ++updates; },
            .reloadFsSource = [] { return done(); },
            .fetchMusicFiles = {},
        };
        source = std::make_unique<FsSource>(config, *playback, std::make_unique<AudioPlayer>(platform), u"FsSource"_s,
                                            std::move(hooks));
    }
    ~Rig() {
        source.reset();
        playback.reset();
    }

    // Scans the folder; answers when the tracks are shown.
    void scan() { waitForTask(source->reloadAsync()); }
    // Runs the event loop until the duration pass of the scan begun at `updatesBefore` has
    // reloaded the page: a reload notifies twice (the preloader), the pass once.
    void awaitDurationPass(int updatesBefore) {
        while (updates < updatesBefore + 3) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Runs the event loop until `writes` cache writes have ended.
    void awaitWrites(int writes) {
        while (source->scan().cacheWriteCount() < writes) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    qsizetype withoutDuration() const {
        const MusicItemList& tracks = source->musicItems; // read only: a copy of the list would count as the library's
        return std::count_if(tracks.begin(), tracks.end(),
                             [](const MusicItemPtr& t) { return t->duration.count() == 0; });
    }

    Config config;
    DownloadsState downloads;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<FsSource> source;
    int updates = 0;

private:
    QString _musicDir;
};

struct SizeFigures {
    int files = 0;
    qint64 coldMs = 0, durationsKnownMs = 0, warmMs = 0, droppedMs = 0, coldDroppedMs = 0, plainMs = 0;
    qint64 gapMs = 0, busyMs = 0;
    qint64 peakKb = 0, finalKb = 0;
    qint64 bytesPerTrack = 0;
};

SizeFigures runSize(const QString& root, const QString& dir, NativeAudioPlugin& plugin, GapMeter& gaps) {
    const QStringList files = fetchMusicFilePaths(dir);
    SizeFigures f{.files = int(files.size())};
    const QString appDir = root + QStringLiteral("/app%1").arg(files.size());
    QDir(appDir).removeRecursively();
    QDir().mkpath(appDir);
    report(QStringLiteral("== %1 files (%2)").arg(files.size()).arg(dir));
    QElapsedTimer clock;

    // Cold: no cache entry. The scan, then the duration pass and the cache write it schedules.
    warmPageCache(files);
    {
        Rig rig(appDir, dir, plugin);
        malloc_trim(0);
        const qint64 heapBefore = heapInUse();
        resetPeakRss();
        gaps.start();
        clock.start();
        counted(u"cold %1"_s.arg(files.size()), [&] { rig.scan(); });
        f.coldMs = clock.elapsed();
        const qint64 scanGap = gaps.stop();
        const QString scanOver = gaps.over();
        f.busyMs = gaps.longestBusy();
        gaps.start();
        rig.awaitDurationPass(0);
        f.durationsKnownMs = clock.elapsed();
        const qsizetype missing = rig.withoutDuration();
        rig.awaitWrites(1);
        const qint64 writeMs = clock.elapsed();
        const qint64 passGap = gaps.stop();
        f.busyMs = std::max(f.busyMs, gaps.longestBusy());
        f.peakKb = procStatusKb("VmHWM:");
        f.finalKb = procStatusKb("VmRSS:");
        // Covers read by the cold scan are held once each; they are not the library's per-track cost.
        QSet<const char*> coverData;
        qint64 coverBytes = 0;
        for (const MusicItemPtr& track : std::as_const(rig.source->musicItems)) {
            if (track->tags.picture && !coverData.contains(track->tags.picture->bytes.constData())) {
                coverData.insert(track->tags.picture->bytes.constData());
                coverBytes += track->tags.picture->bytes.size();
            }
        }
        f.bytesPerTrack = (heapInUse() - heapBefore - coverBytes) / std::max<qsizetype>(rig.source->musicItems.size(), 1);
        report(QStringLiteral("cold scan: %1 ms (%2 files/s), longest UI gap %3 ms%4")
                   .arg(f.coldMs).arg(qint64(files.size() * 1000.0 / std::max<qint64>(f.coldMs, 1))).arg(scanGap).arg(scanOver));
        report(QStringLiteral("every duration known after %1 ms (%2 still unknown), cache written after %3 ms; "
                              "longest UI gap meanwhile %4 ms%5")
                   .arg(f.durationsKnownMs).arg(missing).arg(writeMs).arg(passGap).arg(gaps.over()));

        // Durations learnt while playing: each updates the record and schedules a write.
        gaps.start();
        clock.start();
        const int writesBefore = rig.source->scan().cacheWriteCount();
        for (int i = 0; i < 20; ++i) {
            MusicItem track = *rig.source->musicItems.at(i);
            track.duration += std::chrono::seconds(1);
            rig.source->updateCachedInfoMiDuration(track, {});
            QCoreApplication::processEvents();
        }
        rig.awaitWrites(writesBefore + 1);
        const qint64 learnGap = gaps.stop();
        f.gapMs = std::max(f.gapMs, learnGap);
        f.busyMs = std::max(f.busyMs, gaps.longestBusy());
        report(QStringLiteral("20 learnt durations: first write done after %1 ms, longest UI gap %2 ms%3; cache file %4 KiB")
                   .arg(clock.elapsed()).arg(learnGap).arg(gaps.over())
                   .arg(QFileInfo(rig.config.cachedInfoFilepath()).size() / 1024));
        report(QStringLiteral("memory after scan and durations: peak RSS %1 MiB, RSS %2 MiB, library heap %3 bytes per track "
                              "(tracks, records, pages; %4 distinct covers of %5 KiB besides)")
                   .arg(f.peakKb / 1024).arg(f.finalKb / 1024).arg(f.bytesPerTrack).arg(coverData.size()).arg(coverBytes / 1024));
        f.gapMs = std::max({f.gapMs, scanGap, passGap});
    }

    // Cached: warm, then with the audio files dropped from the page cache.
    for (const bool drop : {false, true}) {
        if (drop) dropFromPageCache(files);
        Rig rig(appDir, dir, plugin);
        gaps.start();
        clock.start();
        counted(u"cached %1 %2"_s.arg(drop ? u"dropped"_s : u"warm"_s).arg(files.size()), [&] { rig.scan(); });
        const qint64 ms = clock.elapsed();
        const qint64 scanGap = gaps.stop();
        const QString over = gaps.over();
        f.busyMs = std::max(f.busyMs, gaps.longestBusy());
        (drop ? f.droppedMs : f.warmMs) = ms;
        f.gapMs = std::max(f.gapMs, scanGap);
        gaps.start();
        rig.awaitDurationPass(0);
        const qint64 passGap = gaps.stop();
        f.gapMs = std::max(f.gapMs, passGap);
        f.busyMs = std::max(f.busyMs, gaps.longestBusy());
        report(QStringLiteral("cached scan%1: %2 ms (%3x faster than cold), longest UI gap %4 ms%5, then %6 ms; RSS %7 MiB")
                   .arg(drop ? u" (page cache dropped)"_s : u" (warm)"_s)
                   .arg(ms)
                   .arg(double(f.coldMs) / std::max<qint64>(ms, 1), 0, 'f', 1)
                   .arg(scanGap).arg(over).arg(passGap)
                   .arg(procStatusKb("VmRSS:") / 1024));
    }

    // Cold again with the audio files dropped from the page cache: what the dropped cached scan is
    // measured against.
    {
        const QString coldDir = appDir + QStringLiteral("-cold");
        QDir(coldDir).removeRecursively();
        QDir().mkpath(coldDir);
        dropFromPageCache(files);
        Rig rig(coldDir, dir, plugin);
        gaps.start();
        clock.start();
        counted(u"cold dropped %1"_s.arg(files.size()), [&] { rig.scan(); });
        f.coldDroppedMs = clock.elapsed();
        f.gapMs = std::max(f.gapMs, gaps.stop());
        f.busyMs = std::max(f.busyMs, gaps.longestBusy());
        rig.awaitDurationPass(0);
        report(QStringLiteral("cold scan (page cache dropped): %1 ms; the cached scan (page cache dropped) %2x faster")
                   .arg(f.coldDroppedMs)
                   .arg(double(f.coldDroppedMs) / std::max<qint64>(f.droppedMs, 1), 0, 'f', 1));
    }

    if (RUNNING_ON_VALGRIND) return f;
    f.plainMs = plainLoop(files);
    report(QStringLiteral("plain loop (TagLib MP3, atom reader M4A, one thread): %1 ms").arg(f.plainMs));
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    QTemporaryDir temp;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    QList<int> sizes;
    for (const QString& size : (argc > 2 ? QString::fromLocal8Bit(argv[2]) : u"1000,4000,40000"_s).split(u','))
        sizes << size.toInt();
    const int largest = *std::max_element(sizes.begin(), sizes.end());
    report(QStringLiteral("processors: %1, scan workers: %2")
               .arg(QThread::idealThreadCount())
               .arg(scanWorkerCount(QThread::idealThreadCount())));

    const int runs = argc > 3 ? std::max(1, QString::fromLocal8Bit(argv[3]).toInt()) : 1;

    NativeAudioPlugin plugin;
    GapMeter gaps;
    QList<QList<SizeFigures>> rounds(sizes.size()); // by size, one per round
    for (int run = 0; run < runs; ++run) {
        if (runs > 1) report(QStringLiteral("=== round %1 of %2").arg(run + 1).arg(runs));
        for (qsizetype i = 0; i < sizes.size(); ++i) rounds[i] << runSize(root, corpus(root, sizes[i], largest), plugin, gaps);
    }
    QList<SizeFigures> all;
    for (const QList<SizeFigures>& figures : std::as_const(rounds)) {
        const auto median = [&](qint64 SizeFigures::*field) {
            std::vector<qint64> values;
            for (const SizeFigures& f : figures) values.push_back(f.*field);
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        SizeFigures m{.files = figures.front().files};
        for (auto field : {&SizeFigures::coldMs, &SizeFigures::durationsKnownMs, &SizeFigures::warmMs, &SizeFigures::droppedMs,
                           &SizeFigures::coldDroppedMs, &SizeFigures::plainMs, &SizeFigures::bytesPerTrack})
            m.*field = median(field);
        // Later rounds run in a process that has held larger libraries: the first round's memory
        // is the one of a process that starts with this scan.
        m.peakKb = figures.front().peakKb;
        m.finalKb = figures.front().finalKb;
        for (const SizeFigures& f : figures) {
            m.gapMs = std::max(m.gapMs, f.gapMs);
            m.busyMs = std::max(m.busyMs, f.busyMs);
        }
        all << m;
    }

    if (runs > 1) report(QStringLiteral("\nmedians of %1 interleaved rounds (cached x cold: of the medians); longest UI gap: the worst round; "
                                          "RSS: the first round").arg(runs));
    report(QStringLiteral("\n| files | cold scan | durations known | cached warm (x cold) | cold dropped | cached dropped (x cold dropped) | plain loop | longest UI gap (most UI CPU in one gap) | peak RSS | final RSS | heap per track |"));
    report(QStringLiteral("|---|---|---|---|---|---|---|---|---|---|---|"));
    for (const SizeFigures& f : all) {
        const auto speedup = [](qint64 cold, qint64 ms) { return QString::number(double(cold) / std::max<qint64>(ms, 1), 'f', 1); };
        report(QStringLiteral("| %1 | %2 ms | %3 ms | %4 ms (%5x) | %6 ms | %7 ms (%8x) | %9 ms | %10 ms (%11 ms) | %12 MiB | %13 MiB | %14 B |")
                   .arg(f.files).arg(f.coldMs).arg(f.durationsKnownMs)
                   .arg(f.warmMs).arg(speedup(f.coldMs, f.warmMs)).arg(f.coldDroppedMs).arg(f.droppedMs)
                   .arg(speedup(f.coldDroppedMs, f.droppedMs))
                   .arg(f.plainMs).arg(f.gapMs).arg(f.busyMs).arg(f.peakKb / 1024).arg(f.finalKb / 1024).arg(f.bytesPerTrack));
    }
    return 0;
}
