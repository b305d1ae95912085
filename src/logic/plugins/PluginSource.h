#pragma once

#include "logic/EventRegistrar.h"
#include "logic/IsolateMessager.h"
#include "logic/JsonStorage.h"
#include "logic/Logger.h"
#include "logic/Source.h"
#include "logic/network.h"
#include "logic/plugins/PluginCookieJar.h"

#include <QCoroTask>
#include <QPointF>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class DownloadsState;
class Playback;
class WebFileCache;

// The application's choice of autoplay source, as a plugin source offers and withdraws itself.
class AutoplayChoice {
public:
    virtual ~AutoplayChoice() = default;
    // The chosen source's id, "-" for none.
    virtual QString chosen() const = 0;
    // Offers the source; one offered while no other is on offer becomes the chosen one.
    virtual void add_n(const QString& id, const QString& title) = 0;
    // Withdraws it; when it was chosen the choice falls back to "-".
    virtual void remove_n(const QString& id) = 0;
};

// What a plugin source needs of the application state. A missing function does nothing.
struct PluginSourceHooks {
    // Makes this source the current one and shows its page.
    std::function<QCoro::Task<>()> toSource;
    // Notifies the application state's listeners.
    std::function<void()> updateAppState;
    // Notifies the playback state's listeners.
    std::function<void()> updatePlaybackState;
    // A track by id: the play queue first, then the current source's current page.
    std::function<MusicItemPtr(const QString& id)> findMusicItem;
    // The application state's current source is this one.
    std::function<bool()> isCurrentSource;
    std::function<QCoro::Task<>()> reloadFsSource;
    // The name of the current text table ("english", "russian").
    std::function<QString()> languageName;
};

// What the tap handlers and the screens give a plugin source.
struct PluginSourceTapHandlers {
    // Shows the actions: a context menu at the point when given, else a dialog or sheet; runs
    // `onClose` once the menu has closed.
    std::function<void(QList<ItemAction> actions, std::optional<QPointF> tapPos, std::function<void()> onClose)>
        showActionsDialog;
    std::function<void()> closeActions;
    std::function<void(const QString& message)> showSnackBar;
    // Result codes: none on success, else "INVALID_SOURCE_DIR", "FILE_WRITE_FAILED", "EXCEPTION: …".
    std::function<QCoro::Task<std::optional<QString>>(MusicItemPtr track)> saveCachedMiAsync;
    std::function<QCoro::Task<std::optional<QString>>(MusicItemPtr track, QByteArray bytes)> saveMiAsync;
};

// The application's parts a plugin source works with; all outlive it.
struct PluginSourceEnv {
    Playback& playback;
    DownloadsState& downloads;
    EventRegistrar& registrar;
    WebFileCache& pictureCache;
    AutoplayChoice* autoplaySources = nullptr;
};

// The music source of one source plugin. It holds no content: each operation runs a snippet that
// calls the script's `plugin` object, and the script answers by changing this source's state and
// page stacks through the "PS." channels. Everything runs on the user-interface thread; callbacks
// left with the engine, the registrar or the screens hold it weakly.
class PluginSource final : public Source, public std::enable_shared_from_this<PluginSource> {
public:
    using PageStack = QList<PageDescrPtr>;
    static constexpr int pictureBatchSize = 15;
    // Picture fetches of the lists and headers running at once; the others wait their turn, so a
    // page of a thousand pictures never floods the interface thread with replies.
    static constexpr int picturesInFlight = 6;

    static std::shared_ptr<PluginSource> create(QString id, std::shared_ptr<DartJsProxy> proxy, QString title,
                                                JsonStorage settings, PluginSourceEnv env, PluginSourceHooks hooks,
                                                PluginSourceTapHandlers tapHandlers = {});
    ~PluginSource() override;

    // The channel names after "PS.", in registration order.
    static const QStringList& channelNames();
    // Registers every "PS." channel, one after another.
    QCoro::Task<> initAsync();
    QCoro::Task<> afterPluginLoaded();

    // Source
    QString id() const override { return _id; }
    NavType navType() const override { return _navType; }
    bool isShowSearch() const override { return _isShowSearch; }
    bool isShowPreloader() const override { return _isShowPreloader; }
    QString errorText() const override { return _errorText; }
    QStringList rightControls() const override { return _rightControls; }
    int currTabIdx() const override { return _currTabIdx; }
    int currSearchTabIdx() const override { return _currSearchTabIdx; }
    QList<TabDescr> getTabs() const override { return _tabs; }
    QStringList getSearchTabs() const override { return _searchTabs; }
    PageDescrPtr currPage() const override;

    QCoro::Task<> chooseTabAsync(int index) override;
    QCoro::Task<> chooseSearchTabAsync(int index) override;
    QCoro::Task<> chooseGroupAsync(std::shared_ptr<GroupItem> group) override;
    QCoro::Task<> chooseSourceAsync() override;
    QCoro::Task<> reloadAsync() override;
    QCoro::Task<> searchAsync(QString text) override;
    QCoro::Task<std::optional<QStringList>> getSuggestionsAsync(QString text) override;
    bool canBack() const override;
    bool back() override;
    QCoro::Task<QList<ItemAction>> buildActionsAsync(IndexedItem item, int sectionIndex) override;
    QCoro::Task<QList<ItemAction>> buildMultiActionsAsync(SortedSelection selection,
                                                          std::function<void()> unselectAll) override;
    QCoro::Task<> triggerEventAsync(QString name, SourceEventArgs args) override;
    QCoro::Task<bool> seekAsync(qint64 positionMs) override;
    QCoro::Task<> setPlaybackSourceAsync(MusicItemPtr track) override;

    // Deletes the actions menu's pool in the engine, without waiting.
    void freeActionsPool(const QString& poolName);
    // The pool of the action list built last.
    const QString& lastActionsPool() const { return _lastActionsPool; }
    QString printPageStacks() const;

    const QString& title() const { return _title; }
    const Json& settingsControls() const { return *_settingsControls; }
    // The same list as one object: a new list replaces it whole, so a page built from the old one
    // keeps writing into the old one.
    const std::shared_ptr<Json>& settingsControlsList() const { return _settingsControls; }
    const std::shared_ptr<DartJsProxy>& proxy() const { return _proxy; }
    const std::map<QString, PageStack>& pageStacks() const { return _pageStacks; }
    const QString& currPageStackName() const { return _currPageStackName; }
    QString currPageId() const;
    int pictureBatch() const { return _pictureBatch; }
    const JsonStorage& settingsStorage() const { return _settings; }
    PluginCookieJar& cookieManager() { return _cookies; }
    // Raised on every redraw after pictures arrived.
    int redrawCount() const { return _redrawCount; }

    // The picture of the address: from the picture cache, else downloaded and cached; none on failure.
    QCoro::Task<std::optional<PictureTag>> fetchPicture(QString url);

    // Page conversions of the script's objects; public for the page tests.
    PageDescrPtr pageDescrFromMap(const Json& object, const QString& id);
    QList<SectionDescrPtr> sectionDescrJsListToDart(const Json& list);
    ItemList miJsListToDart(const Json& list);
    ItemList groupsJsListToDart(const Json& list);
    void setAttrsSafe(const Json& attrs);

private:
    PluginSource(QString id, std::shared_ptr<DartJsProxy> proxy, QString title, JsonStorage settings,
                 PluginSourceEnv env, PluginSourceHooks hooks, PluginSourceTapHandlers tapHandlers);

    using Handler = std::function<ChannelResult(PluginSource&, Json)>;
    static const std::vector<std::pair<QString, Handler>>& channelTable();
    QCoro::Task<> PS(QString name, Handler handler);

    // Runs a snippet ("// js" first) and answers its value.
    QCoro::Task<Json> _run(QString code);
    void _start(QString code, QString what);
    void _notifyApp() const { if (_hooks.updateAppState) _hooks.updateAppState(); }

    PageStack& _currPageStack();
    PageDescrPtr _topPage();
    MusicPageDescrPtr _currMusicPage();
    static void _removeLastWithDestructor(PageStack& stack);
    static void _clearWithDestructors(PageStack& stack);
    ActionBtnDescrPtr _actionBtnFromObj(const Json& object);
    ActionBtnDescrPtr _allocActionBtnFromObjOrNull(const Json& object);
    PageHeaderDescrPtr _pageHeaderFromObj(const Json& object);
    QList<TabDescr> _tabsFromJson(const Json& list) const;
    MusicItemPtr _miJsToDart(const Json& object) const;
    QCoro::Task<MusicItemPtr> _miJsToDartWithPictureAsync(Json object);
    template <class Convert> ItemList _itemsJsListToDart(const Json& list, Convert convert);
    void _redrawAfterPictures();
    // Fetches the picture in its turn and hands it (none on failure) to `done`.
    void _queuePicture(QString url, std::function<void(std::optional<PictureTag>)> done);
    void _startPictures();
    QCoro::Task<QList<ItemAction>> _buildJsActionsAsync();
    void _onCounterUpdate(qint64 ms);
    void _sendCounter(qint64 ms);

    // Channels that need more than a field.
    QCoro::Task<Json> _setPlayerSource(MusicItemPtr track, bool byteStream);
    ChannelResult _download(Json arg);
    ChannelResult _showActionsDialog(Json arg);
    QCoro::Task<Json> _updateThumbnailFromUrl(Json arg);
    QCoro::Task<Json> _saveMi(Json arg);
    QCoro::Task<Json> _saveCachedMi(Json arg);
    QCoro::Task<Json> _cachedMiExists(Json arg);
    QCoro::Task<Json> _setTrack(Json arg);

    QString _id;
    QString _jsName = QStringLiteral("plugin");
    std::shared_ptr<DartJsProxy> _proxy;
    QString _title;
    PluginSourceEnv _env;
    PluginSourceHooks _hooks;
    PluginSourceTapHandlers _tapHandlers;
    JsonStorage _settings;
    std::shared_ptr<Json> _settingsControls = std::make_shared<Json>(Json::array());
    bool _isShowPreloader = false;
    QString _errorText;
    QStringList _rightControls{QStringLiteral("search"), QStringLiteral("queue")};
    bool _isShowSearch = false;
    PluginCookieJar _cookies;
    int _pictureBatch = pictureBatchSize;
    int _pictureCountdown = pictureBatchSize;
    std::unique_ptr<HttpClient> _httpClient;
    NavType _navType = NavType::none;
    int _currTabIdx = 0;
    QString _currPageStackName;
    std::map<QString, PageStack> _pageStacks;
    QList<TabDescr> _tabs;
    int _currSearchTabIdx = 0;
    QStringList _searchTabs;
    int _redrawCount = 0;
    struct PictureJob {
        QString url;
        std::function<void(std::optional<PictureTag>)> done;
    };
    std::deque<PictureJob> _pictureJobs;
    int _picturesFetching = 0;
    int _actionsMenus = 0;   // names each menu's own pool
    QString _lastActionsPool;
    bool _counterInFlight = false;
    std::optional<qint64> _counterPending;
    std::vector<QMetaObject::Connection> _connections;
    Logger _logger{QStringLiteral("📗 PluginSource: ")};
};
