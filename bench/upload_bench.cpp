// Upload benchmark: a body of N MiB sent by a plugin script's fetch to the local test server, as
// bytes (a Uint8Array) on both paths of fetch (without and with a signal) and as a text of as many
// bytes, beside `curl --data-binary` of the same bytes in the same run; for each size a fresh
// engine (its first large upload included), the seconds and the process's peak resident size of
// each way, and whether the server got the body exactly.
//
//   upload_bench [MiB ...]     (1 10 20 40 when none are given)
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/Exception.h"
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

// ASCII, so that the text's UTF-8 is as long as the bytes.
QByteArray textOf(qint64 size) {
    QByteArray text(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) text[i] = char('a' + i % 26);
    return text;
}

double curlSeconds(const QString& url, const QString& file) {
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    // Without "Expect: 100-continue", for which curl would wait a second on this server.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-H"),
                                        QStringLiteral("Expect:"), QStringLiteral("--data-binary"), u'@' + file, url});
    waitForTask(waitForProcess(curl));
    return timer.nsecsElapsed() / 1e9;
}

// One fetch of the global `name`; its seconds, peak resident size and outcome.
QString timedFetch(DartJsProxy& proxy, TestHttpServer& server, const QString& url, const QString& name, bool withSignal,
                   const QByteArray& expected, double curl) {
    server.requests.clear();
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    try {
        waitForTask(proxy.runCodeInAsyncFunc(
            QStringLiteral("await fetch(\"%1\", { method: 'POST', body: %2, signal: %3 }); return null;")
                .arg(url, name, withSignal ? QStringLiteral("new AbortController().signal") : QStringLiteral("undefined"))));
    } catch (const AppException& e) {
        outcome = QStringLiteral("FAILED: ") + e.text().section(u'\n', 0, 0);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (outcome.isEmpty())
        outcome = server.requests.size() == 1 && server.requests[0].body == expected ? QStringLiteral("exact") : QStringLiteral("ALTERED");
    return QStringLiteral("%1%2 %3 s (%4x curl), peak RSS %5 MiB, %6")
        .arg(name, withSignal ? QStringLiteral(" with a signal") : QString())
        .arg(seconds, 0, 'f', 2)
        .arg(seconds / curl, 0, 'f', 1)
        .arg(statusKiB("VmHWM:") / 1024.0, 0, 'f', 1)
        .arg(outcome);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<qint64> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(QByteArray(argv[i]).toLongLong());
    if (sizes.empty()) sizes = {1, 10, 20, 40};
    TestHttpServer server;
    const QString url = server.url(QStringLiteral("/upload"));
    QTemporaryDir dir;
    for (const qint64 mib : sizes) {
        const qint64 size = mib * 1024 * 1024;
        const QByteArray bytes = patternOf(size);
        const QByteArray text = textOf(size);
        const QString file = dir.filePath(QStringLiteral("body"));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != size) return 1;
        out.close();

        auto proxy = DartJsProxy::self(QStringLiteral("upload-bench-%1").arg(mib));
        waitForTask(proxy->initAsync(loadJsLibs(), {QStringLiteral("net")}));
        waitForTask(proxy->runCodeInAsyncFunc(
            QStringLiteral("globalThis.bytes = new Uint8Array(%1);"
                           "for (let i = 0; i < Math.min(256, bytes.length); i++) bytes[i] = i * 7 % 256;"
                           "for (let n = 256; n < bytes.length; n *= 2) bytes.copyWithin(n, 0, n);"
                           "globalThis.text = 'abcdefghijklmnopqrstuvwxyz'.repeat(Math.ceil(%1 / 26)).slice(0, %1);"
                           "return null;")
                .arg(size)));
        report(QStringLiteral("body: %1 MiB to 127.0.0.1, fresh engine; resident before: %2 MiB")
                   .arg(mib)
                   .arg(statusKiB("VmRSS:") / 1024.0, 0, 'f', 1));
        for (int round = 1; round <= 2; ++round) {
            const double curl = curlSeconds(url, file);
            QStringList line{QStringLiteral("  round %1: curl %2 s").arg(round).arg(curl, 0, 'f', 3)};
            line << timedFetch(*proxy, server, url, QStringLiteral("bytes"), false, bytes, curl);
            line << timedFetch(*proxy, server, url, QStringLiteral("bytes"), true, bytes, curl);
            line << timedFetch(*proxy, server, url, QStringLiteral("text"), false, text, curl);
            report(line.join(QStringLiteral(" | ")));
        }
        proxy->shutdown();
    }
    return 0;
}
