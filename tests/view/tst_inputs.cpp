// The form inputs in the window: a refused check box, a select whose initial matches nothing,
// the icon rule for value 0, the factories' write-back of "initial", and a text field that
// reports its text on focus loss, also when it goes away while focused.
#include "view/window_helpers.h"
#include "logic/slowdown.h"

#include <QJSValue>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// An upper limit, not a delay: the QTRY macros go on as soon as their condition holds. The factor
// stretches it for slower builds.
constexpr int waitMs = 5000 * sanitizerSlowdown;
// Put before each QML snippet; the last newline keeps the snippet's root type off the import line.
// The directory must supply TextInput, because QtQuick's type of that name has no "initial" or
// "label".
const QByteArray imports = "import QtQuick\nimport Corvane\nimport \"qrc:/Corvane/view/qml/inputs\"\n";

// Reads a JavaScript array held in a "property var". It reaches C++ wrapped in a QJSValue, which
// has to be unwrapped before it can become a list. A misspelt property name gives an empty list
// rather than an error.
QVariantList list(QQuickItem* item, const char* name) { return item->property(name).value<QJSValue>().toVariant().toList(); }
} // namespace

class TestInputs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        // Set before each test because Qt Test forgets these patterns when a test function ends.
        // It also means that a malformed element has to be reported through the "error" property,
        // as a matching QML warning would fail the test.
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // Only the owner's true answer flips the box.
    void checkboxTakesTheOwnersAnswer_data() {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void checkboxTakesTheOwnersAnswer() {
        QFETCH(bool, accepted);
        WindowRig rig;
        QVERIFY(rig.start());
        // The snippet plays the owner: acceptChange records the value it is asked about and
        // returns the row's answer.
        QQuickItem* box = rig.create(imports + "CheckboxInput { text: \"Enabled\"; property var asked: []; property bool answer: " +
                                     (accepted ? "true" : "false") + "; acceptChange: v => { asked.push(v); return answer } }");
        QVERIFY(box);
        rig.grab();
        rig.click(box);
        // The box starts unchecked, so one click asks for true exactly once, whether or not the
        // owner agrees.
        QCOMPARE(list(box, "asked"), QVariantList{true});
        QCOMPARE(box->property("isChecked").toBool(), accepted);
    }

    void selectWithUnknownInitialShowsNothing() {
        WindowRig rig;
        QVERIFY(rig.start());
        // "z" is neither "a" nor "b". A fallback to the first entry would show "Alpha" and index 0
        // instead of an empty text and -1.
        QQuickItem* select = rig.create(imports + R"(SelectInput { width: 200; elements: [["a", "Alpha"], ["b", "Beta"]]; initial: "z" })");
        QVERIFY(select);
        QCOMPARE(select->property("displayText").toString(), QString());
        QCOMPARE(select->property("initialIndex").toInt(), -1);
    }

    // Every entry carries the icon but the one whose value is the integer 0.
    void iconOnEveryEntryButValueZero_data() {
        QTest::addColumn<QByteArray>("elements");
        QTest::addColumn<QVariantList>("icons");
        QTest::newRow("integers") << QByteArray(R"([[0, "Built-in"], [1, "One"], [2, "Two"]])") << QVariantList{false, true, true};
        // The text "0" keeps its icon. In JavaScript "0" == 0 is true, so a loose comparison in
        // the rule would wrongly drop it here.
        QTest::newRow("texts") << QByteArray(R"([["0", "Zero"], ["x", "Ex"]])") << QVariantList{true, true};
    }
    void iconOnEveryEntryButValueZero() {
        QFETCH(QByteArray, elements);
        QFETCH(QVariantList, icons);
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* select = rig.create(imports + "SelectInput { width: 220; icon: 0xe4a6; elements: " + elements + " }");
        QVERIFY(select);
        rig.grab();
        rig.click(select);
        // The entries appear only after the click, so wait for the full count before reading their
        // icons.
        QTRY_COMPARE_WITH_TIMEOUT(rig.items(u"selectEntry"_s).size(), icons.size(), waitMs);
        QVariantList shown;
        for (QQuickItem* entry : rig.items(u"selectEntry"_s)) shown << entry->property("hasIcon");
        QCOMPARE(shown, icons);
    }

    // Two quick toggles make two plugin calls; "initial" ends with the last state.
    void quickCheckboxTogglesKeepTheLastState() {
        WindowRig rig;
        QVERIFY(rig.start());
        QQuickItem* host = rig.create(imports + R"(
Item {
    width: 300; height: 40
    property var element: ({type: "checkboxInput", id: "c", initial: false, text: "Loud"})
    property var calls: []
    InputFromJson { id: input; element: parent.element; call: v => parent.calls.push(v) }
    property Item box: input.item
})");
        QVERIFY(host);
        QQuickItem* box = host->property("box").value<QQuickItem*>();
        QVERIFY(box);
        rig.grab();
        // No waiting between the clicks: the first asks for true and the second for false, and
        // both must reach the plugin in that order.
        rig.click(box);
        rig.click(box);
        QCOMPARE(list(host, "calls"), (QVariantList{true, false}));
        // The QJSValue refers to the same JavaScript object that the input was given, so a value
        // written back to it is visible here.
        QCOMPARE(host->property("element").value<QJSValue>().property(u"initial"_s).toBool(), false);
        QCOMPARE(box->property("isChecked").toBool(), false);
    }

    // A slow first plugin call that completes last leaves the newer choice under "initial".
    void laterChoiceWinsOverASlowCall() {
        WindowRig rig;
        QVERIFY(rig.start());
        // Each call returns a promise that stays open until finish(i) resolves it, which lets the
        // test pick the order of completion. stored() reads the member when called, because a
        // plain JavaScript object sends no change signal for a binding to follow.
        QQuickItem* host = rig.create(imports + R"(
Item {
    property var element: ({type: "radioGroupInput", id: "r", initial: "a", elements: [["a", "A"], ["b", "B"], ["c", "C"]]})
    property var pending: []
    InputFromJson { id: input; element: parent.element
        call: v => new Promise(resolve => parent.pending.push(resolve)) }
    function finish(i) { pending[i]() }
    property string initial: element.initial
    function stored() { return element.initial }
    property Item group: input.item
})");
        QVERIFY(host);
        QQuickItem* group = host->property("group").value<QQuickItem*>();
        QVERIFY(group);
        // Choosing "b" opens pending[0] and "c" opens pending[1]. The arguments are passed as
        // QVariant because untyped QML functions take that type.
        QMetaObject::invokeMethod(group, "choose", Q_ARG(QVariant, u"b"_s));
        QMetaObject::invokeMethod(group, "choose", Q_ARG(QVariant, u"c"_s));
        // The newer call, "c", completes first and the older "b" last. If completion order
        // decided, "initial" would end as "b".
        QMetaObject::invokeMethod(host, "finish", Q_ARG(QVariant, 1));
        QMetaObject::invokeMethod(host, "finish", Q_ARG(QVariant, 0));
        const auto stored = [host] {
            QVariant value;
            QMetaObject::invokeMethod(host, "stored", Q_RETURN_ARG(QVariant, value));
            return value.toString();
        };
        // Promise continuations run after finish() has resolved them, so the value may not be
        // there at once.
        QTRY_COMPARE_WITH_TIMEOUT(stored(), u"c"_s, waitMs);
        // The wait above can end as soon as "c" is stored. Handling the remaining events gives a
        // late write of "b" its chance to show before the second check.
        QCoreApplication::processEvents();
        QCOMPARE(stored(), u"c"_s);
    }

    // A malformed element builds nothing and says why.
    void malformedElementBuildsNothing_data() {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown type") << QByteArray(R"({type: "dial", id: "d"})") << u"Controls type error"_s;
        QTest::newRow("no id") << QByteArray(R"({type: "buttonInput", text: "Go"})") << u"Missing \"id\""_s;
        // "yes" is truthy in JavaScript, so without a type check it would quietly become a ticked
        // box.
        QTest::newRow("text initial of a check box") << QByteArray(R"({type: "checkboxInput", id: "c", initial: "yes"})")
                                                     << u"\"initial\" is not a boolean"_s;
    }
    void malformedElementBuildsNothing() {
        QFETCH(QByteArray, element);
        QFETCH(QString, error);
        WindowRig rig;
        QVERIFY(rig.start());
        // The parentheses make QML read the braces as an object literal and not as a block of
        // statements.
        QQuickItem* input = rig.create(imports + "InputFromJson { element: (" + element + ") }");
        QVERIFY(input);
        QCOMPARE(input->property("error").toString(), error);
        QVERIFY(!input->property("item").value<QQuickItem*>());
    }

    // Focus loss reports the text, changed or not; a field that goes while focused reports once.
    void textReportedOnFocusLoss() {
        WindowRig rig;
        QVERIFY(rig.start());
        // The field sits in a property and is shown inside host0, so drop() can destroy it alone
        // while the host and its list of reports live on.
        QQuickItem* host = rig.create(imports + R"(
Item {
    width: 400; height: 100
    property var reports: []
    property Item input: TextInput { parent: host0; width: 300; initial: "old"; label: ""; onChanged: t => reports.push(t) }
    Item { id: host0; anchors.fill: parent }
    function drop() { input.destroy() }
})");
        QVERIFY(host);
        QQuickItem* input = host->property("input").value<QQuickItem*>();
        QQuickItem* field = input->findChild<QQuickItem*>(u"textInputField"_s);
        QVERIFY(field);
        QQuickItem* label = input->findChild<QQuickItem*>(u"textInputLabel"_s);
        QVERIFY(!label->isVisible());
        field->forceActiveFocus();
        field->setFocus(false);
        // The text was never edited, yet leaving the field still reports "old", once.
        QCOMPARE(list(host, "reports"), QVariantList{u"old"_s});
        field->forceActiveFocus();
        QTest::keyClick(rig.window(), 'x');
        // The field still has the focus and holds "oldx". Destroying it must send that text, as no
        // focus change comes first.
        QMetaObject::invokeMethod(host, "drop");
        // destroy() deletes the object later, not during the call; the property turns null once it
        // is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!host->property("input").value<QQuickItem*>(), waitMs);
        // The whole list is compared, so a second report from the same removal would fail as a
        // third entry.
        QCOMPARE(list(host, "reports"), (QVariantList{u"old"_s, u"oldx"_s}));
    }
};

QTEST_MAIN(TestInputs)
#include "tst_inputs.moc"
