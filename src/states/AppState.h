#pragma once

#include "logic/Json.h"
#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/PriorityStorage.h"
#include "logic/Source.h"
#include "logic/enums.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/watchSubDirs.h"
#include "logic/playback/PlaybackLinks.h"
#include "logic/plugins/PluginManager.h"
#include "logic/plugins/PluginSource.h"
#include "states/ControlsSheetLink.h"
#include "states/PluginsPages.h"
#include "states/Settings.h"
#include "states/focus_states/FocusLinks.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AudioPlayer;
class Completion;
class Config;
class DownloadsState;
class FolderWatcher;
class Playback;
class WebFileCache;

// The sources that may autoplay, as (source id, title) pairs starting with ("-", "Off"), and the
// chosen one; "-" is off. The first source to register becomes the choice.
class AutoplaySources final : public AutoplayChoice {
public:
    using Entry = QPair<QString, QString>;
    using Entries = std::shared_ptr<const QList<Entry>>;

    explicit AutoplaySources(std::function<void()> notify);

    const QString& current() const { return _current; }
    QString chosen() const override { return _current; }
    // A new list object after every change: the chooser rebuilds when the object is replaced.
    const Entries& sources() const { return _sources; }

    void add_n(const QString& id, const QString& title) override;
    void remove_n(const QString& id) override;
    // The first entry with that id; throws AppException when there is none.
    Entry get(const QString& id) const;
    void setCurrent_n(const QString& id);

private:
    std::function<void()> _notify;
    QString _current = QStringLiteral("-");
    Entries _sources;
};

// What a source plugin's music source receives from the application state.
struct PluginAppHooks {
    QString pluginId;
    // Notifies the application state's listeners.
    std::function<void()> update;
    // A track by id in the play queue, else on the current music page.
    std::function<MusicItemPtr(const QString& id)> findMusicItem;
    // Makes the plugin's source current and shows its page.
    std::function<QCoro::Task<>()> toSource;
    // The given source (the plugin's own) is the current one.
    std::function<bool(const Source* self)> isCurrent;
    std::function<QCoro::Task<>()> reloadFsSource;
    AutoplaySources* autoplaySources = nullptr;
    Playback* playback = nullptr;
};
using PluginSourceFactory = std::function<PluginSourceParts(const PluginInfo& info, std::shared_ptr<DartJsProxy> proxy,
                                                            JsonStorage settings, PluginAppHooks hooks)>;

// What the application state is given besides the settings, playback and the plugin manager.
struct AppStateLinks {
    // A native player for a folder source's duration measurements.
    std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
    // Builds source plugins' music sources; none uses the application's own.
    PluginSourceFactory pluginSources;
    // The audio permission request; none uses the platform's.
    std::function<QCoro::Task<bool>()> requestAudioPermission;
    // The page buttons of the folder sources that open screens.
    FsSourceTapHandlers tapHandlers;
    // What a source plugin's music source works with besides playback; without them no plugin
    // source is made (its load fails).
    DownloadsState* downloads = nullptr;
    EventRegistrar* registrar = nullptr;
    WebFileCache* pictureCache = nullptr;
    // Notifies the playback state's listeners.
    std::function<void()> updatePlaybackState;
    // The screens' handlers for plugin sources; setPluginTapHandlers replaces them later.
    PluginSourceTapHandlers pluginTapHandlers;
    // The plugin-folder watch's clock; none uses a monotonic one.
    ElapsedClock pluginsWatchClock;
};

// One sidebar entry: what it shows and what a tap does. Pages carry no source id.
struct SidebarEntry {
    std::optional<Pages> page;
    QString sourceId;
    std::function<void()> onTap;
    QString title;
    // An icon name of the icon table.
    QString icon;
    // The Plugins entry while some installed plugin has an update.
    bool hasBadge = false;
};

// The state every screen of the main window is built from: the music sources by id and the current
// one, the page the body shows, the narrow layout's drawers and sheets, the one-step back ladder,
// the autoplay choice, and the start-up chain. Everything runs on the interface thread.
// As the DurationCache of playback it stores a learnt length in the tag cache of the folder source
// whose library holds the track: the music folder's or the one named on the command line.
class AppState : public QObject, public ControlsSheetLink, public FocusAppState, public SourceLookup, public DurationCache {
    Q_OBJECT
    Q_PROPERTY(bool isSearchShown READ isSearchShown WRITE setSearchShown NOTIFY changed)
    Q_PROPERTY(bool isSourceLoaded READ isSourceLoaded NOTIFY changed)
    Q_PROPERTY(double queueScrollOffset READ queueScrollOffset NOTIFY queueScrollOffsetChanged)
    Q_PROPERTY(bool isAudioGranted READ isAudioGranted NOTIFY changed)
    Q_PROPERTY(bool isWide MEMBER isWide NOTIFY changed)
    Q_PROPERTY(int page READ pageIndex NOTIFY changed)
    Q_PROPERTY(bool isDrawerOpened READ isDrawerOpened WRITE setDrawerOpened NOTIFY changed)
    Q_PROPERTY(bool isEndDrawerOpened READ isEndDrawerOpened WRITE setEndDrawerOpened NOTIFY changed)
    Q_PROPERTY(int controlsSheetDegree READ controlsSheetDegreeIndex NOTIFY changed)
    Q_PROPERTY(bool isQueueSheetFull READ isQueueSheetFull NOTIFY changed)
    Q_PROPERTY(bool hasLyricsPlugin READ hasLyricsPlugin NOTIFY changed)
    Q_PROPERTY(bool isLyricsShown MEMBER isLyricsShown NOTIFY changed)
    // The autoplay choice: [{id, title}] starting with ("-", Off), and the chosen id.
    Q_PROPERTY(QVariantList autoplayEntries READ autoplayEntries NOTIFY changed)
    Q_PROPERTY(QString autoplayCurrent READ autoplayCurrent NOTIFY changed)
    Q_PROPERTY(QString headlineTitle READ headlineTitle NOTIFY changed)
    Q_PROPERTY(bool isShowChooseMusicDir READ isShowChooseMusicDir NOTIFY changed)
    Q_PROPERTY(bool isPluginsDisclaimerRead READ isPluginsDisclaimerRead NOTIFY changed)
    Q_PROPERTY(bool isShowPreloader READ isShowPreloader NOTIFY changed)
    Q_PROPERTY(QString currentSourceId READ currentSourceId NOTIFY changed)
    Q_PROPERTY(QString sourceLoadError READ sourceLoadError NOTIFY changed)
    Q_PROPERTY(QStringList sidebarLabels READ sidebarLabels NOTIFY changed)
    // The sidebar rows: maps of "title", "icon" and "badge"; the taps are the same list's.
    Q_PROPERTY(QVariantList sidebarEntries READ sidebarEntriesForView NOTIFY changed)
    // What the bars show of the current source (empty values without one).
    Q_PROPERTY(QString sourceNavType READ sourceNavType NOTIFY changed)
    Q_PROPERTY(QVariantList sourceTabs READ sourceTabs NOTIFY changed)
    Q_PROPERTY(int sourceTabIdx READ sourceTabIdx NOTIFY changed)
    Q_PROPERTY(QStringList sourceSearchTabs READ sourceSearchTabs NOTIFY changed)
    Q_PROPERTY(int sourceSearchTabIdx READ sourceSearchTabIdx NOTIFY changed)
    Q_PROPERTY(bool sourceShowsSearch READ sourceShowsSearch NOTIFY changed)
    Q_PROPERTY(QStringList sourceRightControls READ sourceRightControls NOTIFY changed)
    Q_PROPERTY(bool isWebViewPage READ isWebViewPage NOTIFY changed)
public:
    // Builds the folder sources and queues the start-up chain; config, playback and the manager
    // outlive the state.
    AppState(Config& config, Playback& playback, PluginManager& pluginManager, AppStateLinks links,
             QObject* parent = nullptr);
    ~AppState() override;

    // ---- Sources and pages
    // Makes the registered source current and opens it; throws AppException for an unknown id.
    QCoro::Task<bool> changeSource(QString id);
    QCoro::Task<> toSource(QString id);
    QCoro::Task<> chooseTabAsync(int index);
    QCoro::Task<> chooseSearchTabAsync(int index);
    QCoro::Task<> chooseGroupAsync(std::shared_ptr<GroupItem> group);
    Q_INVOKABLE void toNextTab() override;
    Q_INVOKABLE void toPrevTab() override;
    Q_INVOKABLE void toNextSearchTab() override;
    Q_INVOKABLE void toPrevSearchTab() override;
    // The four pages, the music folder, the command-line folder, then the loaded source plugins in
    // installed order; rebuilt at every call.
    QList<SidebarEntry> getSidebarEntries() const;
    QList<std::function<void()>> getSidebarButtonOnTaps() const override;
    QStringList sidebarLabels() const;
    QVariantList sidebarEntriesForView() const;
    QString sourceNavType() const;
    // Maps of "label" and "icon" (an icon name, or empty).
    QVariantList sourceTabs() const;
    int sourceTabIdx() const;
    QStringList sourceSearchTabs() const;
    int sourceSearchTabIdx() const;
    bool sourceShowsSearch() const;
    QStringList sourceRightControls() const;
    bool isWebViewPage() const;
    Q_INVOKABLE void tapSidebar(int index);
    // The queue's remembered scroll offset in pixels, shared by every queue view; -1 for none (a new
    // list in the queue opens at its current entry).
    double queueScrollOffset() const { return _queueScrollOffset; }
    void setQueueScrollOffset(double offset);
    Q_INVOKABLE void invalidateQueueScrollOffset() { setQueueScrollOffset(-1); }
    QVariantList autoplayEntries();
    QString autoplayCurrent() { return autoplaySources().current(); }
    // The source allowed to add tracks by itself; "-" for none.
    Q_INVOKABLE void setAutoplay(const QString& id) { autoplaySources().setCurrent_n(id); }

    Source* currentSource() const override { return _currentSource.get(); }
    QString currentSourceId() const { return _currentSource ? _currentSource->id() : QString(); }
    PageDescrPtr currPage() const;
    MusicPageDescrPtr currMusicPage() const;
    QString headlineTitle() const;
    bool isShowChooseMusicDir() const;
    bool isPluginsDisclaimerRead() const;
    bool isShowPreloader() const;
    Q_INVOKABLE void update() { Q_EMIT changed(); }
    // The language changed: the folder sources' page texts are made anew, and the screens read
    // every text again.
    void followLang();

    // ---- Back
    Q_INVOKABLE bool back() override;
    Q_INVOKABLE bool canBack() const override;

    // ---- Registry and events
    Source& getSourceByMi(const MusicItem& item) override;
    bool updateCachedInfoMiDuration(const MusicItem& track, std::function<void(bool written)> written) override;
    MusicItemPtr findMusicItem(const QString& id) const;
    // "Add to queue" and "Play next" for the tracks; each runs `unselect` (when given), closes the
    // action list, then changes the queue.
    QList<ItemAction> getDefaultActions(const MusicItemList& tracks, std::function<void()> unselect = {});
    QCoro::Task<> triggerSourceEvent(QString sourceId, QString event, SourceEventArgs data);
    // The same, started without waiting; failures are logged.
    void startSourceEvent(const QString& sourceId, const QString& event, SourceEventArgs data);
    QCoro::Task<> reloadFsSource();
    QCoro::Task<bool> loadFromDirectoryAsync(QString path);
    QCoro::Task<> reloadPlugins(bool loadOnlyNew = false);
    QCoro::Task<> reloadPlugin(PluginInfoPtr info);
    // After the plugin `id` was deleted from the installed folder or installed into it: only that
    // plugin goes, or loads (again); the other plugins stay as they are, shown and usable.
    QCoro::Task<> takeInstalledPluginChange(QString id);
    // Builds a source plugin's music source with what it needs of this state.
    PluginSourceMaker pluginSourceMaker();
    // Every plugin source, loaded already or later, reaches these from now on.
    void setPluginTapHandlers(PluginSourceTapHandlers handlers) { *_pluginTapHandlers = std::move(handlers); }
    const QMap<QString, SourcePtr>& sources() const { return _sources; }
    FsSource& fsSource() const { return *_fsSource; }
    FsSource* tempFsSource() const { return _tempFsSource.get(); }
    Playback& playback() const { return _playback; }
    PluginManager& pluginManager() const { return _pluginManager; }
    PriorityStorage& searchSuggestionsStorage() { return _searchSuggestions; }
    AutoplaySources& autoplaySources();

    // ---- Start-up
    QCoro::Task<bool> tryGrantAudioAccess();
    Q_INVOKABLE void grantAudioAccess();
    // The chain has ended (also when a step ended it early).
    bool isInitDone() const { return _isInitDone; }

    // ---- Layout and sheets (written by the screens)
    bool isSearchShown() const { return _isSearchShown; }
    void setSearchShown(bool shown);
    bool isDrawerOpened() const { return _isDrawerOpened; }
    void setDrawerOpened(bool opened);
    bool isEndDrawerOpened() const { return _isEndDrawerOpened; }
    void setEndDrawerOpened(bool opened);
    Pages page() const { return _page; }
    int pageIndex() const { return int(_page); }
    bool isSourceLoaded() const { return _isSourceLoaded; }
    bool isAudioGranted() const { return _isAudioGranted; }
    bool isQueueSheetFull() const { return _isQueueSheetFull; }
    bool hasLyricsPlugin() const { return _hasLyricsPlugin; }
    const Json& eqSettings() const { return _eqSettings; }
    // The equalizer panel writes the switch and the gains back into it.
    Json& eqSettings() { return _eqSettings; }
    const QString& sourceLoadError() const { return _sourceLoadError; }
    Settings& settings() { return _settings; }
    PluginsPages& pluginsPages();
    // Every change of the narrow player sheet: its size between minSize (collapsed) and maxSize.
    Q_INVOKABLE void onControlsSheetChanged(double size, double minSize, double maxSize = 1.0);
    Q_INVOKABLE void onQueueSheetChanged(double size);
    // The wide layout has no player sheet: it is closed after every wide layout pass.
    Q_INVOKABLE void resetControlsSheetForWide();

    // ControlsSheetLink
    OpenDegree controlsSheetDegree() const override { return _controlsSheetDegree; }
    int controlsSheetDegreeIndex() const { return int(_controlsSheetDegree); }
    void setOnSheetControlsToggle(std::function<void(OpenDegree)> handler) override {
        _onSheetControlsToggle = std::move(handler);
    }

    bool isWide = false;
    bool isLyricsShown = false;
    // Installed by the screens: close the drawers, collapse the sheets.
    std::function<void()> closeDrawer;
    std::function<void()> closeEndDrawer;
    std::function<void()> collapseQueueSheet;
    std::function<void()> collapseControlsSheet;

    // Internals, exposed for tests.
    QCoro::Task<> _initAsync();
    QCoro::Task<> _initEqSettingsAsync();
    QCoro::Task<std::pair<Json, std::exception_ptr>> _initEqalizerSettingsAsync();
    QCoro::Task<> _loadPlugins();
    QCoro::Task<> _playCliMiIf();
    QCoro::Task<> _playFileFromPath(QString path);
    // The track of the file at `absolute` that a folder source's scan made; null without one.
    MusicItemPtr _libraryTrackOf(const QString& absolute) const;
    void _pageOnTap(Pages page);
    void _sourceOnTap(const QString& id);
    bool _isAddTempFsSource() const;
    bool _isReloadingPlugins() const { return _reloadingPlugins; }

Q_SIGNALS:
    void changed();
    void queueScrollOffsetChanged();
    // The start-up chain has ended.
    void initDone();

private:
    std::shared_ptr<FsSource> _newFsSource(const QString& id, FsSourceHooks hooks);
    PluginSourceParts _makePluginSourceParts(const PluginInfo& info, std::shared_ptr<DartJsProxy> proxy,
                                             JsonStorage settings, PluginAppHooks hooks);
    // Autoplay entries of sources that are no longer registered go.
    void _dropGoneAutoplaySources();
    void _buildTempFsSource();
    void _setControlsSheetDegree(OpenDegree degree);
    void _stepTab(int delta, bool search);
    QCoro::Task<> _reloadPluginsNow();
    // The end of a plugin's reload or deletion: the main library when the current source is gone,
    // the autoplay sources and the update count brought up to date, then notify.
    QCoro::Task<> _settlePluginChange(bool currentIsGone);
    void _watchPluginDirs();
    QCoro::Task<> _grantAndNotify();

    Config& _config;
    Playback& _playback;
    PluginManager& _pluginManager;
    AppStateLinks _links;
    // Shared with every plugin source, which reads it at each call.
    std::shared_ptr<PluginSourceTapHandlers> _pluginTapHandlers;
    Logger _logger{QStringLiteral("📓 AppState: ")};

    bool _isSearchShown = false;
    QMap<QString, SourcePtr> _sources;
    SourcePtr _currentSource;
    std::shared_ptr<FsSource> _fsSource;
    std::shared_ptr<FsSource> _tempFsSource;
    PriorityStorage _searchSuggestions;
    bool _isSourceLoaded = false;
    bool _isAudioGranted = false;
    Pages _page = Pages::source;
    Settings _settings;
    std::unique_ptr<PluginsPages> _pluginsPages;
    bool _isDrawerOpened = false;
    bool _isEndDrawerOpened = false;
    OpenDegree _controlsSheetDegree = OpenDegree::closed;
    double _queueScrollOffset = -1;
    bool _isQueueSheetFull = false;
    bool _hasLyricsPlugin = false;
    std::function<void(OpenDegree)> _onSheetControlsToggle;
    Json _eqSettings = Json::object();
    std::unique_ptr<AutoplaySources> _autoplaySources;
    QString _sourceLoadError;
    bool _isInitDone = false;
    // A reload of all plugins runs; the one follow-up that covers every request made meanwhile.
    bool _reloadingPlugins = false;
    std::shared_ptr<Completion> _reloadFollowUp;
    FolderWatcher* _pluginsWatcher = nullptr;
};
