// The folder source's "Tracks" page of a large library in the real window, software renderer:
//  - the first open: from the source's page holding every track to the first frame that shows the
//    list, after the folder was chosen in a window that had an empty one;
//  - opening the page again from another tab of the loaded library (median and worst of 5);
//  - a scripted fling from the top to the bottom of the list, a fixed distance per frame: the
//    worst and the 99th-percentile frame (from the scroll step to the frame drawn);
//  - the memory the library and its page take above the window with an empty folder, per track
//    (heap in use and resident size).
// The tracks are hard links of one short MP3 without tags (no covers), titled by their names.
//
//   contents_bench [tracks] [wide|narrow] [pixels per frame]   40000, wide (1600x1000), 250
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "logic/fs/FsSource.h"
#include "states/AppState.h"
#include "view/WindowHost.h"
#include "view/models/ContentsState.h"
#include "window_bench_util.h"

#include <QGuiApplication>
#include <QQuickItem>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;
using bench::report;
using bench::runFor;
using bench::runUntil;

namespace {

QQuickItem* findItem(QQuickItem* root, const QString& objectName) {
    if (root->objectName() == objectName) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, objectName)) return found;
    return nullptr;
}

qint64 heapInUse() {
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 rssBytes() {
    QFile status(u"/proc/self/statm"_s);
    if (!status.open(QIODevice::ReadOnly)) return -1;
    return status.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The hard links of one file, named "Track 00000.mp3" on.
void makeLibrary(const QString& dir, const QString& file, int count) {
    QDir().mkpath(dir);
    const QByteArray from = QFile::encodeName(file);
    for (int i = 0; i < count; ++i) {
        const QByteArray to = QFile::encodeName(dir + u"/Track %1.mp3"_s.arg(i, 5, 10, QLatin1Char('0')));
        if (::link(from.constData(), to.constData()) != 0) qFatal("link failed");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Each scroll step is drawn at once, not after the platform's idle delay.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    bench::WindowBench folders;
    QGuiApplication host(argc, argv);
    QCoreApplication::setApplicationName(u"Corvane"_s);
    const QStringList args = host.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 40'000;
    const bool narrow = args.size() > 2 && args[2] == u"narrow"_s;
    const double step = args.size() > 3 ? args[3].toDouble() : 250.0;
    if (count < 1 || step <= 0) qFatal("usage: contents_bench [tracks] [wide|narrow] [pixels per frame]");

    const QString empty = folders.path(u"Empty"_s);
    const QString library = folders.path(u"Library"_s);
    QDir().mkpath(empty);
    if (!bench::encodeMp3(folders.path(u"tone.mp3"_s), 1, 64)) qFatal("gst-launch-1.0 failed");
    QElapsedTimer clock;
    clock.start();
    makeLibrary(library, folders.path(u"tone.mp3"_s), count);
    report(u"library of %1 links made in %2 ms"_s.arg(count).arg(clock.elapsed()));
    if (!folders.writeSettings(empty)) qFatal("cannot write the settings");

    const QSize size = narrow ? QSize(700, 900) : QSize(1600, 1000);
    App& app = folders.start(size);
    QQuickWindow* window = app.window();
    ContentsState& contents = *app.contentsState();
    const auto listShown = [&] {
        const auto* model = qobject_cast<QAbstractItemModel*>(contents.listModel());
        return contents.guard() == ContentsState::Body && model && model->rowCount() == count &&
               (findItem(window->contentItem(), u"tile"_s) || findItem(window->contentItem(), u"wideMiTile"_s));
    };
    // An empty folder shows its notice.
    if (!runUntil([&] { return app.appState()->isInitDone() && contents.guard() >= ContentsState::Body; }))
        qFatal("the empty folder never showed (guard %d)", contents.guard());
    runFor(2'000);
    const qint64 heapBefore = heapInUse();
    const qint64 rssBefore = rssBytes();

    // The first open: the page is ready once the source holds every track.
    qint64 readyAt = -1;
    qint64 shownAt = -1;
    clock.restart();
    QObject::connect(app.appState(), &AppState::changed, [&] {
        if (readyAt < 0 && app.fsSource().musicItems.size() == count) readyAt = clock.elapsed();
    });
    const auto frameConnection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        const qint64 now = clock.elapsed();
        if (readyAt >= 0 && shownAt < 0 && listShown()) shownAt = now;
    });
    startWithoutWaiting(app.host().loadMusicDir(library), u"loadMusicDir"_s);
    if (!runUntil([&] { return shownAt >= 0; }, 300'000)) qFatal("the tracks never showed (ready at %lld ms)", readyAt);
    QObject::disconnect(frameConnection);
    report(u"%1 tracks, %2: scan %3 ms; first open %4 ms after the page was ready"_s.arg(count)
               .arg(narrow ? u"narrow 700x900"_s : u"wide 1600x1000"_s)
               .arg(readyAt)
               .arg(shownAt - readyAt));

    // What stays once the scan's work is done.
    runFor(5'000);
    const qint64 heapAfter = heapInUse();
    const qint64 rssAfter = rssBytes();
    report(u"memory above the empty window: heap %1 B per track, resident %2 B per track"_s
               .arg(double(heapAfter - heapBefore) / count, 0, 'f', 0)
               .arg(double(rssAfter - rssBefore) / count, 0, 'f', 0));

    // Reopening from the next tab.
    std::vector<double> opens;
    for (int round = 0; round < 5; ++round) {
        app.appState()->toNextTab();
        if (!runUntil([&] { return !listShown(); })) qFatal("the next tab never showed");
        runFor(500);
        QElapsedTimer open;
        bool shown = false;
        const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            const double ms = double(open.nsecsElapsed()) / 1e6;
            if (!shown && listShown()) {
                shown = true;
                opens.push_back(ms);
            }
        });
        open.start();
        app.appState()->toPrevTab();
        if (!runUntil([&] { return shown; })) qFatal("the tracks tab never showed again");
        QObject::disconnect(c);
    }
    report(u"reopening the page from the next tab: median %1 ms, worst %2 ms"_s
               .arg(bench::median(opens), 0, 'f', 1)
               .arg(*std::max_element(opens.begin(), opens.end()), 0, 'f', 1));

    // The fling: one step per frame, the next step once the frame is drawn.
    runFor(1'000);
    auto* list = qobject_cast<QQuickItem*>(findItem(window->contentItem(), u"itemsListView"_s));
    if (!list) qFatal("no list");
    const auto bottom = [list] {
        return list->property("originY").toDouble() + list->property("contentHeight").toDouble() - list->height();
    };
    std::vector<double> frames;
    std::vector<double> frameCpu; // the interface thread's own CPU time: apart from waiting for a core
    double cpuAtStep = 0;
    QElapsedTimer frame;
    bool done = false;
    const auto stepOnce = [&] {
        const double y = std::min(bottom(), list->property("contentY").toDouble() + step);
        frame.start();
        cpuAtStep = bench::cpuMs();
        list->setProperty("contentY", y);
        window->update();
    };
    const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (done || !frame.isValid()) return;
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
        frameCpu.push_back(bench::cpuMs() - cpuAtStep);
        if (list->property("contentY").toDouble() >= bottom() - 0.5) {
            done = true;
            return;
        }
        QTimer::singleShot(0, stepOnce);
    });
    list->setProperty("contentY", list->property("originY"));
    runFor(500);
    clock.restart();
    stepOnce();
    if (!runUntil([&] { return done; }, 1'800'000)) qFatal("the fling never reached the bottom");
    QObject::disconnect(c);
    const qint64 flingMs = clock.elapsed();
    const auto over16 = std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16.0; });
    report(u"fling of %1 px per frame over %2 frames in %3 ms: median %4 ms, 99th percentile %5 ms, worst %6 ms, %7 over 16 ms"_s
               .arg(step)
               .arg(frames.size())
               .arg(flingMs)
               .arg(percentile(frames, 0.5), 0, 'f', 2)
               .arg(percentile(frames, 0.99), 0, 'f', 2)
               .arg(*std::max_element(frames.begin(), frames.end()), 0, 'f', 2)
               .arg(over16));
    const auto worst = std::max_element(frames.begin(), frames.end()) - frames.begin();
    report(u"  CPU of the interface thread per frame: 99th percentile %1 ms, most %2 ms; the worst frame's %3 ms"_s
               .arg(percentile(frameCpu, 0.99), 0, 'f', 2)
               .arg(*std::max_element(frameCpu.begin(), frameCpu.end()), 0, 'f', 2)
               .arg(frameCpu[size_t(worst)], 0, 'f', 2));
    folders.stop();
    return 0;
}
