/*
 * Runs one plugin source operation at a time against a script that throws, stays silent, or
 * answers with wrong types or huge values, and checks how the operation ends. Before each row a
 * fresh proxy and source are built and the script is loaded; the row then sets a global `mode` in
 * the script, runs the named operation and compares the start of its outcome. Results and
 * exceptions both become text, so a single table covers operations with different return types.
 */
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginSource.h"
#include "logic/slowdown.h"
#include "audio/failure_of.h"
#include "plugin_source_helpers.h"
#include "testutil.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// The silent rows wait it out; loading the libraries and every call that does answer end long
// before it on a slow machine.
constexpr auto scriptLimit = 2000ms * sanitizerSlowdown;
// The huge answers must come through: their limit only guards against a hang.
constexpr auto hugeAnswerLimit = 10s * sanitizerSlowdown;

// Folds the result or the failure into one text. T cannot be deduced from a lambda passed as
// `describe`, so such callers name it, as in outcomeOf<bool>; a ready std::function needs no help.
template <class T> QString outcomeOf(QCoro::Task<T> task, std::function<QString(const T&)> describe) {
    try {
        return describe(waitForTask(std::move(task)));
    } catch (...) {
        return u"error: "_s + exceptionText(std::current_exception());
    }
}
// With no value to describe, getting past the wait is itself the success.
QString outcomeOf(QCoro::Task<> task) {
    try {
        waitForTask(std::move(task));
        return u"ok"_s;
    } catch (...) {
        return u"error: "_s + exceptionText(std::current_exception());
    }
}
} // namespace

// A plugin that throws, never answers, answers the wrong types or out-of-range values in every
// operation: each operation of its source ends, with a clear error or the neutral answer.
class TestPluginSourceMisbehaving : public QObject {
    Q_OBJECT

    std::unique_ptr<PluginSourceRig> rig;
    // Proxy and source are replaced for each row, so no script state leaks between rows, while the
    // rig is shared by the whole run.
    std::shared_ptr<DartJsProxy> proxy;
    std::shared_ptr<PluginSource> source;

    // Maps an operation name from the table to its call. An unknown name yields a text that no row
    // expects, so a misspelt row fails instead of passing unnoticed.
    QString outcome(const QString& operation) {
        const auto track = MusicItem::fromJson(Json{{"id", "t"}, {"title", "T"}}, u"bad"_s);
        // Returns the exact std::function type so that outcomeOf can deduce T. `what` is captured
        // by value because the returned function outlives the reference.
        const auto count = [](const QString& what) {
            return std::function<QString(const QList<ItemAction>&)>(
                [what](const QList<ItemAction>& list) { return u"%1 %2"_s.arg(list.size()).arg(what); });
        };
        if (operation == u"chooseSource"_s) return outcomeOf(source->chooseSourceAsync());
        if (operation == u"chooseTab"_s) return outcomeOf(source->chooseTabAsync(1));
        if (operation == u"chooseSearchTab"_s) return outcomeOf(source->chooseSearchTabAsync(1));
        if (operation == u"chooseGroup"_s)
            return outcomeOf(source->chooseGroupAsync(GroupItem::fromJson(Json{{"id", "g"}, {"title", "G"}}, u"bad"_s)));
        if (operation == u"reload"_s) return outcomeOf(source->reloadAsync());
        if (operation == u"search"_s) return outcomeOf(source->searchAsync(u"x"_s));
        // A missing list reads "none", which keeps it apart from an empty one, "0 texts".
        if (operation == u"suggestions"_s)
            return outcomeOf<std::optional<QStringList>>(source->getSuggestionsAsync(u"x"_s), [](const auto& texts) {
                return texts ? u"%1 texts"_s.arg(texts->size()) : u"none"_s;
            });
        if (operation == u"seek"_s)
            return outcomeOf<bool>(source->seekAsync(1000), [](const bool& prevent) { return prevent ? u"true"_s : u"false"_s; });
        if (operation == u"actions"_s) return outcomeOf(source->buildActionsAsync(IndexedItem{0, track}, 0), count(u"actions"_s));
        if (operation == u"multiActions"_s) return outcomeOf(source->buildMultiActionsAsync({}, [] {}), count(u"actions"_s));
        if (operation == u"play"_s) return outcomeOf(source->setPlaybackSourceAsync(track));
        if (operation == u"event"_s) return outcomeOf(source->triggerEventAsync(SourceEvent::SourceSettingsClick, {}));
        if (operation == u"settings"_s) return outcomeOf(source->triggerEventAsync(SourceEvent::PluginSettingsOpen, {}));
        return u"no such operation"_s;
    }

private Q_SLOTS:
    void initTestCase() { rig = std::make_unique<PluginSourceRig>(); }

    void init() {
        // The row's tag starts with its mode, so the limit can be picked here. Changing how the
        // tags are built below would quietly give the huge rows the short limit.
        const bool huge = QByteArray(QTest::currentDataTag()).startsWith("huge ");
        proxy = DartJsProxy::self(u"bad"_s, PluginLimits{huge ? hugeAnswerLimit : scriptLimit, 5s});
        waitForTask(proxy->initAsync(loadJsLibs()));
        // The source is created and initialised before the script is loaded, and is told of the
        // load only once that has answered true.
        source = PluginSource::create(u"bad"_s, proxy, u"Bad plugin"_s, JsonStorage::empty(),
                                      rig->env(), PluginSourceHooks{});
        waitForTask(source->initAsync());
        QVERIFY(waitForTask(proxy->loadPlugin(fixturePath(u"plugins/source_misbehaving_plugin.js"_s))));
        waitForTask(source->afterPluginLoaded());
    }

    // The source goes first, as it was handed a share of the proxy that is shut down next.
    void cleanup() {
        source.reset();
        proxy->shutdown();
        proxy.reset();
    }

    void everyOperationEnds_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");  // the start of the outcome
        const QString silent = u"error: The script's promise did not settle within %1 ms"_s.arg(scriptLimit.count());
        const QString thrown = u"error: Error: misbehaving plugin"_s;
        // One row per operation. An empty thrownOrSilent means that the mode's own error comes
        // through; it is filled in where the operation swallows the failure, so "actions" expects
        // "0 actions" in both modes.
        const struct {
            const char* operation;
            QString garbage;
            QString huge;
            QString thrownOrSilent;  // "": the error itself
        } rows[] = {
            {"chooseSource", u"error: Error: type must be a text"_s, u"error: Error: rowsCount must be a whole number in range"_s, {}},
            {"chooseTab", u"error: Error: index must be a number"_s, u"error: Error: index must be a whole number in range"_s, {}},
            {"chooseSearchTab", u"error: Error: index must be a number"_s, u"error: Error: index must be a whole number in range"_s, {}},
            {"chooseGroup", u"ok"_s, u"ok"_s, u"ok"_s},  // a group that does not open is only logged
            {"reload", u"error: Error: isShowPreloader must be a boolean"_s, u"error: Error: milliseconds must be a whole number in range"_s, {}},
            {"search", u"error: Error: isShowSearch must be a boolean"_s, u"error: Error: index is out of range: 9007199254740992"_s, {}},
            {"suggestions", u"none"_s, u"100000 texts"_s, {}},
            {"seek", u"error: seekAsync must answer a boolean"_s, u"error: seekAsync must answer a boolean"_s, {}},
            {"actions", u"0 actions"_s, u"1000 actions"_s, u"0 actions"_s},  // a menu that cannot be built is empty
            {"multiActions", u"0 actions"_s, u"0 actions"_s, u"0 actions"_s},
            {"play", u"error: Error: A track must be an object"_s, u"error: Error: A byte must be a whole number in range"_s, {}},
            {"event", u"error: Error: start must be a number"_s, u"error: Error: end is out of range: 1099511627776"_s, {}},
            {"settings", u"error: Error: The controls must be a list"_s, u"error: Error: index must be a whole number in range"_s, {}},
        };
        // Thirteen operations in four modes make 52 rows, tagged like "throws seek" or "huge
        // play".
        for (const auto& row : rows) {
            const QString name = QString::fromLatin1(row.operation);
            QTest::addRow("throws %s", row.operation) << u"throws"_s << name << (row.thrownOrSilent.isEmpty() ? thrown : row.thrownOrSilent);
            QTest::addRow("silent %s", row.operation) << u"silent"_s << name << (row.thrownOrSilent.isEmpty() ? silent : row.thrownOrSilent);
            QTest::addRow("garbage %s", row.operation) << u"garbage"_s << name << row.garbage;
            QTest::addRow("huge %s", row.operation) << u"huge"_s << name << row.huge;
        }
    }
    void everyOperationEnds() {
        QFETCH(QString, mode);
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        // The mode is set after init() has loaded the script, so the loading itself does not run
        // under it.
        waitForTask(proxy->runCodeInAsyncFunc(u"globalThis.mode = %1;"_s.arg(jsLiteral(mode))));
        const QString got = outcome(operation);
        // Comparing from the start lets the expected texts leave out what follows, and still "1000
        // actions" does not pass for "0 actions". The cut to 300 characters keeps a huge outcome
        // from flooding the report.
        if (!got.startsWith(expected)) QFAIL(qPrintable(u"got \"%1\", expected \"%2…\""_s.arg(got.left(300), expected)));
        // The engine still answers.
        QCOMPARE(waitForTask(proxy->runCodeInAsyncFunc(u"return 'still here'"_s)), Json("still here"));
    }
};

// The class with Q_OBJECT lives in this .cpp, so its generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestPluginSourceMisbehaving)
#include "tst_plugin_source_misbehaving.moc"
