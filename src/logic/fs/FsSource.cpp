#include "logic/fs/FsSource.h"

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/GroupItem.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/filesHighLevel.h"
#include "logic/fs/m3u.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/utils.h"
#include "pelloq/AudioPlayer.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
const QString groupIdSeparator = u"__"_s;
const QString favouritesName = QString::fromLatin1(FsPlaylist::favourites);

Json sortItemsJson(std::initializer_list<std::pair<SortBy, QString>> items) {
    Json list = Json::array();
    for (const auto& [sortBy, label] : items) list.push_back(Json::array({enumName(sortBy).toStdString(), label.toStdString()}));
    return list;
}

// The sorted order of `list` by a key computed once per entry; equal keys keep their order.
template <class T, class Key, class Less>
QList<T> sortedByKey(const QList<T>& list, Key key, Less less) {
    using K = decltype(key(list.first()));
    std::vector<std::pair<K, qsizetype>> keyed;
    keyed.reserve(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) keyed.emplace_back(key(list[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    QList<T> out;
    out.reserve(list.size());
    for (const auto& [k, i] : keyed) out.append(list[i]);
    return out;
}

QString upperTitle(const ItemPtr& item) { return item->title().toUpper(); }

qint64 durationOf(const ItemPtr& item) {
    const auto* track = dynamic_cast<const MusicItem*>(item.get());
    return track ? track->duration.count() : 0;
}

QCoro::Task<> discardResult(QCoro::Task<bool> task) { co_await std::move(task); }

void closeMenu(const DialogFuncs& funcs) {
    if (funcs.closeActions) funcs.closeActions();
}

ItemList asItems(const MusicItemList& tracks) {
    ItemList items;
    items.reserve(tracks.size());
    for (const auto& t : tracks) items.append(t);
    return items;
}

std::optional<QString> groupIdOf(const PageDescr& page) {
    const Json& props = page.props;
    if (!props.is_object() || !props.contains("groupId") || !props["groupId"].is_string()) return std::nullopt;
    return QString::fromStdString(props["groupId"].get<std::string>());
}
} // namespace

FsSource::FsSource(Config& config, Playback& playback, QString id, FsSourceHooks hooks, FsSourceTapHandlers tapHandlers,
                   std::unique_ptr<AudioPlayer> player, QObject* parent)
    : QObject(parent), _config(config), _playback(playback), _id(std::move(id)), _hooks(std::move(hooks)),
      _tapHandlers(std::move(tapHandlers)), _logger(u"📗 "_s + _id + u": "_s),
      _audioPlayer(player ? std::move(player) : std::make_unique<AudioPlayer>()) {
    if (!_hooks.fetchMusicFiles) _hooks.fetchMusicFiles = [](const QString& dir) { return ::fetchMusicFiles(dir); };
    FolderScan::Hooks scanHooks{
        .setMusicItems =
            [this](MusicItemList list) {
                musicItems = std::move(list);
                sortMusicItems();
            },
        .musicItems = [this] { return musicItems; },
        .reloadPage =
            [this] {
                loadCurrPage();
                updateCurrPage();
            },
    };
    _scan = std::make_unique<FolderScan>(CacheConfig(_config.cachedInfoFilepath()), *_audioPlayer, std::move(scanHooks),
                                         _logger.prefix());
}

FsSource::~FsSource() = default;

// ---- Pages and stacks

MusicPageDescrPtr FsSource::_newPage(const QString& title, Json props) const {
    auto page = std::make_shared<MusicPageDescr>(title, QList<SectionDescrPtr>{std::make_shared<SectionDescr>(-1)});
    page->props = std::move(props);
    return page;
}

FsSource::Stacks FsSource::_getEmptyPageStacks() const {
    const Lang& l = lang();
    const Json titleSorts = sortItemsJson({{SortBy::titleAsc, l.Title}, {SortBy::titleDesc, l.Title}});
    const auto sortProps = [](Json sortItems) {
        Json props = Json::object();
        props["sortBy"] = enumName(SortBy::titleAsc).toStdString();
        props["sortItems"] = std::move(sortItems);
        return props;
    };
    const auto button = [](IconName icon, std::function<void()> callback) {
        auto btn = std::make_shared<ActionBtnDescr>();
        btn->icon = icon;
        btn->callback = callback ? std::move(callback) : [] {};
        return btn;
    };

    auto all = _newPage(l.Tracks, sortProps(sortItemsJson({{SortBy::titleAsc, l.Title},
                                                            {SortBy::titleDesc, l.Title},
                                                            {SortBy::durationAsc, l.Duration},
                                                            {SortBy::durationDesc, l.Duration}})));
    all->actionBtnDescr = button(IconName::shuffle, _tapHandlers.shuffleAction);
    auto playlists = _newPage(l.Playlists, sortProps(titleSorts));
    playlists->actionBtnDescr = button(IconName::plus, _tapHandlers.showCreatePlaylistDialog);

    Stacks stacks;
    stacks.insert(keyAll, {all});
    stacks.insert(keyPlaylists, {playlists});
    stacks.insert(keyArtists, {_newPage(l.Artists, sortProps(titleSorts))});
    stacks.insert(keyAlbums, {_newPage(l.Albums, sortProps(titleSorts))});
    stacks.insert(keySearch, {_newPage(l.Search, Json::object())});
    return stacks;
}

FsSource::Stacks& FsSource::_stacks() const {
    if (!_pageStacks) _pageStacks = _getEmptyPageStacks();
    return *_pageStacks;
}

FsSource::PageStack& FsSource::_currStack() const {
    Stacks& stacks = _stacks();
    const auto it = stacks.find(_currPageStackKey);
    if (it == stacks.end() || it->isEmpty()) throw AppException(u"Unexpected page key: "_s + _currPageStackKey);
    return *it;
}

MusicPageDescrPtr FsSource::currMusicPage() const { return _currStack().last(); }

FsSource::PageStack FsSource::pageStack(const QString& key) const { return _stacks().value(key); }

NavType FsSource::navType() const {
    if (_currPageStackKey != keySearch) return NavType::tabs;
    return _stacks().value(keySearch).size() == 1 ? NavType::searchTabs : NavType::none;
}

QList<TabDescr> FsSource::getTabs() const {
    const Lang& l = lang();
    QList<TabDescr> out;
    for (const QString& key : _tabs) {
        if (key == keyAll) out.append({l.Tracks, IconName::house});
        else if (key == keyPlaylists) out.append({l.Playlists, IconName::playlist});
        else if (key == keyArtists) out.append({l.Artists, IconName::artist});
        else if (key == keyAlbums) out.append({l.Albums, IconName::vinyl_record});
    }
    return out;
}

QStringList FsSource::getSearchTabs() const {
    const Lang& l = lang();
    QStringList out;
    for (const QString& key : _searchTabs) {
        if (key == keyAll) out.append(l.Tracks);
        else if (key == keyPlaylists) out.append(l.Playlists);
        else if (key == keyArtists) out.append(l.Artists);
        else if (key == keyAlbums) out.append(l.Albums);
    }
    return out;
}

void FsSource::useOnlyTracksTab() {
    _tabs = {keyAll};
    _searchTabs = {keyAll};
}

void FsSource::_setShowPreloader_n(bool value) {
    _isShowPreloader = value;
    _update();
}

void FsSource::updateCurrPage() {
    ++currMusicPage()->version;
    _update();
}

// ---- Groups

QString FsSource::groupId(const QString& category, const QString& title) { return category + groupIdSeparator + title; }

QString FsSource::categoryOfGroupId(const QString& groupId) {
    const qsizetype at = groupId.indexOf(groupIdSeparator);
    return at < 0 ? groupId : groupId.left(at);
}

QString FsSource::titleOfGroupId(const QString& groupId) {
    const qsizetype at = groupId.indexOf(groupIdSeparator);
    return at < 0 ? QString() : groupId.mid(at + groupIdSeparator.size());
}

QList<std::shared_ptr<GroupItem>> FsSource::getGroupList(const QString& category) const {
    _logger.log(u"groupCategory="_s + category);
    QStringList names;
    QHash<QString, std::optional<PictureTag>> covers;
    std::optional<FsPlaylist> store;
    if (category == keyPlaylists) {
        const QString folder = playlistsDirPath();
        if (!folder.isEmpty()) {
            store.emplace(folder);
            try {
                names = store->getPlaylists();
            } catch (const AppException& e) {
                _logger.error(e.text());
            }
        }
    } else if (category == keyAlbums || category == keyArtists) {
        const bool albums = category == keyAlbums;
        for (const MusicItemPtr& track : musicItems) {
            const QString name = albums ? track->album() : track->artistName();
            if (covers.contains(name)) continue;
            covers.insert(name, track->tags.picture);
            names.append(name);
        }
    } else if (category == keySearch) {
        _logger.error(u"not implemented"_s);
    }

    const bool hasFavourites = names.removeAll(favouritesName) > 0;
    names = sortedByKey(names, [](const QString& n) { return n.toUpper(); }, std::less<QString>());
    if (hasFavourites) names.prepend(favouritesName);

    QList<std::shared_ptr<GroupItem>> groups;
    groups.reserve(names.size());
    const QHash<QString, MusicItemPtr> byPath = store ? store->tracksByCanonicalPath(musicItems) : QHash<QString, MusicItemPtr>{};
    for (const QString& name : names) {
        std::optional<PictureTag> picture = store ? store->getPlaylistPicture(name, byPath) : covers.value(name);
        groups.append(std::make_shared<GroupItem>(GroupItem::Fields{
            .id = groupId(category, name), .title = name, .picture = std::move(picture), .sourceId = _id}));
    }
    return groups;
}

MusicItemList FsSource::getTracklistFromGroup(const GroupItem& group) const {
    return getTracklistFromGroup(group.title(), categoryOfGroupId(group.id));
}

MusicItemList FsSource::getTracklistFromGroup(const QString& title, const QString& category) const {
    _logger.log(u"groupName: "_s + title);
    _logger.log(u"groupTabName: "_s + category);
    MusicItemList tracks;
    if (category == keyPlaylists) {
        const QString folder = playlistsDirPath();
        if (folder.isEmpty()) return tracks;
        const FsPlaylist store(folder);
        const QHash<QString, MusicItemPtr> byPath = store.tracksByCanonicalPath(musicItems);
        for (const QString& entry : store.getPlaylistFilepaths(title))
            if (const auto it = byPath.constFind(entry); it != byPath.constEnd()) tracks.append(*it);
    } else if (category == keyArtists) {
        for (const MusicItemPtr& track : musicItems)
            if (track->artistName() == title) tracks.append(track);
    } else if (category == keyAlbums) {
        for (const MusicItemPtr& track : musicItems)
            if (track->album() == title) tracks.append(track);
    } else {
        throw AppException(u"Unexpected branch: \""_s + category + u"\""_s);
    }
    return tracks;
}

// ---- Sorting

std::optional<SortBy> FsSource::getSortBy() const {
    const Json& props = currMusicPage()->props;
    if (!props.is_object() || !props.contains("sortBy") || !props["sortBy"].is_string()) return std::nullopt;
    return tryEnumByName<SortBy>(QString::fromStdString(props["sortBy"].get<std::string>()));
}

QList<QPair<SortBy, QString>> FsSource::buildSortItems() const {
    QList<QPair<SortBy, QString>> out;
    const Json& props = currMusicPage()->props;
    if (!props.is_object() || !props.contains("sortItems") || !props["sortItems"].is_array()) return out;
    for (const Json& entry : props["sortItems"]) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) continue;
        if (const auto sortBy = tryEnumByName<SortBy>(QString::fromStdString(entry[0].get<std::string>())))
            out.append({*sortBy, QString::fromStdString(entry[1].get<std::string>())});
    }
    return out;
}

void FsSource::setSortItem(SortBy sortBy) {
    if (getSortBy() == sortBy) return;
    bool offered = false;
    for (const auto& [s, label] : buildSortItems()) offered = offered || s == sortBy;
    if (!offered) {
        _logger.warn(u"setSortItem(): the page offers no "_s + enumToString(sortBy));
        return;
    }
    currMusicPage()->props["sortBy"] = enumName(sortBy).toStdString();
    loadCurrPage();
    updateCurrPage();
}

ItemList FsSource::_sortedItemList(const ItemList& list) const {
    const std::optional<SortBy> sortBy = getSortBy();
    if (!sortBy) return list;
    switch (*sortBy) {
    case SortBy::titleAsc: return sortedByKey(list, upperTitle, std::less<QString>());
    case SortBy::titleDesc: return sortedByKey(list, upperTitle, std::greater<QString>());
    case SortBy::durationAsc: return sortedByKey(list, durationOf, std::less<qint64>());
    case SortBy::durationDesc: return sortedByKey(list, durationOf, std::greater<qint64>());
    }
    return list;
}

void FsSource::sortMusicItems() {
    musicItems = sortedByKey(musicItems, [](const MusicItemPtr& t) { return t->title().toUpper(); }, std::less<QString>());
}

// ---- Loading the current page

void FsSource::loadCurrPage() {
    _logger.warn(u"loadCurrPage()"_s);
    PageStack& stack = _currStack();
    MusicPageDescr& page = *stack.last();
    if (page.isModifyPlaylist) return;
    const Lang& l = lang();
    try {
        if (_currPageStackKey == keyAll) {
            _logger.log(u"load all"_s);
            page.title = l.Tracks;
            page.setFirstItemlist(_sortedItemList(asItems(musicItems)));
        } else if (stack.size() == 1) {
            if (_currPageStackKey == keySearch) {
                stack.last() = _search(_lastSearched, _searchTabs.value(_currSearchTabIdx, keyAll));
                return;
            }
            _logger.log(u"load grouplist"_s);
            page.title = _currPageStackKey == keyPlaylists ? l.Playlists
                         : _currPageStackKey == keyAlbums  ? l.Albums
                         : _currPageStackKey == keyArtists ? l.Artists
                                                           : u"[Should not be here]"_s;
            ItemList groups;
            for (const auto& g : getGroupList(_currPageStackKey)) groups.append(g);
            page.setFirstItemlist(_sortedItemList(groups));
        } else {
            _loadGroupPage(page);
        }
    } catch (const AppException& e) {
        _logger.error(u"loadCurrPage(): "_s + e.text());
        page.setFirstItemlist({});
    }
}

void FsSource::_loadGroupPage(MusicPageDescr& page) {
    const std::optional<QString> id = groupIdOf(page);
    if (!id) {
        _logger.error(u"A group page without a groupId: "_s + page.title);
        page.setFirstItemlist({});
        return;
    }
    const QString title = titleOfGroupId(*id);
    const QString category = categoryOfGroupId(*id);
    const MusicItemList tracks = getTracklistFromGroup(title, category);
    page.setFirstItemlist(_sortedItemList(asItems(tracks)));

    // The group as the group list would hold it, without reading every playlist for it: an artist
    // or album exists while it has tracks (its cover is its first track's), a playlist while its file does.
    std::shared_ptr<GroupItem> group;
    std::optional<PictureTag> cover;
    bool exists = !tracks.isEmpty();
    if (category == keyPlaylists) {
        const FsPlaylist store(playlistsDirPath());
        exists = !playlistsDirPath().isEmpty() && store.exists(title);
        if (exists) cover = store.getPlaylistPicture(title, musicItems);
    } else if (exists) {
        cover = tracks.first()->tags.picture;
    }
    if (exists)
        group = std::make_shared<GroupItem>(GroupItem::Fields{.id = *id, .title = title, .picture = cover, .sourceId = _id});

    // A group that is gone (an album whose last track was deleted) still gets a header, without a menu.
    auto header = std::make_shared<PageHeaderDescr>();
    header->title = group ? group->title() : title;
    header->subtitle = QString::number(tracks.size()) + u' ' + lang().songs;
    if (group) {
        header->picture = group->picture();
        auto menu = std::make_shared<ActionBtnDescr>();
        menu->icon = IconName::dots_three_vertical;
        menu->callback = [show = _tapHandlers.showItemDialog, group] {
            if (show) show(-1, group, 0);
        };
        header->actionBtnDescr = menu;
    }
    page.wrapper = header;
    auto shuffle = std::make_shared<ActionBtnDescr>();
    shuffle->icon = IconName::shuffle;
    shuffle->callback = _tapHandlers.shuffleAction ? _tapHandlers.shuffleAction : [] {};
    page.actionBtnDescr = shuffle;

    if (_currPageStackKey == keyPlaylists && _handler()) {
        _playlistHandler->loadPlaylist(title, asItems(tracks));
        _dropMissingPlaylistEntries(title, tracks);
    }
}

// Opening a playlist never rewrites it from what the library shows: an entry no track matches may
// be a file the scan does not list (a subfolder, ".MP3") or has not reached yet. Only entries whose
// file is gone from its folder are dropped, and only against a complete library.
void FsSource::_dropMissingPlaylistEntries(const QString& title, const MusicItemList& tracks) {
    if (_scan->isLoadingMusicItems() || musicItems.isEmpty()) return;
    FsPlaylist& store = _playlistHandler->store();
    const QStringList notFound = store.getNotFoundMisFilesInPlaylist(store.getPlaylistFilepaths(title), tracks);
    QStringList gone;
    for (const QString& entry : notFound) {
        // Only a file missing from a folder that is there: an unplugged drive, a URL or another
        // system's path says nothing about the file.
        const QFileInfo info(entry);
        if (!info.exists() && info.dir().exists()) gone.append(entry);
    }
    if (gone.isEmpty()) return;
    _logger.warn(u"Removing entries of missing files from playlist "_s + title + u": "_s + listText(gone));
    _playlistHandler->dropPlaylistEntries(title, gone);
}

// ---- Search

bool FsSource::matchWord(const QString& text, const QString& subject) { return subject.contains(text, Qt::CaseInsensitive); }

MusicPageDescrPtr FsSource::_search(const QString& text, const QString& category) const {
    _logger.blue(u"text: "_s + text + u"; cat: "_s + category);
    MusicItemList matches;
    for (const MusicItemPtr& track : musicItems)
        if (matchWord(text, track->title())) matches.append(track);

    ItemList items;
    if (category.isEmpty() || category == keyAll) {
        items = asItems(matches);
    } else if (category == keyPlaylists) {
        QSet<QString> titles;
        for (const auto& t : matches) titles.insert(t->title());
        for (const auto& group : getGroupList(keyPlaylists)) {
            bool hit = matchWord(text, group->title());
            if (!hit)
                for (const auto& t : getTracklistFromGroup(group->title(), keyPlaylists))
                    if ((hit = titles.contains(t->title()))) break;
            if (hit) items.append(group);
        }
    } else if (category == keyArtists || category == keyAlbums) {
        QSet<QString> names;
        for (const auto& t : matches) names.insert(category == keyArtists ? t->artistName() : t->album());
        for (const auto& group : getGroupList(category))
            if (matchWord(text, group->title()) || names.contains(group->title())) items.append(group);
    } else {
        throw AppException(u"Wrong search branch: "_s + category);
    }
    auto page = _newPage(lang().Search, Json::object());
    page->setFirstItemlist(items);
    return page;
}

QCoro::Task<> FsSource::searchAsync(QString text) {
    _setShowPreloader_n(true);
    _logger.log(u"text: "_s + text);
    _currPageStackKey = keySearch;
    // A new search starts the Search stack afresh: a group opened from the last results is left.
    _stacks()[keySearch] = {_search(text, keyAll)};
    _lastSearched = text;
    _currSearchTabIdx = 0;
    _setShowPreloader_n(false);
    co_return;
}

QCoro::Task<> FsSource::chooseSearchTabAsync(int index) {
    if (index < 0 || index >= _searchTabs.size() || _currPageStackKey != keySearch) {
        _logger.error(u"chooseSearchTabAsync(): no search tab "_s + QString::number(index));
        co_return;
    }
    _setShowPreloader_n(true);
    _stacks()[keySearch] = {_search(_lastSearched, _searchTabs[index])};
    _currSearchTabIdx = index;
    _setShowPreloader_n(false);
}

QCoro::Task<std::optional<QStringList>> FsSource::getSuggestionsAsync(QString text) {
    if (text.size() < 2) co_return std::nullopt;
    QStringList out;
    for (const auto& track : musicItems)
        if (matchWord(text, track->title())) out.append(track->title());
    for (const QString& category : {keyPlaylists, keyArtists, keyAlbums})
        for (const auto& group : getGroupList(category))
            if (matchWord(text, group->title())) out.append(group->title());
    _logger.log(u"suggestions: "_s + listText(out));
    co_return out;
}

// ---- Navigation

QCoro::Task<> FsSource::chooseTabAsync(int index) {
    if (index < 0 || index >= _tabs.size()) {
        _logger.error(u"chooseTabAsync(): no tab "_s + QString::number(index));
        co_return;
    }
    _setShowPreloader_n(true);
    _currTabIdx = index;
    _currPageStackKey = _tabs[index];
    loadCurrPage();
    _setShowPreloader_n(false);
}

QCoro::Task<> FsSource::chooseGroupAsync(std::shared_ptr<GroupItem> group) {
    if (!group) co_return;
    _setShowPreloader_n(true);
    _chooseGroupItem(group->id);
    _setShowPreloader_n(false);
}

void FsSource::_chooseGroupItem(const QString& groupId) {
    PageStack& stack = _currStack();
    Json props = Json::object();
    props["groupId"] = groupId.toStdString();
    stack.append(_newPage(stack.last()->title, std::move(props)));
    loadCurrPage();
}

bool FsSource::canBack() const { return _currPageStackKey == keySearch || _currStack().size() >= 2; }

bool FsSource::back() {
    _logger.log(u"\tback() - CurrPageStackName: "_s + _currPageStackKey + u"; Curr Tab idx: "_s + QString::number(_currTabIdx));
    PageStack& stack = _currStack();
    if (stack.size() == 1) {
        if (_currPageStackKey != keySearch) return true;
        _currPageStackKey = _tabs.value(_currTabIdx, _tabs.first());
        loadCurrPage();
        return false;
    }
    stack.removeLast();
    loadCurrPage();
    return false;
}

// ---- Reloading

PlaylistHandler* FsSource::_handler() {
    // Tracks of another folder source ask this one for their menus before it was ever shown.
    if (!_playlistHandler && _hooks.isSourceDirValid() && !playlistsDirPath().isEmpty())
        _playlistHandler = std::make_unique<PlaylistHandler>(_config, *this);
    return _playlistHandler.get();
}

bool FsSource::_compareFilesArrays(const QFileInfoList& a, const QFileInfoList& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].filePath() != b[i].filePath()) return false;
    return true;
}

QCoro::Task<> FsSource::_scanAsync(QString dir, QFileInfoList list) {
    // A call while a scan runs is refused: the running scan fills the library, not from this list.
    const bool runs = !_scan->isLoadingMusicItems();
    QStringList paths;
    paths.reserve(list.size());
    for (const QFileInfo& f : list) paths.append(f.filePath());
    const QPointer<FsSource> self(this);
    auto scan = _scan->loadMusicItemsAsync(dir, paths);
    co_await std::move(scan);
    if (runs && self) _files = list;
}

void FsSource::_checkIsMusicItemsEmpty() {
    _errorText = _scan->checkIsMusicItemsEmpty(musicItems, musicDirPath()).value_or(QString());
}

QCoro::Task<> FsSource::reloadAsync() {
    if (!_hooks.isSourceDirValid()) co_return;
    const QPointer<FsSource> self(this);
    _errorText.clear();
    _playlistHandler = std::make_unique<PlaylistHandler>(_config, *this);
    const QString dir = musicDirPath();
    auto scan = _scanAsync(dir, _hooks.fetchMusicFiles(dir));
    co_await std::move(scan);
    if (!self) co_return;
    // While another reload's scan still runs the library is empty for now; that scan's own end
    // decides about the message.
    if (!_scan->isLoadingMusicItems()) _checkIsMusicItemsEmpty();
    ++currMusicPage()->version;
    _setShowPreloader_n(true);
    loadCurrPage();
    _setShowPreloader_n(false);
}

QCoro::Task<> FsSource::chooseSourceAsync() {
    _logger.blue(u"chooseSourceAsync"_s);
    if (!_hooks.isSourceDirValid()) co_return;
    const QPointer<FsSource> self(this);
    _errorText.clear();
    _playlistHandler = std::make_unique<PlaylistHandler>(_config, *this);
    const QString dir = musicDirPath();
    const QFileInfoList list = _hooks.fetchMusicFiles(dir);
    if (!_compareFilesArrays(list, _files)) {
        auto scan = _scanAsync(dir, list);
        co_await std::move(scan);
        if (!self) co_return;
    }
    if (!_scan->isLoadingMusicItems()) _checkIsMusicItemsEmpty();
    loadCurrPage();
    _logger.blue(u"End chooseSourceAsync"_s);
}

QCoro::Task<> FsSource::reinitAsync() {
    _currTabIdx = 0;
    _currPageStackKey = _tabs.first();
    _pageStacks = _getEmptyPageStacks();
    auto reload = reloadAsync();
    co_await std::move(reload);
}

bool FsSource::deleteCachedFilesInfoConfig() {
    QFile file(_config.cachedInfoFilepath());
    if (!file.exists() || !file.remove()) {
        _logger.error(u"logger.error deleting cached info files config"_s);
        return false;
    }
    return true;
}

QCoro::Task<> FsSource::setPlaybackSourceAsync(MusicItemPtr track) {
    auto set = _playback.setFileSourceAsync(std::move(track));
    co_await std::move(set);
}

// ---- Item actions

DialogFuncs::AddToPlaylistArgs FsSource::_addToPlaylistArgs(MusicItemList tracks) {
    const QPointer<FsSource> self(this);
    DialogFuncs::AddToPlaylistArgs args;
    args.tracklist = std::move(tracks);
    args.onAdd = [self](const QString& name, const MusicItemList& list) {
        if (PlaylistHandler* handler = self ? self->_handler() : nullptr) handler->addItemlistToPlaylist_n(list, name);
        return done();
    };
    args.onNewPlaylist = [self](const QString& name, const MusicItemList& list) {
        if (PlaylistHandler* handler = self ? self->_handler() : nullptr) {
            handler->createPlaylist(name);
            handler->addItemlistToPlaylist_n(list, name);
        }
        return done();
    };
    return args;
}

QCoro::Task<QList<ItemAction>> FsSource::buildActionsAsync(IndexedItem item, int sectionIndex) {
    if (auto track = std::dynamic_pointer_cast<MusicItem>(item.item)) co_return _trackActions(track, item.index, sectionIndex);
    if (auto group = std::dynamic_pointer_cast<GroupItem>(item.item)) co_return _groupActions(group);
    co_return QList<ItemAction>{};
}

QList<ItemAction> FsSource::_trackActions(const MusicItemPtr& track, int index, int sectionIndex) {
    const Lang& l = lang();
    const QPointer<FsSource> self(this);
    QList<ItemAction> actions;
    actions.append({l.To_artist,
                    [self, track](const DialogFuncs& funcs) -> QCoro::Task<> {
                        if (!self) return done();
                        closeMenu(funcs);
                        return [](QPointer<FsSource> self, MusicItemPtr track) -> QCoro::Task<> {
                            auto toSource = self->_hooks.toSource();
                            co_await std::move(toSource);
                            if (!self) co_return;
                            auto toArtist = self->_toArtistAsync(track);
                            co_await std::move(toArtist);
                            if (self) self->_update();
                        }(self, track);
                    },
                    IconName::artist});
    actions.append({l.Add_to_playlist,
                    [self, track](const DialogFuncs& funcs) {
                        if (self) if (funcs.showAddToPlaylist) funcs.showAddToPlaylist(self->_addToPlaylistArgs({track}));
                        return done();
                    },
                    IconName::playlist});
    PlaylistHandler* handler = _handler();
    const bool liked = handler && handler->store().existsPlaylist() && handler->favouritesMiExists(*track);
    actions.append({liked ? l.Dislike : l.Like,
                    [self, track, liked](const DialogFuncs& funcs) {
                        closeMenu(funcs);
                        PlaylistHandler* handler = self ? self->_handler() : nullptr;
                        if (!handler) return done();
                        self->_logger.blue(liked ? u"dislike"_s : u"like"_s);
                        if (liked)
                            handler->favouritesDeleteMis_n({track});
                        else
                            handler->favouritesAddMis_n({track});
                        return done();
                    },
                    liked ? IconName::thumbs_down : IconName::thumbs_up});
    actions.append({l.Delete,
                    [self, track, index](const DialogFuncs& funcs) -> QCoro::Task<> {
                        if (!self) return done();
                        DialogFuncs::ConfirmArgs confirm;
                        confirm.heading = lang().Delete_this_song__q;
                        confirm.onCancel = [self] {
                            if (self) self->_logger.log(u"Cancel track deletion"_s);
                            return done();
                        };
                        confirm.onConfirm = [self, track, index, funcs] {
                            return self ? self->_deleteTrackAsync(track, index, funcs) : done();
                        };
                        return funcs.showConfirm ? funcs.showConfirm(std::move(confirm)) : done();
                    },
                    IconName::trash_can});
    if (_currPageStackKey == keyPlaylists && sectionIndex != -1) {
        actions.append({l.Remove_from_playlist,
                        [self, track, index](const DialogFuncs& funcs) {
                            closeMenu(funcs);
                            if (self) self->_removeFromPlaylist(track, index);
                            return done();
                        },
                        IconName::remove});
    }
    return actions;
}

QCoro::Task<> FsSource::_deleteTrackAsync(MusicItemPtr track, int index, DialogFuncs funcs) {
    const QPointer<FsSource> self(this);
    closeMenu(funcs);
    const QString path = track->filepath.value_or(QString());
    _logger.log(u"Deleting item: "_s + path);
    auto deleting = deleteFilesAsync({path});
    const bool ok = co_await std::move(deleting);
    if (!self) co_return;
    if (!ok) {
        _logger.warn(u"Not ok while deleting"_s);
        co_return;
    }
    // The queue entry goes only when the menu's index still names this file there: the queue is a
    // copy of the page until it is shuffled or changed.
    const MusicItemList& queue = _playback.queue.items;
    if (index >= 0 && index < queue.size() && queue[index]->filepath == track->filepath)
        startWithoutWaiting(discardResult(_playback.removeItemsFromQueue({index})), u"removeItemsFromQueue"_s, _logger);
    auto reload = _hooks.reloadFsSource();
    co_await std::move(reload);
}

void FsSource::_removeFromPlaylist(const MusicItemPtr& track, int index) {
    const std::optional<Playlist>* open = _handler() ? &_handler()->openPlaylist() : nullptr;
    // The menu may be older than the page: act only when the index still names this track.
    if (!open || !*open || index < 0 || index >= (*open)->itemlist.size()) {
        _logger.error(u"Remove from playlist: no entry at "_s + QString::number(index));
        return;
    }
    const auto entry = std::dynamic_pointer_cast<MusicItem>((*open)->itemlist.at(index));
    if (!entry || entry->filepath != track->filepath) {
        _logger.error(u"Remove from playlist: the entry at "_s + QString::number(index) + u" is another track"_s);
        return;
    }
    _playlistHandler->deleteItemFromPlaylist(index);
    loadCurrPage();
    updateCurrPage();
}

QList<ItemAction> FsSource::_groupActions(const std::shared_ptr<GroupItem>& group) {
    const Lang& l = lang();
    const QPointer<FsSource> self(this);
    const auto tracksOf = [](const QPointer<FsSource>& self, const GroupItem& group) -> MusicItemList {
        try {
            return self ? self->getTracklistFromGroup(group) : MusicItemList{};
        } catch (const AppException& e) {
            self->_logger.error(e.text());
            return {};
        }
    };
    QList<ItemAction> actions;
    actions.append({l.Add_to_queue,
                    [self, group, tracksOf](const DialogFuncs& funcs) {
                        closeMenu(funcs);
                        if (self) self->_playback.addAll_n(tracksOf(self, *group));
                        return done();
                    },
                    IconName::plus});
    actions.append({l.Play_next,
                    [self, group, tracksOf](const DialogFuncs& funcs) {
                        closeMenu(funcs);
                        if (self) self->_playback.addAllNext_n(tracksOf(self, *group));
                        return done();
                    },
                    IconName::chevron_right});
    actions.append({l.Add_to_playlist,
                    [self, group, tracksOf](const DialogFuncs& funcs) {
                        if (self) if (funcs.showAddToPlaylist) funcs.showAddToPlaylist(self->_addToPlaylistArgs(tracksOf(self, *group)));
                        return done();
                    },
                    IconName::playlist});
    if (_currPageStackKey != keyPlaylists) return actions;

    actions.append({l.Delete_playlist,
                    [self, group](const DialogFuncs& funcs) {
                        closeMenu(funcs);
                        if (!self || !self->_handler()) return done();
                        if (groupIdOf(*self->currMusicPage()) == group->id) {
                            self->_logger.log(u"Self delete playlist id=="_s + group->id);
                            self->back();
                        }
                        self->_handler()->deletePlaylist_n(group->title());
                        return done();
                    },
                    IconName::trash_can});
    if (const auto pageGroup = groupIdOf(*currMusicPage())) {
        MusicItemList tracks;
        try {
            tracks = getTracklistFromGroup(titleOfGroupId(*pageGroup), categoryOfGroupId(*pageGroup));
        } catch (const AppException& e) {
            _logger.error(e.text());
        }
        actions.append({l.Modify_playlist,
                        [self, tracks](const DialogFuncs& funcs) {
                            closeMenu(funcs);
                            if (self) self->_modifyPlaylist(tracks);
                            return done();
                        },
                        IconName::pencil});
    }
    return actions;
}

void FsSource::_modifyPlaylist(const MusicItemList& tracks) {
    const MusicPageDescrPtr current = currMusicPage();
    auto editor = std::make_shared<MusicPageDescr>(
        lang().Modify_playlist, QList<SectionDescrPtr>{std::make_shared<SectionDescr>(-1, asItems(tracks))});
    if (current->wrapper) editor->wrapper = current->wrapper->clone();
    editor->isModifyPlaylist = true;
    _currStack().append(editor);
    loadCurrPage();
    _update();
}

QCoro::Task<QList<ItemAction>> FsSource::buildMultiActionsAsync(SortedSelection selection, std::function<void()> unselectAll) {
    QStringList lists;
    MusicItemList all;
    for (const auto& [key, entries] : selection) {
        QStringList texts;
        for (const IndexedItem& entry : entries) {
            texts.append(jsonText(entry.toJson()));
            if (auto track = std::dynamic_pointer_cast<MusicItem>(entry.item)) all.append(track);
        }
        lists.append(key + u": "_s + listText(texts));
    }
    _logger.log(u"indexedItemsMap={"_s + lists.join(u", "_s) + u"}"_s);
    MusicItemList distinct;
    for (const auto& track : all)
        if (!distinct.contains(track)) distinct.append(track);

    const Lang& l = lang();
    const QPointer<FsSource> self(this);
    QList<ItemAction> actions;
    actions.append({l.Add_to_playlist,
                    [self, all, unselectAll](const DialogFuncs& funcs) {
                        if (!self) return done();
                        if (unselectAll) unselectAll();
                        closeMenu(funcs);
                        if (funcs.showAddToPlaylist) funcs.showAddToPlaylist(self->_addToPlaylistArgs(all));
                        return done();
                    },
                    IconName::playlist});
    const QString heading = l.Delete_these_songs__q + u" ("_s + QString::number(distinct.size()) + u") [ "_s +
                            QString::number(all.size()) + u" ]"_s;
    actions.append({l.Delete,
                    [self, distinct, unselectAll, heading](const DialogFuncs& funcs) -> QCoro::Task<> {
                        if (!self) return done();
                        self->_logger.blue(u"delete"_s);
                        DialogFuncs::ConfirmArgs confirm;
                        confirm.heading = heading;
                        confirm.onCancel = [self] {
                            if (self) self->_logger.log(u"Cancel track deletion"_s);
                            return done();
                        };
                        confirm.onConfirm = [self, distinct, unselectAll, funcs] {
                            return self ? self->_deleteTracksAsync(distinct, unselectAll, funcs) : done();
                        };
                        return funcs.showConfirm ? funcs.showConfirm(std::move(confirm)) : done();
                    },
                    IconName::trash_can});
    co_return actions;
}

QCoro::Task<> FsSource::_deleteTracksAsync(MusicItemList distinct, std::function<void()> unselectAll, DialogFuncs funcs) {
    const QPointer<FsSource> self(this);
    if (unselectAll) unselectAll();
    closeMenu(funcs);
    QStringList paths;
    for (const auto& track : distinct)
        if (track->filepath) paths.append(*track->filepath);
    _logger.log(u"Deleting items: "_s + listText(paths));
    auto deleting = deleteFilesAsync(paths);
    const bool ok = co_await std::move(deleting);
    if (!self) co_return;
    if (!ok) _logger.warn(u"Not ok while deleting "_s + listText(paths));
    auto reload = _hooks.reloadFsSource();
    co_await std::move(reload);
}

// ---- Source events

QCoro::Task<> FsSource::triggerEventAsync(QString name, SourceEventArgs args) {
    if (name == SourceEvent::ModifyPlaylistEnd) {
        auto end = _modifyPlaylistEnd(args);
        co_await std::move(end);
    } else if (name == SourceEvent::TapArtistTitle) {
        const auto track = std::dynamic_pointer_cast<MusicItem>(args.item(u"musicItem"_s));
        if (!track) {
            _logger.error(u"TapArtistTitle without a track"_s);
            co_return;
        }
        const QPointer<FsSource> self(this);
        auto toSource = _hooks.toSource();
        co_await std::move(toSource);
        if (!self) co_return;
        auto toArtist = _toArtistAsync(track);
        co_await std::move(toArtist);
        if (self) _update();
    }
}

QCoro::Task<> FsSource::_modifyPlaylistEnd(const SourceEventArgs& args) {
    const std::optional<Json> title = args.json(u"title"_s);
    PageStack& stack = _currStack();
    if (!title || !title->is_string() || stack.size() < 2 || !stack.last()->isModifyPlaylist || !_handler()) {
        _logger.error(u"ModifyPlaylistEnd outside the playlist editor"_s);
        co_return;
    }
    const MusicPageDescrPtr playlistPage = stack[stack.size() - 2];
    const std::optional<QString> oldId = groupIdOf(*playlistPage);
    const QString oldName = oldId ? titleOfGroupId(*oldId) : (playlistPage->wrapper ? playlistPage->wrapper->title : QString());
    const QString newName = QString::fromStdString(title->get<std::string>());
    const Playlist edited{newName, args.itemlist(u"itemlist"_s)};
    // The editor shows only entries the library matched; files it does not list (subfolders, a
    // scan still running) stay in the playlist, after the edited ones.
    FsPlaylist& store = _playlistHandler->store();
    QStringList hidden;
    for (const QString& entry : store.getNotFoundMisFilesInPlaylist(store.getPlaylistFilepaths(oldName), musicItems))
        if (QFileInfo::exists(entry)) hidden.append(entry);
    // A refused save (a name taken or not allowed) reopens the playlist as it was under its old name.
    if (_playlistHandler->savePlaylist(edited, oldName)) {
        playlistPage->props["groupId"] = groupId(keyPlaylists, newName).toStdString();
        const QString file = fmtPlaylistPath(newName, store.folder());
        const QString inside = store.folder() + u'/';
        for (const QString& entry : hidden)
            appendToFile(file, formatM3uRecord(entry.startsWith(inside) ? entry.mid(inside.size()) : entry, {}, {}, {}));
    } else {
        _logger.error(u"Could not save playlist \""_s + newName + u"\""_s);
    }
    back();
    _update();
}

QCoro::Task<> FsSource::_toArtistAsync(MusicItemPtr track) {
    const QString id = groupId(keyArtists, track->artistName());
    _logger.log(u"toArtist id="_s + id);
    if (_currPageStackKey == keySearch) {
        PageStack& stack = _currStack();
        Json props = Json::object();
        props["groupId"] = id.toStdString();
        auto page = _newPage(stack.last()->title, std::move(props));
        if (stack.size() == 2)
            stack.last() = page;
        else
            stack.append(page);
        loadCurrPage();
        co_return;
    }
    const qsizetype artists = _tabs.indexOf(keyArtists);
    if (artists < 0) {
        _logger.warn(u"toArtist: no Artists tab"_s);
        co_return;
    }
    auto choose = chooseTabAsync(int(artists));
    co_await std::move(choose);
    PageStack& stack = _stacks()[keyArtists];
    if (stack.size() >= 2) stack.removeLast();
    _chooseGroupItem(id);
}
