#pragma once

#include "logic/Config.h"
#include "logic/IsolateMessager.h"
#include "logic/JsonStorage.h"
#include "logic/KyJsRuntime.h"
#include "logic/Logger.h"
#include "logic/Source.h"
#include "logic/plugins/LyricsPlugin.h"
#include "logic/plugins/PluginInfo.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class Completion;

// The music source of a source plugin, as the application state makes it for the manager: the
// source, and the two steps the manager runs around the plugin's script.
struct PluginSourceParts {
    SourcePtr source;
    std::function<QCoro::Task<>()> initAsync;          // before the script: registers the "PS." channels
    std::function<QCoro::Task<>()> afterPluginLoaded;  // after the script has run
};
// Makes a source plugin's music source from its info, its started worker and its settings store
// ("<path>/settings.json"). The application state supplies it, with what a source needs of it.
using PluginSourceMaker =
    std::function<PluginSourceParts(const PluginInfo& info, std::shared_ptr<DartJsProxy> proxy, JsonStorage settings)>;
// The libraries every plugin engine runs before its script, in order.
using JsLibsProvider = std::function<KyJsRuntime::JsLibs()>;

// The outcome of loading one plugin.
struct PluginDescr {
    PluginInfoPtr info;
    SourcePtr source;
    std::shared_ptr<LyricsPlugin> lyricsPlugin;
};

template <class T> using ById = std::vector<std::pair<QString, T>>;  // insertion order kept

// The installed plugins, the loaded plugin sources and lyrics plugins by plugin id, and the
// plugins with a newer version on the plugin server. Loads run one at a time: a load asked for
// while another runs waits its turn, and a reload of all plugins asked for meanwhile is merged
// with any other such request into one follow-up. A plugin loaded again, removed by a reload or
// left behind by a failed load has its worker shut down. A load ends within the load limit: past
// it the plugin's worker is stopped (its script interrupted) and the plugin is errored. A plugin
// whose worker fails once loaded (it ran out of memory) is errored and unloaded.
class PluginManager : public QObject {
    Q_OBJECT
public:
    PluginManager(Config& config, JsLibsProvider jsLibs, PluginLimits limits = {});
    ~PluginManager() override;

    // "<appDir>/plugins/installed".
    const QString& pluginsDir() const { return _pluginsDir; }
    const PluginInfoList& installedPlugins() const { return _installedPlugins; }
    void setInstalledPlugins(PluginInfoList plugins);
    PluginInfoList getInstalledPlugins() const { return getInstalledPluginsFromDir(_pluginsDir); }
    // A fresh scan becomes installedPlugins; the scripts in the folder are taken in as they are now.
    void rescanInstalledPlugins();
    // A fresh scan without the plugins already in installedPlugins.
    PluginInfoList getNewInstalledPlugins() const;

    // Loads the plugins one after another; loaded plugins not in the list are unloaded, and one
    // not in the list that is loading now is stopped at once.
    QCoro::Task<> loadPlugins(PluginSourceMaker makeSource, PluginInfoList plugins);
    // Loads the plugin (again): true when it loaded. It is absent from the maps while it loads. A
    // load of the same plugin still running is stopped at once.
    QCoro::Task<bool> loadPlugin(PluginSourceMaker makeSource, PluginInfoPtr info);
    // Scans the installed folder into installedPlugins, loads them all and recounts the updates. A
    // plugin still loading whose folder is gone is stopped at once.
    QCoro::Task<> reloadPluginsAsync(PluginSourceMaker makeSource);
    // Takes a deletion or an install of the plugin `id` in, at once: a fresh scan becomes
    // installedPlugins, in which every other plugin keeps its record (status, error, newer version)
    // and stays loaded. Gives the new record of `id`, still to be loaded (loadPlugin); or null when
    // its folder is gone, and then it is unloaded, and stopped at once when it is loading.
    PluginInfoPtr takeInstalledChange(const QString& id);

    // The folder watch tells the player's own changes of the installed folder from anyone else's.
    // The player holds this while it deletes or installs a plugin, until takeInstalledChange has
    // taken the change in.
    std::shared_ptr<void> holdOwnFolderChange();
    // Runs `then` once no own change is held: at once, or after the last hold ends.
    void whenOwnFolderChangesEnd(std::function<void()> then);
    // Whether the scripts of the plugin folders (their ".js" files: names, times, sizes and
    // contents) are no longer those last taken in by a scan or takeInstalledChange.
    bool isFolderChangedFromOutside() const;

    const ById<SourcePtr>& sources() const { return _sources; }
    const ById<std::shared_ptr<LyricsPlugin>>& lyricsPlugins() const { return _lyricsPlugins; }
    SourcePtr source(const QString& id) const;
    std::shared_ptr<LyricsPlugin> lyricsPlugin(const QString& id) const;
    // The first loaded lyrics plugin's id, "" for none.
    QString getLyricsPluginId() const;
    // The running worker of a plugin, of whatever type; none when it is not loaded.
    std::shared_ptr<DartJsProxy> workerOf(const QString& id) const;
    const KyJsRuntime::JsLibs& jsLibs() const { return _jsLibs; }

    int pluginUpdatesCount() const { return _pluginUpdatesCount; }
    const Json& serverPluginVersions() const { return _serverPluginVersions; }
    // Asks the selected plugin server for the installed plugins' versions; failures are logged.
    QCoro::Task<> checkPluginUpdatesAsync();
    // Marks the installed plugins that serverPluginVersions has newer versions of. An entry it
    // cannot read or compare is logged and skipped.
    void checkPluginVersions();
    int _calcPluginUpdatesCount() const;

Q_SIGNALS:
    // The installed list, a plugin's status or the update count changed.
    void changed();

private:
    struct Turn;
    Turn _takeTurn();
    QCoro::Task<> _loadPluginsNow(PluginSourceMaker makeSource, PluginInfoList plugins);
    QCoro::Task<bool> _loadPluginNow(PluginSourceMaker makeSource, PluginInfoPtr info);
    QCoro::Task<PluginDescr> _loadPlugin(PluginSourceMaker makeSource, PluginInfoPtr info, KyJsRuntime::JsLibs jsLibs);
    KyJsRuntime::JsLibs _loadJsLibs() const { return _provideJsLibs ? _provideJsLibs() : KyJsRuntime::JsLibs{}; }
    // Takes the plugin out of the maps and shuts its worker down.
    void _unload(const QString& id);
    // Shuts down the worker of the plugin that is loading now when it is `id`: its load then fails.
    void _stopLoading(const QString& id);
    void _stopLoadingUnlisted(const PluginInfoList& plugins);
    void _onWorkerFailed(const PluginInfoPtr& info, const std::weak_ptr<DartJsProxy>& worker, const QString& reason);
    void _restampFolderOf(const QString& path);
    void _endOwnFolderChange();

    Config& _config;
    QString _pluginsDir;
    JsLibsProvider _provideJsLibs;
    PluginLimits _limits;
    PluginInfoList _installedPlugins;
    ById<SourcePtr> _sources;
    ById<std::shared_ptr<LyricsPlugin>> _lyricsPlugins;
    std::map<QString, std::shared_ptr<DartJsProxy>> _workers;
    QString _loadingId;  // the plugin whose load runs now; "" for none
    KyJsRuntime::JsLibs _jsLibs;
    bool _jsLibsRead = false;
    int _pluginUpdatesCount = 0;
    Json _serverPluginVersions = Json::array();
    std::shared_ptr<Logger> _logger = std::make_shared<Logger>(QStringLiteral("📘 PluginManager: "));
    std::shared_ptr<Completion> _lastTurn;       // settles when the last queued load ends
    std::shared_ptr<Completion> _pendingReload;  // the follow-up reload that has not started yet
    std::map<QString, QByteArray> _scriptStamps;  // by plugin folder name, as last taken in
    int _ownFolderChanges = 0;
    std::vector<std::function<void()>> _afterOwnFolderChanges;
};
