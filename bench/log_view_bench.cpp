// Opening the Log sub-page over a 50 MB log.txt: the tail read from the end of the file, the rows
// handed to the log view's model and an offscreen list like the page's (a 500 px box at its bottom)
// drawn once. Reports the UI thread's wall and CPU time and the bytes read, median of the runs.
//
//   build/bench/log_view_bench
#include "bench_util.h"
#include "view/LogTailModel.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickView>
#include <QTemporaryDir>
#include <QElapsedTimer>

namespace {
// Bytes this process has read so far (rchar of /proc/self/io).
qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar: ")) return line.mid(7).toLongLong();
    return -1;
}

const char* const listQml = R"(
import QtQuick
ListView {
    width: 900; height: 500
    model: lines
    delegate: Text {
        required property var model
        width: ListView.view.width
        text: model.text
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        color: model.color.valid ? model.color : "white"
        font.family: "monospace"
        font.pixelSize: 12
    }
    onCountChanged: positionViewAtEnd()
}
)";
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("log.txt"));
    {
        QFile file(log);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        QByteArray chunk;
        for (int i = 0; i < 1000; ++i)
            chunk += "[26-09-23_20:12:41] \x1b[3" + QByteArray::number(i % 8) + "mFsSource: scanned folder number " +
                     QByteArray::number(i) + " of the music library, all its tags read\x1b[0m\n";
        while (file.size() < 50LL * 1024 * 1024) file.write(chunk);
        bench::report(QStringLiteral("log file: %1 MB").arg(file.size() / 1e6, 0, 'f', 1));
    }
    const QString qmlFile = dir.filePath(QStringLiteral("List.qml"));
    {
        QFile file(qmlFile);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(listQml);
    }

    LogTailModel model;
    QQuickView view;
    view.rootContext()->setContextProperty(QStringLiteral("lines"), &model);
    view.setSource(QUrl::fromLocalFile(qmlFile));
    view.show();
    view.grabWindow();

    // Reading /proc/self/io counts too: measure what one look costs.
    const qint64 look0 = bytesRead();
    const qint64 lookCost = bytesRead() - look0;
    std::vector<double> wall, cpu, read;
    for (int run = 0; run < 15; ++run) {
        model.setLines({});
        view.grabWindow();
        QElapsedTimer timer;
        const double cpu0 = bench::cpuMs();
        const qint64 read0 = bytesRead();
        timer.start();
        model.setLines(readLogTail(log));
        const qint64 read1 = bytesRead();
        view.grabWindow(); // lays out and draws the rows at the bottom
        wall.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back(bench::cpuMs() - cpu0);
        read.push_back(double(read1 - read0 - lookCost));
    }
    bench::report(QStringLiteral("rows: %1").arg(model.rowCount()));
    bench::report(QStringLiteral("open the log view: wall %1 ms, UI-thread CPU %2 ms (median of %3; goal < 30 ms)")
                      .arg(bench::median(wall), 0, 'f', 2)
                      .arg(bench::median(cpu), 0, 'f', 2)
                      .arg(wall.size()));
    bench::report(QStringLiteral("bytes read from the log: %1 KiB (goal <= 1024 KiB)").arg(bench::median(read) / 1024, 0, 'f', 1));
    return 0;
}
