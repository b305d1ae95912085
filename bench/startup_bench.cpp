// Start-up benchmark of the real binary, headless: the time from process start to the first page
// of the music folder being ready, over a library the tag cache already describes, over a cold,
// uncached one, and on a first start ever (no tag cache and no GStreamer plugin registry). The first
// page is ready once the window has loaded ("Main window loaded") and the folder source has loaded
// its page ("End chooseSourceAsync"); the start-up chain's next step, the equalizer set-up, ends
// with its "EqSettings: " line.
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
struct Times {
    qint64 firstPage = -1;
    qint64 equalizer = -1;
};

// Milliseconds until each mark has appeared; -1 when the process ended or 60 s passed first.
Times startAndTime(const QString& binary, const QString& xdg) {
    const QByteArray window = "Main window loaded";
    const QByteArray page = "End chooseSourceAsync";
    const QByteArray equalizer = "EqSettings: ";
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
    Times times;
    while (clock.elapsed() < 60'000 && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(5);
        out += p.readAllStandardOutput();
        if (times.firstPage < 0 && out.contains(window) && out.contains(page)) times.firstPage = clock.elapsed();
        if (out.contains(equalizer)) {
            times.equalizer = clock.elapsed();
            break;
        }
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    p.waitForFinished(20'000);
    return times;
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
    // By start: first ever, cached library, cold library; each with both marks.
    QList<qint64> firstPage[3];
    QList<qint64> equalizer[3];
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir xdg;
        const QString appDir = xdg.path() + QStringLiteral("/data/Corvane");
        QDir().mkpath(appDir);
        QFile settings(appDir + QStringLiteral("/config.json"));
        if (!settings.open(QIODevice::WriteOnly)) return 1;
        settings.write("{\"musicSourceDir\":\"" + music.toUtf8() + "\"}");
        settings.close();
        for (int start = 0; start < 3; ++start) {
            // The third start finds the plugin registry of the first but no tag cache.
            if (start == 2 && !QFile::remove(appDir + QStringLiteral("/cached_file_info.json"))) return 1;
            const Times times = startAndTime(binary, xdg.path());
            firstPage[start] << times.firstPage;
            equalizer[start] << times.equalizer;
        }
    }
    const auto report = [](const char* name, QList<qint64> times) {
        std::sort(times.begin(), times.end());
        std::fprintf(stderr, "%-36s median %lld ms, min %lld ms, max %lld ms (%lld runs)\n", name,
                     (long long)times.at(times.size() / 2), (long long)times.first(), (long long)times.last(),
                     (long long)times.size());
    };
    report("first page, cached library", firstPage[1]);
    report("first page, cold library", firstPage[2]);
    report("first page, first start ever", firstPage[0]);
    report("equalizer set up, cached library", equalizer[1]);
    report("equalizer set up, cold library", equalizer[2]);
    report("equalizer set up, first start ever", equalizer[0]);
    return 0;
}
