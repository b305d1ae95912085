// Start-up benchmark of the real binary, headless: the time from process start to the first page
// of the music folder being ready, over a library the tag cache already describes and over a cold,
// uncached one. The first page is ready when the chain has opened the source and moved on to the
// equalizer set-up (its "EqSettings: " line), so the figure is an upper bound.
//
//   startup_bench <binary> <music folder> [runs]   e.g. the scan benchmark's 4,000-file folder
//
// Results go to stderr.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {
// Milliseconds until the line appears; -1 when the process ended or 60 s passed first.
qint64 startAndTime(const QString& binary, const QString& xdg, const QByteArray& needle) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), xdg + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), xdg + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CORVANE_AUDIO_SINK"), QStringLiteral("fakesink"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(binary, {});
    QByteArray out;
    qint64 ms = -1;
    while (clock.elapsed() < 60'000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(50);
        out += p.readAllStandardOutput();
        if (out.contains(needle)) {
            ms = clock.elapsed();
            break;
        }
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    p.waitForFinished(20'000);
    return ms;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: startup_bench <binary> <music folder> [runs]\n");
        return 2;
    }
    const QString binary = args.at(1);
    const QString music = QDir(args.at(2)).absolutePath();
    const int runs = args.size() > 3 ? args.at(3).toInt() : 5;
    const QByteArray needle = "EqSettings: ";

    QList<qint64> cold;
    QList<qint64> cached;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir xdg;
        const QString appDir = xdg.path() + QStringLiteral("/data/Corvane");
        QDir().mkpath(appDir);
        QFile settings(appDir + QStringLiteral("/config.json"));
        if (!settings.open(QIODevice::WriteOnly)) return 1;
        settings.write("{\"musicSourceDir\":\"" + music.toUtf8() + "\"}");
        settings.close();
        cold << startAndTime(binary, xdg.path(), needle);     // no tag cache yet: a full scan
        cached << startAndTime(binary, xdg.path(), needle);   // the cache the first start wrote
    }
    const auto report = [](const char* name, QList<qint64> times) {
        std::sort(times.begin(), times.end());
        std::fprintf(stderr, "%-28s median %lld ms, min %lld ms, max %lld ms (%lld runs)\n", name,
                     (long long)times.at(times.size() / 2), (long long)times.first(), (long long)times.last(),
                     (long long)times.size());
    };
    report("first page, cached library", cached);
    report("first page, cold library", cold);
    return 0;
}
