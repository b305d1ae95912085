// Upload benchmark: a body of bytes (a Uint8Array of N MiB) sent by a plugin script's fetch to
// the local test server, on both paths of fetch (without and with a signal), beside `curl
// --data-binary` of the same bytes in the same run; the seconds and the engine's peak resident
// size of each way, and whether the server got the bytes exactly.
//
//   upload_bench [MiB]
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/plugins/JsLibs.h"
#include "net_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {
using bench::report;
using bench::resetPeak;
using bench::statusKiB;
using bench::waitForProcess;

QByteArray patternOf(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = char(i * 7 % 256);
    return bytes;
}

double curlSeconds(const QString& url, const QString& file) {
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("--data-binary"), u'@' + file, url});
    waitForTask(waitForProcess(curl));
    return timer.nsecsElapsed() / 1e9;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 10;
    const qint64 size = mib * 1024 * 1024;
    const QByteArray expected = patternOf(size);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("body"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(expected) != size) return 1;
    out.close();
    TestHttpServer server;
    const QString url = server.url(QStringLiteral("/upload"));

    auto proxy = DartJsProxy::self(QStringLiteral("upload-bench"));
    waitForTask(proxy->initAsync(loadJsLibs(), {QStringLiteral("net")}));
    waitForTask(proxy->runCodeInAsyncFunc(
        QStringLiteral("globalThis.body = Uint8Array.from({ length: %1 }, (_, i) => i * 7 % 256); return null;").arg(size)));
    report(QStringLiteral("body: %1 MiB to 127.0.0.1; resident before: %2 MiB").arg(mib).arg(statusKiB("VmRSS:") / 1024.0, 0, 'f', 1));
    for (int round = 1; round <= 3; ++round) {
        const double curl = curlSeconds(url, file);
        QStringList line{QStringLiteral("round %1: curl %2 s").arg(round).arg(curl, 0, 'f', 2)};
        for (const bool withSignal : {false, true}) {
            server.requests.clear();
            resetPeak();
            QElapsedTimer timer;
            timer.start();
            waitForTask(proxy->runCodeInAsyncFunc(
                QStringLiteral("await fetch(\"%1\", { method: 'POST', body, signal: %2 }); return null;")
                    .arg(url, withSignal ? QStringLiteral("new AbortController().signal") : QStringLiteral("undefined"))));
            const double seconds = timer.nsecsElapsed() / 1e9;
            const bool exact = server.requests.size() == 1 && server.requests[0].body == expected;
            line << QStringLiteral("fetch%1 %2 s (%3x curl), peak RSS %4 MiB, %5")
                        .arg(withSignal ? QStringLiteral(" with a signal") : QString())
                        .arg(seconds, 0, 'f', 2)
                        .arg(seconds / curl, 0, 'f', 1)
                        .arg(statusKiB("VmHWM:") / 1024.0, 0, 'f', 1)
                        .arg(exact ? QStringLiteral("exact") : QStringLiteral("ALTERED"));
        }
        report(line.join(QStringLiteral(" | ")));
    }
    proxy->shutdown();
    return 0;
}
