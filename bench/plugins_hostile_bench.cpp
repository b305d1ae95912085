// Plugins that misbehave, measured in one run:
//  - load: the time from the start of loading to every well-behaved plugin loaded, with one plugin
//    that loops for ever at load among them (it is stopped at the load limit), against the same
//    plugins without it; rounds interleaved, medians.
//  - stall: the longest time the interface thread goes without serving a 1 ms timer while a loaded
//    source plugin sends 50 MB values (a page title, a snack bar, an error text, a log line),
//    against the same calls with 1 KB values; rounds interleaved, medians. Then what the steps the
//    interface thread used to take with such a value cost here (converting, dumping, logging the
//    whole text, laying out a 1 MB part of it), to show which one stalled first.
//  - memory: the peak resident memory of a process whose plugin keeps allocating until its engine's
//    limit stops it, against one whose plugin idles; each in a child process, medians.
//
//   build/bench/plugins_hostile_bench [rounds] > /dev/null
//       rounds defaults to 3; the load rounds take the load limit each (30 s).
//
// Results go to stderr; the system's own log lines go to stdout.
#include "bench_util.h"
#include "logic/Config.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginManager.h"
#include "logic/plugins/PluginSource.h"
#include "logic/utils.h"
#include "plugins/plugin_server_helpers.h"
#include "plugins/plugin_source_helpers.h"
#include "testutil.h"

#include <QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
using bench::loadAverage;
using bench::median;
using bench::report;

const QByteArray goodScript = R"js(
globalThis.plugin = {
  async initAsync() {
    await velmora._PS("initPageStacksAsync", ["main"]);
    await velmora._PS("currPageStackName_setAsync", "main");
  },
};
)js";

const QByteArray loopScript = "for (;;) {}";

const QByteArray hogScript = R"js(
const kept = [];
for (;;) kept.push(new Array(1e5).fill(kept.length));
)js";

// An application folder with the given plugins installed (id to script), all of them sources.
struct Installed {
    QTemporaryDir root;
    Config config;
    explicit Installed(const std::vector<std::pair<QString, QByteArray>>& plugins) {
        config.appDir = root.path();
        ensurePluginDirectoriesCreated(root.filePath(u"plugins"_s));
        for (const auto& [id, script] : plugins) {
            const QString dir = root.filePath(u"plugins/installed/"_s + id);
            QDir().mkpath(dir);
            writeAll(dir + u"/info.json"_s, infoJson(u"js:source"_s));
            writeAll(dir + u"/script.js"_s, script);
        }
    }
};

struct Rig {
    PluginSourceRig parts;
    std::map<QString, std::shared_ptr<PluginSource>> made;
    PluginSourceMaker maker() {
        return [this](const PluginInfo& info, std::shared_ptr<DartJsProxy> proxy, JsonStorage settings) {
            PluginSourceTapHandlers taps;
            taps.showSnackBar = [](const QString&) {};
            auto source = PluginSource::create(info.id, std::move(proxy), info.title, std::move(settings), parts.env(),
                                               PluginSourceHooks{}, std::move(taps));
            made[info.id] = source;
            return PluginSourceParts{source, [source] { return source->initAsync(); },
                                     [source] { return source->afterPluginLoaded(); }};
        };
    }
};

// Milliseconds until every plugin but "a-loop" is loaded.
double loadMs(bool withLoop) {
    std::vector<std::pair<QString, QByteArray>> plugins;
    if (withLoop) plugins.emplace_back(u"a-loop"_s, loopScript);
    for (int i = 0; i < 5; ++i) plugins.emplace_back(u"good%1"_s.arg(i), goodScript);
    Installed installed(plugins);
    Rig rig;
    PluginManager manager(installed.config, [] { return loadJsLibs(); });
    manager.setInstalledPlugins(manager.getInstalledPlugins());
    QElapsedTimer took;
    took.start();
    waitForTask(manager.loadPlugins(rig.maker(), manager.installedPlugins()));
    const double ms = double(took.nsecsElapsed()) / 1e6;
    for (const auto& info : manager.installedPlugins())
        if (info->id != u"a-loop"_s && info->status != PluginInfoStatus::loaded) report(u"  not loaded: "_s + info->id);
    return ms;
}

void measureLoad(int rounds) {
    report(u"load: 5 good plugins, with a plugin looping at load before them (load limit %1 ms); load average %2"_s
               .arg(PluginLimits::defaultLoadLimit.count())
               .arg(loadAverage()));
    std::vector<double> with, without;
    for (int round = 0; round < rounds; ++round) {
        without.push_back(loadMs(false));
        with.push_back(loadMs(true));
    }
    const double limit = double(PluginLimits::defaultLoadLimit.count());
    report(u"  without the loop: median %1 ms"_s.arg(median(without), 0, 'f', 1));
    report(u"  with the loop:    median %1 ms (the limit + %2 ms; goal: the limit + under 1000 ms)"_s
               .arg(median(with), 0, 'f', 1)
               .arg(median(with) - limit, 0, 'f', 1));
}

// The longest gap between two beats of a 1 ms timer while `work` runs.
qint64 longestStallMs(const std::function<void()>& work) {
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QElapsedTimer since;
    qint64 longest = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
    since.start();
    beat.start();
    work();
    return std::max(longest, since.elapsed());
}

void measureStall(int rounds) {
    report(u"stall: the longest gap of a 1 ms timer on the interface thread; load average %1"_s.arg(loadAverage()));
    Installed installed({{u"huge"_s, goodScript}});
    Rig rig;
    PluginManager manager(installed.config, [] { return loadJsLibs(); });
    manager.setInstalledPlugins(manager.getInstalledPlugins());
    waitForTask(manager.loadPlugins(rig.maker(), manager.installedPlugins()));
    const auto worker = manager.workerOf(u"huge"_s);
    const std::vector<std::pair<QString, QString>> calls = {
        {u"page title"_s, u"await velmora._PS('currPageStack.pushAsync', { type: 'music', title: text, sectionlist: [] });"_s},
        {u"snack bar"_s, u"await velmora._PS('showSnackBarAsync', { message: text });"_s},
        {u"error text"_s, u"await velmora._PS('errorManager.setAsync', text);"_s},
        {u"log line"_s, u"console.log(text);"_s},
    };
    for (const auto& [name, call] : calls) {
        std::vector<qint64> huge, small;
        for (int round = 0; round < rounds; ++round) {
            for (const bool big : {false, true}) {
                const QString code = u"const text = 'x'.repeat(%1);\n"_s.arg(big ? 50 * 1024 * 1024 : 1024) + call;
                const qint64 stall = longestStallMs([&] { waitForTask(worker->runCodeInAsyncFunc(code)); });
                (big ? huge : small).push_back(stall);
            }
        }
        report(u"  %1: 50 MB median %2 ms, 1 KB median %3 ms (goal under 50 ms)"_s.arg(name)
                   .arg(median(huge))
                   .arg(median(small)));
    }
}

// What the interface thread used to do with a 50 MB text, step by step.
void measureOldSteps() {
    report(u"the steps the interface thread took with a 50 MB text before it was cut:"_s);
    const Json value(std::string(50 * 1024 * 1024, 'x'));
    QElapsedTimer took;
    took.start();
    const QString text = textOf(value);
    report(u"  converting it to a text:        %1 ms"_s.arg(took.restart()));
    const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    report(u"  dumping its JSON for the log:   %1 ms"_s.arg(took.restart()));
    QTemporaryDir dir;
    Logger::setLogFilepath(dir.filePath(u"log.txt"_s));
    const QByteArray bytes = text.toUtf8();
    {
        QFile file(dir.filePath(u"line.txt"_s));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    report(u"  writing it as one log line:     %1 ms"_s.arg(took.restart()));
    QTextLayout layout(text.left(1024 * 1024), QFont());
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(400);
    }
    layout.endLayout();
    const qint64 layoutMs = took.restart();
    report(u"  laying out 1 MB of it:          %1 ms (50 MB: about %2 s)"_s.arg(layoutMs).arg(layoutMs * 50 / 1000.0, 0, 'f', 1));
    QTextLayout cut(cutText(text), QFont());
    cut.beginLayout();
    while (cut.createLine().isValid()) {}
    cut.endLayout();
    report(u"  laying out the 4 KiB it is cut to: %1 ms"_s.arg(took.restart()));
    Logger::setLogFilepath({});
}

QCoro::Task<> idleFor(std::chrono::milliseconds time) {
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(time);
    co_await qCoro(&wait, &QTimer::timeout);
}

// This process's peak resident memory in KiB (a spawned child's rusage would count its parent's).
QByteArray peakKiB() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0);
    return {};
}

// The child: loads one plugin and ends once it is errored, or after 3 s of idling; writes its
// peak resident memory to `out`.
int child(bool hog, const QString& out) {
    Installed installed({{u"p"_s, hog ? hogScript : goodScript}});
    Rig rig;
    PluginManager manager(installed.config, [] { return loadJsLibs(); });
    manager.setInstalledPlugins(manager.getInstalledPlugins());
    waitForTask(manager.loadPlugins(rig.maker(), manager.installedPlugins()));
    const auto& info = manager.installedPlugins().at(0);
    if (hog != (info->status == PluginInfoStatus::errored)) return 2;
    if (!hog) waitForTask(idleFor(3000ms));
    return writeAll(out, peakKiB()) ? 0 : 3;
}

// Peak resident MiB of a child run, -1 when it failed.
double peakMiBOf(const char* self, const char* mode) {
    QTemporaryDir dir;
    const QByteArray out = dir.filePath(u"peak"_s).toLocal8Bit();
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), const_cast<char*>(out.constData()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return readAll(QString::fromLocal8Bit(out)).toDouble() / 1024.0;
}

void measureMemory(const char* self, int rounds) {
    report(u"memory: peak resident memory of a process with one plugin (engine limit %1 MiB); load average %2"_s
               .arg(JsEngine::defaultMemoryLimit / (1024 * 1024))
               .arg(loadAverage()));
    std::vector<double> hog, idle;
    for (int round = 0; round < rounds; ++round) {
        idle.push_back(peakMiBOf(self, "--child-idle"));
        hog.push_back(peakMiBOf(self, "--child-hog"));
    }
    report(u"  an idle plugin:   median %1 MiB"_s.arg(median(idle), 0, 'f', 1));
    report(u"  a memory hog:     median %1 MiB (%2 MiB over the limit; goal: under 200)"_s
               .arg(median(hog), 0, 'f', 1)
               .arg(median(hog) - double(JsEngine::defaultMemoryLimit) / (1024 * 1024), 0, 'f', 1));
}
} // namespace

int main(int argc, char** argv) {
    const bool isChild = argc > 1 && std::strncmp(argv[1], "--child-", 8) == 0;
    if (isChild) {
        QCoreApplication app(argc, argv);
        return argc > 2 ? child(std::strcmp(argv[1], "--child-hog") == 0, QString::fromLocal8Bit(argv[2])) : 2;
    }
    QGuiApplication app(argc, argv);  // the text layout needs fonts
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    measureStall(rounds);
    measureOldSteps();
    measureMemory(argv[0], rounds);
    measureLoad(rounds);
    return 0;
}
