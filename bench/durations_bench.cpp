// Tags and durations of a flat folder: our cold scan (tags and durations on the workers, then
// the duration pass for what the headers leave unknown) against a one-thread TagLib loop that
// reads tags and audioProperties()->lengthInSeconds() with the Fast and the Average read style.
//
// The folder: 3,000 MP3 (half CBR, half VBR with a Xing frame) and 1,000 M4A files of about
// 1.3 s with distinct tags. Runs are interleaved after a warm-up read; medians are reported.
//
//   durations_bench [folder] [rounds]   the folder is made (or reused when it holds the corpus)
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/async.h"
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
#include <QTemporaryDir>
#include <QThread>

#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include <algorithm>
#include <cstdio>

namespace {
using bench::median;

// The counts add up to 4,000 files. main builds the folder only when its folder.done marker is
// missing, so after changing a count, a kept folder has to be emptied to be made again.
constexpr int cbrCount = 1500;
constexpr int vbrCount = 1500;
constexpr int m4aCount = 1000;

void say(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

// About 1.3 s of a tone through `encoder`, as GStreamer writes it.
QByteArray encoded(const QString& dir, const QString& encoder) {
    // Each call writes the same body.raw, so its bytes are read into memory before the next
    // encoder replaces them. makeFolder removes the file at the end.
    const QString path = dir + QStringLiteral("/body.raw");
    // 56 buffers of 1,024 samples are 57,344 samples, which at 44,100 per second last about 1.30
    // s. The encoder text is pasted into the pipeline, so it may hold several elements joined by
    // "!", as with xingmux and mp4mux.
    const QString pipeline = QStringLiteral("gst-launch-1.0 -q audiotestsrc num-buffers=56 samplesperbuffer=1024 freq=330 ! "
                                            "audio/x-raw,rate=44100,channels=1 ! audioconvert ! %1 ! filesink location=%2")
                                 .arg(encoder, path);
    // execute() blocks until the shell ends. A missing gst-launch-1.0 and a failing pipeline both
    // give a non-zero exit code, so one test covers them.
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), pipeline}) != 0) qFatal("gst-launch-1.0 failed");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("no encoded body");
    return file.readAll();
}

// Replaces a file that is already there. A short write counts as a failure and ends the program,
// so makeFolder never goes on past an incomplete file.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("write failed");
}

// Titles are distinct, the other fields repeat as in a real library, with twelve tracks to an
// album. For i = 100: Song 100, Band 39, Record 8, year 2000, track 5.
Tags tagsFor(int i) {
    return Tags{.title = QStringLiteral("Song %1").arg(i), .artist = QStringLiteral("Band %1").arg(i % 61),
                .album = QStringLiteral("Record %1").arg(i / 12), .year = QString::number(1980 + i % 40),
                .track = QString::number(i % 12 + 1), .genre = QStringLiteral("Jazz")};
}

void makeFolder(const QString& dir) {
    QDir().mkpath(dir);
    // Each body is encoded once and shared by all files of its kind, so the encoder runs three
    // times rather than 4,000; only the tags differ between files.
    const QByteArray cbr = encoded(dir, QStringLiteral("lamemp3enc target=bitrate bitrate=128 cbr=true"));
    const QByteArray vbr = encoded(dir, QStringLiteral("lamemp3enc target=quality quality=4 ! xingmux"));
    const QByteArray m4a = encoded(dir, QStringLiteral("avenc_aac bitrate=96000 ! aacparse ! mp4mux faststart=true"));
    // n runs on through both loops, so no name or title comes twice: s00000 to s02999 are MP3,
    // s03000 to s03999 are M4A.
    int n = 0;
    for (int i = 0; i < cbrCount + vbrCount; ++i, ++n)
        put(dir + QStringLiteral("/s%1.mp3").arg(n, 5, 10, QLatin1Char('0')),
            addTagsToMp3BytesNow(i < cbrCount ? cbr : vbr, tagsFor(n), std::nullopt));
    for (int i = 0; i < m4aCount; ++i, ++n) {
        // Every file starts from a new Tarnel over the untagged body, so nothing set for one file
        // carries over to the next.
        Tarnel file(m4a);
        put(dir + QStringLiteral("/s%1.m4a").arg(n, 5, 10, QLatin1Char('0')), file.setTags(tagsFor(n)).build2().bytes());
    }
    QFile::remove(dir + QStringLiteral("/body.raw"));
    // Must stay the last write: the marker tells later runs that the whole folder is there. A
    // build that was cut short leaves none and is done again.
    put(dir + QStringLiteral("/folder.done"), "1");
}

// Stands in for the app's music library: the scan hands its tracks over and reports its end
// through the hooks. They capture this, so the object must stay in place and outlive the scan that
// uses them.
struct Library {
    MusicItemList items;
    bool isDone = false;
    QElapsedTimer clock;
    qint64 listedMs = 0; // when the scan handed over the tracks
    FolderScan::Hooks hooks() {
        return {.setMusicItems = [this](MusicItemList list) { items = std::move(list), listedMs = clock.elapsed(); },
                .musicItems = [this] { return items; },
                .reloadPage = [this] { isDone = true; }};
    }
};

struct Outcome {
    qint64 ms = 0;
    // Filled by our scan only; the TagLib loop leaves it at 0.
    qint64 listedMs = 0;
    qint64 withoutDuration = 0;
    qint64 totalSeconds = 0;
};

// Our cold scan until its duration pass is over (every duration known or tried).
Outcome ourScan(const QString& dir, const QStringList& files, AudioPlayer& player, const QString& cacheFile) {
    // Without this, a later round could find what an earlier one stored and would no longer be
    // cold.
    QFile::remove(cacheFile);
    Library library;
    // Declared after library, so it is destroyed first, while the target of its hooks still
    // exists. Its construction is not timed.
    FolderScan scan(CacheConfig(cacheFile), player, library.hooks(), QStringLiteral("📗 FsSource: "));
    library.clock.start();
    // The end of this task does not yet mean the durations are done, so the loop below keeps
    // handling events until reloadPage sets isDone. It sleeps between events, and is skipped when
    // the hook has already run.
    waitForTask(scan.loadMusicItemsAsync(dir, files));
    while (!library.isDone) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Outcome outcome{.ms = library.clock.elapsed(), .listedMs = library.listedMs};
    for (const MusicItemPtr& track : library.items) {
        // The comparison adds 1 for a track whose duration is still zero, which is how an unknown
        // length shows.
        outcome.withoutDuration += track->duration.count() == 0;
        outcome.totalSeconds += track->durationInSeconds();
    }
    return outcome;
}

template <class File> void readWithTagLib(const QByteArray& path, TagLib::AudioProperties::ReadStyle style, Outcome& outcome,
                                          std::vector<Tags>& all) {
    // The second argument asks TagLib to read the audio properties as well; style sets how closely
    // it looks at the stream.
    File file(path.constData(), true, style);
    const TagLib::Tag* tag = file.tag();
    const auto text = [](const TagLib::String& s) { return std::optional(QString::fromUtf8(s.toCString(true))); };
    if (tag) all.push_back(Tags{.title = text(tag->title()), .artist = text(tag->artist()), .album = text(tag->album()),
                                .year = QString::number(tag->year()), .track = QString::number(tag->track()),
                                .genre = text(tag->genre())});
    // Whole seconds with the rest cut off: a 1.3 s file adds 1, and a file under a second would
    // count as having no duration, as does one without audio properties.
    const int seconds = file.audioProperties() ? file.audioProperties()->lengthInSeconds() : 0;
    outcome.withoutDuration += seconds == 0;
    outcome.totalSeconds += seconds;
}

Outcome tagLibLoop(const QStringList& files, TagLib::AudioProperties::ReadStyle style) {
    QElapsedTimer clock;
    clock.start();
    Outcome outcome;
    std::vector<Tags> all;
    all.reserve(size_t(files.size()));
    for (const QString& path : files) {
        const QByteArray name = QFile::encodeName(path);
        // Every name that does not end in lower-case .mp3 is opened as MP4, which fits the two
        // endings makeFolder writes.
        if (path.endsWith(QLatin1String(".mp3"))) readWithTagLib<TagLib::MPEG::File>(name, style, outcome, all);
        else readWithTagLib<TagLib::MP4::File>(name, style, outcome, all);
    }
    // Read before the collected tags are freed, so freeing them is not part of the time.
    outcome.ms = clock.elapsed();
    return outcome;
}


} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Set before the plugin and the player are made; a sink chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("CORVANE_AUDIO_SINK")) qputenv("CORVANE_AUDIO_SINK", "fakesink");
    QTemporaryDir temp;
    // The default folder goes away with temp at exit, so a run without an argument builds the
    // corpus anew. A named folder stays for the next run.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.filePath(QStringLiteral("music"));
    // atoi gives 0 for text that is no number, and max lifts that to 1, so the medians always have
    // at least one value.
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (!QFile::exists(dir + QStringLiteral("/folder.done"))) makeFolder(dir);
    const QStringList files = fetchMusicFilePaths(dir);
    say(QStringLiteral("files: %1, processors: %2, scan workers: %3, rounds: %4")
            .arg(files.size())
            .arg(QThread::idealThreadCount())
            .arg(scanWorkerCount(QThread::idealThreadCount()))
            .arg(rounds));

    NativeAudioPlugin plugin;
    // The platform gets a plain pointer to plugin, which is declared first and so outlives the
    // player.
    AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
    const QString cacheFile = temp.filePath(QStringLiteral("cached_file_info.json"));
    tagLibLoop(files, TagLib::AudioProperties::Fast); // warms the page cache

    // Times are collected over all rounds, but the counts and sums printed beside the medians are
    // those of the last round.
    std::vector<qint64> ours, listed, fast, average;
    Outcome last, lastFast, lastAverage;
    for (int round = 0; round < rounds; ++round) {
        last = ourScan(dir, files, player, cacheFile);
        lastFast = tagLibLoop(files, TagLib::AudioProperties::Fast);
        lastAverage = tagLibLoop(files, TagLib::AudioProperties::Average);
        ours.push_back(last.ms);
        listed.push_back(last.listedMs);
        fast.push_back(lastFast.ms);
        average.push_back(lastAverage.ms);
    }
    // 4,000 files in 500 ms print as 8,000 files/s. A time of 0 ms is taken as 1 to avoid dividing
    // by zero.
    const auto line = [&](const QString& what, qint64 ms, const Outcome& outcome) {
        say(QStringLiteral("%1: median %2 ms (%3 files/s); without a duration: %4; sum of durations: %5 s")
                .arg(what, -40)
                .arg(ms)
                .arg(qint64(files.size() * 1000.0 / std::max<qint64>(ms, 1)))
                .arg(outcome.withoutDuration)
                .arg(outcome.totalSeconds));
    };
    line(QStringLiteral("our cold scan and duration pass"), median(ours), last);
    say(QStringLiteral("    of which the scan until the tracks are listed: median %1 ms").arg(median(listed)));
    line(QStringLiteral("TagLib, one thread, Fast"), median(fast), lastFast);
    line(QStringLiteral("TagLib, one thread, Average"), median(average), lastAverage);
    // Equal medians count as met. The verdict is only printed; the exit code stays 0 either way.
    say(QStringLiteral("goal (at least as fast as TagLib with Fast): %1")
            .arg(median(ours) <= median(fast) ? QStringLiteral("met") : QStringLiteral("missed")));
    return 0;
}
