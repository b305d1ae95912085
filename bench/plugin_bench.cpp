// Plugin worker benchmark: the round trip of a call into a plugin's engine, a script awaiting a
// main-side channel in a loop, the start of a worker, and the memory an idle one holds.
//
//   plugin_bench
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/plugins/JsEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
using bench::report;
using bench::median;


// Counts in pages, as the second field of statm does, so the value is multiplied by the page size:
// 2,000 pages of 4,096 bytes give 8,192,000. An unreadable or too short file gives 0, which the
// caller cannot tell from a measurement.
qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Returns only once initAsync has finished, so callers can run code at once, and a clock around
// this call covers the whole start.
std::shared_ptr<DartJsProxy> started(const QString& id) {
    auto proxy = DartJsProxy::self(id);
    waitForTask(proxy->initAsync({}));
    return proxy;
}

void roundTrip() {
    auto proxy = started(QStringLiteral("bench"));
    constexpr int warmUp = 200, runs = 5000;
    std::vector<double> micros;
    micros.reserve(runs);
    for (int i = 0; i < warmUp + runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        waitForTask(proxy->runCodeInAsyncFunc(QStringLiteral("return 1")));
        // The first 200 calls run but are not recorded, which leaves exactly 5,000 samples; the
        // 90th percentile below is then element 4,500 of a sorted copy.
        if (i >= warmUp) micros.push_back(clock.nsecsElapsed() / 1000.0);
    }
    report(QStringLiteral("runCodeInAsyncFunc(\"return 1\"): median %1 us, p90 %2 us over %3 calls (goal: median under 100 us)")
               .arg(median(micros), 0, 'f', 1)
               .arg([&] { auto v = micros; std::sort(v.begin(), v.end()); return v[v.size() * 9 / 10]; }(), 0, 'f', 1)
               .arg(runs));
}

void channelLoop() {
    auto proxy = started(QStringLiteral("bench"));
    int served = 0;
    // The answer is the argument plus one, so the script can only reach 1000 if each call got the
    // answer to the one before it.
    waitForTask(proxy->onMessage(QStringLiteral("PS.next"), [&served](Json arg) -> ChannelResult {
        ++served;
        return Json(arg.get<int>() + 1);
    }));
    std::vector<double> seconds;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        const Json last = waitForTask(proxy->runCodeInAsyncFunc(QStringLiteral(
            "let n = 0; for (let i = 0; i < 1000; i++) n = await sendMessage('PS.next', JSON.stringify(n)); return n;")));
        seconds.push_back(clock.nsecsElapsed() / 1e9);
        // A wrong result is reported but does not end the run, and its time is already among the
        // samples.
        if (last != Json(1000)) report(QStringLiteral("wrong result: ") + QString::fromStdString(last.dump()));
    }
    // The served count adds up over all five runs, so 5,000 is the full number.
    report(QStringLiteral("1,000 sequential awaited main-side channel calls: median %1 s over 5 runs, %2 calls served "
                          "(goal: under 0.2 s)")
               .arg(median(seconds), 0, 'f', 4)
               .arg(served));
}

void workerStart() {
    std::vector<double> millis;
    for (int i = 0; i < 30; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto proxy = started(QStringLiteral("bench"));
        // Taken while the proxy is still held, so the cost of releasing it stays out of this
        // sample.
        millis.push_back(clock.nsecsElapsed() / 1e6);
    }
    report(QStringLiteral("start of one worker with an empty library list: median %1 ms, slowest %2 ms over 30 "
                          "(goal: under 20 ms)")
               .arg(median(millis), 0, 'f', 2)
               .arg(*std::max_element(millis.begin(), millis.end()), 0, 'f', 2));
}

void idleMemory() {
    {
        JsEngine engine(JsEngine::Options{});
        report(QStringLiteral("one idle engine (runtime and context): %1 KiB on the engine's allocator")
                   .arg(engine.memoryUsage() / 1024.0, 0, 'f', 1));
    }
    constexpr int workers = 50;
    // Started and let go before the first reading, so that one-time costs of the first worker are
    // not charged to the fifty.
    started(QStringLiteral("warm-up"));
    const qint64 before = residentBytes();
    // Holds every proxy until the second reading; without it each would be released within the
    // loop.
    std::vector<std::shared_ptr<DartJsProxy>> proxies;
    for (int i = 0; i < workers; ++i) proxies.push_back(started(QStringLiteral("idle%1").arg(i)));
    const qint64 after = residentBytes();
    // The growth is shared out evenly: 102,400,000 bytes over 50 workers would read as 2,000 KiB
    // each.
    report(QStringLiteral("one idle worker (thread, event loop, engine, timers): %1 KiB resident, from %2 workers")
               .arg((after - before) / 1024.0 / workers, 0, 'f', 1)
               .arg(workers));
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Comes before the first engine or worker is made, which roundTrip already does.
    JsEngine::allocateClassId();
    roundTrip();
    channelLoop();
    workerStart();
    idleMemory();
    return 0;
}
