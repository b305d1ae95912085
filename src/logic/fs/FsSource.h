#pragma once

#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/Source.h"
#include "logic/fs/PlaylistHandler.h"
#include "logic/fs/scan.h"
#include "logic/lang/Lang.h"
#include "logic/playback/PlaybackLinks.h"

#include <QFileInfoList>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class AudioPlayer;
class Config;
class Playback;

// What the folder source needs of the application that owns it.
struct FsSourceHooks {
    // The folder to scan; none while no folder is set.
    std::function<std::optional<QString>()> getSourceDir;
    // The folder of the playlists.
    std::function<std::optional<QString>()> getPlaylistsDir;
    // The folder is set and exists.
    std::function<bool()> isSourceDirValid;
    // Makes this source the current one and shows its page.
    std::function<QCoro::Task<>()> toSource;
    // Notifies the application's listeners.
    std::function<void()> update;
    // Rescans the main folder source and notifies.
    std::function<QCoro::Task<>()> reloadFsSource;
    // The audio files to scan; the folder's ".mp3" then ".m4a" files when not given. Runs on a
    // worker: listing a large folder takes longer than the interface thread may stall.
    std::function<QFileInfoList(const QString& dir)> fetchMusicFiles;
};

// The page buttons that open screens of the user interface. A missing one makes its button do nothing.
struct FsSourceTapHandlers {
    // The action menu of an item: (index in its list or -1, the item, section index).
    std::function<void(int index, ItemPtr item, int sectionIndex)> showItemDialog;
    std::function<void()> shuffleAction;
    std::function<void()> showCreatePlaylistDialog;
    // A short message at the bottom of the window (a playlist the disk refused).
    std::function<void(const QString& message)> showSnackBar;
};

// The music source over a folder of audio files: all tracks, playlists, artists and albums, search,
// the action menus of its items, and playing tracks from their files. "FsSource" is the music
// folder; "TempFsSource" a folder named on the command line. Tracks always carry the source id
// "FsSource"; the groups carry this source's own id.
//
// Everything runs on the interface thread. Only the scan, the player and the deletes are waited on;
// browsing meanwhile reads the library, which a scan replaces in one step.
//
// As the DurationCache of playback it writes the lengths learnt while playing into the tag cache.
class FsSource final : public QObject, public Source, public PlaylistHandlerSource, public DurationCache {
public:
    using PageStack = QList<MusicPageDescrPtr>;

    static inline const QString keyAll = QStringLiteral("All");
    static inline const QString keyPlaylists = QStringLiteral("Playlists");
    static inline const QString keyArtists = QStringLiteral("Artists");
    static inline const QString keyAlbums = QStringLiteral("Albums");
    static inline const QString keySearch = QStringLiteral("Search");

    // `player` measures durations only.
    FsSource(Config& config, Playback& playback, std::unique_ptr<AudioPlayer> player, QString id, FsSourceHooks hooks,
             FsSourceTapHandlers tapHandlers = {}, QObject* parent = nullptr);
    ~FsSource() override;

    // Source
    QString id() const override { return _id; }
    NavType navType() const override;
    bool isShowSearch() const override { return navType() != NavType::none; }
    bool isShowPreloader() const override { return _isShowPreloader; }
    QString errorText() const override { return _errorText; }
    QStringList rightControls() const override { return {QStringLiteral("search"), QStringLiteral("queue")}; }
    int currTabIdx() const override { return _currTabIdx; }
    int currSearchTabIdx() const override { return _currSearchTabIdx; }
    QList<TabDescr> getTabs() const override;
    QStringList getSearchTabs() const override;
    // Throws AppException "Unexpected page key: <key>" for a key without a stack.
    PageDescrPtr currPage() const override { return currMusicPage(); }

    QCoro::Task<> chooseTabAsync(int index) override;
    QCoro::Task<> chooseSearchTabAsync(int index) override;
    QCoro::Task<> chooseGroupAsync(std::shared_ptr<GroupItem> group) override;
    // Rescans only when the folder's file list changed since the last scan.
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
    QCoro::Task<bool> seekAsync(qint64) override { co_return false; }
    QCoro::Task<> setPlaybackSourceAsync(MusicItemPtr track) override;

    // DurationCache
    bool updateCachedInfoMiDuration(const MusicItem& track, std::function<void(bool written)> written) override;

    // PlaylistHandlerSource
    QString musicDirPath() const override { return _hooks.getSourceDir().value_or(QString()); }
    QString playlistsDirPath() const override { return _hooks.getPlaylistsDir().value_or(QString()); }
    MusicItemList libraryTracks() const override { return musicItems; }
    void updateCurrPage() override;
    void loadCurrPage() override;
    Logger& logger() override { return _logger; }

    MusicPageDescrPtr currMusicPage() const;
    QString currPageStackKey() const { return _currPageStackKey; }
    // The stack under a key; empty for a key without one.
    PageStack pageStack(const QString& key) const;
    const QStringList& tabs() const { return _tabs; }
    const QStringList& searchTabs() const { return _searchTabs; }
    // The tab and search-tab bars offer only the tracks.
    void useOnlyTracksTab();

    // The texts of the pages anew from the current text table (the language changed): titles, sort
    // labels, group lists and pages, the no-music message.
    void followLang();

    // The sort of the current page; none on pages without one.
    std::optional<SortBy> getSortBy() const;
    // The sort menu of the current page: (sort, label) pairs.
    QList<QPair<SortBy, QString>> buildSortItems() const;
    // Sorts the current page anew; nothing (and nobody notified) when that sort is already in force
    // or the page offers no such sort.
    void setSortItem(SortBy sortBy);

    // The tracks of a library group.
    MusicItemList getTracklistFromGroup(const GroupItem& group) const;
    void sortMusicItems();
    // After the music folder changed: back to the root pages, then a full reload.
    QCoro::Task<> reinitAsync();
    // Deletes the tag cache file; false (logged) on failure, a missing file included.
    bool deleteCachedFilesInfoConfig();

    // The groups of a category, "__favourites__" first and the rest by upper-cased title.
    QList<std::shared_ptr<GroupItem>> getGroupList(const QString& category) const;
    // Throws AppException "Unexpected branch: "<category>"" for a category that is no library group.
    MusicItemList getTracklistFromGroup(const QString& title, const QString& category) const;
    // Case-insensitive literal containment.
    static bool matchWord(const QString& text, const QString& subject);
    // "<category>__<title>" and back; the title is everything after the first "__".
    static QString groupId(const QString& category, const QString& title);
    static QString categoryOfGroupId(const QString& groupId);
    static QString titleOfGroupId(const QString& groupId);

    PlaylistHandler* playlistHandler() const { return _playlistHandler.get(); }
    FolderScan& scan() { return *_scan; }
    // The paths of the files the last scan read.
    const QStringList& files() const { return _files; }

    // The library, in title order after each scan.
    MusicItemList musicItems;

private:
    using Stacks = QMap<QString, PageStack>;

    static ItemList _asItems(const MusicItemList& tracks);
    // The group a group page shows; none on other pages.
    static std::optional<QString> _groupIdOf(const PageDescr& page);

    Stacks& _stacks() const;
    Stacks _getEmptyPageStacks() const;
    // The title of the pages of a stack in the current language.
    static QString _stackTitle(const QString& key);
    PageStack& _currStack() const;
    void _setShowPreloader_n(bool value);
    void _update() const { if (_hooks.update) _hooks.update(); }
    ItemList _sortedItemList(const ItemList& list) const;
    static ItemList _sortedItemList(const ItemList& list, const MusicPageDescr& page);
    static std::optional<SortBy> _sortByOf(const MusicPageDescr& page);
    void _followGroupLang(MusicPageDescr& page, const QString& stackKey, const Lang& before);
    MusicPageDescrPtr _search(const QString& text, const QString& category) const;
    void _chooseGroupItem(const QString& groupId);
    void _loadGroupPage(MusicPageDescr& page);
    // Drops the entries of files that are gone; the files are looked at on a worker.
    void _dropMissingPlaylistEntries(const QString& title, const QHash<QString, MusicItemPtr>& byPath);
    QCoro::Task<> _dropMissingPlaylistEntriesAsync(QString title, QString folder, QSet<QString> libraryPaths);
    MusicPageDescrPtr _newPage(const QString& title, Json props) const;
    // What lists the paths of fetchMusicFiles; runs on a worker.
    std::function<QStringList()> _fileLister(const QString& dir) const;
    // Scans what `listFiles` lists, keeping it as the last scanned file list only when the scan ran
    // (none was running).
    QCoro::Task<> _scanAsync(QString dir, std::function<QStringList()> listFiles);
    void _checkIsMusicItemsEmpty();
    // The playlist handler, made on first use while the folder is valid; null otherwise.
    PlaylistHandler* _handler();

    // Actions and events.
    QList<ItemAction> _trackActions(const MusicItemPtr& track, int index, int sectionIndex);
    QList<ItemAction> _groupActions(const std::shared_ptr<GroupItem>& group);
    DialogFuncs::AddToPlaylistArgs _addToPlaylistArgs(MusicItemList tracks);
    QCoro::Task<> _toArtistAsync(MusicItemPtr track);
    QCoro::Task<> _deleteTrackAsync(MusicItemPtr track, int index, DialogFuncs funcs);
    QCoro::Task<> _deleteTracksAsync(MusicItemList distinct, std::function<void()> unselectAll, DialogFuncs funcs);
    void _removeFromPlaylist(const MusicItemPtr& track, int index);
    // Tells the user a playlist write failed, as the window's other failed playlist writes do.
    void _showError();
    void _modifyPlaylist(const MusicItemList& tracks);
    QCoro::Task<> _modifyPlaylistEnd(const SourceEventArgs& args);

    Config& _config;
    Playback& _playback;
    QString _id;
    FsSourceHooks _hooks;
    FsSourceTapHandlers _tapHandlers;
    mutable Logger _logger;
    std::unique_ptr<AudioPlayer> _audioPlayer;
    std::unique_ptr<FolderScan> _scan;
    std::unique_ptr<PlaylistHandler> _playlistHandler;
    // The playlists whose missing entries are being looked for.
    QSet<QString> _checkingPlaylists;
    QStringList _files;
    // The library as the scan handed it, in title order: while musicItems shares its data, it is
    // unchanged, and the tracks page needs no sort.
    MusicItemList _titleOrdered;
    bool _isShowPreloader = false;
    QString _errorText;
    int _currTabIdx = 0;
    QString _currPageStackKey = keyAll;
    mutable std::optional<Stacks> _pageStacks;
    QStringList _tabs{keyAll, keyPlaylists, keyArtists, keyAlbums};
    int _currSearchTabIdx = 0;
    QStringList _searchTabs{keyAll, keyPlaylists, keyArtists, keyAlbums};
    QString _lastSearched;
    // The text table the pages were made with.
    std::shared_ptr<const Lang> _pagesLang = currentLang();
};
