// Plugin body text benchmark: a UTF-8 JSON body of 1, 10 and 50 MiB (mostly ASCII, with two-,
// three- and four-byte characters) from the local test server into a plugin script with the
// libraries every plugin gets: the body as bytes (the raw byte channel), as text() and as json(),
// then TextDecoder.decode and TextEncoder.encode on what the script already holds. Times are taken
// in the script (Date.now), so the worker's message round trips stay out of them.
//
//   body_text_bench [MiB ...]
//
// The script limit is raised to 10 minutes so that a slow decode shows its length instead of the
// limit. Run it on the old and the new text library for the comparison. Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/Exception.h"
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"
#include "net_helpers.h"

#include <QCoreApplication>

#include <chrono>

namespace {
using bench::report;

// Rows of a track list until `size` bytes: what a plugin's search answer looks like, only longer.
// Mostly ASCII, as such answers are, with a title in other scripts.
QByteArray jsonBody(qint64 size) {
    QByteArray body = "[";
    const QByteArray row = QStringLiteral("{\"id\":%1,\"title\":\"Caf\u00e9 \u20ac \U0001F3B5 track %1\",\"artist\":\"Artist name\","
                                          "\"url\":\"https://example.org/tracks/%1.mp3\",\"duration\":215,\"about\":\"%2\"},")
                               .arg(QStringLiteral("%1"), QStringLiteral("A longer description of the track. ").repeated(12))
                               .toUtf8();
    for (qint64 i = 0; body.size() + row.size() + 16 < size; ++i) body += QByteArray(row).replace("%1", QByteArray::number(i));
    body.chop(1);
    body += "]";
    return body;
}

// Each measure in a script of its own, so that what one holds is freed before the next.
const QList<std::pair<QString, QString>> measures = {
    {QStringLiteral("bytes"), QStringLiteral("const r = await fetch(url); return await time(async () => (await r.arrayBuffer()).byteLength);")},
    {QStringLiteral("text()"), QStringLiteral("const r = await fetch(url); return await time(async () => (await r.text()).length);")},
    {QStringLiteral("json()"), QStringLiteral("const r = await fetch(url); return await time(async () => (await r.json()).length);")},
    {QStringLiteral("TextDecoder.decode"),
     QStringLiteral("const bytes = await (await fetch(url)).arrayBuffer();"
                    "return await time(async () => new TextDecoder().decode(bytes).length);")},
    {QStringLiteral("TextEncoder.encode"),
     QStringLiteral("const text = await (await fetch(url)).text();"
                    "return await time(async () => new TextEncoder().encode(text).length);")},
};

QString timedScript(const QString& url, const QString& measure) {
    return QStringLiteral("const url = %1;\n"
                          "const time = async (f) => { const start = Date.now(); const value = await f(); return [Date.now() - start, value]; };\n")
               .arg(jsLiteral(url)) +
           measure;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<qint64> sizes;
    for (int i = 1; i < argc; ++i) sizes.append(QByteArray(argv[i]).toLongLong());
    if (sizes.isEmpty()) sizes = {1, 10, 50};

    QMap<QByteArray, QByteArray> bodies;
    for (const qint64 mib : sizes) bodies.insert(QByteArray::number(mib), jsonBody(mib * 1024 * 1024));
    TestHttpServer server([&bodies](const TestRequest& request) {
        return TestResponse{200, {{"Content-Type", "application/json"}}, bodies.value(request.target.mid(1))};
    });
    PluginLimits limits;
    limits.timeLimit = std::chrono::minutes(10);

    for (const qint64 mib : sizes) {
        const QString url = server.url(QStringLiteral("/%1").arg(mib));
        for (int round = 1; round <= 3; ++round) {
            // A fresh plugin each round: one that ran out of memory is gone.
            auto proxy = DartJsProxy::self(QStringLiteral("text-bench"), limits);
            waitForTask(proxy->initAsync(loadJsLibs(), {QStringLiteral("net")}));
            QStringList parts;
            for (const auto& [name, code] : measures) {
                try {
                    const Json r = waitForTask(proxy->runCodeInAsyncFunc(timedScript(url, code)));
                    parts.append(QStringLiteral("%1 %2 ms").arg(name).arg(r.at(0).get<qint64>()));
                } catch (...) {
                    parts.append(QStringLiteral("%1 failed (%2)").arg(name, exceptionText(std::current_exception()).left(100)));
                }
            }
            report(QStringLiteral("%1 MiB, round %2: %3").arg(mib).arg(round).arg(parts.join(QStringLiteral(" | "))));
            proxy->shutdown();
        }
    }
    return 0;
}
