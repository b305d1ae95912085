// The catalogue's server chooser and its error line in the window: after every add, select and
// remove the chooser shows the stored server; the "Network error" line stays from a failed request
// until a later one succeeds, whatever is added or chosen meanwhile.
#include "plugins/plugin_server_helpers.h"
#include "logic/slowdown.h"
#include "states/AppState.h"
#include "states/PluginsPages.h"
#include "view/PluginsCatalogue.h"
#include "view/window_helpers.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int waitMs = 10000 * sanitizerSlowdown;
const QString deadServer = u"http://127.0.0.1:1/api"_s;

// The window on the catalogue tab with the built-in server selected and no user list.
[[nodiscard]] bool openCatalogue(WindowRig& rig) {
    rig.config.saveProperty("isPluginsDisclaimerRead_v2", true);
    if (!rig.start({1600, 1000})) return false;
    if (!QTest::qWaitFor([&rig] { return rig.app().appState()->isInitDone(); }, waitMs)) return false;
    rig.app().appState()->tapSidebar(int(Pages::plugins));
    rig.app().pluginsCatalogue()->setTab(PluginsPages::browsePluginsTab);
    return QTest::qWaitFor([&rig] { return rig.item(u"serverSelect"_s) != nullptr; }, waitMs);
}

bool shows(WindowRig& rig, const QString& name) {
    QQuickItem* item = rig.item(name);
    return item && item->isVisible();
}

// The URL of the stored selection, as the chooser should show it.
QString storedServer(WindowRig& rig) {
    return rig.config.allPluginsServerUrlList().value(int(rig.config.getInt("pluginsServerUrlIdx", 0)));
}

// Entry `index` of the open menu (the menu is opened first when it is closed).
QQuickItem* openMenuEntry(WindowRig& rig, int index) {
    const auto find = [&]() -> QQuickItem* {
        for (QQuickItem* entry : rig.items(u"selectEntry"_s))
            if (entry->property("index").toInt() == index && entry->isVisible()) return entry;
        return nullptr;
    };
    if (rig.items(u"selectEntry"_s).isEmpty()) rig.click(rig.item(u"serverSelect"_s));
    if (!QTest::qWaitFor([&] { return find() != nullptr; }, waitMs)) return nullptr;
    rig.grab();
    return find();
}

// Adds through the add button and the text dialog, as the user does.
void addByDialog(WindowRig& rig, const QString& url) {
    rig.click(rig.item(u"addServerButton"_s));
    QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"textDialogField"_s) && rig.item(u"textDialogField"_s)->hasActiveFocus(), waitMs);
    for (const QChar c : url) QTest::keyClick(rig.window(), c.toLatin1());
    rig.click(rig.item(u"submitButton"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.item(u"textDialogField"_s), waitMs);
}
} // namespace

class TestPluginServers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    void init() {
        QTest::failOnWarning(QRegularExpression(u"\\.qml|QML |QQmlComponent|ReferenceError|TypeError|Binding loop"_s));
    }

    // Steps: "+" adds a server, "s<i>" chooses entry i in the menu, "-<i>" removes entry i.
    void chooserShowsTheStoredServer_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("selected");
        QTest::newRow("add, select, add") << QStringList{u"+"_s, u"s1"_s, u"+"_s} << 1;
        QTest::newRow("add, add, select the last, add") << QStringList{u"+"_s, u"+"_s, u"s2"_s, u"+"_s} << 2;
        QTest::newRow("remove one before the selected") << QStringList{u"+"_s, u"+"_s, u"s2"_s, u"-1"_s} << 1;
        QTest::newRow("remove the selected") << QStringList{u"+"_s, u"+"_s, u"s2"_s, u"-2"_s} << 0;
        QTest::newRow("remove one after the selected, add") << QStringList{u"+"_s, u"+"_s, u"s1"_s, u"-2"_s, u"+"_s} << 1;
        QTest::newRow("back to the built-in one, add") << QStringList{u"+"_s, u"s1"_s, u"s0"_s, u"+"_s} << 0;
    }
    void chooserShowsTheStoredServer() {
        QFETCH(QStringList, steps);
        QFETCH(int, selected);
        WindowRig rig;
        QVERIFY(openCatalogue(rig));
        PluginsCatalogue* catalogue = rig.app().pluginsCatalogue();
        int added = 0;
        for (const QString& step : steps) {
            if (step == u"+"_s) {
                QVERIFY(catalogue->addServerUrl(u"http://127.0.0.1:%1/api"_s.arg(9001 + added++)));
            } else if (step.startsWith(u's')) {
                QQuickItem* entry = openMenuEntry(rig, step.mid(1).toInt());
                QVERIFY(entry);
                rig.click(entry);
            } else {
                QQuickItem* entry = openMenuEntry(rig, step.mid(1).toInt());
                QVERIFY(entry);
                QQuickItem* remove = entry->findChild<QQuickItem*>(u"selectEntryIcon"_s);
                QVERIFY(remove && remove->isVisible());
                rig.click(remove);
            }
            QTRY_VERIFY_WITH_TIMEOUT(!shows(rig, u"selectEntry"_s), waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(rig.item(u"serverSelect"_s)->property("displayText").toString(), storedServer(rig), waitMs);
        }
        QCOMPARE(catalogue->serverIdx(), selected);
        QCOMPARE(rig.item(u"serverSelect"_s)->property("displayText").toString(),
                 catalogue->servers().at(selected).toList().at(1).toString());
    }

    // A failed query shows the line; adding a server (through the dialog) and choosing it keep it;
    // the next query, answered, takes it away.
    void networkErrorUntilALaterSuccess() {
        FakePluginServer server;
        server.catalogue.push_back(Json{{"name", "radio"}, {"title", "Radio"}, {"descr", "About"}, {"downloads", 1}});
        WindowRig rig;
        rig.config.saveProperty("pluginsServerUrlList", Json::array({deadServer.toStdString()}));
        rig.config.saveProperty("pluginsServerUrlIdx", 1);
        QVERIFY(openCatalogue(rig));
        rig.click(rig.item(u"homeButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shows(rig, u"networkError"_s), waitMs);

        addByDialog(rig, server.url());
        QTRY_COMPARE_WITH_TIMEOUT(rig.config.pluginsServerUrlList(), (QStringList{deadServer, server.url()}), waitMs);
        QVERIFY(shows(rig, u"networkError"_s));
        QQuickItem* entry = openMenuEntry(rig, 2);
        QVERIFY(entry);
        rig.click(entry);
        QTRY_COMPARE_WITH_TIMEOUT(rig.app().pluginsCatalogue()->serverIdx(), 2, waitMs);
        QVERIFY(shows(rig, u"networkError"_s));

        rig.click(rig.item(u"homeButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(rig.item(u"pluginsList"_s), waitMs);
        QVERIFY(!shows(rig, u"networkError"_s));
    }
};

QTEST_MAIN(TestPluginServers)
#include "tst_plugin_servers.moc"
