// Tags made to hold a reader far more than their file, read the way the folder scan reads them:
// an MP3 whose compressed cover declares 128 MiB and inflates to 1 GiB, one whose cover honestly
// declares 128 MiB, one whose tag holds 100,000 small frames, and M4A files whose freeform items
// stand before the cover and before the title. For each file alone, and then for a folder of all of
// them scanned by the real folder scan: the wall time and how far the peak resident memory rose.
//
//   tag_bombs_bench [folder]   the files are made in the folder (a temporary one when not given)
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "id3/id3_bomb_helpers.h"
#include "tarnel/freeform_helpers.h"
#include "logic/ID3/mp3Tags.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/scan.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "tarnel/AtomWalker.h"
#include "tarnel/M4a.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void report(const char* what, qint64 nsecs, qint64 growthKb, const Tags& tags) {
    std::fprintf(stderr, "%-44s %8.1f ms %8lld KB peak growth   title \"%s\", cover %s\n", what, double(nsecs) / 1e6,
                 static_cast<long long>(growthKb), qPrintable(tags.title.value_or(QString())), tags.picture ? "yes" : "no");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    const QByteArray freeform = readAll(fixturePath(QStringLiteral("m4a/freeform.m4a")));
    const std::pair<const char*, QByteArray> files[] = {
        {"bomb_1gib.mp3", mp3WithCompressedCover(QStringLiteral("Bomb"), 128, 1024)},
        {"honest_128mib.mp3", mp3WithCompressedCover(QStringLiteral("Honest"), 128, 128)},
        {"frames_100000.mp3", mp3WithManyFrames(QStringLiteral("Frames"), 100'000)},
        {"freeform_before_cover.m4a", freeform},
        {"freeform_before_title.m4a", withItemsFirst(freeform, "----")},
    };
    for (const auto& [name, bytes] : files) {
        const QString path = dir + u'/' + QLatin1String(name);
        if (!writeAll(path, bytes)) qFatal("cannot write %s", qPrintable(path));
        const PeakRss peak;
        QElapsedTimer timer;
        timer.start();
        Tags tags;
        if (path.endsWith(QLatin1String(".mp3"))) {
            tags = readMp3TagsAndDuration(path).tags;
        } else {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
            tags = Tarnel(tarnel::readTopLevelAtom(file, "moov", 256 << 20)).getCommonTags();
        }
        report(name, timer.nsecsElapsed(), peak.growthKb(), tags);
    }

    NativeAudioPlugin plugin;
    AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
    MusicItemList library;
    FolderScan scan(CacheConfig(dir + QStringLiteral("/cached_file_info.json")), player,
                    {.setMusicItems = [&](MusicItemList items) { library = std::move(items); },
                     .musicItems = [&] { return library; },
                     .reloadPage = [] {}},
                    QStringLiteral("📗 FsSource: "));
    const PeakRss peak;
    QElapsedTimer timer;
    timer.start();
    waitForTask(scan.loadMusicItemsAsync(dir, fetchMusicFilePaths(dir)));
    const qint64 nsecs = timer.nsecsElapsed();
    std::fprintf(stderr, "%-44s %8.1f ms %8lld KB peak growth   %lld tracks\n", "folder scan of all of them", double(nsecs) / 1e6,
                 static_cast<long long>(peak.growthKb()), static_cast<long long>(library.size()));
    return 0;
}
