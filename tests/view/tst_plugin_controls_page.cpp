// The controls page of a playing plugin source, driven as a user does: a click into the text field,
// Ctrl+A, typing, Ctrl+A, typing again, then a choice in the select, also while the plugin makes the
// page anew under a focused field or an open menu. Nothing crashes, every value reaches the plugin's
// function, and no key binding fires while the field has the focus. And a controls page opened from
// a tile, typed into and left, over and over.
#include "logic/IsolateMessager.h"
#include "logic/async.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/PluginSource.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/FocusManagerState.h"
#include "states/PlaybackState.h"
#include "view/plugins_page_helpers.h"

#include <QQmlApplicationEngine>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 10000 * sanitizerSlowdown;
const QString pluginId = u"controlsPlugin"_s;

// Key presses of the characters, as a keyboard sends them.
void type(QWindow* window, const std::string& text) {
    for (const char c : text) QTest::keyClick(window, c);
}

// Installs the controls-page plugin, with `prelude` run before its script.
std::function<void(const QString&)> controlsPlugin(const QByteArray& prelude = {}) {
    return [prelude](const QString& dir) {
        writeTestPlugin(dir, pluginId, u"js:source"_s, prelude + readAll(fixturePath(u"plugins/controls_page_plugin.js"_s)));
    };
}

enum class Rebuild { never, whileTyping, whileMenuOpen };

struct ControlsPageRig : PluginsWindow {
    ControlsPageRig() : PluginsWindow(controlsPlugin()) {}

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
    QQuickItem* entry(const QString& label) const {
        for (QQuickItem* entry : rig->items(u"selectEntry"_s))
            if (entry->property("modelData").toString() == label && entry->isVisible()) return entry;
        return nullptr;
    }
};

// The plugin source's home page has one tile, which opens its controls page; the wide layout.
struct TilePluginRig : PluginsWindow {
    TilePluginRig() : PluginsWindow(controlsPlugin("globalThis.homeTile = true;\n")) {}

    // The plugin's source is chosen in the sidebar and its home page shows the tile.
    [[nodiscard]] bool open() {
        if (!rig->start({1200, 800}) || !settled()) return false;
        QQuickItem* sourceEntry = nullptr;
        for (QQuickItem* entry : rig->items(u"sidebarEntry"_s))
            if (entry->property("text").toString() == u"Title of "_s + pluginId) sourceEntry = entry;
        if (!sourceEntry) return false;
        rig->click(sourceEntry);
        return QTest::qWaitFor([&] { return tile() != nullptr; }, waitMs);
    }
    QQuickItem* tile() const {
        QQuickItem* found = rig->item(u"tile"_s);
        return found && found->isVisible() ? found : nullptr;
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
        type(r.rig->window(), "page typed");
        if (rebuild == Rebuild::whileTyping) {
            QVERIFY(r.rebuild());
            field = r.rig->item(u"textInputField"_s);
            QVERIFY(field->hasActiveFocus());
        }
        r.rig->key(Qt::Key_A, Qt::ControlModifier);
        type(r.rig->window(), "QQ");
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

    // Each visit opens the page from the tile, types into its field and goes back with the title
    // bar's arrow; the engine collects its garbage after each, as a long session does. The player
    // lives through every visit, each visit's text reaches the plugin, the focus returns to where
    // it was, and the page's fields go with the page.
    void openTypeAndLeaveAgainAndAgain() {
        TilePluginRig r;
        QVERIFY(r.open());
        FocusManagerState& focus = *r.rig->app().focusManagerState();
        Json typed = Json::array();
        for (int visit = 0; visit < 20; ++visit) {
            r.rig->click(r.tile());
            QTRY_VERIFY_WITH_TIMEOUT(r.rig->item(u"textInputField"_s), waitMs);
            QPointer<QQuickItem> field = r.rig->item(u"textInputField"_s);
            const QString before = focus.stateName();
            r.rig->grab();
            r.rig->click(field);
            QTRY_VERIFY_WITH_TIMEOUT(field && field->hasActiveFocus(), waitMs);
            QCOMPARE(focus.stateName(), u"Input"_s);
            const std::string text = "v" + std::to_string(visit);
            r.rig->key(Qt::Key_A, Qt::ControlModifier);
            type(r.rig->window(), text);
            typed.push_back(Json::array({"txt", text}));

            r.rig->click(r.rig->item(u"upButton"_s));
            QTRY_VERIFY_WITH_TIMEOUT(r.tile(), waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!field, waitMs);
            QCOMPARE(focus.stateName(), before);
            r.rig->app().engine()->collectGarbage();
        }
        QTRY_COMPARE_WITH_TIMEOUT(r.calls(pluginId), typed, waitMs);
    }
};

QTEST_MAIN(TestPluginControlsPage)
#include "tst_plugin_controls_page.moc"
