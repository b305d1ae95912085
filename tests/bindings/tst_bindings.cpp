/*
 * Checks how key mappings are read from a JSON file, given to the bindings of two focus states,
 * and turned into answers to key presses. A test's path starts with a mappings file in a temporary
 * folder. A BindingsHandler loads it and hands its keys to the bindings of both states. Key events
 * sent through the KeyboardHandler then raise counters in whichever state is active. Edits made
 * through the handler are checked in three places: the bindings' key lists, the effect of presses,
 * and the file on disk. Loading has to come before bindings are attached, and a state has to be
 * activated before its keys count.
 */
#include "logic/KeyboardHandler.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/bindings/KeyboardStateBase.h"
#include "logic/files.h"
#include "nonregular.h"
#include "testutil.h"

#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {
// A focus state with a few of the real actions, each counting its presses.
struct CountingState : KeyboardStateBase {
    QString stateName;
    // Keyed by the bare action name, such as "focus_down", without the state's prefix; an action
    // never pressed reads as 0 through value().
    QMap<QString, int> presses;
    explicit CountingState(QString n, QList<KeyboardAction> actions) : stateName(std::move(n)) {
        for (const KeyboardAction action : actions) {
            // Only these two also answer auto-repeat, so a held key counts again for them, while a
            // repeat event for another action has no code to match.
            const bool held = action == KeyboardAction::focus_up || action == KeyboardAction::focus_down;
            // The callback captures this, so a state has to stay where it was built; Rig
            // constructs both of its states in place.
            keyBindings.append(makeBinding(
                action,
                [this, action]() -> KeyboardStateBase* {
                    ++presses[enumName(action)];
                    return nullptr;
                },
                held ? QList<KeyEventType>{KeyEventType::down, KeyEventType::repeat} : QList<KeyEventType>{KeyEventType::down}));
        }
        // Runs after the loop so that every binding is there to get its prefix, "choose" becoming
        // "Nav.choose". stateName is already set by the initializer list at this point.
        namespaceKeyBindingsNames();
    }
    QString name() const override { return stateName; }
};

// Tests reach bindings by position here: 0 is choose, 1 focus_up, 2 focus_down and 5 unfocus. Add
// new actions at the end, or those indexes point at other bindings.
const QList<KeyboardAction> navActions{KeyboardAction::choose,     KeyboardAction::focus_up,
                                       KeyboardAction::focus_down, KeyboardAction::to_prev_tab,
                                       KeyboardAction::focus_left_pane, KeyboardAction::unfocus};

// A handler, its keyboard and two states over a private temporary folder. The keyboard is declared
// before the handler that is built on it, so it is destroyed after it.
struct Rig {
    QTemporaryDir dir;
    KeyboardHandler keyboard;
    std::unique_ptr<BindingsHandler> handler;
    CountingState nav{"Nav", navActions};
    // Shares choose and focus_down with Nav, so tests can see one mapping serve two states and one
    // key code pass between them.
    CountingState other{"Other", {KeyboardAction::choose, KeyboardAction::focus_down}};

    QString path() const { return dir.path() + "/keyMappings.json"; }
    // Building the handler is what reads the file and, where needed, writes the defaults. It is
    // separate from attach() so that file tests can run without bindings.
    void load() { handler = std::make_unique<BindingsHandler>(path(), keyboard); }
    // The lists hold pointers, so joining them copies no binding: key changes made by the handler
    // show up in nav.keyBindings and other.keyBindings.
    void attach() { handler->addMappedBindingsByName(handler->keyMappings(), nav.keyBindings + other.keyBindings); }
    // With no argument nothing is written first, so the handler finds no file and starts from the
    // defaults.
    void start(const QByteArray* file = nullptr) {
        if (file) QVERIFY(writeAll(path(), *file));
        load();
        attach();
    }
    // Hands the event straight to the filter, so no window or focus is needed. The repeat flag
    // decides between a "[down]" and a "[repeat]" code; no release is sent.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, mods, QString(), repeat);
        QObject target;
        keyboard.eventFilter(&target, &event);
    }
    // Lists regular files only; folders, FIFOs and broken links kept aside need other filters.
    QStringList asideFiles() const { return QDir(dir.path()).entryList({"keyMappings.json.bad-*"}, QDir::Files); }
};

QStringList defaultOrder() {
    QStringList names;
    // Kept in a named variable because items() only refers to the object it walks, which must
    // outlive the loop.
    const Json defaults = BindingsHandler::defaultMappings();
    for (const auto& [key, value] : defaults.items()) names.append(QString::fromStdString(key));
    return names;
}
} // namespace

// Tests that need a handler build a Rig of their own, so no mappings, counters or files carry over
// from one to the next.
class TestBindings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bindingCodesAreKindsThenKeys() {
        KeyBinding binding("Nav.focus_up", [] { return nullptr; }, {KeyEventType::down, KeyEventType::repeat});
        binding.keys = {"K", "Arrow Up"};
        // Event kinds form the outer loop and keys the inner one: two kinds and two keys give four
        // codes, both "[down]" codes first.
        QCOMPARE(binding._keyCodesWithEvent(),
                 (QStringList{"[down] K", "[down] Arrow Up", "[repeat] K", "[repeat] Arrow Up"}));
        QCOMPARE(binding.getName(), QStringLiteral("focus_up"));
    }

    void defaultsHoldTheTwentyOneActionsInOrder() {
        const QStringList expected{"choose", "focus_left_pane", "focus_right_pane", "show_item_dialog", "back",
                                   "to_prev_tab", "to_next_tab", "focus_search", "focus_up", "focus_down", "to_top",
                                   "to_bottom", "toggle_playback", "play_prev", "play_next", "shuffle",
                                   "toggle_repeat", "show_current_item_dialog", "unfocus", "prev_suggestion",
                                   "next_suggestion"};
        QCOMPARE(defaultOrder(), expected);
        // A default whose name is not a KeyboardAction could never be matched to a binding, so
        // each name must convert back.
        for (const QString& name : expected) QVERIFY2(tryEnumByName<KeyboardAction>(name), qPrintable(name));
        QVERIFY(BindingsHandler::defaultMappings()["to_prev_tab"] == Json::array({"H", "Arrow Left", "<Ctrl>-<Shift>-Tab"}));
    }

    void missingOrDamagedFileIsReplacedByTheDefaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("keptAside");
        // A null array stands for no file at all, which the test tells apart from an empty one
        // with isNull(). Blank content holds nothing worth keeping, so neither of the first two
        // rows expects a copy.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("  \n") << false;
        QTest::newRow("array") << QByteArray("[\"choose\"]") << true;
        QTest::newRow("not json") << QByteArray("{\"choose\": [\"Enter\"") << true;
        QTest::newRow("a number") << QByteArray("12") << true;
    }
    void missingOrDamagedFileIsReplacedByTheDefaults() {
        QFETCH(QByteArray, content);
        QFETCH(bool, keptAside);
        Rig rig;
        if (!content.isNull()) QVERIFY(writeAll(rig.path(), content));
        // The capture must start before load(), as the message is printed while the handler is
        // built.
        StdoutCapture out;
        rig.load();
        QVERIFY(out.take().contains("Using defaultMappings"));
        QVERIFY(!rig.handler->writeFailed);
        QVERIFY(rig.handler->keyMappings() == BindingsHandler::defaultMappings());
        const QByteArray written = readAll(rig.path());
        QVERIFY(parseJson(written) == BindingsHandler::defaultMappings());
        // Pins the layout on disk too: two-space indents, one key per line and actions in default
        // order, not alphabetical.
        QVERIFY(written.startsWith("{\n  \"choose\": [\n    \"Enter\"\n  ],\n  \"focus_left_pane\": ["));
        const QStringList aside = rig.asideFiles();
        QCOMPARE(aside.size(), keptAside ? 1 : 0);
        if (keptAside) {
            QVERIFY(QRegularExpression("^keyMappings\\.json\\.bad-\\d{6}_\\d{6}$").match(aside[0]).hasMatch());
            QCOMPARE(readAll(rig.dir.path() + "/" + aside[0]), content);
        }
    }

    void failedWriteOfTheDefaultsIsReported() {
        Rig rig;
        setWriteFault(WriteStep::flush, ENOSPC); // a full disk
        rig.load();
        // The fault is tied to no path, so it is cleared before anything else writes.
        setWriteFault(std::nullopt);
        QVERIFY(rig.handler->writeFailed);
        QVERIFY(rig.handler->keyMappings() == BindingsHandler::defaultMappings());
        // A failed write must leave no partial file behind, while the defaults still work from
        // memory.
        QVERIFY(!QFileInfo::exists(rig.path()));
    }

    // Whatever else stands in the file's place is told as what it is, never opened (a FIFO would
    // block start-up), and kept aside before the defaults are written.
    void notARegularFileIsKeptAside_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("fifo") << "fifo" << "a FIFO";
        QTest::newRow("link loop") << "link loop" << "a symbolic link loop";
        QTest::newRow("link to nothing") << "dangling link" << "a symbolic link to nothing";
        QTest::newRow("folder") << "folder" << "a directory";
    }
    void notARegularFileIsKeptAside() {
        QFETCH(QString, kind);
        QFETCH(QString, told);
        Rig rig;
        QVERIFY(placeNonRegular(rig.path(), kind));
        StdoutCapture out;
        rig.load(); // a FIFO opened here would block the test until it times out
        const QString log = QString::fromUtf8(out.take());
        QVERIFY2(log.contains(rig.path() + " is " + told + ", not a regular file"), qPrintable(log));
        // A link to nothing looks absent to a plain existence check, so it must not be reported as
        // a missing file.
        QVERIFY(!log.contains("No key mappings file"));
        QVERIFY(!rig.handler->writeFailed);
        // The second listing adds what asideFiles() leaves out: folders, and with QDir::System
        // also FIFOs and broken links.
        const QStringList aside = rig.asideFiles() + QDir(rig.dir.path()).entryList({"keyMappings.json.bad-*"}, QDir::Dirs | QDir::System);
        QCOMPARE(aside.size(), 1);
        const QFileInfo kept(rig.dir.path() + "/" + aside.first());
        // Both link kinds have "link" in their name. The link itself is moved aside, not whatever
        // it points to.
        QCOMPARE(kept.isSymLink(), kind.contains("link"));
        if (kind == "folder") QVERIFY(QFileInfo(kept.filePath() + "/inner").isDir());
        QVERIFY(parseJson(readAll(rig.path())) == BindingsHandler::defaultMappings());
        // isFile() follows links, so the second check is needed to show that a real file took the
        // place.
        QVERIFY(QFileInfo(rig.path()).isFile() && !QFileInfo(rig.path()).isSymLink());
    }

    void valueThatIsNotAListIsSkippedAndKept() {
        Rig rig;
        // One good entry and three bad ones: a string instead of a list, a list with a number in
        // it, and an unknown action. The mixed list is dropped whole, so "J" is not bound either.
        const QByteArray file = R"({"choose": ["Enter"], "focus_up": "K", "focus_down": ["J", 3], "bogus": ["Q"]})";
        StdoutCapture out;
        rig.start(&file);
        const QByteArray log = out.take();
        QVERIFY(log.contains("Bindings: name=focus_up"));
        QVERIFY(log.contains("Bindings: name=focus_down"));
        QVERIFY(log.contains("not found name=bogus"));
        QVERIFY(!log.contains("Using defaultMappings"));
        QCOMPARE(rig.handler->bindingNames(), (QStringList{"Nav.choose", "Other.choose"}));
        QVERIFY(rig.nav.keyBindings[1]->keys.isEmpty());
        QCOMPARE(readAll(rig.path()), file);
        // The file stays in use and the next save drops the bad values: a copy keeps them, once.
        QCOMPARE(rig.asideFiles().size(), 1);
        Rig again;
        // The earlier copy has to be in place before start(), which would otherwise rightly make a
        // first one. With it there, the count stays 1 instead of becoming 2.
        QVERIFY(QFile::copy(rig.dir.path() + "/" + rig.asideFiles()[0], again.dir.path() + "/" + rig.asideFiles()[0]));
        again.start(&file);
        QCOMPARE(again.asideFiles().size(), 1);
    }

    void bindingsWithoutMappingGetNoKeys() {
        Rig rig;
        const QByteArray file = R"({"focus_down": ["J"], "choose": ["Enter"]})";
        rig.start(&file);
        // Taken in by mapping order, then binding order.
        QCOMPARE(rig.handler->bindingNames(), (QStringList{"Nav.focus_down", "Other.focus_down", "Nav.choose", "Other.choose"}));
        // Two actions, although four bindings carry them.
        QCOMPARE(rig.handler->getUserMappings().size(), 2);
        rig.handler->activate("Nav");
        // Escape is the default key of unfocus; a file that leaves the action out does not get the
        // default back.
        rig.press(Qt::Key_Escape);
        QCOMPARE(rig.nav.presses.value("unfocus"), 0);
        QVERIFY(!rig.keyboard.isRegistered("[down] Escape"));
    }

    void onlyTheActiveNamespaceAnswers() {
        Rig rig;
        rig.start();
        rig.handler->activate("Nav");
        rig.press(Qt::Key_J);
        rig.press(Qt::Key_J, Qt::NoModifier, true);
        rig.press(Qt::Key_Up);
        rig.press(Qt::Key_K, Qt::NoModifier, true);
        // One J press plus one J repeat make 2; focus_up also reaches 2, from Arrow Up pressed and
        // K repeated.
        QCOMPARE(rig.nav.presses.value("focus_down"), 2);
        QCOMPARE(rig.nav.presses.value("focus_up"), 2);
        QCOMPARE(rig.other.presses.value("focus_down"), 0);
        rig.handler->deactivate("Nav");
        rig.handler->activate("Other");
        rig.press(Qt::Key_J);
        QCOMPARE(rig.nav.presses.value("focus_down"), 2);
        QCOMPARE(rig.other.presses.value("focus_down"), 1);
        // Other has no focus_up, so nothing may take over K once Nav lets it go.
        QVERIFY(!rig.keyboard.isRegistered("[down] K"));
        QVERIFY(!rig.nav.keyBindings[1]->active);
    }

    void removingAKeyWhileActive() {
        Rig rig;
        rig.start();
        rig.handler->activate("Nav");
        // Edits name the bare action, so they reach the bindings of both states, including Other,
        // which is inactive here and is checked further down.
        rig.handler->removeMapping("focus_down", "J");
        rig.press(Qt::Key_J);
        QCOMPARE(rig.nav.presses.value("focus_down"), 0);
        rig.press(Qt::Key_Down);
        QCOMPARE(rig.nav.presses.value("focus_down"), 1);
        rig.handler->deactivate("Nav");
        rig.handler->activate("Other");
        rig.press(Qt::Key_J);
        QCOMPARE(rig.other.presses.value("focus_down"), 0);
        QVERIFY(parseJson(readAll(rig.path()))["focus_down"] == Json::array({"Arrow Down"}));
    }

    void addingAKeyWhileActiveTakesTheCode() {
        Rig rig;
        rig.start();
        rig.handler->activate("Nav");
        rig.handler->addMapping("focus_up", "J");
        QCOMPARE(rig.nav.keyBindings[1]->keys, (QStringList{"K", "Arrow Up", "J"}));
        // The key is not taken out of focus_down's list: both actions keep J, and the one that got
        // it last answers while the state is active.
        QCOMPARE(rig.nav.keyBindings[2]->keys, (QStringList{"J", "Arrow Down"}));
        rig.press(Qt::Key_J);
        QCOMPARE(rig.nav.presses.value("focus_up"), 1);
        QCOMPARE(rig.nav.presses.value("focus_down"), 0);
        QVERIFY(parseJson(readAll(rig.path()))["focus_up"] == Json::array({"K", "Arrow Up", "J"}));
    }

    void changingAKey() {
        Rig rig;
        rig.start();
        rig.handler->activate("Nav");
        rig.handler->changeMapping("choose", "Enter", "<Ctrl>-Space");
        rig.press(Qt::Key_Return);
        rig.press(Qt::Key_Space, Qt::ControlModifier);
        // The old key adds nothing and the new one adds 1; a total of 2 would mean that Enter
        // still worked.
        QCOMPARE(rig.nav.presses.value("choose"), 1);
        QCOMPARE(rig.other.keyBindings[0]->keys, QStringList{"<Ctrl>-Space"});
        const Json saved = parseJson(readAll(rig.path()));
        QVERIFY(saved["choose"] == Json::array({"<Ctrl>-Space"}));
        // Saved from the bindings, in the file's order; actions no binding has are not written.
        QStringList keys;
        for (const auto& [key, value] : saved.items()) keys.append(QString::fromStdString(key));
        QCOMPARE(keys, (QStringList{"choose", "focus_left_pane", "to_prev_tab", "focus_up", "focus_down", "unfocus"}));
    }

    void changingAnAbsentKeyDoesNothing() {
        Rig rig;
        rig.start();
        const QByteArray before = readAll(rig.path());
        StdoutCapture out;
        rig.handler->changeMapping("choose", "Q", "W");
        rig.handler->addMapping("no_such_action", "Q");
        QVERIFY(out.take().contains("choose has no key Q"));
        QCOMPARE(rig.nav.keyBindings[0]->keys, QStringList{"Enter"});
        // A save would cut the 21 default actions to the six that have bindings, so equal bytes
        // show that neither call saved.
        QCOMPARE(readAll(rig.path()), before);
    }

    void conflictLookup_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("H") << "H" << QStringList{"to_prev_tab"};
        // The whole code is compared, modifiers included, so H and Ctrl+H find different actions.
        // J is bound in both states, yet its action is listed once.
        QTest::newRow("ctrl h") << "<Ctrl>-H" << QStringList{"focus_left_pane"};
        QTest::newRow("J in two states") << "J" << QStringList{"focus_down"};
        QTest::newRow("unused") << "Z" << QStringList{};
    }
    void conflictLookup() {
        QFETCH(QString, key);
        QFETCH(QStringList, names);
        Rig rig;
        rig.start();
        QCOMPARE(rig.handler->getMappingNamesByKeyCodes(key), names);
    }

    void userMappingsForTheTable() {
        Rig rig;
        rig.start();
        const BindingsHandler::Mappings mappings = rig.handler->getUserMappings();
        QStringList names;
        for (const auto& [name, keys] : mappings) names.append(name);
        QCOMPARE(names, (QStringList{"choose", "focus_left_pane", "to_prev_tab", "focus_up", "focus_down", "unfocus"}));
        // Position 2 holds to_prev_tab, since default actions without a binding, such as
        // focus_right_pane, are left out.
        QCOMPARE(mappings[2].second, (QStringList{"H", "Arrow Left", "<Ctrl>-<Shift>-Tab"}));
    }

    void disableAndEnable() {
        Rig rig;
        rig.start();
        rig.handler->activate("Nav");
        const QStringList names = rig.handler->disable();
        // Only the active state's bindings are returned, in mapping order rather than in the order
        // of navActions.
        QCOMPARE(names, (QStringList{"Nav.choose", "Nav.focus_left_pane", "Nav.to_prev_tab", "Nav.focus_up",
                                     "Nav.focus_down", "Nav.unfocus"}));
        QCOMPARE(rig.keyboard.handlersCount(), 0);
        // An unknown name in the list must be passed over without disturbing the rest.
        rig.handler->enable(names + QStringList{"Nav.nothing"});
        rig.press(Qt::Key_J);
        QCOMPARE(rig.nav.presses.value("focus_down"), 1);
    }

    // The focus moved to another state while the editor held the bindings suspended.
    void enableActivatesOnlyTheCurrentNamespace() {
        Rig rig;
        rig.start();
        rig.handler->activate("Nav");
        const QStringList names = rig.handler->disable();
        rig.handler->deactivate("Nav");
        rig.handler->activate("Other");
        rig.press(Qt::Key_J);
        QCOMPARE(rig.other.presses.value("focus_down"), 0); // still suspended
        // The names are all Nav's, yet Other's focus_down comes back, because Other is the current
        // state by now. K must stay silent: only Nav binds it.
        rig.handler->enable(names);
        rig.press(Qt::Key_J);
        rig.press(Qt::Key_K);
        QCOMPARE(rig.other.presses.value("focus_down"), 1);
        QCOMPARE(rig.nav.presses.value("focus_down"), 0);
        QCOMPARE(rig.nav.presses.value("focus_up"), 0);
    }

    void savedEditsAreReadBack() {
        Rig rig;
        rig.start();
        rig.handler->addMapping("unfocus", "<Ctrl>-C");
        Rig again;
        // Passing the saved bytes to a second Rig stands in for a restart, so only what reached
        // the disk can come back.
        const QByteArray file = readAll(rig.path());
        again.start(&file);
        QCOMPARE(again.nav.keyBindings[5]->keys, (QStringList{"Escape", "<Ctrl>-C"}));
    }
};

QTEST_MAIN(TestBindings)
#include "tst_bindings.moc"
