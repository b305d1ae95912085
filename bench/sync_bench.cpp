// LAN sync engine benchmark: two engines in two processes over 127.0.0.1.
//
// The partner's music folder holds one 256 MiB file and 40 files of 5 MiB; this side's is empty.
// This side runs Download and fetches all of them. Measured:
//  - throughput of the run (file bytes over the time from download() to the finish report);
//  - each side's peak RSS against its idle RSS; goal: peak < idle + largest file + 32 MiB;
//  - the longest gap between the ticks of a 10 ms timer on each side, as the UI thread sees it.
// The received files are compared with the sent ones byte for byte.
//
// Usage: sync_bench [work folder]. Results go to stderr; the engines' log lines are discarded.
//
//   build/bench/sync_bench [folder]
#include "bench_util.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/ws/WsHandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
using bench::report;

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 largestFile = 256 * MiB;
// Together with the large file these make 456 MiB, well above the 288 MiB that a side may grow
// over its idle size, so an engine that kept everything it moved in memory would miss the goal.
constexpr int smallFiles = 40;
constexpr qint64 smallFile = 5 * MiB;


// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const char* field) {
    // A line such as "VmRSS:   12345 kB" is cut after the colon and trimmed, and its first word is
    // taken as KiB: 12345 * 1024 bytes. The file is read in one go because files in /proc report a
    // size of 0, which would end a loop on atEnd() at once. The result is -1 when the file or the
    // field is missing.
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Writes the file in blocks of 1 MiB, so making the 256 MiB file takes little memory here.
bool writeFile(const QString& path, qint64 size, int seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray block(MiB, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        // Only every eighth byte is set, from seed, block number and offset: with seed 1, offset 8
        // of block 3 gets 1 + 3 + 8 = 12. The bytes between keep whatever the memory held, so
        // content differs from run to run; the check at the end therefore compares the two folders
        // and not expected values.
        for (qsizetype i = 0; i < block.size(); i += 8) block[i] = char(seed + written / MiB + i);
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0) return false;
    }
    return true;
}

// A file that cannot be opened gives the digest of empty input, so a file that never arrived
// differs from its non-empty source.
QByteArray digestOf(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (file.open(QIODevice::ReadOnly)) hash.addData(&file);
    return hash.result();
}

// The longest gap between ticks of a 10 ms timer, as a busy event loop stretches it.
class TickWatch {
public:
    // The callback holds this, so the object must stay where it was built; the users keep it
    // behind a unique_ptr. It needs a running event loop in its thread to tick.
    TickWatch() {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            // With ticks at 20 ms and then at 75 ms the gap is 55 ms. An undisturbed loop stays
            // near 10 ms. The first gap counts from construction, as _last starts at 0 with the
            // clock.
            _longestNs = std::max(_longestNs, now - _last);
            _last = now;
        });
        _clock.start();
        _timer.start();
    }
    double longestMs() const { return _longestNs / 1e6; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longestNs = 0;
};

std::unique_ptr<WsHandler> makeEngine(const QString& music, WsHandler::Handler onClose,
                                      WsHandler::Handler onConnect, WsHandler::Notify notify) {
    // The callbacks capture the folder by value, so they stay valid after the caller's string is
    // gone.
    return std::make_unique<WsHandler>(
        QStringLiteral("127.0.0.1"), [music] { return music; }, std::move(onClose), std::move(onConnect),
        [music] { return music; }, [](QString) -> QCoro::Task<QString> { co_return QStringLiteral("none"); },
        std::move(notify), [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); });
}

void printResult(QJsonObject result, qint64 idle) {
    // VmHWM is the peak over the whole life of the process, so it can be read once at the end,
    // while idle has to be measured by the caller before the engine exists. The compact JSON keeps
    // the result on one line, which the driving process needs as it reads line by line.
    result[QStringLiteral("idle")] = double(idle);
    result[QStringLiteral("peak")] = double(statusBytes("VmHWM"));
    report(QStringLiteral("RESULT ") + QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
}

// The partner: serves until the channel ends.
int runServer(const QString& music) {
    // Declared before the engine, so it is destroyed after it: the engine's callbacks refer to it.
    // It is filled on connection, which keeps the wait for the partner out of the gaps; without a
    // connection gapMs is -1.
    std::unique_ptr<TickWatch> watch;
    const qint64 idle = statusBytes("VmRSS");
    std::unique_ptr<WsHandler> engine;
    engine = makeEngine(
        music,
        [&] {
            printResult({{QStringLiteral("gapMs"), watch ? watch->longestMs() : -1}}, idle);
            QCoreApplication::exit(0);
        },
        [&] { watch = std::make_unique<TickWatch>(); }, [](const UiNotification&) {});
    waitForTask(engine->startServer());
    // Sent only once the server has started, because the driving process starts the client on this
    // line with the port it names.
    report(QStringLiteral("PORT %1").arg(engine->serverPort()));
    return QCoreApplication::exec();
}

// This side: connects, downloads, closes.
int runClient(const QString& music, int port) {
    const qint64 idle = statusBytes("VmRSS");
    std::unique_ptr<TickWatch> watch;
    QElapsedTimer clock;
    std::unique_ptr<WsHandler> engine;
    engine = makeEngine(
        music, [] {}, [] {},
        [&](const UiNotification& n) {
            if (n.type != SyncNotify::finish) return;
            // Taken first, so that reading the memory figures and printing do not count as
            // transfer time.
            const double seconds = clock.nsecsElapsed() / 1e9;
            printResult({{QStringLiteral("gapMs"), watch->longestMs()}, {QStringLiteral("seconds"), seconds}}, idle);
            // Closing waits for the next turn of the event loop, so the engine is not closed from
            // within its own notification. The further 500 ms keep the loop running for the close
            // before the process ends; the partner exits on that close.
            QTimer::singleShot(0, [&] {
                startWithoutWaiting(engine->closeCurrChannel(), QStringLiteral("closing"));
                QTimer::singleShot(500, [] { QCoreApplication::exit(0); });
            });
        });
    if (!waitForTask(engine->connect(QStringLiteral("127.0.0.1"), port))) return 1;
    // Must exist before download(), since the finish notification uses it unchecked. Created after
    // connecting, it leaves the connection set-up out of the gaps.
    watch = std::make_unique<TickWatch>();
    clock.start();
    engine->download();
    return QCoreApplication::exec();
}

int drive(const QString& workDir) {
    const QString serverMusic = workDir + QStringLiteral("/server"), clientMusic = workDir + QStringLiteral("/client");
    // Leftovers in a reused work folder would end up in the comparison of the two file lists.
    QDir(serverMusic).removeRecursively();
    QDir(clientMusic).removeRecursively();
    QDir().mkpath(serverMusic);
    QDir().mkpath(clientMusic);
    if (!writeFile(serverMusic + QStringLiteral("/large.mp3"), largestFile, 1)) return 1;
    // Seeds 2 to 41 beside the large file's 1 give each file its own content, so files swapped on
    // the way show up as different digests.
    for (int i = 0; i < smallFiles; ++i)
        if (!writeFile(serverMusic + QStringLiteral("/small %1.m4a").arg(i, 2, 10, QLatin1Char('0')), smallFile, i + 2)) return 1;
    const qint64 total = largestFile + smallFiles * smallFile;

    const QString self = QCoreApplication::applicationFilePath();
    QProcess server, client;
    for (QProcess* p : {&server, &client}) {
        p->setStandardOutputFile(QProcess::nullDevice());
        // canReadLine() and readLine() work on the current read channel, which is standard output
        // unless changed.
        p->setReadChannel(QProcess::StandardError);
    }
    int port = -1;
    QJsonObject serverResult, clientResult;
    QObject::connect(&server, &QProcess::readyReadStandardError, [&] {
        // One signal may bring several lines or part of one; an incomplete line stays buffered
        // until its rest arrives.
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PORT "))) {
                port = line.mid(5).toInt();
                client.start(self, {QStringLiteral("--client"), clientMusic, QString::number(port)});
            } else if (line.startsWith(QLatin1String("RESULT "))) {
                serverResult = QJsonDocument::fromJson(line.mid(7).toUtf8()).object();
            } else {
                report(QStringLiteral("server: ") + line);
            }
        }
    });
    QObject::connect(&client, &QProcess::readyReadStandardError, [&] {
        while (client.canReadLine()) {
            const QString line = QString::fromUtf8(client.readLine()).trimmed();
            if (line.startsWith(QLatin1String("RESULT "))) clientResult = QJsonDocument::fromJson(line.mid(7).toUtf8()).object();
            else report(QStringLiteral("client: ") + line);
        }
    });
    int ended = 0;
    for (QProcess* p : {&server, &client})
        QObject::connect(p, &QProcess::finished, [&] {
            // The loop ends only when both processes are done, so both have had the chance to
            // print their results.
            if (++ended == 2) QCoreApplication::exit(0);
        });
    server.start(self, {QStringLiteral("--server"), serverMusic});
    QCoreApplication::exec();

    bool same = true;
    for (const QString& name : QDir(serverMusic).entryList(QDir::Files))
        same = same && digestOf(serverMusic + QLatin1Char('/') + name) == digestOf(clientMusic + QLatin1Char('/') + name);
    // The loop above looks only for the sent files; this also catches extra ones on the receiving
    // side. entryList() sorts by name, so equal folders give equal lists.
    same = same && QDir(clientMusic).entryList(QDir::Files) == QDir(serverMusic).entryList(QDir::Files);

    const double seconds = clientResult.value(QStringLiteral("seconds")).toDouble();
    report(QStringLiteral("moved %1 MiB (1 x 256 MiB, %2 x 5 MiB) in %3 s: %4 MiB/s; folders equal: %5")
               .arg(total / MiB)
               .arg(smallFiles)
               .arg(seconds, 0, 'f', 2)
               .arg(total / double(MiB) / seconds, 0, 'f', 0)
               .arg(same ? QStringLiteral("yes") : QStringLiteral("NO")));
    bool met = same;
    for (const auto& [side, result] : {std::pair{QStringLiteral("sending side"), serverResult},
                                        std::pair{QStringLiteral("receiving side"), clientResult}}) {
        const double idle = result.value(QStringLiteral("idle")).toDouble() / MiB;
        const double peak = result.value(QStringLiteral("peak")).toDouble() / MiB;
        // An idle size of 40 MiB gives a limit of 40 + 256 + 32 = 328 MiB.
        const double limit = idle + largestFile / double(MiB) + 32;
        met = met && peak < limit;
        report(QStringLiteral("%1: idle RSS %2 MiB, peak RSS %3 MiB (goal < %4 MiB: %5), longest 10 ms timer gap %6 ms")
                   .arg(side)
                   .arg(idle, 0, 'f', 1)
                   .arg(peak, 0, 'f', 1)
                   .arg(limit, 0, 'f', 1)
                   .arg(peak < limit ? QStringLiteral("met") : QStringLiteral("MISSED"))
                   .arg(result.value(QStringLiteral("gapMs")).toDouble(), 0, 'f', 1));
    }
    // Equal folders and both memory goals decide the exit code; speed and timer gaps are only
    // reported. 2 means a missed goal, 1 a failed set-up.
    return met ? 0 : 2;
}

} // namespace

// One binary plays three parts: without a mode argument it drives, starting itself once as server
// and once as client.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Logger::isLogToFile() = false;
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--server")) return runServer(args[2]);
    if (args.size() >= 4 && args[1] == QLatin1String("--client")) return runClient(args[2], args[3].toInt());
    // Lives until drive() has returned, and then removes its files; a folder given as argument
    // keeps them.
    QTemporaryDir temp;
    return drive(args.size() >= 2 ? args[1] : temp.path());
}
