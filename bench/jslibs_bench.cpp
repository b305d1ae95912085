// JavaScript libraries benchmark: loading the eight libraries every plugin engine gets into a
// fresh engine, and what that engine holds afterwards.
//
//   jslibs_bench
//
// Results go to stderr; the system's own log lines go to stdout (send them to /dev/null).
#include "bench_util.h"
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/plugins/JsEngine.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {
using bench::report;
using bench::median;


// The libraries as the engine takes them, converted once as the worker does per library.
std::vector<std::pair<QString, QByteArray>> sources() {
    // Keeps the order loadJsLibs gives, which is the order the engine then runs them in.
    std::vector<std::pair<QString, QByteArray>> out;
    for (const auto& [name, text] : loadJsLibs()) out.emplace_back(name, toWtf8(text));
    return out;
}

void loadIntoFreshEngines() {
    // Loaded and converted once up front, so the figures cover evaluation alone.
    const auto libs = sources();
    qint64 bytes = 0;
    for (const auto& lib : libs) bytes += lib.second.size();
    constexpr int runs = 30;
    std::vector<double> millis;
    std::vector<double> perLib(libs.size(), 0);
    qint64 memory = 0, idle = 0;
    for (int run = 0; run < runs; ++run) {
        // A new engine for every run, made before the clock starts, so no run finds libraries left
        // by another and creating the engine is not counted.
        JsEngine engine(JsEngine::Options{});
        idle = engine.memoryUsage();
        QElapsedTimer clock;
        clock.start();
        for (size_t i = 0; i < libs.size(); ++i) {
            QElapsedTimer one;
            one.start();
            const auto result = engine.evaluate(libs[i].second, libs[i].first);
            // Adds a thirtieth of each run's time, so the sum ends up as the mean: 3 ms in every
            // run adds 0.1 thirty times. The total above is a median, so these lines need not add
            // up to it.
            perLib[i] += one.nsecsElapsed() / 1e6 / runs;
            if (result.isError()) report(QStringLiteral("%1 failed: %2").arg(libs[i].first, result.text()));
        }
        millis.push_back(clock.nsecsElapsed() / 1e6);
        // Read while the engine still holds the libraries. The last run's two readings are the
        // ones reported, and this one includes the idle amount.
        memory = engine.memoryUsage();
    }
    // The word "eight" is fixed text here and in the worker's report; change both when the set of
    // libraries changes.
    report(QStringLiteral("load of all eight libraries (%1 KiB of script) into a fresh engine: median %2 ms, slowest %3 ms "
                          "over %4 engines (goal: under 30 ms)")
               .arg(bytes / 1024.0, 0, 'f', 1)
               .arg(median(millis), 0, 'f', 2)
               .arg(*std::max_element(millis.begin(), millis.end()), 0, 'f', 2)
               .arg(runs));
    for (size_t i = 0; i < libs.size(); ++i)
        report(QStringLiteral("  %1: %2 ms").arg(libs[i].first).arg(perLib[i], 0, 'f', 2));
    report(QStringLiteral("engine memory after loading them: %1 KiB on the engine's allocator, %2 KiB of it the idle engine "
                          "(goal: under 4 MiB)")
               .arg(memory / 1024.0, 0, 'f', 1)
               .arg(idle / 1024.0, 0, 'f', 1));
}

void workerWithLibraries() {
    // Loaded outside the loop, so fetching the scripts is not part of a worker's start.
    const auto libs = loadJsLibs();
    std::vector<double> millis;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto proxy = DartJsProxy::self(QStringLiteral("bench"));
        // The clock runs from before the proxy is made until its set-up is complete, and is read
        // while the proxy is still in scope, so letting go of it is not counted.
        waitForTask(proxy->initAsync(libs));
        millis.push_back(clock.nsecsElapsed() / 1e6);
    }
    report(QStringLiteral("start of a plugin worker with the eight libraries (thread, engine, libraries, channels): median %1 ms "
                          "over 20")
               .arg(median(millis), 0, 'f', 2));
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Runs once, ahead of the first engine and of any worker; keep it first.
    JsEngine::allocateClassId();
    loadIntoFreshEngines();
    workerWithLibraries();
    return 0;
}
