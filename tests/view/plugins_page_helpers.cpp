/*
 * Writes small script plugins into a test's own folders and shows them in the installed-plugins
 * view of a real window. The plugin files have to be on disk before the application loads its
 * plugins, so PluginsWindow puts its install callback into the rig's prepare step; start() then
 * waits for loading to end and creates the view. Lookups go through the rig's scope, which start()
 * narrows to that view and clickRowButton() to one row for a moment. showPluginsTab() does the
 * like on a window that is already running.
 */
#include "view/plugins_page_helpers.h"

#include "logic/async.h"
#include "logic/IsolateMessager.h"
#include "logic/plugins/PluginManager.h"
#include "logic/plugins/PluginSource.h"
#include "plugins/plugin_server_helpers.h"
#include "states/AppState.h"
#include "states/PluginsPages.h"
#include "view/MyPluginsModel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QtTest>

using namespace Qt::StringLiterals;

QByteArray testPluginInfo(const QString& id, const QString& type, const Json& extraInfo) {
    Json info = Json::parse(infoJson(type).toStdString());
    info["title"] = ("Title of " + id).toStdString();
    // Applied last, so extraInfo can add keys and also replace the title or anything infoJson()
    // gave.
    for (const auto& [key, value] : extraInfo.items()) info[key] = value;
    return QByteArray::fromStdString(info.dump());
}

QString writeTestPlugin(const QString& installedDir, const QString& id, const QString& type, const QByteArray& script,
                        const Json& extraInfo) {
    const QString dir = installedDir + u'/' + id;
    QDir().mkpath(dir);
    writeAll(dir + u"/info.json"_s, testPluginInfo(id, type, extraInfo));
    writeAll(dir + u"/script.js"_s, script);
    return dir;
}

QByteArray settingsPluginScript() { return readAll(fixturePath(u"plugins/settings_plugin.js"_s)); }

PluginsWindow::PluginsWindow(std::function<void(const QString&)> install, Json settings) {
    WindowRig::Options options;
    // Captured by value, so the callback does not depend on the constructor's arguments. The
    // settings are written first, then the folder is made, so install() can count on it.
    options.prepare = [install, settings](const TempXdg& xdg) {
        withSettings(settings)(xdg);
        const QString dir = xdg.appDir() + u"/plugins/installed"_s;
        QDir().mkpath(dir);
        install(dir);
    };
    rig = std::make_unique<WindowRig>(options);
}

bool PluginsWindow::start(const QByteArray& qml) {
    if (!rig->start({900, 900})) return false;
    if (!settled()) return false;
    view = rig->create("import QtQuick\nimport Corvane\nimport \"qrc:/Corvane/view/qml/plugins/installed\"\n"
                       "import \"qrc:/Corvane/view/qml/plugins/controls\"\n"
                       "Rectangle { anchors.fill: parent; color: AppearanceState.bgColor\n"
                       "  Item { x: 20; y: 20; width: parent.width - 40; height: parent.height - 40\n    " +
                       qml + "\n  }\n}");
    rig->scope = view;
    return view != nullptr;
}

QString PluginsWindow::installedDir() const { return rig->xdg.appDir() + u"/plugins/installed"_s; }

std::shared_ptr<PluginSource> PluginsWindow::source(const QString& id) const {
    // Null for an unknown id, and also when the source under that id is not a PluginSource.
    return std::dynamic_pointer_cast<PluginSource>(rig->app().appState()->sources().value(id));
}

Json PluginsWindow::calls(const QString& id) const {
    const auto plugin = source(id);
    if (!plugin) return nullptr;
    return waitForTask(plugin->proxy()->runCodeInAsyncFunc(u"return globalThis.calls;"_s));
}

bool PluginsWindow::settled() {
    AppState& state = *rig->app().appState();
    // A plugin that failed to load does not count as busy, only one whose status is still loading,
    // so a broken plugin cannot hold up the wait.
    const auto busy = [&] {
        if (!state.isInitDone() || state._isReloadingPlugins()) return true;
        for (const PluginInfoPtr& info : rig->app().pluginManager()->installedPlugins())
            if (info->status == PluginInfoStatus::loading) return true;
        return false;
    };
    QDeadlineTimer deadline(20000);
    while (busy() && !deadline.hasExpired()) QTest::qWait(10);
    // Asked once more, so that work finished just as the 20 seconds ran out still counts as
    // settled.
    return !busy();
}

QQuickItem* PluginsWindow::row(const QString& id) const {
    for (QQuickItem* row : rig->items(u"pluginRow"_s))
        if (row->property("pluginId").toString() == id) return row;
    return nullptr;
}

void PluginsWindow::clickRowButton(const QString& id, const QString& button) {
    QQuickItem* found = row(id);
    QVERIFY2(found, qPrintable(u"no row "_s + id));
    QQuickItem* saved = rig->scope;
    rig->scope = found;
    QQuickItem* target = rig->item(button);
    // Put back before the check below, because QVERIFY2 returns from the function when it fails
    // and would leave the scope on the row.
    rig->scope = saved;
    QVERIFY2(target && target->isVisible(), qPrintable(u"no button "_s + button));
    rig->click(target);
}

void installScreenshotPlugins(const QString& installedDir) {
    // showPluginsTab() looks up the ids radio and words, so they have to stay the same in both
    // places.
    writeTestPlugin(installedDir, u"radio"_s, u"js:source"_s, settingsPluginScript(),
                    Json{{"options", {"settings"}}, {"longtitle", "Internet radio of the whole world"}});
    writeTestPlugin(installedDir, u"words"_s, u"js:lyrics"_s,
                    "globalThis.plugin = { async initAsync() {}, async getLyricsAsync() { return null; } };");
    writeTestPlugin(installedDir, u"broken"_s, u"js:source"_s, "throw new Error('broken');");
}

bool showPluginsTab(WindowRig& rig, bool settings) {
    AppState& state = *rig.app().appState();
    if (!QTest::qWaitFor([&] { return state.sources().contains(u"radio"_s); }, 20000)) return false;
    // The pending update is posed by hand: words gets its newVersion directly, before
    // checkPluginVersions() runs.
    for (const PluginInfoPtr& info : rig.app().pluginManager()->installedPlugins())
        if (info->id == u"words"_s) info->newVersion = u"1.2.0"_s;
    rig.app().pluginManager()->checkPluginVersions();
    rig.config.saveProperty("isPluginsDisclaimerRead_v2", true);
    state._pageOnTap(Pages::plugins);
    if (settings) rig.app().myPlugins()->openSettings(u"radio"_s);
    if (!rig.item(u"myPlugins"_s) || !rig.item(u"myPlugins"_s)->isVisible()) {
        if (!rig.create("import QtQuick\nimport Corvane\nimport \"qrc:/Corvane/view/qml/plugins/installed\"\n"
                        "Rectangle { anchors.fill: parent; color: AppearanceState.bgColor\n"
                        "  MyPlugins { x: 16; y: 16; width: parent.width - 32 } }"))
            return false;
    }
    // Only the settings page is waited for, by its text field; without settings the view's
    // presence is enough.
    return !settings || QTest::qWaitFor([&] { return rig.item(u"textInputField"_s) != nullptr; }, 20000);
}
