// Byte fetcher benchmark: a 100 MiB body from the local test server into a plugin script, read
// piece by piece (getChunk) and whole (getBytes), beside `curl -o /dev/null` on the same address
// in the same run; peak resident memory of each way.
//
//   fetch_bench [MiB]
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "net_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>

namespace {
using bench::report;
using bench::resetPeak;
using bench::statusKiB;
using bench::waitForProcess;

// The clock starts before the process does, so curl's own start-up is part of its time. A failed
// transfer is reported, yet its time is still returned and the round goes on.
double curlSeconds(const QString& url) {
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), url});
    waitForTask(waitForProcess(curl));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (curl.exitCode() != 0) report(QStringLiteral("curl failed: ") + QString::fromUtf8(curl.readAllStandardError()));
    return seconds;
}

struct Run {
    double seconds = 0;
    qint64 bytes = 0;
    qint64 peakKiB = 0;
};

Run scriptRun(DartJsProxy& proxy, const QString& code) {
    // VmHWM is a high-water mark, so it is reset first; otherwise a run would show the peak of a
    // larger one before it.
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    // The script returns just the byte count, so handing the body itself back to C++ is not part
    // of the time.
    const Json bytes = waitForTask(proxy.runCodeInAsyncFunc(code));
    // Braced values are evaluated from left to right, so the clock is read before the status file
    // is.
    return {timer.nsecsElapsed() / 1e9, bytes.get<qint64>(), statusKiB("VmHWM:")};
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    // The same number is asked of the server and checked after each round: 100 MiB is 104,857,600
    // bytes.
    const qint64 size = mib * 1024 * 1024;
    TestHttpServer server;
    server.serveRoutes();
    const QString url = server.url(QStringLiteral("/bytes?size=%1").arg(size));

    // One worker, started without JavaScript libraries, serves all rounds. It has to be ready
    // before the first script is sent.
    auto proxy = DartJsProxy::self(QStringLiteral("fetch-bench"));
    waitForTask(proxy->initAsync({}, {QStringLiteral("net")}));
    const QString fetch = QStringLiteral("const r = await sendMessage('KY.fetch', JSON.stringify({ url: \"%1\" }));\n").arg(url);
    // Each piece is counted and then let go until null marks the end, while getBytes holds the
    // whole body at once; the two peaks show that difference.
    const QString chunked = fetch + QStringLiteral("let n = 0, c;\nwhile ((c = await r.getChunk()) !== null) n += c.length;\nreturn n;");
    const QString whole = fetch + QStringLiteral("return (await r.getBytes()).length;");

    report(QStringLiteral("body: %1 MiB from 127.0.0.1; resident before: %2 MiB").arg(mib).arg(statusKiB("VmRSS:") / 1024.0, 0, 'f', 1));
    for (int round = 1; round <= 3; ++round) {
        const double curl = curlSeconds(url);
        const Run chunks = scriptRun(*proxy, chunked);
        const Run bytes = scriptRun(*proxy, whole);
        // 100 MiB in 0.5 s is 200 MiB/s. The "x curl" figures divide curl's time by the script's,
        // so 0.2 s against 0.4 s prints 0.50, and above 1 is faster than curl.
        const auto rate = [mib](double seconds) { return mib / seconds; };
        report(QStringLiteral("round %1: curl %2 MiB/s | getChunk %3 MiB/s (%4x curl), peak RSS %5 MiB | getBytes %6 MiB/s "
                              "(%7x curl), peak RSS %8 MiB")
                   .arg(round)
                   .arg(rate(curl), 0, 'f', 0)
                   .arg(rate(chunks.seconds), 0, 'f', 0)
                   .arg(curl / chunks.seconds, 0, 'f', 2)
                   .arg(chunks.peakKiB / 1024.0, 0, 'f', 1)
                   .arg(rate(bytes.seconds), 0, 'f', 0)
                   .arg(curl / bytes.seconds, 0, 'f', 2)
                   .arg(bytes.peakKiB / 1024.0, 0, 'f', 1));
        // A body cut short would pass for a fast one, so both lengths are compared with the size
        // asked for.
        if (chunks.bytes != size || bytes.bytes != size) report(QStringLiteral("wrong length: %1 / %2").arg(chunks.bytes).arg(bytes.bytes));
    }
    proxy->shutdown();
    return 0;
}
