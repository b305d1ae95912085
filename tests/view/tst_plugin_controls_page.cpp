// The controls page of a playing plugin source, driven as a user does: a click into the text field,
// Ctrl+A, typing, Ctrl+A, typing again, then a choice in the select, also while the plugin makes the
// page anew under a focused field or an open menu. Nothing crashes, every value reaches the plugin's
// function, and no key binding fires while the field has the focus.
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/PluginSource.h"
#include "states/AppState.h"
#include "states/FocusManagerState.h"
#include "states/PlaybackState.h"
#include "view/plugins_page_helpers.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 10000;
const QString pluginId = u"controlsPlugin"_s;

enum class Rebuild { never, whileTyping, whileMenuOpen };

struct ControlsPageRig : PluginsWindow {
    ControlsPageRig()
        : PluginsWindow([](const QString& dir) {
              writeTestPlugin(dir, pluginId, u"js:source"_s, readAll(fixturePath(u"plugins/controls_page_plugin.js"_s)));
          }) {}

    // The plugin's second track plays and its controls page is shown.
    [[nodiscard]] bool open() {
        if (!rig->start({900, 900}) || !settled()) return false;
        run(u"await plugin.playAsync();"_s);
        Playback& playback = rig->app().playbackState()->playback();
        if (!QTest::qWaitFor([&] { return playback.playState() == PlayState::playing; }, waitMs)) return false;
        if (!waitForTask(rig->app().appState()->changeSource(pluginId))) return false;
        return QTest::qWaitFor([&] { return rig->item(u"textInputField"_s) != nullptr; }, waitMs);
    }
    void run(const QString& code) { waitForTask(source(pluginId)->proxy()->runCodeInAsyncFunc(code)); }
    // The plugin replaces its page and the window shows the new one.
    [[nodiscard]] bool rebuild() {
        const QObject* before = rig->item(u"pluginControlsBody"_s)->property("page").value<QObject*>();
        run(u"await rebuild();"_s);
        return QTest::qWaitFor([&] {
            QQuickItem* body = rig->item(u"pluginControlsBody"_s);
            return body && body->property("page").value<QObject*>() != before;
        }, waitMs);
    }
    // The calls recorded for `id`, each as its argument list.
    Json callsOf(const QString& id) {
        Json found = Json::array();
        for (const Json& call : calls(pluginId))
            if (call[0] == id.toStdString()) found.push_back(Json(call.begin() + 1, call.end()));
        return found;
    }
    // Key presses of the characters, as a keyboard sends them.
    void type(const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(rig->window(), *c);
    }
    QQuickItem* entry(const QString& label) const {
        for (QQuickItem* entry : rig->items(u"selectEntry"_s))
            if (entry->property("modelData").toString() == label && entry->isVisible()) return entry;
        return nullptr;
    }
};
} // namespace

class TestPluginControlsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    void typingThenChoosing_data() {
        QTest::addColumn<Rebuild>("rebuild");
        QTest::newRow("same page") << Rebuild::never;
        QTest::newRow("page made anew while typing") << Rebuild::whileTyping;
        QTest::newRow("page made anew while the menu is open") << Rebuild::whileMenuOpen;
    }
    void typingThenChoosing() {
        QFETCH(Rebuild, rebuild);
        ControlsPageRig r;
        QVERIFY(r.open());
        Playback& playback = r.rig->app().playbackState()->playback();
        const int playing = playback.queue().currentIdx;
        QCOMPARE(playing, 1);

        QQuickItem* field = r.rig->item(u"textInputField"_s);
        r.rig->click(field);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), waitMs);
        QCOMPARE(r.rig->app().focusManagerState()->stateName(), u"Input"_s);
        r.rig->key(Qt::Key_A, Qt::ControlModifier);
        r.type("page typed");
        if (rebuild == Rebuild::whileTyping) {
            QVERIFY(r.rebuild());
            field = r.rig->item(u"textInputField"_s);
            QVERIFY(field->hasActiveFocus());
        }
        r.rig->key(Qt::Key_A, Qt::ControlModifier);
        r.type("QQ");
        QCOMPARE(field->property("text").toString(), u"QQ"_s);
        // "p" (previous), "t" (play and pause), "g" (to top) and Tab were typed, not obeyed.
        QCOMPARE(playback.queue().currentIdx, playing);
        QCOMPARE(playback.playState(), PlayState::playing);

        QQuickItem* select = r.rig->item(u"selectInput"_s);
        r.rig->click(select);
        QTRY_VERIFY_WITH_TIMEOUT(r.entry(u"Why"_s), waitMs);
        // The press beside the field ended its edit: the text went to the plugin.
        QVERIFY(!field->hasActiveFocus());
        QTRY_COMPARE_WITH_TIMEOUT(r.callsOf(u"txt"_s), Json::array({Json::array({"QQ"})}), waitMs);
        if (rebuild == Rebuild::whileMenuOpen) {
            QVERIFY(r.rebuild());
            select = r.rig->item(u"selectInput"_s);
            if (!r.entry(u"Why"_s)) {
                r.rig->click(select);
                QTRY_VERIFY_WITH_TIMEOUT(r.entry(u"Why"_s), waitMs);
            }
        }
        r.rig->grab();
        r.rig->click(r.entry(u"Why"_s));
        QTRY_COMPARE_WITH_TIMEOUT(r.callsOf(u"sel"_s), Json::array({Json::array({"y"})}), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(r.rig->item(u"selectInput"_s)->property("displayText").toString(), u"Why"_s, waitMs);
        QCOMPARE(r.callsOf(u"txt"_s), Json::array({Json::array({"QQ"})}));
        QCOMPARE(playback.queue().currentIdx, playing);
    }
};

QTEST_MAIN(TestPluginControlsPage)
#include "tst_plugin_controls_page.moc"
