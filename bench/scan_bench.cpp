// Folder scan benchmark: a flat folder of 3,000 MP3 and 1,000 M4A files (about 1.3 s each,
// distinct tags, a cover on one file in ten, covers shared by groups of albums).
//
// Measures in one run: the cold scan (no cache entry) with its peak memory and the longest gap
// of a 10 ms timer on the interface thread, the duration pass that follows, a burst of cache
// writes through the writer thread, the cached scan warm and with the audio files dropped from
// the page cache (RSS after each), and a plain one-thread loop that reads the same fields with
// TagLib (MP3) and our atom reader (M4A).
//
//   scan_bench [folder]     the folder is made (or reused when it holds the corpus)
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/async.h"
#include "logic/fs/CacheWriter.h"
#include "logic/fs/cache.h"
#include "logic/files.h"
#include "logic/fs/scan.h"
#include "pelloq/AudioPlayer.h"
#include "platform/audio/NativeAudioPlugin.h"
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

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int mp3Count = 3000;
constexpr int m4aCount = 1000;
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
    return Tags{.title = QStringLiteral("Track title number %1").arg(i, 4, 10, QLatin1Char('0')),
                .artist = QStringLiteral("Artist %1").arg(i % 97),
                .album = QStringLiteral("Album %1").arg(i / 10),
                .year = QString::number(1970 + i % 50),
                .track = QString::number(i % 10 + 1),
                .genre = QStringLiteral("Rock")};
}

// Every tenth track has a cover; 30 distinct covers for the MP3s and 10 for the M4As, so the
// covers of several albums are the same picture.
std::optional<PictureTag> coverOf(int i, int distinct) {
    if (i % 10 != 0) return std::nullopt;
    return PictureTag{QStringLiteral("image/jpeg"), cover((i / 10) % distinct + (distinct == 10 ? 100 : 0))};
}

void makeCorpus(const QString& dir) {
    QDir().mkpath(dir);
    const QByteArray mp3 = encodeBody(dir, QStringLiteral("lamemp3enc target=bitrate bitrate=64 cbr=true"), QStringLiteral("body.mp3.raw"));
    const QByteArray m4a = encodeBody(dir, QStringLiteral("avenc_aac bitrate=64000 ! aacparse ! mp4mux"), QStringLiteral("body.m4a.raw"));
    for (int i = 0; i < mp3Count; ++i) {
        const auto picture = coverOf(i, 30);
        const QByteArray bytes = addTagsToMp3BytesNow(mp3, tagsOf(i), picture);
        if (!writeFile(dir + QStringLiteral("/t%1.mp3").arg(i, 4, 10, QLatin1Char('0')), bytes)) qFatal("write failed");
    }
    for (int i = 0; i < m4aCount; ++i) {
        Tags tags = tagsOf(mp3Count + i);
        tags.picture = coverOf(i, 10);
        Tarnel file(m4a);
        const QByteArray bytes = file.setTags(tags).build2().bytes();
        if (!writeFile(dir + QStringLiteral("/t%1.m4a").arg(i, 4, 10, QLatin1Char('0')), bytes)) qFatal("write failed");
    }
    writeFile(dir + QStringLiteral("/corpus.done"), "1");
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

// The longest gap between the ticks of a 10 ms timer on this thread while it runs.
class GapMeter {
public:
    GapMeter() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] { note(_clock.restart()); });
    }
    void start() {
        _longest = 0;
        _over.clear();
        _sinceStart.start();
        _clock.start();
        _timer.start();
    }
    qint64 stop() {
        _timer.stop();
        note(_clock.elapsed());
        return _longest;
    }
    // The gaps longer than 16 ms since start(), each as "<gap> ms at <ms since start>".
    QStringList over() const { return _over; }

private:
    void note(qint64 gap) {
        _longest = std::max(_longest, gap);
        if (gap > 16) _over << QStringLiteral("%1 ms at %2").arg(gap).arg(_sinceStart.elapsed());
    }

    QTimer _timer;
    QElapsedTimer _clock;
    QElapsedTimer _sinceStart;
    qint64 _longest = 0;
    QStringList _over;
};

struct Library {
    MusicItemList items;
    int reloads = 0;
    FolderScan::Hooks hooks() {
        return {.setMusicItems = [this](MusicItemList list) { items = std::move(list); },
                .musicItems = [this] { return items; },
                .reloadPage = [this] { ++reloads; }};
    }
};

// The same fields as the scan, on one thread: TagLib for MP3, the atom reader for M4A.
qint64 plainLoop(const QStringList& files, qint64& coversSeen) {
    QElapsedTimer clock;
    clock.start();
    std::vector<Tags> all;
    all.reserve(size_t(files.size()));
    coversSeen = 0;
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
        if (tags.picture) ++coversSeen;
        all.push_back(std::move(tags));
    }
    return clock.elapsed();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.filePath(QStringLiteral("music"));
    if (!QFile::exists(dir + QStringLiteral("/corpus.done"))) {
        QElapsedTimer clock;
        clock.start();
        makeCorpus(dir);
        report(QStringLiteral("corpus: %1 MP3 + %2 M4A made in %3 ms").arg(mp3Count).arg(m4aCount).arg(clock.elapsed()));
    }
    const QStringList files = [&] {
        QStringList paths;
        for (const QFileInfo& file : fetchMusicFiles(dir)) paths << file.filePath();
        return paths;
    }();
    const int workers = scanWorkerCount(QThread::idealThreadCount());
    report(QStringLiteral("files: %1, processors: %2, workers: %3").arg(files.size()).arg(QThread::idealThreadCount()).arg(workers));

    NativeAudioPlugin plugin;
    AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
    const QString cacheFile = temp.filePath(QStringLiteral("cached_file_info.json"));
    GapMeter gaps;

    // (b) cold scan, with its memory.
    malloc_trim(0);
    const qint64 rssBefore = procStatusKb("VmRSS:");
    const qint64 heapBefore = heapInUse();
    writeFile(QStringLiteral("/proc/self/clear_refs"), "5"); // resets the peak
    Library cold;
    FolderScan coldScan(CacheConfig(cacheFile), player, cold.hooks(), QStringLiteral("📗 FsSource: "));
    QElapsedTimer clock;
    gaps.start();
    clock.start();
    waitForTask(coldScan.loadMusicItemsAsync(dir, files));
    const qint64 coldMs = clock.elapsed();
    const qint64 coldGap = gaps.stop();
    const qint64 peakKb = procStatusKb("VmHWM:");
    const qint64 heapAfter = heapInUse();
    QSet<const char*> coverData;
    qint64 coverBytes = 0;
    for (const MusicItemPtr& track : cold.items) {
        if (!track->tags.picture) continue;
        if (!coverData.contains(track->tags.picture->bytes.constData())) coverBytes += track->tags.picture->bytes.size();
        coverData.insert(track->tags.picture->bytes.constData());
    }
    report(QStringLiteral("(b) cold scan: %1 ms, longest UI gap %2 ms, %3 tracks").arg(coldMs).arg(coldGap).arg(cold.items.size()));
    report(QStringLiteral("(d) cold scan memory: peak RSS +%1 KiB, heap kept +%2 KiB; distinct covers in memory: %3 (%4 KiB)")
               .arg(peakKb - rssBefore)
               .arg((heapAfter - heapBefore) / 1024)
               .arg(coverData.size())
               .arg(coverBytes / 1024));
    report(QStringLiteral("    per track without cover bytes: peak %1 bytes, kept %2 bytes")
               .arg(((peakKb - rssBefore) * 1024 - coverBytes) / cold.items.size())
               .arg((heapAfter - heapBefore - coverBytes) / cold.items.size()));

    // What the source does next on the interface thread: the title sort.
    {
        MusicItemList sorted = cold.items;
        QElapsedTimer sortClock;
        sortClock.start();
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const MusicItemPtr& a, const MusicItemPtr& b) { return a->title().toUpper() < b->title().toUpper(); });
        report(QStringLiteral("    (note) sorting by upper-cased title: %1 ms").arg(sortClock.elapsed()));
    }

    // The duration pass of the cold scan.
    gaps.start();
    clock.start();
    while (cold.reloads == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 passMs = clock.elapsed();
    const qint64 passGap = gaps.stop();
    const auto zero = std::count_if(cold.items.begin(), cold.items.end(), [](const MusicItemPtr& t) { return t->duration.count() == 0; });
    report(QStringLiteral("durations pass: %1 ms, longest UI gap %2 ms, gaps over 16 ms: [%3], tracks still without duration: %4")
               .arg(passMs)
               .arg(passGap)
               .arg(gaps.over().join(QStringLiteral(", ")))
               .arg(zero));
    {
        // Writes go to the writer's thread: what the interface thread sees is the timer gap.
        QElapsedTimer writeClock;
        std::optional<CacheWriter> writer(std::in_place, CacheConfig(cacheFile));
        int written = 0;
        QObject::connect(&*writer, &CacheWriter::written, &*writer, [&] { ++written; }, Qt::QueuedConnection);
        gaps.start();
        writeClock.start();
        RecordList records;
        for (const MusicItemPtr& track : cold.items) {
            records.append(NamedRecord{QFileInfo(*track->filepath).fileName(),
                                       CachedRecord{.tags = track->tags, .duration = track->durationInSeconds(),
                                                    .extension = track->extension}});
            records.back().record.tags.picture.reset();
        }
        for (int i = 0; i < 20; ++i) { // a burst of learnt durations
            records[i].record.duration += 1;
            writer->schedule(dir, records);
        }
        while (written == 0 || writeClock.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        writer.reset(); // flushes what is pending
        report(QStringLiteral("    cache file %1 KiB: 20 duration updates took %2 writes in %3 ms off the interface thread, "
                              "longest UI gap %4 ms")
                   .arg(QFileInfo(cacheFile).size() / 1024)
                   .arg(written)
                   .arg(writeClock.elapsed())
                   .arg(gaps.stop()));
        if (!QFileInfo::exists(cacheFile)) CacheConfig(cacheFile).writeFolderRecords(records, dir);
    }

    // (c) cached scan, warm, then with the audio files dropped from the page cache.
    for (const bool drop : {false, true}) {
        if (drop) {
            for (const QString& path : files) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
                if (fd < 0) continue;
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
        Library cached;
        FolderScan cachedScan(CacheConfig(cacheFile), player, cached.hooks(), QStringLiteral("📗 FsSource: "));
        gaps.start();
        clock.start();
        waitForTask(cachedScan.loadMusicItemsAsync(dir, files));
        const qint64 cachedMs = clock.elapsed();
        const qint64 cachedGap = gaps.stop();
        report(QStringLiteral("(c) cached scan%1: %2 ms (%3x faster than cold), longest UI gap %4 ms; RSS now %5 KiB, peak %6 KiB")
                   .arg(drop ? QStringLiteral(" (page cache dropped)") : QStringLiteral(" (warm)"))
                   .arg(cachedMs)
                   .arg(double(coldMs) / std::max<qint64>(cachedMs, 1), 0, 'f', 1)
                   .arg(cachedGap)
                   .arg(procStatusKb("VmRSS:"))
                   .arg(procStatusKb("VmHWM:")));
    }

    // (a) the plain loop.
    qint64 coversSeen = 0;
    const qint64 plainMs = plainLoop(files, coversSeen);
    report(QStringLiteral("(a) plain loop (TagLib MP3, atom reader M4A, one thread): %1 ms, covers %2").arg(plainMs).arg(coversSeen));

    report(QStringLiteral("goal: cold %1 ms vs plain/workers x1.2 = %2 ms: %3")
               .arg(coldMs)
               .arg(plainMs * 1.2 / workers, 0, 'f', 1)
               .arg(coldMs <= plainMs * 1.2 / workers ? QStringLiteral("met") : QStringLiteral("missed")));
    return 0;
}
