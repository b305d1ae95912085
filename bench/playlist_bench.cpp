// Playlist benchmark: playlists of 10,000 and 100,000 records as the system writes them, over a
// library of three tracks; every fourth record names a file that is gone.
//
// Reports per size, the median of the runs (wall time, and the thread's CPU time beside it):
//   read      the canonical entries of the file (getPlaylistFilepathsCanonical)
//   find      what the worker does on opening: read, match, look at the files, make the new text
//   remove    the same entries taken out of the file in one call (removeM3uEntries)
//   open      the real folder source opening the playlist's page: the click, which holds the
//             interface thread, then the time until the rewritten file is in place while the
//             event loop turns, and the longest the event loop waited meanwhile
//
//   playlist_bench [sizes] [runs]   sizes: comma-separated, "10000,100000" when not given;
//                                   runs: 3 when not given.
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "fs/fs_source_helpers.h"
#include "logic/fs/FsPlaylist.h"
#include "logic/fs/m3u.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

struct Figure {
    double wallMs = 0, cpuMs = 0;
};

Figure measure(const std::function<void()>& work) {
    QElapsedTimer clock;
    const double cpu = bench::cpuMs();
    clock.start();
    work();
    return {double(clock.nsecsElapsed()) / 1e6, bench::cpuMs() - cpu};
}

QString text(const std::vector<Figure>& runs) {
    std::vector<double> wall, cpu;
    for (const Figure& f : runs) {
        wall.push_back(f.wallMs);
        cpu.push_back(f.cpuMs);
    }
    return u"%1 ms (%2 ms CPU)"_s.arg(bench::median(wall), 0, 'f', 1).arg(bench::median(cpu), 0, 'f', 1);
}

// The playlist's text, and the canonical entries of its gone files.
struct Playlist {
    QByteArray bytes = "#EXTM3U\n";
    QStringList gone;
};

Playlist makePlaylist(int size, const QString& dir) {
    Playlist playlist;
    const char* const names[] = {"alpha.mp3", "beta.mp3", "gamma.mp3"};
    for (int i = 0; i < size; ++i) {
        const bool isGone = i % 4 == 3;
        const QByteArray name = isGone ? "gone-" + QByteArray::number(i) + ".mp3" : QByteArray(names[i % 3]);
        playlist.bytes += "\n#EXTINF:1, Ann - Track " + QByteArray::number(i) + "\n" + name + "\n";
        if (isGone) playlist.gone.append(canonicalM3uPath(QString::fromLatin1(name), dir));
    }
    return playlist;
}

void runSize(int size, int runs) {
    FsSourceRig rig;
    for (const char* name : {"alpha", "beta", "gamma"})
        rig.addTrack(QString::fromLatin1(name) + u".mp3"_s, QString::fromLatin1(name).toUpper(), u"Ann"_s);
    if (!rig.reload()) qFatal("the library did not load");
    const Playlist playlist = makePlaylist(size, rig.musicDir);
    QSet<QString> library;
    for (const MusicItemPtr& track : rig.source->musicItems) library.insert(canonicalM3uPath(*track->filepath, rig.musicDir));

    std::vector<Figure> read, find, remove, click, settle;
    std::vector<double> gaps;
    for (int run = 0; run < runs; ++run) {
        if (!rig.writePlaylist(u"big"_s, playlist.bytes)) qFatal("cannot write the playlist");
        read.push_back(measure([&] { getPlaylistFilepathsCanonical(u"big"_s, rig.musicDir); }));
        find.push_back(measure([&] { FsPlaylist::findMissingEntries(u"big"_s, rig.musicDir, library); }));
        remove.push_back(measure([&] { removeM3uEntries(rig.playlistFile(u"big"_s), playlist.gone); }));

        if (!rig.writePlaylist(u"big"_s, playlist.bytes)) qFatal("cannot write the playlist");
        rig.chooseTab(u"Playlists"_s);
        click.push_back(measure([&] {
            if (!rig.openGroup(u"Playlists"_s, u"big"_s)) qFatal("no playlist to open");
        }));
        // A 1 ms timer on the interface thread: the longest wait between its ticks is the longest
        // the window could not answer.
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QElapsedTimer sinceTick;
        qint64 longestGapNs = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] { longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed()); sinceTick.restart(); });
        sinceTick.start();
        ticker.start(1);
        settle.push_back(measure([&] {
            // The file is replaced whole once the gone entries are out: its size tells, at the cost of a stat.
            while (QFileInfo(rig.playlistFile(u"big"_s)).size() >= playlist.bytes.size())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }));
        ticker.stop();
        gaps.push_back(double(std::max(longestGapNs, sinceTick.nsecsElapsed())) / 1e6);
        if (rig.playlistBytes(u"big"_s).size() >= playlist.bytes.size()) qFatal("the gone entries were not dropped");
        rig.source->back();
    }
    bench::report(u"%1 entries (%2 gone):"_s.arg(size).arg(playlist.gone.size()));
    bench::report(u"  read    "_s + text(read));
    bench::report(u"  find    "_s + text(find));
    bench::report(u"  remove  "_s + text(remove));
    std::vector<double> settleWall;
    for (const Figure& f : settle) settleWall.push_back(f.wallMs);
    bench::report(u"  open    click "_s + text(click) + u", then rewritten %1 ms later; meanwhile the event loop waited "
                  u"at most %2 ms"_s.arg(bench::median(settleWall), 0, 'f', 1).arg(bench::median(gaps), 0, 'f', 1));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"Corvane"_s);
    const QStringList args = app.arguments();
    const QStringList sizes = args.value(1, u"10000,100000"_s).split(u',');
    const int runs = args.value(2, u"3"_s).toInt();
    for (const QString& size : sizes) runSize(size.toInt(), std::max(runs, 1));
    return 0;
}
