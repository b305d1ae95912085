#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/PluginManager.h"
#include "logic/plugins/PluginSource.h"
#include "logic/slowdown.h"
#include "logic/utils.h"
#include "plugin_server_helpers.h"
#include "plugin_source_helpers.h"
#include "testutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
constexpr auto loadLimit = 1500ms * sanitizerSlowdown;
constexpr size_t memoryLimit = 64 * 1024 * 1024;
// How long the interface thread may go without serving its events while a plugin misbehaves.
constexpr qint64 pingBoundMs = 1000;

// A well-behaved source plugin: it answers "good" when asked.
const QByteArray goodScript = R"js(
globalThis.plugin = {
  async initAsync() {
    await velmora._PS("initPageStacksAsync", ["main"]);
    await velmora._PS("currPageStackName_setAsync", "main");
  },
  answer() { return "good"; },
};
)js";

// A source plugin that runs `misbehaviour` (script text) at the top level or in its init.
QByteArray hostileScript(const QByteArray& atTop, const QByteArray& inInit) {
    return "const huge = () => 'x'.repeat(50 * 1024 * 1024);\n" + atTop +
           "\nglobalThis.plugin = {\n"
           "  async initAsync() {\n"
           "    await velmora._PS('initPageStacksAsync', ['main']);\n"
           "    await velmora._PS('currPageStackName_setAsync', 'main');\n" +
           inInit + "\n  },\n  answer() { return 'still here'; },\n};\n";
}

// A regular expression that backtracks for ever on its text, as a scraper may meet one on a page.
const QByteArray backtracking = "/(a+)+$/.test('a'.repeat(40) + 'b');";

// Runs `task` on its own; its failure, if any, lands in `failure`, and `done` is set at its end.
QCoro::Task<> settleInto(QCoro::Task<> task, QString& failure, bool& done) {
    try {
        co_await std::move(task);
    } catch (...) {
        failure = exceptionText(std::current_exception());
    }
    done = true;
}

// Nanoseconds this thread has waited for a processor, runnable: what a busy machine takes from it.
qint64 runQueueWaitNs() {
    QFile stat(u"/proc/thread-self/schedstat"_s);
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// Records the longest time the interface thread went without serving a 5 ms timer, less the time
// it waited for a processor meanwhile: work or a wait on it holds the thread, a loaded machine
// only delays it.
class Ping {
public:
    Ping() {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _longest = std::max(_longest, heldMs());
            _sinceLast.restart();
            _waitedAtLast = runQueueWaitNs();
        });
        _sinceLast.start();
        _waitedAtLast = runQueueWaitNs();
        _timer.start();
    }
    // On the interface thread.
    qint64 longestMs() const { return std::max(_longest, heldMs()); }

private:
    qint64 heldMs() const { return _sinceLast.elapsed() - (runQueueWaitNs() - _waitedAtLast) / 1'000'000; }

    QTimer _timer;
    QElapsedTimer _sinceLast;
    qint64 _waitedAtLast = 0;
    qint64 _longest = 0;
};
} // namespace

// Plugins that loop, hog memory or send huge values, each loaded before a well-behaved one: the
// good one loads and answers, the bad one is errored with its reason or has its values cut, and
// the interface thread keeps serving its events.
class TestPluginsHostile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<Config> _config;
    std::unique_ptr<PluginSourceRig> _rig;
    QStringList _snackBars;
    std::map<QString, std::shared_ptr<PluginSource>> _made;

    QString installed() const { return _root->filePath(u"plugins/installed"_s); }

    void writePlugin(const QString& id, const QByteArray& script) {
        const QString dir = installed() + u'/' + id;
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeAll(dir + u"/info.json"_s, infoJson(u"js:source"_s)));
        QVERIFY(writeAll(dir + u"/script.js"_s, script));
    }

    std::unique_ptr<PluginManager> makeManager(std::chrono::milliseconds load = loadLimit, size_t memory = memoryLimit) {
        PluginLimits limits;
        limits.loadLimit = load;
        limits.memoryLimit = memory;
        return std::make_unique<PluginManager>(*_config, [] { return loadJsLibs(); }, limits);
    }

    PluginSourceMaker maker() {
        return [this](const PluginInfo& info, std::shared_ptr<DartJsProxy> proxy, JsonStorage settings) {
            PluginSourceTapHandlers taps;
            taps.showSnackBar = [this](const QString& message) { _snackBars.append(message); };
            auto source = PluginSource::create(info.id, std::move(proxy), info.title, std::move(settings), _rig->env(),
                                               PluginSourceHooks{}, std::move(taps));
            _made[info.id] = source;
            return PluginSourceParts{source, [source] { return source->initAsync(); },
                                     [source] { return source->afterPluginLoaded(); }};
        };
    }

    static PluginInfoPtr infoOf(const PluginManager& manager, const QString& id) {
        for (const auto& info : manager.installedPlugins())
            if (info->id == id) return info;
        return nullptr;
    }

    void verifyGoodAnswers(PluginManager& manager) {
        QCOMPARE(infoOf(manager, u"good"_s)->status, PluginInfoStatus::loaded);
        QVERIFY(manager.source(u"good"_s));
        QCOMPARE(waitForTask(manager.workerOf(u"good"_s)->runCodeInAsyncFunc(u"return plugin.answer();"_s)), Json("good"));
    }

private Q_SLOTS:
    void init() {
        _root = std::make_unique<QTemporaryDir>();
        _config = std::make_unique<Config>();
        _config->appDir = _root->path();
        QVERIFY(ensurePluginDirectoriesCreated(_root->filePath(u"plugins"_s)));
        _rig = std::make_unique<PluginSourceRig>();
        _snackBars.clear();
    }
    void cleanup() {
        _made.clear();
        _rig.reset();
    }

    // "bad" loads before "good" (by id): a load that never ends is stopped at the load limit. A row
    // that ends another way has the default load limit, which its end comes long before however
    // slow the machine. A late row loads "bad" alone under the short limit, which "good"'s own load
    // would race: "good" loads after it with the default limit.
    void hostileLoadIsStopped_data() {
        QTest::addColumn<QByteArray>("atTop");
        QTest::addColumn<QByteArray>("inInit");
        QTest::addColumn<QString>("reason");  // the start of the errored plugin's reason
        const QString late = u"The plugin did not finish loading within %1 s"_s.arg(loadLimit.count() / 1000.0);
        const QString outOfMemory = u"The plugin ran out of memory: its engine may use 64 MiB"_s;
        QTest::newRow("loop at load") << QByteArray("for (;;) {}") << QByteArray() << late;
        QTest::newRow("loop catching its interruption") << QByteArray("for (;;) { try { for (;;) {} } catch (e) {} }")
                                                        << QByteArray() << late;
        QTest::newRow("loop over async calls") << QByteArray("async function spin() { for (;;) {} } for (;;) spin();")
                                               << QByteArray() << late;
        QTest::newRow("loop over promise executors") << QByteArray("for (;;) new Promise(() => { for (;;) {} });")
                                                     << QByteArray() << late;
        QTest::newRow("loop in init") << QByteArray() << QByteArray("for (;;) {}") << late;
        QTest::newRow("backtracking regular expression at load") << backtracking << QByteArray() << late;
        QTest::newRow("backtracking regular expression in init") << QByteArray() << backtracking << late;
        QTest::newRow("init never answers") << QByteArray() << QByteArray("await new Promise(() => {});") << late;
        QTest::newRow("init loops on promise jobs") << QByteArray() << QByteArray("for (;;) await null;") << late;
        QTest::newRow("memory hog at load") << QByteArray("const kept = []; for (;;) kept.push(new Array(1e5).fill(1));")
                                            << QByteArray() << outOfMemory;
        QTest::newRow("memory hog catching the refusal")
            << QByteArray("const kept = []; for (;;) { try { kept.push('y'.repeat(1e4) + kept.length); } catch (e) {} }")
            << QByteArray() << outOfMemory;
        QTest::newRow("memory hog in init") << QByteArray() << QByteArray("let s = 'z'; for (;;) s += s;") << outOfMemory;
        QTest::newRow("wrong types") << QByteArray() << QByteArray("await velmora._PS('currPageStack.pushAsync', { type: 5 });")
                                     << u"Error: type must be a text"_s;
    }
    void hostileLoadIsStopped() {
        QFETCH(QByteArray, atTop);
        QFETCH(QByteArray, inInit);
        QFETCH(QString, reason);
        writePlugin(u"bad"_s, hostileScript(atTop, inInit));
        writePlugin(u"good"_s, goodScript);
        const bool isLate = reason.startsWith(u"The plugin did not finish loading"_s);
        const auto limit = isLate ? loadLimit : PluginLimits::defaultLoadLimit;
        // A late load's engine may use its whole default memory: its stop, not running out of
        // memory, must end its worker.
        auto manager = makeManager(limit, isLate ? JsEngine::defaultMemoryLimit : memoryLimit);
        manager->setInstalledPlugins(manager->getInstalledPlugins());
        const PluginInfoPtr bad = infoOf(*manager, u"bad"_s);
        Ping ping;
        QElapsedTimer took;
        took.start();
        auto loading = manager->loadPlugins(maker(), isLate ? PluginInfoList{bad} : manager->installedPlugins());
        std::shared_ptr<DartJsProxy> stopped;  // a late load's worker, which must end once stopped
        if (isLate) {
            QTRY_VERIFY_WITH_TIMEOUT(manager->workerOf(u"bad"_s) && manager->workerOf(u"bad"_s)->messager(), 5000);
            stopped = manager->workerOf(u"bad"_s);
        }
        waitForTask(std::move(loading));
        // The bad load ends by its limit; the margin is for loading "good" after it on a slow machine.
        QVERIFY2(took.elapsed() < limit.count() + 20'000, qPrintable(QString::number(took.elapsed())));
        QVERIFY2(ping.longestMs() < pingBoundMs, qPrintable(QString::number(ping.longestMs())));
        QCOMPARE(bad->status, PluginInfoStatus::errored);
        QVERIFY2(bad->errorText.startsWith(reason), qPrintable(bad->errorText.left(300)));
        QVERIFY(!manager->workerOf(u"bad"_s) && !manager->source(u"bad"_s));
        if (!isLate) return verifyGoodAnswers(*manager);
        // Its worker ends, and dropping the last hold of it does not wait for that.
        const QPointer<QThread> thread(stopped->messager()->workerThread());
        _made.erase(u"bad"_s);
        stopped.reset();
        QTRY_VERIFY2_WITH_TIMEOUT(thread.isNull(), "the stopped worker did not end", 5000 * sanitizerSlowdown);
        QVERIFY2(ping.longestMs() < pingBoundMs, qPrintable(QString::number(ping.longestMs())));
        // Beside the first, whose stopped worker may still be winding down.
        auto next = makeManager(PluginLimits::defaultLoadLimit);
        next->setInstalledPlugins(next->getInstalledPlugins());
        waitForTask(next->loadPlugins(maker(), PluginInfoList{infoOf(*next, u"good"_s)}));
        verifyGoodAnswers(*next);
    }

    // Once loaded, a plugin whose call runs out of memory fails that call, is errored and loses its worker.
    void memoryHogInACallIsErrored() {
        writePlugin(u"bad"_s, hostileScript({}, {}));
        writePlugin(u"good"_s, goodScript);
        auto manager = makeManager();
        manager->setInstalledPlugins(manager->getInstalledPlugins());
        waitForTask(manager->loadPlugins(maker(), manager->installedPlugins()));
        const PluginInfoPtr bad = infoOf(*manager, u"bad"_s);
        QCOMPARE(bad->status, PluginInfoStatus::loaded);
        const auto worker = manager->workerOf(u"bad"_s);
        QSignalSpy changes(manager.get(), &PluginManager::changed);
        Ping ping;
        try {
            waitForTask(worker->runCodeInAsyncFunc(u"const kept = []; for (;;) kept.push(new Array(1e5).fill(1));"_s));
            QFAIL("the hog's call answered");
        } catch (...) {
            const QString failure = exceptionText(std::current_exception());
            QVERIFY2(failure.contains(u"ran out of memory"_s), qPrintable(failure));
        }
        QTRY_COMPARE_WITH_TIMEOUT(bad->status, PluginInfoStatus::errored, 5000);
        QCOMPARE(bad->errorText, u"The plugin ran out of memory: its engine may use 64 MiB"_s);
        QVERIFY(changes.count() >= 1);
        QVERIFY(!manager->workerOf(u"bad"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!worker->messager()->workerThread()->isRunning(), 5000);
        QVERIFY2(ping.longestMs() < pingBoundMs, qPrintable(QString::number(ping.longestMs())));
        verifyGoodAnswers(*manager);
    }

    // A reload, or a delete (a reload of all without it), ends the worker of a plugin still loading at once.
    void reloadOrDeleteEndsALoadingPlugin_data() {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("reload") << false;
        QTest::newRow("delete") << true;
    }
    void reloadOrDeleteEndsALoadingPlugin() {
        QFETCH(bool, deleted);
        writePlugin(u"bad"_s, hostileScript("for (;;) {}", {}));
        writePlugin(u"good"_s, goodScript);
        PluginLimits limits;
        limits.loadLimit = 60s;  // far beyond the test's wait: only the reload or delete may end it
        PluginManager manager(*_config, [] { return loadJsLibs(); }, limits);
        manager.setInstalledPlugins(manager.getInstalledPlugins());
        auto loading = manager.loadPlugins(maker(), manager.installedPlugins());
        const PluginInfoPtr bad = infoOf(manager, u"bad"_s);
        QTRY_VERIFY_WITH_TIMEOUT(manager.workerOf(u"bad"_s) && manager.workerOf(u"bad"_s)->messager(), 5000);
        const auto worker = manager.workerOf(u"bad"_s);
        QElapsedTimer took;
        took.start();
        if (deleted) {
            QVERIFY(QDir(installed() + u"/bad"_s).removeRecursively());
            manager.setInstalledPlugins(manager.getInstalledPlugins());
            auto reloading = manager.loadPlugins(maker(), manager.installedPlugins());
            waitForTask(std::move(loading));
            waitForTask(std::move(reloading));
        } else {
            writePlugin(u"bad"_s, goodScript);  // mended meanwhile
            auto reloading = manager.loadPlugin(maker(), bad);
            waitForTask(std::move(loading));
            QVERIFY(waitForTask(std::move(reloading)));
            QCOMPARE(bad->status, PluginInfoStatus::loaded);
        }
        QVERIFY2(took.elapsed() < 30'000, qPrintable(QString::number(took.elapsed()))); // half the load limit
        QVERIFY(worker->messager()->isShutDown());
        QTRY_VERIFY_WITH_TIMEOUT(!worker->messager()->workerThread()->isRunning(), 5000);
        verifyGoodAnswers(manager);
    }

    // A call stuck in a backtracking regular expression is stopped at its run's limit, and its
    // worker serves the next call; deleted while stuck, the plugin's worker ends at once. Neither
    // holds the interface thread.
    void backtrackingInACall_data() {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("stopped at the run's limit") << false;
        QTest::newRow("deleted while stuck") << true;
    }
    void backtrackingInACall() {
        QFETCH(bool, deleted);
        // Told without waiting: the expression runs in the call's own run, which its limit then ends.
        writePlugin(u"bad"_s, hostileScript({}, {}) + "plugin.chooseSourceAsync = async () => {\n"
                                                      "  velmora._PS('showSnackBarAsync', { message: 'backtracking' });\n  " +
                                  backtracking + "\n};\n");
        writePlugin(u"good"_s, goodScript);
        PluginLimits limits;
        // Deleted, only the deletion may end it.
        limits.timeLimit = deleted ? 120s : 1500ms * sanitizerSlowdown;
        PluginManager manager(*_config, [] { return loadJsLibs(); }, limits);
        manager.setInstalledPlugins(manager.getInstalledPlugins());
        waitForTask(manager.loadPlugins(maker(), manager.installedPlugins()));
        const PluginInfoPtr bad = infoOf(manager, u"bad"_s);
        QCOMPARE(bad->status, PluginInfoStatus::loaded);
        const QPointer<QThread> thread(manager.workerOf(u"bad"_s)->messager()->workerThread());
        Ping ping;
        QString failure;
        bool done = false;
        auto choosing = settleInto(_made.at(u"bad"_s)->chooseSourceAsync(), failure, done);
        QTRY_VERIFY_WITH_TIMEOUT(_snackBars.contains(u"backtracking"_s), 5000);
        if (!deleted) {
            QTRY_VERIFY_WITH_TIMEOUT(done, 30'000 * sanitizerSlowdown);
            QVERIFY2(failure.contains(u"interrupted"_s), qPrintable(failure));
            QCOMPARE(waitForTask(manager.workerOf(u"bad"_s)->runCodeInAsyncFunc(u"return plugin.answer();"_s)), Json("still here"));
            QCOMPARE(bad->status, PluginInfoStatus::loaded);
        } else {
            QVERIFY(QDir(installed() + u"/bad"_s).removeRecursively());
            QVERIFY(!manager.takeInstalledChange(u"bad"_s));
            _made.erase(u"bad"_s);
            QTRY_VERIFY_WITH_TIMEOUT(done, 5000 * sanitizerSlowdown);
            QTRY_VERIFY2_WITH_TIMEOUT(thread.isNull(), "the deleted plugin's worker did not end", 5000 * sanitizerSlowdown);
            QVERIFY(!manager.workerOf(u"bad"_s));
        }
        QVERIFY2(ping.longestMs() < pingBoundMs, qPrintable(QString::number(ping.longestMs())));
        verifyGoodAnswers(manager);
    }

    // Huge texts from a loaded plugin are cut where the interface takes them, and the interface
    // thread stays responsive meanwhile.
    void hugeValuesAreCut_data() {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QString>("what");
        QTest::newRow("page title") << QByteArray("await velmora._PS('currPageStack.pushAsync', "
                                                  "{ type: 'music', title: huge(), sectionlist: [] });")
                                    << u"title"_s;
        QTest::newRow("page header") << QByteArray("await velmora._PS('currPageStack.pushAsync', { type: 'music', "
                                                   "title: 't', header: { title: huge(), subtitle: huge() }, sectionlist: [] });")
                                     << u"header"_s;
        QTest::newRow("track title") << QByteArray("await velmora._PS('currPageStack.pushAsync', { type: 'music', title: 't', "
                                                   "sectionlist: [{ listType: 'tracklist', rowsCount: 1, "
                                                   "itemlist: [{ id: 't', title: huge(), subtitle: huge() }] }] });")
                                     << u"track"_s;
        QTest::newRow("snack bar") << QByteArray("await velmora._PS('showSnackBarAsync', { message: huge() });") << u"snack"_s;
        QTest::newRow("error text") << QByteArray("await velmora._PS('errorManager.setAsync', huge());") << u"error"_s;
        QTest::newRow("log line") << QByteArray("console.log(huge());") << u"log"_s;
    }
    void hugeValuesAreCut() {
        QFETCH(QByteArray, call);
        QFETCH(QString, what);
        writePlugin(u"bad"_s, hostileScript({}, {}));
        writePlugin(u"good"_s, goodScript);
        PluginLimits limits;  // the default memory limit: 50 MB texts are within it
#ifdef CORVANE_SANITIZED
        // Two of them in one call peak at about 250 MiB, and a little more in a sanitizer build.
        limits.memoryLimit += 64 * 1024 * 1024;
#endif
        PluginManager manager(*_config, [] { return loadJsLibs(); }, limits);
        manager.setInstalledPlugins(manager.getInstalledPlugins());
        waitForTask(manager.loadPlugins(maker(), manager.installedPlugins()));
        const auto source = _made.at(u"bad"_s);
        QByteArray out;
        Ping ping;
        {
            StdoutCapture capture;
            waitForTask(manager.workerOf(u"bad"_s)->runCodeInAsyncFunc(QString::fromLatin1(call)));
            out = capture.take();
        }
        QVERIFY2(ping.longestMs() < pingBoundMs, qPrintable(QString::number(ping.longestMs())));
        const QString cut = QString(maxShownTextLength - 1, u'x') + QChar(0x2026);
        if (what == u"title"_s) QCOMPARE(source->currPage()->title, cut);
        if (what == u"header"_s) {
            const auto page = std::dynamic_pointer_cast<MusicPageDescr>(source->currPage());
            QVERIFY(page && page->wrapper);
            QCOMPARE(page->wrapper->title, cut);
            QCOMPARE(page->wrapper->subtitle, std::optional<QString>(cut));
        }
        if (what == u"track"_s) {
            const auto page = std::dynamic_pointer_cast<MusicPageDescr>(source->currPage());
            QVERIFY(page && page->sectionlist.size() == 1 && page->sectionlist[0]->itemlist.size() == 1);
            const auto track = std::dynamic_pointer_cast<MusicItem>(page->sectionlist[0]->itemlist[0]);
            QCOMPARE(track->title(), cut);
            QCOMPARE(track->subtitle(), std::optional<QString>(cut));
        }
        if (what == u"snack"_s) QCOMPARE(_snackBars, QStringList{cut});
        if (what == u"error"_s) QCOMPARE(source->errorText(), cut);
        // No line the process wrote holds a huge text; the log line itself is there, cut.
        qsizetype longest = 0;
        for (const QByteArray& line : out.split('\n')) longest = std::max(longest, line.size());
        QVERIFY2(longest < Logger::maxLineLength + 1024, qPrintable(QString::number(longest)));
        if (what == u"log"_s) QVERIFY(out.contains(QByteArray(1000, 'x') + "\xE2\x80\xA6"));
        verifyGoodAnswers(manager);
        QCOMPARE(infoOf(manager, u"bad"_s)->status, PluginInfoStatus::loaded);
    }
};

QTEST_GUILESS_MAIN(TestPluginsHostile)
#include "tst_plugins_hostile.moc"
