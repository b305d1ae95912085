#pragma once

#include "logic/Json.h"
#include "view/window_helpers.h"

#include <QByteArray>
#include <QString>

#include <memory>

class PluginSource;

// Installs a plugin folder "<id>" with script.js and an info.json of the type, options, version
// and langs given; answers its folder.
QString writeTestPlugin(const QString& installedDir, const QString& id, const QString& type, const QByteArray& script,
                        const Json& extraInfo = Json::object());
QByteArray settingsPluginScript();
QByteArray testPluginInfo(const QString& id, const QString& type, const Json& extraInfo = Json::object());

// The window with the installed-plugins view (or the item of `qml`) on top of it, once the
// start-up chain has loaded the plugins.
struct PluginsWindow {
    // `settings`: keys added to the settings file.
    explicit PluginsWindow(std::function<void(const QString& installedDir)> install, Json settings = Json::object());
    [[nodiscard]] bool start(const QByteArray& qml = "MyPlugins {}");

    QString installedDir() const;
    std::shared_ptr<PluginSource> source(const QString& id) const;
    // What the plugin's control functions recorded ("calls" of its script).
    Json calls(const QString& id) const;
    // Waits until no plugin is loading and no reload runs.
    [[nodiscard]] bool settled();
    // Clicks the button of the row of `id`.
    void clickRowButton(const QString& id, const QString& button);
    QQuickItem* row(const QString& id) const;

    std::unique_ptr<WindowRig> rig;
    QQuickItem* view = nullptr;
};

// The plugins of the screenshots: a source plugin with settings, a lyrics plugin with a pending
// update, one that fails to load.
void installScreenshotPlugins(const QString& installedDir);
// Shows the Plugins page's first tab (with the settings page of "radio" when asked), made over the
// window when the page in this build has no installed-plugins view of its own.
[[nodiscard]] bool showPluginsTab(WindowRig& rig, bool settings);
