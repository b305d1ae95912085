// The folder source's pages: the page stacks and tabs, the library groups, sorting, loading the
// current page, search and moving between pages.
#include "logic/fs/FsSource.h"

#include "logic/Exception.h"
#include "logic/GroupItem.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "logic/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
// Keeps a stack of pages for each tab and for Search, and fills the top page from the tracks in
// musicItems and from the playlist files. Navigation changes the stack key or adds or removes a
// page, then calls loadCurrPage(), which chooses the content by key and depth: the bottom page
// lists tracks, groups or results, and a page above it shows one group. A page's groupId and sort
// order live in its JSON props, so its rows can be rebuilt at any time. Stacks are made on first
// use, which is why const methods can reach them.
const QString groupIdSeparator = u"__"_s;
const QString favouritesName = QString::fromLatin1(FsPlaylist::favourites);

// The label of a sort order in the current language.
QString sortLabel(SortBy sortBy) {
    const Lang& l = lang();
    // The direction is not part of the label: titleAsc and titleDesc get the same text.
    return sortBy == SortBy::durationAsc || sortBy == SortBy::durationDesc ? l.Duration : l.Title;
}

// Each order is a pair of enum name and label. The name is what is parsed back into a SortBy; the
// label is only shown, so followLang() can replace it without touching the order.
Json sortItemsJson(std::initializer_list<SortBy> orders) {
    Json list = Json::array();
    for (const SortBy sortBy : orders) list.push_back(Json::array({enumName(sortBy).toStdString(), sortLabel(sortBy).toStdString()}));
    return list;
}

// A group page header's subtitle: its number of tracks.
QString songsText(qsizetype count) { return QString::number(count) + u' ' + lang().songs; }

// The sorted order of `list` by a key computed once per entry; equal keys keep their order.
template <class T, class Key, class Less>
QList<T> sortedByKey(const QList<T>& list, Key key, Less less) {
    using K = decltype(key(list.first()));
    // Sorting moves light pairs of key and old index, and the entries are copied once at the end.
    // Titles "b", "A", "a" give (B,0), (A,1), (A,2), sorted to (A,1), (A,2), (B,0), so the result
    // is "A", "a", "b". An empty list is fine: decltype above does not evaluate list.first().
    std::vector<std::pair<K, qsizetype>> keyed;
    keyed.reserve(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) keyed.emplace_back(key(list[i]), i);
    // The library is kept in title order: a page of it needs no sort (and no copy).
    if (std::is_sorted(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); }))
        return list;
    // Stability holds for descending orders too, so they are not the ascending order reversed:
    // durations 3, 5, 5 sorted descending give the old indexes 1, 2, 0.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    QList<T> out;
    out.reserve(list.size());
    for (const auto& [k, i] : keyed) out.append(list[i]);
    return out;
}

QString upperTitle(const ItemPtr& item) { return item->title().toUpper(); }

// An item that is not a track counts as 0, so items without a duration compare as equal and keep
// their order.
qint64 durationOf(const ItemPtr& item) {
    const auto* track = dynamic_cast<const MusicItem*>(item.get());
    return track ? track->duration.count() : 0;
}
} // namespace

// Copies the pointers, not the tracks: the rows share their objects with the library.
ItemList FsSource::_asItems(const MusicItemList& tracks) {
    ItemList items;
    items.reserve(tracks.size());
    for (const auto& t : tracks) items.append(t);
    return items;
}

// An empty result is normal and marks a page that shows no single group, such as a tab's list. The
// tests run in this order because the const [] needs an existing key and get<std::string>() throws
// on another type.
std::optional<QString> FsSource::_groupIdOf(const PageDescr& page) {
    const Json& props = page.props;
    if (!props.is_object() || !props.contains("groupId") || !props["groupId"].is_string()) return std::nullopt;
    return QString::fromStdString(props["groupId"].get<std::string>());
}

// ---- Pages and stacks

MusicPageDescrPtr FsSource::_newPage(const QString& title, Json props) const {
    // A page starts with one section without rows; the rows are set later by loadCurrPage() or by
    // the caller.
    auto page = std::make_shared<MusicPageDescr>(title, QList<SectionDescrPtr>{std::make_shared<SectionDescr>(-1)});
    page->props = std::move(props);
    return page;
}

// Makes the bottom page of all five stacks, still without rows. The Search page gets no sortBy, so
// results keep the order in which they were found.
FsSource::Stacks FsSource::_getEmptyPageStacks() const {
    const Json titleSorts = sortItemsJson({SortBy::titleAsc, SortBy::titleDesc});
    const auto sortProps = [](Json sortItems) {
        Json props = Json::object();
        props["sortBy"] = enumName(SortBy::titleAsc).toStdString();
        props["sortItems"] = std::move(sortItems);
        return props;
    };
    const auto button = [](IconName icon, std::function<void()> callback) {
        auto btn = std::make_shared<ActionBtnDescr>();
        btn->icon = icon;
        // An unset handler is replaced by an empty function, so the button's callback can be
        // called without a test.
        btn->callback = callback ? std::move(callback) : [] {};
        return btn;
    };

    auto all = _newPage(_stackTitle(keyAll), sortProps(sortItemsJson({SortBy::titleAsc, SortBy::titleDesc,
                                                                       SortBy::durationAsc, SortBy::durationDesc})));
    // The handler is copied into the button, so one assigned to _tapHandlers later does not reach
    // a page already made.
    all->actionBtnDescr = button(IconName::shuffle, _tapHandlers.shuffleAction);
    auto playlists = _newPage(_stackTitle(keyPlaylists), sortProps(titleSorts));
    playlists->actionBtnDescr = button(IconName::plus, _tapHandlers.showCreatePlaylistDialog);

    Stacks stacks;
    stacks.insert(keyAll, {all});
    stacks.insert(keyPlaylists, {playlists});
    stacks.insert(keyArtists, {_newPage(_stackTitle(keyArtists), sortProps(titleSorts))});
    stacks.insert(keyAlbums, {_newPage(_stackTitle(keyAlbums), sortProps(titleSorts))});
    stacks.insert(keySearch, {_newPage(_stackTitle(keySearch), Json::object())});
    return stacks;
}

QString FsSource::_stackTitle(const QString& key) {
    const Lang& l = lang();
    if (key == keyAll) return l.Tracks;
    if (key == keyPlaylists) return l.Playlists;
    if (key == keyArtists) return l.Artists;
    if (key == keyAlbums) return l.Albums;
    if (key == keySearch) return l.Search;
    return u"[Should not be here]"_s;
}

// Rewrites the texts that pages have stored. The previous language is kept in `before` because
// groups of untagged tracks are identified by its text for an unknown artist or album.
void FsSource::followLang() {
    const std::shared_ptr<const Lang> before = std::exchange(_pagesLang, currentLang());
    if (!_errorText.isEmpty()) _checkIsMusicItemsEmpty();
    // Stacks not made yet need no change: they will be built in the new language.
    if (!_pageStacks) return;
    for (auto stack = _pageStacks->begin(); stack != _pageStacks->end(); ++stack) {
        for (const MusicPageDescrPtr& page : *stack) {
            page->title = page->isModifyPlaylist ? lang().Modify_playlist : _stackTitle(stack.key());
            Json& props = page->props;
            if (props.is_object() && props.contains("sortItems") && props["sortItems"].is_array()) {
                for (Json& entry : props["sortItems"]) {
                    // Only the label is replaced; an entry that is not a pair with a name in front
                    // is left as it is.
                    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) continue;
                    if (const auto sortBy = tryEnumByName<SortBy>(QString::fromStdString(entry[0].get<std::string>())))
                        entry[1] = sortLabel(*sortBy).toStdString();
                }
            }
            if (page->isModifyPlaylist) continue; // the editor keeps what is typed in it
            _followGroupLang(*page, stack.key(), *before);
            // The rows read their texts (an unknown title, the favourites) when shown: show them anew.
            ++page->version;
        }
    }
    PageStack& search = (*_pageStacks)[keySearch];
    // An artist or album search compares group names, which may include the unknown text, so its
    // results are found again. Only the bottom page is replaced; a group opened from the results
    // stays on top.
    const QString searchTab = _searchTabs.value(_currSearchTabIdx, keyAll);
    if (!search.isEmpty() && (searchTab == keyArtists || searchTab == keyAlbums))
        search.first() = _search(_lastSearched, searchTab);
}

// Artists and albums are named by their tracks' tags, or by the unknown artist's or album's text
// of the language at hand: their lists and pages are made anew.
void FsSource::_followGroupLang(MusicPageDescr& page, const QString& stackKey, const Lang& before) {
    const std::optional<QString> id = _groupIdOf(page);
    if (!id) {
        const bool namedByTags = stackKey == keyArtists || stackKey == keyAlbums;
        // A list without rows has nothing to rename; loadCurrPage() will fill it in the new
        // language when its tab is chosen.
        if (namedByTags && !page.firstItemlistOrEmpty().isEmpty()) {
            ItemList groups;
            for (const auto& g : getGroupList(stackKey)) groups.append(g);
            page.setFirstItemlist(_sortedItemList(groups, page));
        }
        return;
    }
    const QString category = categoryOfGroupId(*id);
    if (category != keyArtists && category != keyAlbums) {
        // A playlist's name does not depend on the language, so only the word after the track
        // count changes, and the file is not read again.
        if (page.wrapper && !page.sectionlist.isEmpty()) page.wrapper->subtitle = songsText(page.sectionlist.first()->itemlist.size());
        return;
    }
    const QString unknownBefore = category == keyAlbums ? before.Unknown_Album : before.Unknown_artist;
    // The id carries the old text. Left alone it would match no track, since album() and
    // artistName() now answer in the new language. It is replaced before _loadGroupPage() reads
    // it.
    if (titleOfGroupId(*id) == unknownBefore) {
        const QString unknownNow = category == keyAlbums ? lang().Unknown_Album : lang().Unknown_artist;
        page.props["groupId"] = groupId(category, unknownNow).toStdString();
    }
    _loadGroupPage(page);
}

// Made on first use and kept from then on.
FsSource::Stacks& FsSource::_stacks() const {
    if (!_pageStacks) _pageStacks = _getEmptyPageStacks();
    return *_pageStacks;
}

// A stack returned from here has at least one page, so callers may use last() without a test. An
// unknown key or an empty stack throws instead.
FsSource::PageStack& FsSource::_currStack() const {
    Stacks& stacks = _stacks();
    const auto it = stacks.find(_currPageStackKey);
    if (it == stacks.end() || it->isEmpty()) throw AppException(u"Unexpected page key: "_s + _currPageStackKey);
    return *it;
}

MusicPageDescrPtr FsSource::currMusicPage() const { return _currStack().last(); }

// Returns a copy of the stack whose pages are still shared with the source; an unknown key gives
// an empty stack.
FsSource::PageStack FsSource::pageStack(const QString& key) const { return _stacks().value(key); }

NavType FsSource::navType() const {
    if (_currPageStackKey != keySearch) return NavType::tabs;
    // The search tabs belong to the results page alone: once a group is opened from it the stack
    // holds two pages and no bar is shown.
    return _stacks().value(keySearch).size() == 1 ? NavType::searchTabs : NavType::none;
}

QList<TabDescr> FsSource::getTabs() const {
    const Lang& l = lang();
    QList<TabDescr> out;
    // The tabs come in the order of _tabs, the list that chooseTabAsync() indexes.
    for (const QString& key : _tabs) {
        if (key == keyAll) out.append({l.Tracks, IconName::house});
        else if (key == keyPlaylists) out.append({l.Playlists, IconName::playlist});
        else if (key == keyArtists) out.append({l.Artists, IconName::artist});
        else if (key == keyAlbums) out.append({l.Albums, IconName::vinyl_record});
    }
    return out;
}

QStringList FsSource::getSearchTabs() const {
    QStringList out;
    for (const QString& key : _searchTabs) out.append(_stackTitle(key));
    return out;
}

// Leaves out the group tabs in Search as well. With no Artists tab, _toArtistAsync() outside
// Search only logs a warning.
void FsSource::useOnlyTracksTab() {
    _tabs = {keyAll};
    _searchTabs = {keyAll};
}

// Updates on both changes, so callers that set it to false after their work need no _update() of
// their own.
void FsSource::_setShowPreloader_n(bool value) {
    _isShowPreloader = value;
    _update();
}

// The version is raised before the update so that the page's rows are shown anew.
void FsSource::updateCurrPage() {
    ++currMusicPage()->version;
    _update();
}

// ---- Groups

QString FsSource::groupId(const QString& category, const QString& title) { return category + groupIdSeparator + title; }

// Splits at the first separator, so a title may contain "__" but a category must not. An id
// without a separator is all category.
QString FsSource::categoryOfGroupId(const QString& groupId) {
    const qsizetype at = groupId.indexOf(groupIdSeparator);
    return at < 0 ? groupId : groupId.left(at);
}

// For "cat__My__Mix" the separator is found at 3, and mid(5) gives "My__Mix". Without a separator
// the title is empty.
QString FsSource::titleOfGroupId(const QString& groupId) {
    const qsizetype at = groupId.indexOf(groupIdSeparator);
    return at < 0 ? QString() : groupId.mid(at + groupIdSeparator.size());
}

// Collects the names first, then sorts them and wraps each in a GroupItem. Playlist names come
// from the folder, album and artist names from the tracks, so an album or artist exists only while
// a track names it.
QList<std::shared_ptr<GroupItem>> FsSource::getGroupList(const QString& category) const {
    _logger.log(u"groupCategory="_s + category);
    QStringList names;
    QHash<QString, MusicItemPtr> firstTracks; // a group's cover is its first track's
    // Set only for playlists with a folder; below, it decides whether a picture is looked up in
    // the playlist or taken from the first track.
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
            // The first track with a name decides the group's cover, so the cover follows the
            // order of musicItems.
            if (firstTracks.contains(name)) continue;
            firstTracks.insert(name, track);
            names.append(name);
        }
    } else if (category == keySearch) {
        _logger.error(u"not implemented"_s);
    }

    // The favourites are taken out before sorting and put back in front: "B", favourites, "A"
    // becomes favourites, "A", "B". Without a favourites playlist none is added.
    const bool hasFavourites = names.removeAll(favouritesName) > 0;
    names = sortedByKey(names, [](const QString& n) { return n.toUpper(); }, std::less<QString>());
    if (hasFavourites) names.prepend(favouritesName);

    QList<std::shared_ptr<GroupItem>> groups;
    groups.reserve(names.size());
    // Built once and shared by all the playlists, so the library is not mapped again for each
    // name.
    const QHash<QString, MusicItemPtr> byPath = store ? store->tracksByCanonicalPath(musicItems) : QHash<QString, MusicItemPtr>{};
    for (const QString& name : names) {
        GroupItem::Fields fields{.id = groupId(category, name), .title = name, .sourceId = _id};
        if (store) {
            fields.picture = store->getPlaylistPicture(name, byPath);
        } else if (const MusicItemPtr first = firstTracks.value(name)) {
            fields.picture = first->tags.picture;
            fields.lazyPicture = first->lazyPicture; // not read until the group's picture is asked for
        }
        groups.append(std::make_shared<GroupItem>(std::move(fields)));
    }
    return groups;
}

MusicItemList FsSource::getTracklistFromGroup(const GroupItem& group) const {
    return getTracklistFromGroup(group.title(), categoryOfGroupId(group.id));
}

// Artists and albums are matched by exact, case-sensitive name, using the same functions that
// named the groups, so untagged tracks are found under the unknown text. A playlist is read from
// its file on each call. Any other category throws, and callers must be ready for that.
MusicItemList FsSource::getTracklistFromGroup(const QString& title, const QString& category) const {
    _logger.log(u"groupName: "_s + title);
    _logger.log(u"groupTabName: "_s + category);
    MusicItemList tracks;
    if (category == keyPlaylists) {
        const QString folder = playlistsDirPath();
        if (folder.isEmpty()) return tracks;
        const FsPlaylist store(folder);
        tracks = store.tracksOf(title, store.tracksByCanonicalPath(musicItems));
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

std::optional<SortBy> FsSource::getSortBy() const { return _sortByOf(*currMusicPage()); }

// Empty for a page without an order or with a name that is no SortBy; _sortedItemList() then
// leaves the rows as they came.
std::optional<SortBy> FsSource::_sortByOf(const MusicPageDescr& page) {
    const Json& props = page.props;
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

// Accepts only an order the page itself offers. The group lists offer titles alone, since groups
// have no duration to compare, and a page without sortItems refuses every order.
void FsSource::setSortItem(SortBy sortBy) {
    if (getSortBy() == sortBy) return;
    bool offered = false;
    for (const auto& [s, label] : buildSortItems()) offered = offered || s == sortBy;
    if (!offered) {
        _logger.warn(u"setSortItem(): the page offers no "_s + enumToString(sortBy));
        return;
    }
    // Stored before the reload, because loadCurrPage() takes the order from these props.
    currMusicPage()->props["sortBy"] = enumName(sortBy).toStdString();
    loadCurrPage();
    updateCurrPage();
}

ItemList FsSource::_sortedItemList(const ItemList& list) const { return _sortedItemList(list, *currMusicPage()); }

// A page without sortBy gets its list back unchanged, which keeps a playlist's tracks in the
// playlist's own order.
ItemList FsSource::_sortedItemList(const ItemList& list, const MusicPageDescr& page) {
    const std::optional<SortBy> sortBy = _sortByOf(page);
    if (!sortBy) return list;
    switch (*sortBy) {
    case SortBy::titleAsc: return sortedByKey(list, upperTitle, std::less<QString>());
    case SortBy::titleDesc: return sortedByKey(list, upperTitle, std::greater<QString>());
    case SortBy::durationAsc: return sortedByKey(list, durationOf, std::less<qint64>());
    case SortBy::durationDesc: return sortedByKey(list, durationOf, std::greater<qint64>());
    }
    return list;
}

// Works on the library itself, so the lists built from it start out in title order.
void FsSource::sortMusicItems() {
    musicItems = sortedByKey(musicItems, [](const MusicItemPtr& t) { return t->title().toUpper(); }, std::less<QString>());
}

// ---- Loading the current page

void FsSource::loadCurrPage() {
    _logger.warn(u"loadCurrPage()"_s);
    // Called outside the try block: a bad stack key throws to the caller, while a failure in
    // loading the rows is caught and logged below.
    PageStack& stack = _currStack();
    MusicPageDescr& page = *stack.last();
    // The editor's rows exist nowhere else until they are saved, so a reload must not replace
    // them.
    if (page.isModifyPlaylist) return;
    try {
        if (_currPageStackKey == keyAll) {
            _logger.log(u"load all"_s);
            page.title = _stackTitle(keyAll);
            // Equal data pointers mean that musicItems still shares its buffer with _titleOrdered;
            // a change to either list would have detached it. In that case the title keys need not
            // be computed at all.
            const bool isInTitleOrder = getSortBy() == SortBy::titleAsc && musicItems.constData() == _titleOrdered.constData();
            page.setFirstItemlist(isInTitleOrder ? _asItems(musicItems) : _sortedItemList(_asItems(musicItems)));
        } else if (stack.size() == 1) {
            if (_currPageStackKey == keySearch) {
                // The last search is run again on the present library, and its new page replaces
                // the old one, so `page` must not be used after this.
                stack.last() = _search(_lastSearched, _searchTabs.value(_currSearchTabIdx, keyAll));
                return;
            }
            _logger.log(u"load grouplist"_s);
            page.title = _stackTitle(_currPageStackKey);
            ItemList groups;
            for (const auto& g : getGroupList(_currPageStackKey)) groups.append(g);
            page.setFirstItemlist(_sortedItemList(groups));
        } else {
            _loadGroupPage(page);
        }
    } catch (const AppException& e) {
        _logger.error(u"loadCurrPage(): "_s + e.text());
        // A page that cannot be loaded shows no rows rather than those of an earlier load.
        page.setFirstItemlist({});
    }
}

// Fills the rows, header and shuffle button of one group's page, and on the Playlists stack also
// makes it the handler's open playlist. The category is read from the groupId and not from the
// stack key, so groups opened from Search load the same way.
void FsSource::_loadGroupPage(MusicPageDescr& page) {
    const std::optional<QString> id = _groupIdOf(page);
    if (!id) {
        _logger.error(u"A group page without a groupId: "_s + page.title);
        page.setFirstItemlist({});
        return;
    }
    const QString title = titleOfGroupId(*id);
    const QString category = categoryOfGroupId(*id);
    // A playlist is read once: its tracks give its picture too (that of the first entry a track matches).
    const bool isPlaylist = category == keyPlaylists && !playlistsDirPath().isEmpty();
    // Built even without a playlists folder, but then isPlaylist is false and it is not read.
    const FsPlaylist store(playlistsDirPath());
    const QHash<QString, MusicItemPtr> byPath = isPlaylist ? store.tracksByCanonicalPath(musicItems) : QHash<QString, MusicItemPtr>{};
    const MusicItemList tracks = isPlaylist ? store.tracksOf(title, byPath) : getTracklistFromGroup(title, category);
    page.setFirstItemlist(_sortedItemList(_asItems(tracks)));

    // The group as the group list would hold it, without reading every playlist for it: an artist
    // or album exists while it has tracks (its cover is its first track's), a playlist while its file does.
    std::shared_ptr<GroupItem> group;
    GroupItem::Fields fields{.id = *id, .title = title, .sourceId = _id};
    bool exists = !tracks.isEmpty();
    if (category == keyPlaylists) {
        // A playlist without tracks still exists as long as its file does, so it keeps its menu;
        // for an artist or album no tracks means no group.
        exists = isPlaylist && store.exists(title);
        if (exists && !tracks.isEmpty()) fields.picture = tracks.first()->picture();
    } else if (exists) {
        fields.picture = tracks.first()->tags.picture;
        fields.lazyPicture = tracks.first()->lazyPicture;
    }
    if (exists) group = std::make_shared<GroupItem>(std::move(fields));

    // A group that is gone (an album whose last track was deleted) still gets a header, without a menu.
    auto header = std::make_shared<PageHeaderDescr>();
    header->title = group ? group->title() : title;
    header->subtitle = songsText(tracks.size());
    if (group) {
        header->picture = group->picture();
        auto menu = std::make_shared<ActionBtnDescr>();
        menu->icon = IconName::dots_three_vertical;
        // The callback holds the group by shared pointer, so the menu works however long the page
        // lives.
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

    // Only the Playlists stack sets the open playlist. One opened from Search does not, which fits
    // _trackActions(), where Remove is offered on the Playlists stack alone.
    if (_currPageStackKey == keyPlaylists && _handler()) {
        _playlistHandler->loadPlaylist(title, _asItems(tracks));
        if (isPlaylist) _dropMissingPlaylistEntries(title, byPath);
    }
}

// Opening a playlist never rewrites it from what the library shows: an entry no track matches may
// be a file the scan does not list (a subfolder, ".MP3") or has not reached yet. Only entries whose
// file is gone from its folder are dropped, and only against a complete library.
void FsSource::_dropMissingPlaylistEntries(const QString& title, const QHash<QString, MusicItemPtr>& byPath) {
    // A title stays in _checkingPlaylists until its check is done, so reopening the playlist
    // meanwhile does not start a second one.
    if (_scan->isLoadingMusicItems() || musicItems.isEmpty() || _checkingPlaylists.contains(title)) return;
    _checkingPlaylists.insert(title);
    const QList<QString> paths = byPath.keys();
    auto dropping = _dropMissingPlaylistEntriesAsync(title, _playlistHandler->store().folder(),
                                                     QSet<QString>(paths.begin(), paths.end()));
    startWithoutWaiting(std::move(dropping), u"dropMissingPlaylistEntries"_s, _logger);
}

QCoro::Task<> FsSource::_dropMissingPlaylistEntriesAsync(QString title, QString folder, QSet<QString> libraryPaths) {
    const QPointer<FsSource> self(this);
    // A playlist of many entries names many files to look at: the window goes on meanwhile.
    auto finding = runOnWorker([title, folder, libraryPaths = std::move(libraryPaths)] {
        // Runs on the worker with copies only, so the source and its library are not touched from
        // another thread.
        return FsPlaylist::findMissingEntries(title, folder, libraryPaths);
    });
    const FsPlaylist::MissingEntries missing = co_await std::move(finding);
    if (!self) co_return;
    // Taken out before the early returns below; otherwise a playlist with nothing missing could
    // not be checked again.
    _checkingPlaylists.remove(title);
    if (missing.gone.isEmpty()) {
        _logger.log(u"Playlist "_s + title + u": no entries of missing files"_s);
        co_return;
    }
    // A folder chosen meanwhile has playlists of its own.
    if (!missing.text || !_playlistHandler || _playlistHandler->store().folder() != folder) co_return;
    _logger.warn(u"Removing entries of missing files from playlist "_s + title + u": "_s + listText(missing.gone));
    _playlistHandler->dropPlaylistEntries(title, missing.gone, missing.read, *missing.text);
}

// ---- Search

bool FsSource::matchWord(const QString& text, const QString& subject) { return subject.contains(text, Qt::CaseInsensitive); }

// Tracks are found by title. A group is found by its own name or through a found track: "love"
// brings up the album "Blue" if it holds "Love Song". An empty text matches everything.
MusicPageDescrPtr FsSource::_search(const QString& text, const QString& category) const {
    _logger.blue(u"text: "_s + text + u"; cat: "_s + category);
    MusicItemList matches;
    for (const MusicItemPtr& track : musicItems)
        if (matchWord(text, track->title())) matches.append(track);

    ItemList items;
    if (category.isEmpty() || category == keyAll) {
        items = _asItems(matches);
    } else if (category == keyPlaylists) {
        // A playlist whose name matches is taken without reading its file; the others are read up
        // to the first hit. Titles are compared, not tracks, so another recording with the same
        // title counts too.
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
        // These names come from the same functions that name the groups, so an exact comparison is
        // enough.
        for (const auto& t : matches) names.insert(category == keyArtists ? t->artistName() : t->album());
        for (const auto& group : getGroupList(category))
            if (matchWord(text, group->title()) || names.contains(group->title())) items.append(group);
    } else {
        throw AppException(u"Wrong search branch: "_s + category);
    }
    auto page = _newPage(_stackTitle(keySearch), Json::object());
    page->setFirstItemlist(items);
    return page;
}

QCoro::Task<> FsSource::searchAsync(QString text) {
    _setShowPreloader_n(true);
    _logger.log(u"text: "_s + text);
    _currPageStackKey = keySearch;
    // A new search starts the Search stack afresh: a group opened from the last results is left.
    _stacks()[keySearch] = {_search(text, keyAll)};
    // Kept for chooseSearchTabAsync() and loadCurrPage(), which run the same text again.
    _lastSearched = text;
    _currSearchTabIdx = 0;
    _setShowPreloader_n(false);
    // Nothing here waits; the co_return is what makes the function a coroutine and so gives it a
    // task to return.
    co_return;
}

QCoro::Task<> FsSource::chooseSearchTabAsync(int index) {
    if (index < 0 || index >= _searchTabs.size() || _currPageStackKey != keySearch) {
        _logger.error(u"chooseSearchTabAsync(): no search tab "_s + QString::number(index));
        co_return;
    }
    _setShowPreloader_n(true);
    // The whole stack is replaced, so a group opened from the previous results is closed.
    _stacks()[keySearch] = {_search(_lastSearched, _searchTabs[index])};
    _currSearchTabIdx = index;
    _setShowPreloader_n(false);
}

QCoro::Task<std::optional<QStringList>> FsSource::getSuggestionsAsync(QString text) {
    // Below two characters there is no answer, which differs from an empty list, meaning that
    // nothing matched.
    if (text.size() < 2) co_return std::nullopt;
    QStringList out;
    // Titles are not made unique: two tracks with one title give two suggestions. Tracks come
    // first, then playlists, artists and albums.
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
    // Both must be set before the load, which picks the stack by key. The index is also what
    // back() returns to from Search. The tab's stack is kept, so a group left open there is shown
    // again.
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

// Adds the group to the current stack, whichever it is, so one opened from Search is left back to
// the results. The new page takes the title of the page below and has only a groupId in its props,
// so its tracks are not sorted.
void FsSource::_chooseGroupItem(const QString& groupId) {
    PageStack& stack = _currStack();
    Json props = Json::object();
    props["groupId"] = groupId.toStdString();
    stack.append(_newPage(stack.last()->title, std::move(props)));
    loadCurrPage();
}

// Search can be left even from its bottom page, because there back() returns to a tab.
bool FsSource::canBack() const { return _currPageStackKey == keySearch || _currStack().size() >= 2; }

// Returns true only at the bottom of a tab, where there is nothing to go back to; false means that
// the step was made here.
bool FsSource::back() {
    _logger.log(u"\tback() - CurrPageStackName: "_s + _currPageStackKey + u"; Curr Tab idx: "_s + QString::number(_currTabIdx));
    PageStack& stack = _currStack();
    if (stack.size() == 1) {
        if (_currPageStackKey != keySearch) return true;
        // _tabs.first() is evaluated even when the index is valid, so _tabs must not be empty. The
        // Search stack keeps its results.
        _currPageStackKey = _tabs.value(_currTabIdx, _tabs.first());
        loadCurrPage();
        return false;
    }
    stack.removeLast();
    // The page below is loaded again because it may have changed while covered, as when the editor
    // renames its playlist.
    loadCurrPage();
    return false;
}
