// Plugin control pages: which descriptions are shown and which refused, sizes kept within bounds,
// and, in the window against a real plugin engine, every change reaching the plugin's function
// exactly and coming back under "initial" as the input type says, also when the call fails or the
// plugin replaces its description while the page is open.
#include "logic/async.h"
#include "logic/IsolateMessager.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginSource.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/PluginsPages.h"
#include "view/PluginControls.h"
#include "view/plugins_page_helpers.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {
// Upper limit of each polled wait, in milliseconds: ten seconds times the slowdown factor. The
// QTRY macros go on as soon as their condition holds, so a generous limit costs time only when a
// check is about to fail.
constexpr int waitMs = 10000 * sanitizerSlowdown;
const QString pluginId = u"settingsPlugin"_s;

// The settings plugin installed with a settings page, its page open.
struct SettingsRig : PluginsWindow {
    SettingsRig()
        : PluginsWindow([](const QString& dir) {
              writeTestPlugin(dir, pluginId, u"js:source"_s, settingsPluginScript(), Json{{"options", {"settings"}}});
          }) {}

    // Must run before any other helper that reads the page. The window is started first because
    // the app state is taken from it; then the settings page of the plugin is opened and the state
    // updated. The text field serves as the sign that the controls were built, so false means
    // there is nothing to test.
    [[nodiscard]] bool open() {
        if (!start("PluginControlsBody { page: PluginControls.settingsPage }")) return false;
        AppState& state = *rig->app().appState();
        state.pluginsPages().openSettings(pluginId);
        state.update();
        rig->grab();
        return rig->item(u"textInputField"_s) != nullptr;
    }
    // Reads the plugin's own list, not what the window shows, so it tells whether a value was
    // written back. The first element with the id wins. An unknown id and an element without
    // "initial" both give JSON null, which differs from every value the tests expect.
    Json initialOf(const char* id) const {
        for (const Json& element : source(pluginId)->settingsControls())
            if (element.value("id", "") == id) return element.value("initial", Json());
        return nullptr;
    }
    // Adds the id to the plugin script's `failing` and waits for that code to end, so an input
    // made afterwards already meets it. The id is put between quotes unescaped and so must hold no
    // quote or backslash.
    void fail(const QString& id) {
        waitForTask(source(pluginId)->proxy()->runCodeInAsyncFunc(u"failing.add(%1);"_s.arg(u'"' + id + u'"')));
    }
    // The calls recorded for `id`, each as its argument list.
    Json callsOf(const QString& id) const {
        Json found = Json::array();
        for (const Json& call : calls(pluginId))
            if (call[0] == id.toStdString()) found.push_back(Json(call.begin() + 1, call.end()));
        // The first entry of a recorded call is the id, the rest are its arguments: ["name",
        // "typed"] becomes ["typed"], and a call without arguments becomes an empty list.
        return found;
    }
    // Gives null when there are fewer items than asked for, so callers can check it; `i` must not
    // be negative.
    QQuickItem* nth(const QString& objectName, int i) const {
        const QList<QQuickItem*> found = rig->items(objectName);
        return i < found.size() ? found[i] : nullptr;
    }
    // In the settings plugin button 0 records a call, button 1 replaces the description and button
    // 2 replaces it with one that is refused. A failed QVERIFY here leaves only this helper: the
    // test is marked as failed, but its next lines still run.
    void press(int button) {
        QQuickItem* row = nth(u"buttonInput"_s, button);
        QVERIFY(row);
        rig->click(row->findChild<QQuickItem*>(u"standardButton"_s));
    }
    void typeText(const QString& text) {
        QQuickItem* field = rig->item(u"textInputField"_s);
        rig->click(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), waitMs);
        // Setting the property puts the text in as a whole, so a line break or a separator does
        // not pass through key handling. The Return that follows ends the edit, and it needs the
        // focus awaited above to reach the field.
        field->setProperty("text", text);
        rig->key(Qt::Key_Return);
    }
};
} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The tests with a window each build their own SettingsRig, so recorded calls
// and changed values do not pass from one row to the next.
class TestPluginControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        // Makes a matching warning fail the test. Qt forgets the pattern after each test function,
        // so it is set in init() and not once at the start. The match is case-sensitive: the
        // expected "Controls type error" does not count as a TypeError.
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    void descriptions_data() {
        QTest::addColumn<QByteArray>("controls");
        QTest::addColumn<QString>("error");  // empty: shown
        QTest::newRow("empty") << QByteArray("[]") << QString();
        // The least each type needs. The radio group's "initial" names no entry of its empty list
        // and is still accepted; the next row does the same for the select with "zzz".
        QTest::newRow("every type, bare") << QByteArray(R"([{"type": "textInput", "id": "t"},
            {"type": "selectInput", "id": "s", "elements": []}, {"type": "radioGroupInput", "id": "r", "elements": [], "initial": "a"},
            {"type": "checkboxInput", "id": "c", "initial": true}, {"type": "switchInput", "id": "w", "initial": false},
            {"type": "buttonInput", "id": "b", "text": "Go"}, {"type": "text", "text": "Hi"}, {"type": "space"}])") << QString();
        QTest::newRow("every type, full") << QByteArray(R"([{"type": "textInput", "id": "t", "initial": "x", "hintText": "h",
            "label": "L", "maxWidth": 200, "isWithCopy": true, "extra": 1},
            {"type": "selectInput", "id": "s", "elements": [["a", "A"]], "initial": "zzz"},
            {"type": "radioGroupInput", "id": "r", "elements": [["a", "A"], ["b", "B"]], "initial": "b"},
            {"type": "checkboxInput", "id": "c", "initial": true, "text": "C"}, {"type": "switchInput", "id": "w", "initial": false, "text": "W"},
            {"type": "buttonInput", "id": "b", "text": "Go"}, {"type": "text", "text": "Hi", "fontSize": 18, "id": "ignored"},
            {"type": "space", "width": 10, "height": 20}])") << QString();
        // A number is accepted as id, but the page must hand it on as text; the last check of
        // descriptions() covers this.
        QTest::newRow("numeric id") << QByteArray(R"([{"type": "buttonInput", "id": 7, "text": "Go"}])") << QString();
        QTest::newRow("unknown type") << QByteArray(R"([{"type": "slider", "id": "s"}])") << u"Controls type error"_s;
        QTest::newRow("type in other case") << QByteArray(R"([{"type": "TextInput", "id": "s"}])") << u"Controls type error"_s;
        QTest::newRow("no type") << QByteArray(R"([{"id": "s"}])") << u"Controls type error"_s;
        QTest::newRow("not an object") << QByteArray(R"([5])") << u"Controls type error"_s;
        QTest::newRow("no id") << QByteArray(R"([{"type": "textInput"}])") << u"Element 0: missing \"id\", or it is not a text"_s;
        // Elements are counted from 0 in the messages. The fault is in the second element here, so
        // the expected text says 1, and the valid first element must not be shown either.
        QTest::newRow("check box without initial") << QByteArray(R"([{"type": "text", "text": "a"}, {"type": "checkboxInput", "id": "c"}])")
                                                  << u"Element 1: missing \"initial\""_s;
        // No conversion takes place: the text "true" is not accepted for a boolean, just as "10"
        // is not accepted for a number below.
        QTest::newRow("switch with text initial") << QByteArray(R"([{"type": "switchInput", "id": "c", "initial": "true"}])")
                                                 << u"Element 0: \"initial\" has the wrong type"_s;
        QTest::newRow("pair with numeric label") << QByteArray(R"([{"type": "selectInput", "id": "s", "elements": [["a", 1]]}])")
                                                << u"Element 0: an entry of \"elements\" is not a pair of texts"_s;
        QTest::newRow("radio without initial") << QByteArray(R"([{"type": "radioGroupInput", "id": "r", "elements": []}])")
                                              << u"Element 0: missing \"initial\""_s;
        QTest::newRow("button without text") << QByteArray(R"([{"type": "buttonInput", "id": "b"}])") << u"Element 0: missing \"text\""_s;
        QTest::newRow("text without text") << QByteArray(R"([{"type": "text", "fontSize": 12}])") << u"Element 0: missing \"text\""_s;
        QTest::newRow("size that is text") << QByteArray(R"([{"type": "space", "height": "10"}])") << u"Element 0: \"height\" has the wrong type"_s;
        QTest::newRow("not a list") << QByteArray(R"({"type": "text"})") << u"Controls type error"_s;
    }
    // Builds the page without a window or a plugin. The empty second argument is enough because no
    // function is called.
    void descriptions() {
        QFETCH(QByteArray, controls);
        QFETCH(QString, error);
        const auto list = std::make_shared<Json>(Json::parse(controls.toStdString()));
        // A copy of the content, not of the pointer, so that the comparison below notices if
        // building the page changed the list it shares with its owner.
        const Json before = *list;
        PluginControlsPage page(list, {}, u"pool"_s);
        QCOMPARE(page.error(), error);
        // A description is taken whole or not at all: one bad element leaves no elements, however
        // many good ones stand beside it.
        QCOMPARE(page.elements().size(), error.isEmpty() ? qsizetype(list->size()) : 0);
        QCOMPARE(*list, before);
        // The order of the conditions matters. An empty error means the list is an array, and the
        // check for emptiness must come before [0], which on a non-const empty Json array would
        // add a null element.
        if (error.isEmpty() && !list->empty() && (*list)[0].contains("id"))
            QVERIFY(page.elements()[0].toMap().value(u"id"_s).typeId() == QMetaType::QString);
    }

    void sizesAreBounded_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("given");
        QTest::addColumn<QVariant>("shown");  // invalid: left out
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("maxWidth huge") << u"maxWidth"_s << 1e9 << QVariant(4096.0);
        QTest::newRow("maxWidth fine") << u"maxWidth"_s << 250.0 << QVariant(250.0);
        QTest::newRow("width negative") << u"width"_s << -5.0 << QVariant(0.0);
        // Infinity is cut to the upper bound like any number that is too large, while NaN in the
        // next row has no nearest bound and the key is dropped.
        QTest::newRow("height infinite") << u"height"_s << inf << QVariant(4096.0);
        QTest::newRow("height not a number") << u"height"_s << std::nan("") << QVariant();
        QTest::newRow("fontSize tiny") << u"fontSize"_s << 1.0 << QVariant(6.0);
        QTest::newRow("fontSize integer") << u"fontSize"_s << 18.0 << QVariant(18.0);
        // The value given is minus infinity, so the lower bound of 6 is expected, not the upper
        // one of 96.
        QTest::newRow("fontSize huge") << u"fontSize"_s << -inf << QVariant(6.0);
        QTest::newRow("fontSize big") << u"fontSize"_s << 500.0 << QVariant(96.0);
    }
    void sizesAreBounded() {
        QFETCH(QString, key);
        QFETCH(double, given);
        QFETCH(QVariant, shown);
        Json element = Json{{"type", "space"}};
        // Set in memory and not parsed from text, since JSON has no notation for infinity or NaN.
        // The type stays "space" in each row, so the bounds are shown to depend on the key and not
        // on the type.
        element[key.toStdString()] = given;
        const QVariantMap map = PluginControlsBody::shownElement(element);
        QCOMPARE(map.value(key), shown);
        // value() gives an invalid QVariant for a missing key too, so this second check is what
        // proves that the key itself was left out.
        QCOMPARE(map.contains(key), shown.isValid());
    }

    // The page shows every element in order; each text value reaches the plugin exactly as typed
    // and comes back under "initial".
    void textValuesReachThePluginExactly_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("quote") << u"say \"hi\""_s;
        // The text holds a backslash followed by the letter n, which must not turn into a line
        // break on its way through JavaScript.
        QTest::newRow("backslash") << u"C:\\path\\n"_s;
        QTest::newRow("line break") << u"one\ntwo"_s;
        QTest::newRow("line separator") << u"a\u2028b\u2029c"_s;
        // Pasted unescaped into a call, this would close the string literal and run the throw; it
        // has to arrive as plain text.
        QTest::newRow("script") << u"\"); throw 1; //${x}"_s;
    }
    void textValuesReachThePluginExactly() {
        QFETCH(QString, text);
        SettingsRig r;
        QVERIFY(r.open());
        QCOMPARE(r.rig->items(u"pluginControlText"_s).size(), 1);
        // The check box and the switch share this object name: index 0 is the box, index 1 the
        // switch.
        QCOMPARE(r.rig->items(u"checkboxInput"_s).size(), 2);
        QCOMPARE(r.rig->items(u"buttonInput"_s).size(), 3);
        r.typeText(text);
        // Waiting for the count first makes sure that entry 0 exists when the next line reads it.
        QTRY_COMPARE_WITH_TIMEOUT(r.callsOf(u"name"_s).size(), size_t(1), waitMs);
        QCOMPARE(r.callsOf(u"name"_s)[0], Json::array({text.toStdString()}));
        QTRY_COMPARE_WITH_TIMEOUT(r.initialOf("name"), Json(text.toStdString()), waitMs);
    }

    // A failed call keeps the old value of text, select and radio; boxes keep the new state.
    void failingCallsAndInitial_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QByteArray>("stored");  // "initial" afterwards
        for (bool fails : {false, true}) {
            const char* suffix = fails ? ", failing" : "";
            // "stored" is JSON text that the test parses, so the inner quotes belong to it: they
            // make a string, while the bare true of the boxes makes a boolean.
            QTest::addRow("text%s", suffix) << u"name"_s << fails << QByteArray(fails ? R"("start")" : R"("typed")");
            QTest::addRow("select%s", suffix) << u"quality"_s << fails << QByteArray(fails ? R"("low")" : R"("high")");
            QTest::addRow("radio%s", suffix) << u"mode"_s << fails << QByteArray(fails ? R"("a")" : R"("b")");
            QTest::addRow("check box%s", suffix) << u"box"_s << fails << QByteArray("true");
            QTest::addRow("switch%s", suffix) << u"toggle"_s << fails << QByteArray("true");
        }
    }
    void failingCallsAndInitial() {
        QFETCH(QString, id);
        QFETCH(bool, fails);
        QFETCH(QByteArray, stored);
        SettingsRig r;
        QVERIFY(r.open());
        if (fails) r.fail(id);
        Json expectedCall;
        if (id == u"name"_s) {
            r.typeText(u"typed"_s);
            expectedCall = Json::array({"typed"});
        } else if (id == u"quality"_s) {
            r.rig->click(r.rig->item(u"selectInput"_s));
            // The menu lies over the window, outside the page.
            r.rig->scope = nullptr;
            QTRY_COMPARE_WITH_TIMEOUT(r.rig->items(u"selectEntry"_s).size(), 2, waitMs);
            // Found while the search covers the whole window. The pointer is kept because the
            // scope goes back to the page on the next line, and the entry could not be looked up
            // from there.
            QQuickItem* high = r.rig->items(u"selectEntry"_s)[1];
            r.rig->scope = r.view;
            // An entry can exist before the menu has been laid out; a click needs it visible and
            // with a height.
            QTRY_VERIFY_WITH_TIMEOUT(high->isVisible() && high->height() > 0, waitMs);
            r.rig->grab();
            r.rig->click(high);
            expectedCall = Json::array({"high"});
        } else if (id == u"mode"_s) {
            r.rig->click(r.nth(u"radioRow"_s, 1));
            expectedCall = Json::array({"b"});
        } else {
            r.rig->click(r.nth(u"checkboxInput"_s, id == u"box"_s ? 0 : 1));
            expectedCall = Json::array({true});
        }
        // Compares the whole list of calls, so a second call for the same input fails the test as
        // well as a wrong argument.
        QTRY_COMPARE_WITH_TIMEOUT(r.callsOf(id), Json::array({expectedCall}), waitMs);
        // The call has ended; its write-back (if any) has run by the next turns of the loop.
        QTRY_COMPARE_WITH_TIMEOUT(r.initialOf(id.toUtf8().constData()), Json::parse(stored.toStdString()), waitMs);
        // In the failing rows of text, select and radio the expected value is the old one, so the
        // wait above can succeed at once. This pause gives a wrong write-back time to show before
        // the value is compared again.
        QTest::qWait(50);
        QCOMPARE(r.initialOf(id.toUtf8().constData()), Json::parse(stored.toStdString()));
    }

    // The button's function gets no argument; a value chosen and the page built again shows it.
    void buttonAndValuesKeptAcrossBuilds() {
        SettingsRig r;
        QVERIFY(r.open());
        r.press(0);
        // One call with an empty argument list: the outer array holds the calls, the inner one the
        // arguments.
        QTRY_COMPARE_WITH_TIMEOUT(r.callsOf(u"press"_s), Json::array({Json::array()}), waitMs);
        r.rig->click(r.nth(u"checkboxInput"_s, 0));
        r.typeText(u"kept"_s);
        QTRY_COMPARE_WITH_TIMEOUT(r.initialOf("name"), Json("kept"), waitMs);
        QObject* page = r.rig->app().pluginControls()->settingsPage();
        QQuickItem* body = r.rig->item(u"pluginControlsBody"_s);
        // Taking the page away removes its inputs, and giving the same page object back builds new
        // ones, which can take their values only from what was stored. The wait in between is
        // needed, or the old field would satisfy the next check.
        body->setProperty("page", QVariant());
        QTRY_VERIFY_WITH_TIMEOUT(!r.rig->item(u"textInputField"_s), waitMs);
        body->setProperty("page", QVariant::fromValue(page));
        QTRY_VERIFY_WITH_TIMEOUT(r.rig->item(u"textInputField"_s), waitMs);
        QCOMPARE(r.rig->item(u"textInputField"_s)->property("text").toString(), u"kept"_s);
        QCOMPARE(r.nth(u"checkboxInput"_s, 0)->property("isChecked").toBool(), true);
    }

    // A description replaced while the page is open: the page follows it, and a late write-back
    // of the old page goes to the old list, never into the new one.
    void replacedDescriptionIsFollowed() {
        SettingsRig r;
        QVERIFY(r.open());
        QObject* before = r.rig->app().pluginControls()->settingsPage();
        // Holding the shared pointer keeps the old list alive after the plugin has replaced it, so
        // it can still be examined below.
        const std::shared_ptr<Json> oldList = r.source(pluginId)->settingsControlsList();
        r.press(1);
        QTRY_VERIFY_WITH_TIMEOUT(r.rig->app().pluginControls()->settingsPage() != before, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(r.rig->items(u"pluginControlText"_s).size(), 2, waitMs);
        QCOMPARE(r.rig->items(u"pluginControlText"_s)[0]->property("text").toString(), u"Replaced"_s);
        // The old page's inputs may still answer: their value lands in the old list.
        auto* old = qobject_cast<PluginControlsPage*>(before);
        QVERIFY(old);
        // The text field is element 1 of the old list but element 2 of the new one. A write by
        // index into the new list would hit another element, so both lists are checked: "late" in
        // the old, "start" untouched in the new.
        old->storeInitial(1, u"late"_s);
        QCOMPARE((*oldList)[1]["initial"], Json("late"));
        QCOMPARE(r.source(pluginId)->settingsControls()[2]["initial"], Json("start"));
    }

    // A refused description shows one line and no inputs; the error is logged.
    void rejectedDescriptionShowsOneLine() {
        SettingsRig r;
        QVERIFY(r.open());
        r.press(2);
        QTRY_VERIFY_WITH_TIMEOUT(r.rig->item(u"pluginControlsError"_s)->isVisible(), waitMs);
        QCOMPARE(r.rig->item(u"pluginControlsError"_s)->property("text").toString(), u"Controls type error"_s);
        QVERIFY(!r.rig->item(u"textInputField"_s));
        // Nothing of the description may be shown in part, not even elements that would be valid
        // by themselves.
        QVERIFY(r.rig->items(u"inputFromJson"_s).isEmpty());
    }

    // The controls page of the current plugin source: shown in the source's page, its functions
    // found in the pool named by the page's id.
    void sourceControlsPage() {
        SettingsRig r;
        QVERIFY(r.rig->start({900, 900}));
        QVERIFY(r.settled());
        AppState& state = *r.rig->app().appState();
        QVERIFY(waitForTask(state.changeSource(pluginId)));
        const auto plugin = r.source(pluginId);
        QTRY_VERIFY_WITH_TIMEOUT(r.rig->item(u"pluginControlText"_s), waitMs);
        QCOMPARE(r.rig->item(u"pluginControlText"_s)->property("text").toString(), u"Page text"_s);
        auto* page = qobject_cast<PluginControlsPage*>(r.rig->app().pluginControls()->sourcePage());
        QVERIFY(page);
        QCOMPARE(page->poolName(), plugin->currPageId());
        // The function is added only now because its pool is named after the page's id, which is
        // known once the source is open. jsLiteral turns that id into a JavaScript literal. The
        // function records itself as "go" plus its arguments, the form callsOf() reads.
        waitForTask(plugin->proxy()->runCodeInAsyncFunc(
            u"velmora._poolManager.getPool(%1).add(\"go\", async (...args) => { calls.push([\"go\", ...args]); });"_s.arg(
                jsLiteral(plugin->currPageId()))));
        r.rig->grab();
        QQuickItem* go = r.rig->item(u"buttonInput"_s)->findChild<QQuickItem*>(u"standardButton"_s);
        r.rig->click(go);
        QTRY_COMPARE_WITH_TIMEOUT(r.callsOf(u"go"_s), Json::array({Json::array()}), waitMs);
    }

    // A call whose page left the window, or whose plugin has no such function, fails and is logged.
    void callsToMissingFunctionsFail() {
        SettingsRig r;
        QVERIFY(r.open());
        // The id has no function in the plugin. The three pages below share this list and differ
        // in one thing each: the right pool without the function, another pool, and no plugin
        // proxy at all. Each call must end as failed and not leave the caller waiting.
        const auto list = std::make_shared<Json>(Json::parse(R"([{"type": "buttonInput", "id": "nothing", "text": "x"}])"));
        PluginControlsPage page(list, r.source(pluginId)->proxy(), PluginControls::settingsPool);
        QVERIFY(!waitForTask(page.callAsync(0, std::nullopt)));
        PluginControlsPage otherPool(list, r.source(pluginId)->proxy(), u"main.0"_s);
        QVERIFY(!waitForTask(otherPool.callAsync(0, std::nullopt)));
        PluginControlsPage gone(list, {}, PluginControls::settingsPool);
        QVERIFY(!waitForTask(gone.callAsync(0, std::nullopt)));
    }
};

// Supplies main() with the application object the window tests need. The .moc include after it is
// required because a class with Q_OBJECT is declared in this .cpp.
QTEST_MAIN(TestPluginControls)
#include "tst_plugin_controls.moc"
