// The key-bindings table and the key-mapping dialog over the real window and bindings: the
// capture of real key presses, conflicts taken away on Save, no duplicate keys, the bindings
// switched back on however the dialog ends, removal after the question, and the labels' language.
#include "logic/KeyboardHandler.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/lang/RuLang.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/AppearanceState.h"
#include "view/KeyBindingsModel.h"
#include "view/SettingsBridge.h"
#include "view/WindowHost.h"
#include "view/window_helpers.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// An upper bound, not a delay: a polled check ends as soon as its condition holds, so a generous
// limit costs time only when something fails. Sanitizer builds get a multiple of the 5000 ms.
constexpr int waitMs = 5000 * sanitizerSlowdown;

// Reads the handler's mappings and not the table, so that stored keys and shown chips can be
// checked apart. An unknown action gives the same empty list as an action without keys.
QStringList keysOf(WindowRig& rig, const QString& action) {
    for (const auto& [name, keys] : rig.app().bindingsHandler().getUserMappings())
        if (name == action) return keys;
    return {};
}

// Answers a bool because QVERIFY leaves only the function it stands in; the caller wraps the call
// in its own QVERIFY, so a failed start ends the test there.
bool openKeyBindings(WindowRig& rig) {
    if (!rig.start({1600, 1000})) return false;
    rig.app().appState()->_pageOnTap(Pages::settings);
    rig.app().settingsPage()->openSubPage(u"KeyBindings"_s);
    // The table is polled for, as it need not exist yet when openSubPage returns.
    return QTest::qWaitFor([&] { return rig.item(u"keyBindingsTable"_s) != nullptr; }, waitMs);
}

// The items of that objectName under `root`, through the visual tree (the chips are a repeater's).
QList<QQuickItem*> under(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name) found.append(child);
        // A match's own descendants are searched as well, and each parent comes before its
        // children, so constFirst() is the first match in tree order. The root itself is not
        // tested.
        found.append(under(child, name));
    }
    return found;
}

// Scrolls the page so that the item shows.
void scrollTo(WindowRig& rig, QQuickItem* item) {
    QQuickItem* page = rig.item(u"settingsBody"_s);
    // Mapping into the content item gives a position that does not depend on the present scroll
    // offset, so the helper works from wherever the page stands.
    auto* content = page->property("contentItem").value<QQuickItem*>();
    const double y = item->mapToItem(content, QPointF(0, 0)).y();
    // Content shorter than the page would make this negative, and std::clamp is undefined when its
    // upper bound lies below the lower one; hence the floor of 0. With y = 500, content 1500 and
    // page 800 the limit is 700 and contentY becomes 300, which puts the item 200 below the top
    // edge.
    const double most = std::max(0.0, page->property("contentHeight").toDouble() - page->height());
    page->setProperty("contentY", std::clamp(y - 200, 0.0, most));
    rig.grab();
}

// Keeps the order of the chips, so comparing with a list checks the order of the keys too.
QStringList chipsOf(QQuickItem* row) {
    QStringList keys;
    for (QQuickItem* chip : under(row, u"keyMappingText"_s)) keys.append(chip->property("text").toString());
    return keys;
}

// Opens the dialog from the row's add button, or from its key chip when `key` is given.
bool openDialog(WindowRig& rig, const QString& action, const QString& key = {}) {
    rig.grab();
    QQuickItem* row = rig.item(u"keyBindingRow_"_s + action);
    if (!row) return false;
    scrollTo(rig, row);
    QQuickItem* target = nullptr;
    // Without a key the row's add button is taken. With one, the chip has to carry exactly that
    // text; a key the row does not show leaves target null and the call answers false.
    for (QQuickItem* button : under(row, key.isEmpty() ? u"addKeyButton"_s : u"keyMappingText"_s))
        if (key.isEmpty() || button->property("text").toString() == key) target = button;
    if (!target) return false;
    rig.click(target);
    return QTest::qWaitFor([&] { return rig.item(u"keyMappingDialog"_s) != nullptr; }, waitMs);
}

// Works only while the dialog is open: the item is used without a null check.
QString captured(WindowRig& rig) { return rig.item(u"capturedKeys"_s)->property("text").toString(); }

void press(WindowRig& rig, const QString& name) {
    rig.grab();
    rig.click(rig.item(name));
}

// In the starting mappings K belongs to focus_up, so whether this code is registered tells whether
// the bindings are switched on.
QString downK() { return KeyboardHandler::buildKeyCode(u"K"_s, false, false, KeyEventType::down); }
} // namespace

// Each test and each data row builds its own WindowRig and expects the starting keys again. A
// _data function fills the table that its namesake reads with QFETCH, by column name and exact
// type.
class TestKeyBindingsPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        // Set in init() because Qt drops the pattern when a test function ends; set once at the
        // start it would guard the first test alone.
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    void tableRows() {
        WindowRig rig;
        QVERIFY(openKeyBindings(rig));
        // One row per mapped action; the contents are then sampled on a single row.
        QCOMPARE(rig.app().keyBindings()->rowCount(), int(rig.app().bindingsHandler().getUserMappings().size()));
        QQuickItem* row = rig.item(u"keyBindingRow_to_prev_tab"_s);
        QVERIFY(row);
        QCOMPARE(under(row, u"keyBindingLabel"_s).constFirst()->property("text").toString(), u"To the previous tab"_s);
        QCOMPARE(chipsOf(row), (QStringList{u"H"_s, u"Arrow Left"_s, u"<Ctrl>-<Shift>-Tab"_s}));
    }

    // Real key presses while the dialog adds a key to shuffle; a refused one leaves the box empty and
    // Save then answers nothing.
    void capture_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // An empty combination marks a press the dialog has to refuse.
        QTest::addColumn<QString>("combination");
        QTest::newRow("Ctrl+K") << int(Qt::Key_K) << int(Qt::ControlModifier) << u"<Ctrl>-K"_s;
        QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << QString();
        QTest::newRow("Ctrl alone") << int(Qt::Key_Control) << int(Qt::ControlModifier) << QString();
        QTest::newRow("minus") << int(Qt::Key_Minus) << 0 << u"-"_s;
        // The modifier prefix ends in a dash and the key is a dash itself, so both dashes belong
        // in the text.
        QTest::newRow("Ctrl+minus") << int(Qt::Key_Minus) << int(Qt::ControlModifier) << u"<Ctrl>--"_s;
        QTest::newRow("Shift+underscore") << int(Qt::Key_Underscore) << int(Qt::ShiftModifier) << u"<Shift>-_"_s;
        QTest::newRow("Alt+K never fires") << int(Qt::Key_K) << int(Qt::AltModifier) << QString();
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << u"Space"_s;
        QTest::newRow("F5") << int(Qt::Key_F5) << 0 << QString();
    }
    void capture() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, combination);
        WindowRig rig;
        QVERIFY(openKeyBindings(rig));
        QVERIFY(openDialog(rig, u"shuffle"_s));
        // Started after the dialog is open, so that what it holds when taken was written during
        // the key press.
        StdoutCapture out;
        rig.key(key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(captured(rig), combination);
        // Checks both directions: a refused press must write the message and an accepted one must
        // not.
        QCOMPARE(out.take().contains("Not allowed keys"), combination.isEmpty());
        press(rig, u"keyMappingSave"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"keyMappingDialog"_s), waitMs);
        // A new key goes to the end: shuffle starts with S, so Ctrl+K gives S, <Ctrl>-K. After a
        // refused press S stays alone.
        const QStringList expected = combination.isEmpty() ? QStringList{u"S"_s} : QStringList{u"S"_s, combination};
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(rig, u"shuffle"_s), expected, waitMs);
    }

    // A refused press keeps what was captured before.
    void refusedPressKeepsTheCapture() {
        WindowRig rig;
        QVERIFY(openKeyBindings(rig));
        QVERIFY(openDialog(rig, u"shuffle"_s));
        rig.key(Qt::Key_Y);
        rig.key(Qt::Key_Delete);
        QCOMPARE(captured(rig), u"Y"_s);
    }

    // Back takes "<Ctrl>-H" from focus_left_pane: the question names it, Save moves the key.
    void addTakesAConflictingKey() {
        WindowRig rig;
        QVERIFY(openKeyBindings(rig));
        QVERIFY(openDialog(rig, u"back"_s));
        rig.key(Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(captured(rig), u"<Ctrl>-H"_s);
        QQuickItem* conflicts = rig.item(u"keyConflicts"_s);
        QVERIFY(conflicts->isVisible());
        QCOMPARE(conflicts->property("text").toString(),
                 u"Conflicts have occurred.\n\"Focus left pane\" will be reset when you press \"Save\""_s);
        // Plain text shows angle brackets as characters, where rich text would read them as tags.
        QCOMPARE(conflicts->property("textFormat").toInt(), int(Qt::PlainText));
        press(rig, u"keyMappingSave"_s);
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(rig, u"back"_s), (QStringList{u"<Ctrl>-O"_s, u"<Ctrl>-H"_s}), waitMs);
        // This was the action's one key, so its list is now empty; its row stays in the table,
        // without chips.
        QVERIFY(keysOf(rig, u"focus_left_pane"_s).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(chipsOf(rig.item(u"keyBindingRow_focus_left_pane"_s)).isEmpty(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(chipsOf(rig.item(u"keyBindingRow_back"_s)), (QStringList{u"<Ctrl>-O"_s, u"<Ctrl>-H"_s}), waitMs);
        const QByteArray file = readAll(rig.app().bindingsHandler().filepath());
        // Comparing parsed values leaves the file's spacing out of the check but keeps the order
        // of the keys in it. The file is read once, without a wait, so it must be written by the
        // time the chips have changed.
        QCOMPARE(Json::parse(file.toStdString())["back"], Json::parse(R"(["<Ctrl>-O","<Ctrl>-H"])"));
    }

    // Adding a key the action has already, or changing a key into another of its own, lists it once.
    void noDuplicateKeys_data() {
        // The chip to click for a change; empty means the add button.
        QTest::addColumn<QString>("changed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("keys");
        // focus_up starts as K, Arrow Up. Adding K again moves it to the end, whereas a change
        // into J takes K's place at the front. Changing K into Arrow Up leaves the one Arrow Up
        // that was there.
        QTest::newRow("add K to focus_up") << QString() << int(Qt::Key_K) << QStringList{u"Arrow Up"_s, u"K"_s};
        QTest::newRow("change K to Arrow Up") << u"K"_s << int(Qt::Key_Up) << QStringList{u"Arrow Up"_s};
        QTest::newRow("change K to K") << u"K"_s << int(Qt::Key_K) << QStringList{u"K"_s, u"Arrow Up"_s};
        QTest::newRow("change K to J") << u"K"_s << int(Qt::Key_J) << QStringList{u"J"_s, u"Arrow Up"_s};
    }
    void noDuplicateKeys() {
        QFETCH(QString, changed);
        QFETCH(int, key);
        QFETCH(QStringList, keys);
        WindowRig rig;
        QVERIFY(openKeyBindings(rig));
        QVERIFY(openDialog(rig, u"focus_up"_s, changed));
        rig.key(key);
        // Changing shows no conflict with the action's own keys; focus_down keeps J after Save.
        if (!changed.isEmpty() && key != Qt::Key_J) QVERIFY(!rig.item(u"keyConflicts"_s)->isVisible());
        press(rig, u"keyMappingSave"_s);
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(rig, u"focus_up"_s), keys, waitMs);
        // J moves over to focus_up on Save, which leaves focus_down with its other key.
        if (key == Qt::Key_J) QCOMPARE(keysOf(rig, u"focus_down"_s), QStringList{u"Arrow Down"_s});
    }

    // However the dialog ends, the bindings it switched off are on again and the keys unchanged.
    void bindingsComeBack_data() {
        // Either the objectName of a button to press or one of the words escape, outside and
        // windowGone, which the test handles by itself.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("change");
        QTest::newRow("cancel while changing") << u"keyMappingCancel"_s << true;
        QTest::newRow("save without a capture") << u"keyMappingSave"_s << false;
        QTest::newRow("escape while adding") << u"escape"_s << false;
        QTest::newRow("tap outside") << u"outside"_s << true;
        QTest::newRow("the window goes") << u"windowGone"_s << true;
    }
    void bindingsComeBack() {
        QFETCH(QString, how);
        QFETCH(bool, change);
        WindowRig rig;
        QVERIFY(openKeyBindings(rig));
        KeyboardHandler& keys = rig.app().keyboardHandler();
        QVERIFY(keys.isRegistered(downK()));
        QVERIFY(openDialog(rig, u"focus_up"_s, change ? u"K"_s : QString()));
        // Shows that the dialog really switched the bindings off; without this the check after
        // closing would pass even if nothing had ever changed.
        QVERIFY(!keys.isRegistered(downK()));
        // A word that matches no special case falls through to press() as a button's name. The
        // point (3, 3) is the window's top left corner, away from the dialog.
        if (how == u"escape"_s) rig.key(Qt::Key_Escape);
        else if (how == u"outside"_s) QTest::mouseClick(rig.window(), Qt::LeftButton, {}, QPoint(3, 3));
        else if (how == u"windowGone"_s) rig.host().windowGone();
        else press(rig, how);
        QTRY_VERIFY_WITH_TIMEOUT(keys.isRegistered(downK()), waitMs);
        // Not polled: once the bindings are back, the dialog must already be off the host's
        // routes.
        QCOMPARE(rig.host().routeCount(), 0);
        QCOMPARE(keysOf(rig, u"focus_up"_s), (QStringList{u"K"_s, u"Arrow Up"_s}));
    }

    void removeAsksFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("Yes") << u"confirmButton"_s << QStringList{u"Arrow Up"_s};
        QTest::newRow("No") << u"cancelButton"_s << QStringList{u"K"_s, u"Arrow Up"_s};
    }
    void removeAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(QStringList, keys);
        WindowRig rig;
        QVERIFY(openKeyBindings(rig));
        rig.grab();
        QQuickItem* row = rig.item(u"keyBindingRow_focus_up"_s);
        scrollTo(rig, row);
        // The first delete button belongs to K, the first of focus_up's two keys, so Yes leaves
        // Arrow Up.
        rig.click(under(row, u"keyMappingDelete"_s).constFirst());
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"confirmDialog"_s), waitMs);
        QCOMPARE(rig.item(u"dialogTitle"_s)->property("text").toString(), u"Delete?"_s);
        QCOMPARE(rig.item(u"confirmButton"_s)->property("text").toString(), u"Yes"_s);
        press(rig, answer);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"confirmDialog"_s), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(keysOf(rig, u"focus_up"_s), keys, waitMs);
        // K moves the focus only while it is still mapped.
        QCOMPARE(rig.app().keyboardHandler().isRegistered(downK()), keys.contains(u"K"_s));
    }

    void russianLabels() {
        WindowRig rig;
        QVERIFY(openKeyBindings(rig));
        // The language changes while the table is on screen, so the existing row has to take the
        // new label without the page being opened again.
        rig.app().appearanceState()->setLang(u"ru"_s);
        const RuLang ru;
        QTRY_COMPARE_WITH_TIMEOUT(under(rig.item(u"keyBindingRow_back"_s), u"keyBindingLabel"_s).constFirst()->property("text").toString(),
                                  ru.kb__back, waitMs);
        QCOMPARE(getActionToLangMap().value(KeyboardAction::focus_left_pane), ru.kb__focus_left_pane);
        // Map keys are distinct, so a size equal to the number of enum values means that no action
        // lacks a label.
        QCOMPARE(getActionToLangMap().size(), enumCount<KeyboardAction>());
        QVERIFY(openDialog(rig, u"back"_s));
        QCOMPARE(rig.item(u"dialogTitle"_s)->property("text").toString(), ru.Press_keys);
        rig.key(Qt::Key_H, Qt::ControlModifier);
        QVERIFY(rig.item(u"keyConflicts"_s)->property("text").toString().contains(ru.kb__focus_left_pane));
        // getActionToLangMap() takes no argument and still follows the language set here, so the
        // language outlives this rig; it is put back for whatever runs next.
        rig.app().appearanceState()->setLang(u"en"_s);
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included below the class
// or the program does not link.
QTEST_MAIN(TestKeyBindingsPage)
#include "tst_key_bindings_page.moc"
