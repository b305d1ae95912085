// Every owner kind of the check box and switch input, clicked one to four times: after each click
// the input shows what its owner stored, also when the owner's notification re-binds the input's
// initial value during the toggle; an owner that refuses keeps the old state shown and stored.
#include "logic/plugins/PluginSource.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/PluginsPages.h"
#include "view/EqualizerModel.h"
#include "view/SettingsBridge.h"
#include "view/plugins_page_helpers.h"
#include "posted_events.h"

#include <QDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 10000 * sanitizerSlowdown;
const QString pluginId = u"settingsPlugin"_s;

enum class Owner { equalizer, pluginSwitch, logSwitch, controlBox, controlSwitch, refusingPluginSwitch };

// The window with the owner's input shown; `input()` finds it and `stored()` reads what the
// owner keeps.
struct OwnerRig : PluginsWindow {
    explicit OwnerRig(Owner owner)
        : PluginsWindow([](const QString& dir) {
              writeTestPlugin(dir, pluginId, u"js:source"_s, settingsPluginScript(), Json{{"options", {"settings"}}});
          }),
          owner(owner) {}

    [[nodiscard]] bool open() {
        const bool onControlPage = owner == Owner::controlBox || owner == Owner::controlSwitch;
        if (onControlPage ? !start("PluginControlsBody { page: PluginControls.settingsPage }")
                          : !rig->start({1600, 1000}) || !settled())
            return false;
        AppState& state = *rig->app().appState();
        switch (owner) {
        case Owner::equalizer:
            if (!QTest::qWaitFor([&] { return !state.eqSettings().empty(); }, waitMs)) return false;
            rig->app().equalizerModel()->showEqualizerDialog();
            break;
        case Owner::pluginSwitch:
        case Owner::refusingPluginSwitch:
            state._pageOnTap(Pages::settings);
            rig->app().settingsPage()->openSubPage(u"Main"_s);
            break;
        case Owner::logSwitch:
            state._pageOnTap(Pages::settings);
            rig->app().settingsPage()->openSubPage(u"Log"_s);
            break;
        case Owner::controlBox:
        case Owner::controlSwitch:
            state.pluginsPages().openSettings(pluginId);
            state.update();
            break;
        }
        if (!QTest::qWaitFor([&] { return input() != nullptr; }, waitMs)) return false;
        // The settings file can no longer be written: a folder stands in its place.
        if (owner == Owner::refusingPluginSwitch) {
            const QString file = rig->xdg.appDir() + u"/config.json"_s;
            if (!QFile::remove(file) || !QDir().mkpath(file)) return false;
        }
        return true;
    }

    QQuickItem* input() const {
        switch (owner) {
        case Owner::equalizer: return rig->item(u"eqSwitch"_s);
        case Owner::pluginSwitch:
        case Owner::refusingPluginSwitch: return rig->item(u"settingSwitch_isAutoCheckPluginUpdates"_s);
        case Owner::logSwitch: return rig->item(u"settingSwitch_logging.isLogTrace"_s);
        case Owner::controlBox:
        case Owner::controlSwitch: {
            for (QQuickItem* input : rig->items(u"checkboxInput"_s))
                if (input->property("isSwitch").toBool() == (owner == Owner::controlSwitch)) return input;
            return nullptr;
        }
        }
        return nullptr;
    }

    bool stored() const {
        switch (owner) {
        case Owner::equalizer: return rig->config.getBool("isEqEnabled", false);
        case Owner::pluginSwitch:
        case Owner::refusingPluginSwitch: return rig->config.getBool("isAutoCheckPluginUpdates", false);
        case Owner::logSwitch: return rig->config.getBool("logging.isLogTrace", false);
        case Owner::controlBox:
        case Owner::controlSwitch:
            for (const Json& element : source(pluginId)->settingsControls())
                if (element.value("id", "") == (owner == Owner::controlSwitch ? "toggle" : "box"))
                    return element.value("initial", false);
            return false;
        }
        return false;
    }

    // A real click on the box, or on the track of a switch.
    void click() {
        rig->grab();
        QQuickItem* target = input();
        const QString part = target->property("isSwitch").toBool() ? u"switchTrack"_s : u"checkboxBox"_s;
        rig->click(target->findChild<QQuickItem*>(part));
    }

    Owner owner;
};
} // namespace

class TestSwitches : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    void shownIsStored_data() {
        QTest::addColumn<Owner>("owner");
        QTest::newRow("equalizer") << Owner::equalizer;
        QTest::newRow("settings: plugin switch") << Owner::pluginSwitch;
        QTest::newRow("settings: log switch") << Owner::logSwitch;
        QTest::newRow("plugin control page: check box") << Owner::controlBox;
        QTest::newRow("plugin control page: switch") << Owner::controlSwitch;
    }
    void shownIsStored() {
        QFETCH(Owner, owner);
        OwnerRig r(owner);
        QVERIFY(r.open());
        QCOMPARE(r.input()->property("isChecked").toBool(), false);
        for (int click = 1; click <= 4; ++click) {
            r.click();
            const bool expected = click % 2 == 1;
            QTRY_COMPARE_WITH_TIMEOUT(r.stored(), expected, waitMs);
            // The owner's notifications come in as they will: the shown state settles on the stored one.
            QTRY_COMPARE_WITH_TIMEOUT(r.input()->property("isChecked").toBool(), expected, waitMs);
            QCoreApplication::processEvents();
            QCOMPARE(r.input()->property("isChecked").toBool(), r.stored());
        }
    }

    // The settings file cannot take the value: the switch stays off, nothing is kept in memory.
    // Once the file can be written again, the same click turns it on.
    void refusingOwnerKeepsTheOldState() {
        OwnerRig r(Owner::refusingPluginSwitch);
        QVERIFY(r.open());
        StdoutCapture out;
        QByteArray logged;
        for (int click = 1; click <= 2; ++click) {
            r.click();
            // The owner was asked to turn it on; what it notifies after its answer has come too.
            QTRY_COMPARE_WITH_TIMEOUT((logged += out.take()).count("isAutoCheckPluginUpdates: true"), click, waitMs);
            QVERIFY(postedEventsDelivered());
            QCOMPARE(r.input()->property("isChecked").toBool(), false);
            QCOMPARE(r.stored(), false);
        }
        QVERIFY(QDir(r.rig->xdg.appDir() + u"/config.json"_s).removeRecursively());
        r.click();
        QTRY_COMPARE_WITH_TIMEOUT(r.stored(), true, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(r.input()->property("isChecked").toBool(), true, waitMs);
    }
};

QTEST_MAIN(TestSwitches)
#include "tst_switches.moc"
