/*
 * Holds the registry of sources and the navigation state that the window shows: current source,
 * page, drawers, sheets and search. The getters are computed on demand, and changed() tells the
 * views to read them again. Source loads are coroutines that copy the source's pointer and watch
 * this object through a QPointer, because the current source may be another one, or this object
 * gone, when they resume. A failed switch or folder load is kept as text for the page and also
 * rethrown to the caller. Playback looks up sources and cached durations here from construction
 * until destruction.
 */
#include "states/AppState.h"
#include "states/appStateIds.h"

#include "logic/Completion.h"
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/fs/scan.h"
#include "logic/fs/watchSubDirs.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/utils_host.h"
#include "pelloq/AudioPlayer.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <array>

using namespace Qt::StringLiterals;


using namespace appStateIds;

namespace {
// Turns a task with a result into one without. The parameter is held by value, so the inner task
// lives in this coroutine's frame, and its exception still reaches whoever awaits.
QCoro::Task<> ignoreResult(QCoro::Task<bool> task) { co_await std::move(task); }
} // namespace

// ---- AutoplaySources

AutoplaySources::AutoplaySources(std::function<void()> notify)
    : _notify(std::move(notify)), _sources(std::make_shared<const QList<Entry>>(QList<Entry>{{u"-"_s, lang().Off}})) {}

// The list is not edited in place: a changed copy replaces it, so whoever holds the previous
// pointer goes on reading an unchanged list. An entry with the same id and title is ignored
// without a notification.
void AutoplaySources::add_n(const QString& id, const QString& title) {
    const Entry entry{id, title};
    if (_sources->contains(entry)) return;
    QList<Entry> list = *_sources;
    list.append(entry);
    _sources = std::make_shared<const QList<Entry>>(std::move(list));
    // Size 2 means "off" and this entry: the first source to arrive becomes current by itself, and
    // later ones leave the choice alone.
    if (_sources->size() == 2) _current = id;
    if (_notify) _notify();
}

void AutoplaySources::remove_n(const QString& id) {
    QList<Entry> list = *_sources;
    list.removeIf([&](const Entry& entry) { return entry.first == id; });
    _sources = std::make_shared<const QList<Entry>>(std::move(list));
    // Removing the chosen source falls back to "off", so _current doesn't go on naming an entry
    // that is gone.
    if (_current == id) _current = u"-"_s;
    if (_notify) _notify();
}

AutoplaySources::Entry AutoplaySources::get(const QString& id) const {
    for (const Entry& entry : *_sources)
        if (entry.first == id) return entry;
    throw AppException(u"No autoplay source \""_s + id + u'"');
}

void AutoplaySources::setCurrent_n(const QString& id) {
    _current = id;
    if (_notify) _notify();
}

// ---- Construction

AppState::AppState(Config& config, Playback& playback, PluginManager& pluginManager, AppStateLinks links,
                   QObject* parent)
    : QObject(parent),
      _config(config),
      _playback(playback),
      _pluginManager(pluginManager),
      _links(std::move(links)),
      _pluginTapHandlers(std::make_shared<PluginSourceTapHandlers>(_links.pluginTapHandlers)),
      _searchSuggestions(config, "searchSuggestions", 20) {
    _searchSuggestions.load();

    FsSourceHooks hooks;
    // The hooks read the config at the time of the call, so a folder changed later is seen without
    // building the source again. The config must outlive the sources, as it is held by reference.
    hooks.getSourceDir = [&config] { return config.musicSourceDirectory; };
    hooks.getPlaylistsDir = [&config] { return config.playlistsDirectory; };
    hooks.isSourceDirValid = [&config] { return config.isMusicSourceDirValid(); };
    _fsSource = _newFsSource(fsSourceId, std::move(hooks));
    _sources.insert(fsSourceId, _fsSource);
    _currentSource = _fsSource;

    // A folder given on the command line opens in place of the main library, which stays
    // registered and can still be chosen.
    if (_isAddTempFsSource()) {
        _buildTempFsSource();
        _sources.insert(tempFsSourceId, _tempFsSource);
        _currentSource = _tempFsSource;
    }

    _logger.log(u"Creating directories for plugins"_s);
    ensurePluginDirectoriesCreated(config.appDir + u"/plugins"_s);

    // The destructor takes both pointers back, so Playback must outlive this object.
    _playback.setSourceLookup(this);
    _playback.setDurationCache(this);
    // The sidebar shows the plugins' statuses and the update badge.
    connect(&_pluginManager, &PluginManager::changed, this, &AppState::changed);

    // Queued: the root makes the other states first, and they are all in place for the chain.
    QMetaObject::invokeMethod(
        this, [this] { startWithoutWaiting(_initAsync(), u"_initAsync"_s, _logger); }, Qt::QueuedConnection);
}

AppState::~AppState() {
    _playback.setSourceLookup(nullptr);
    _playback.setDurationCache(nullptr);
}

std::shared_ptr<FsSource> AppState::_newFsSource(const QString& id, FsSourceHooks hooks) {
    _logger.log(u"Creating "_s + id);
    // A load still running holds its source past this state (the window closed mid-scan): the
    // source's calls back must find nothing then.
    const QPointer<AppState> self(this);
    hooks.toSource = [self, id]() -> QCoro::Task<> {
        if (self) co_await self->toSource(id);
    };
    hooks.update = [self] {
        if (self) self->update();
    };
    // Both folder sources reload the main library.
    hooks.reloadFsSource = [self]() -> QCoro::Task<> {
        if (self) co_await self->reloadFsSource();
    };
    // Without a makePlayer link the source is built with a null player.
    std::unique_ptr<AudioPlayer> player = _links.makePlayer ? _links.makePlayer() : nullptr;
    return std::make_shared<FsSource>(_config, _playback, std::move(player), id, std::move(hooks), _links.tapHandlers);
}

bool AppState::_isAddTempFsSource() const {
    // When the command line names the library's own folder, no second source is made and the
    // library opens as usual.
    return _config.isCliDirValid() && _config.cliSourceDirectory != _config.musicSourceDirectory;
}

void AppState::_buildTempFsSource() {
    const QString argument = _config.cliArgs.value(0);
    _logger.debug(u"_buildTempFsSource filepath="_s + argument);
    FsSourceHooks hooks;
    hooks.getSourceDir = [&config = _config] { return config.cliSourceDirectory; };
    hooks.getPlaylistsDir = [&config = _config] { return config.cliPlaylistsDirectory; };
    hooks.isSourceDirValid = [&config = _config] { return config.isCliDirValid(); };
    // A file named on the command line is the whole listing.
    if (QFileInfo(argument).isFile())
        hooks.fetchMusicFiles = [file = QFileInfo(argument)](const QString&) { return QFileInfoList{file}; };
    _tempFsSource = _newFsSource(tempFsSourceId, std::move(hooks));
    // A file's path can't equal the source folder, so a source opened for one file is cut down to
    // the tracks tab.
    if (argument != _config.cliSourceDirectory) _tempFsSource->useOnlyTracksTab();
}

// ---- Sources and pages

QCoro::Task<bool> AppState::changeSource(QString id) {
    // An unknown id throws before anything is touched, so the old source stays current.
    const auto found = _sources.constFind(id);
    if (found == _sources.constEnd()) throw AppException(u"No source \""_s + id + u'"');
    const QPointer<AppState> self(this);
    // Copied out of the hash: the iterator may not survive a change of the registry during the
    // load, while this pointer keeps the source alive.
    const SourcePtr source = *found;
    _currentSource = source;
    _isSourceLoaded = false;
    _sourceLoadError.clear();
    // Announced before the load, with the loaded flag down and the old error cleared, so views
    // show the new source as loading at once.
    Q_EMIT changed();
    _logger.log(u"Source chooseSource \""_s + id + u'"');
    try {
        auto choosing = source->chooseSourceAsync();
        co_await std::move(choosing);
    } catch (...) {
        // The spinner must not stay: the body shows the failure instead.
        if (self) {
            _sourceLoadError = exceptionText(std::current_exception());
            _logger.error(u"Source \""_s + id + u"\" failed to load: "_s + _sourceLoadError);
            _isSourceLoaded = true;
            Q_EMIT changed();
        }
        throw;
    }
    // With this object gone there are no fields left to set; the load itself succeeded, hence
    // true.
    if (!self) co_return true;
    _isSourceLoaded = true;
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<> AppState::toSource(QString id) {
    const QPointer<AppState> self(this);
    auto changing = changeSource(id);
    // The page turns to the source only after its load: when changeSource throws, the current page
    // stays.
    co_await std::move(changing);
    if (self) _page = Pages::source;
}

QCoro::Task<> AppState::chooseTabAsync(int index) {
    // The local pointer keeps this source alive until its tab has loaded, even when another one
    // becomes current meanwhile. The two methods below do the same.
    const SourcePtr source = _currentSource;
    auto choosing = source->chooseTabAsync(index);
    co_await std::move(choosing);
}

QCoro::Task<> AppState::chooseSearchTabAsync(int index) {
    const SourcePtr source = _currentSource;
    auto choosing = source->chooseSearchTabAsync(index);
    co_await std::move(choosing);
}

QCoro::Task<> AppState::chooseGroupAsync(std::shared_ptr<GroupItem> group) {
    const SourcePtr source = _currentSource;
    auto choosing = source->chooseGroupAsync(std::move(group));
    co_await std::move(choosing);
}

void AppState::_stepTab(int delta, bool search) {
    const SourcePtr source = _currentSource;
    if (!source) return;
    const int count = search ? int(source->getSearchTabs().size()) : int(source->getTabs().size());
    if (count == 0) return;
    int index = (search ? source->currSearchTabIdx() : source->currTabIdx()) + delta;
    // Steps wrap around: of four tabs, index 3 plus 1 gives 4 and becomes 0, and index 0 minus 1
    // gives -1 and becomes 3. A current index of -1 (none) leads to the first tab forwards and the
    // last one backwards.
    if (index >= count) index = 0;
    if (index < 0) index = count - 1;
    if (search)
        startWithoutWaiting(source->chooseSearchTabAsync(index), u"chooseSearchTabAsync"_s, _logger);
    else
        startWithoutWaiting(source->chooseTabAsync(index), u"chooseTabAsync"_s, _logger);
}

void AppState::toNextTab() { _stepTab(1, false); }
void AppState::toPrevTab() { _stepTab(-1, false); }
void AppState::toNextSearchTab() { _stepTab(1, true); }
void AppState::toPrevSearchTab() { _stepTab(-1, true); }

QList<SidebarEntry> AppState::getSidebarEntries() const {
    const Lang& texts = lang();
    // Building the list changes nothing, but the tap callbacks in it change the page and the
    // source, so they need a non-const pointer.
    const auto self = const_cast<AppState*>(this);
    QList<SidebarEntry> entries;
    const auto addPage = [&](Pages page, const QString& title, const QString& icon) {
        entries.append({page, {}, [self, page] { self->_pageOnTap(page); }, title, icon});
    };
    addPage(Pages::settings, texts.Settings, u"gear"_s);
    addPage(Pages::appearance, texts.Appearance, u"palette"_s);
    addPage(Pages::sync, texts.Sync, u"wifi"_s);
    addPage(Pages::plugins, texts.Plugins, u"puzzle"_s);
    // last() is the plugins entry just added, so the badge must be set before another entry
    // follows.
    entries.last().hasBadge = _pluginManager.pluginUpdatesCount() >= 1;
    const auto addSource = [&](const QString& id, const QString& title, const QString& icon) {
        entries.append({std::nullopt, id, [self, id] { self->_sourceOnTap(id); }, title, icon});
    };
    if (_sources.contains(fsSourceId)) addSource(fsSourceId, texts.Filesystem, u"folder"_s);
    if (_sources.contains(tempFsSourceId)) addSource(tempFsSourceId, texts.Selected_folder, u"folder"_s);
    for (const PluginInfoPtr& info : _pluginManager.installedPlugins()) {
        // A plugin is listed only when it is loaded and its source is registered, so the id in its
        // callback is one that changeSource can find.
        if (!info->isSource() || info->status != PluginInfoStatus::loaded || !_sources.contains(info->id)) continue;
        QString title = info->title;
        const Json& langs = info->langs;
        const std::string code = texts.code.toStdString();
        // Each level is checked before it is read. With the code "de", langs["de"]["title"]
        // replaces the title if it is a string; anything missing or of another type leaves the
        // plugin's plain title.
        if (langs.is_object() && langs.contains(code) && langs[code].is_object() && langs[code].contains("title") &&
            langs[code]["title"].is_string())
            title = QString::fromStdString(langs[code]["title"].get<std::string>());
        addSource(info->id, title, u"music_note"_s);
    }
    return entries;
}

QList<std::function<void()>> AppState::getSidebarButtonOnTaps() const {
    QList<std::function<void()>> taps;
    // Keeps the order of getSidebarEntries, as sidebarEntriesForView does, so a row number from
    // the view picks its own callback in tapSidebar.
    for (SidebarEntry& entry : getSidebarEntries()) taps.append(std::move(entry.onTap));
    return taps;
}

QStringList AppState::sidebarLabels() const {
    QStringList labels;
    for (const SidebarEntry& entry : getSidebarEntries()) labels << entry.title;
    return labels;
}

QVariantList AppState::sidebarEntriesForView() const {
    QVariantList rows;
    for (const SidebarEntry& entry : getSidebarEntries())
        rows.append(QVariantMap{{u"title"_s, entry.title}, {u"icon"_s, entry.icon}, {u"badge"_s, entry.hasBadge}});
    return rows;
}

QString AppState::sourceNavType() const { return _currentSource ? enumName(_currentSource->navType()) : QString(); }

QVariantList AppState::sourceTabs() const {
    QVariantList tabs;
    if (!_currentSource) return tabs;
    // A tab without an icon gets an empty string, so the view finds both keys in each row.
    for (const TabDescr& tab : _currentSource->getTabs())
        tabs.append(QVariantMap{{u"label"_s, tab.label}, {u"icon"_s, tab.icon ? enumName(*tab.icon) : QString()}});
    return tabs;
}

// -1 stands for no source, since 0 is a real tab.
int AppState::sourceTabIdx() const { return _currentSource ? _currentSource->currTabIdx() : -1; }

QStringList AppState::sourceSearchTabs() const { return _currentSource ? _currentSource->getSearchTabs() : QStringList(); }

int AppState::sourceSearchTabIdx() const { return _currentSource ? _currentSource->currSearchTabIdx() : -1; }

bool AppState::sourceShowsSearch() const { return _currentSource && _currentSource->isShowSearch(); }

QStringList AppState::sourceRightControls() const {
    return _currentSource ? _currentSource->rightControls() : QStringList();
}

bool AppState::isWebViewPage() const {
    const PageDescrPtr page = currPage();
    return page && page->type() == PageDescrType::webView;
}

void AppState::tapSidebar(int index) {
    // The callback runs from this local list, so it stays alive even when the tap changes the
    // sidebar. An index out of range does nothing.
    const QList<std::function<void()>> taps = getSidebarButtonOnTaps();
    if (index >= 0 && index < taps.size()) taps[index]();
}

void AppState::_pageOnTap(Pages page) {
    _logger.trace(u"General Page btn"_s);
    _page = page;
    Q_EMIT changed();
    // Only the narrow layout closes the drawer after a tap.
    if (!isWide && closeDrawer) closeDrawer();
}

void AppState::_sourceOnTap(const QString& id) {
    _logger.trace(id + u" source btn"_s);
    // QCoro starts a task at the call, so the source is already switched when the page turns on
    // the next line. A failure stays in the task and doesn't stop the page change.
    startWithoutWaiting(ignoreResult(changeSource(id)), u"changeSource"_s, _logger);
    _pageOnTap(Pages::source);
}

PageDescrPtr AppState::currPage() const { return _currentSource ? _currentSource->currPage() : nullptr; }

// Null when there is no page or the page is not a music page.
MusicPageDescrPtr AppState::currMusicPage() const { return std::dynamic_pointer_cast<MusicPageDescr>(currPage()); }

void AppState::followLang() {
    _fsSource->followLang();
    if (_tempFsSource) _tempFsSource->followLang();
    update();
}

QString AppState::headlineTitle() const {
    const Lang& texts = lang();
    switch (_page) {
    case Pages::settings: return texts.Settings;
    case Pages::appearance: return texts.Appearance;
    case Pages::sync: return texts.Sync;
    case Pages::plugins: return texts.Plugins;
    case Pages::source: break;
    }
    // A page that can't be obtained leaves the headline empty instead of throwing into the view.
    try {
        const PageDescrPtr page = currPage();
        return page ? page->title : QString();
    } catch (...) {
        return {};
    }
}

bool AppState::isShowChooseMusicDir() const {
    return currentSourceId() == fsSourceId && !_config.isMusicSourceDirValid();
}

bool AppState::isPluginsDisclaimerRead() const { return _config.getBool("isPluginsDisclaimerRead_v2", false); }

bool AppState::isShowPreloader() const { return _currentSource && _currentSource->isShowPreloader(); }

PluginsPages& AppState::pluginsPages() {
    // Made on first use. canBack() is const and looks at the pointer instead: pages not made yet
    // have nothing to go back to.
    if (!_pluginsPages) _pluginsPages = std::make_unique<PluginsPages>(*this);
    return *_pluginsPages;
}

QVariantList AppState::autoplayEntries() {
    QVariantList entries;
    // The plugins name their sources; "off" is ours, in the current language.
    for (const auto& [id, title] : *autoplaySources().sources())
        entries.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("title"), id == u"-"_s ? lang().Off : title}});
    return entries;
}

AutoplaySources& AppState::autoplaySources() {
    // The list is owned by this object, so its callback can hold a plain `this`.
    if (!_autoplaySources) _autoplaySources = std::make_unique<AutoplaySources>([this] { update(); });
    return *_autoplaySources;
}

// ---- Back

bool AppState::back() {
    gLogger().blue(u"back"_s);
    // One call undoes one thing, the topmost first: drawers, then the page, and on the source page
    // the sheets, the search and the source's own history. False means that the press was used up
    // here, true that nothing was left to go back to; settings, plugins and the source pass on
    // their own answer.
    if (_isDrawerOpened) {
        gLogger().blue(u"closeDrawer"_s);
        // The flag isn't cleared here: it follows when the drawer reports through setDrawerOpened.
        if (closeDrawer) closeDrawer();
        return false;
    }
    if (_isEndDrawerOpened) {
        gLogger().blue(u"closeEndDrawer"_s);
        if (closeEndDrawer) closeEndDrawer();
        return false;
    }
    switch (_page) {
    case Pages::settings: {
        const bool r = _settings.back();
        Q_EMIT changed();
        return r;
    }
    case Pages::plugins: {
        const bool r = pluginsPages().back();
        Q_EMIT changed();
        return r;
    }
    case Pages::appearance:
    case Pages::sync: return true;
    case Pages::source: break;
    }
    // The sheet listeners update the flags while the sheets collapse.
    if (_isQueueSheetFull) {
        if (collapseQueueSheet) collapseQueueSheet();
        return false;
    }
    if (_controlsSheetDegree == OpenDegree::opened) {
        if (collapseControlsSheet) collapseControlsSheet();
        return false;
    }
    if (_isSearchShown) {
        _isSearchShown = false;
        Q_EMIT changed();
        return false;
    }
    const bool r = _currentSource ? _currentSource->back() : true;
    Q_EMIT changed();
    return r;
}

bool AppState::canBack() const {
    // Mirrors the order of back() without side effects, so a new step there needs its counterpart
    // here. The answers are opposite in sense: on the appearance page back() gives true, nothing
    // left, and this gives false.
    if (_isDrawerOpened || _isEndDrawerOpened) return true;
    switch (_page) {
    case Pages::settings: return _settings.canBack();
    case Pages::plugins: return _pluginsPages && _pluginsPages->canBack();
    case Pages::appearance:
    case Pages::sync: return false;
    case Pages::source: break;
    }
    if (_isQueueSheetFull || _controlsSheetDegree == OpenDegree::opened || _isSearchShown) return true;
    return _currentSource && _currentSource->canBack();
}

// ---- Registry and events

Source& AppState::getSourceByMi(const MusicItem& item) {
    // The reference belongs to the registry and is valid only while the source stays in it, so
    // don't hold it across a suspension.
    const auto found = _sources.constFind(item.sourceId);
    if (found == _sources.constEnd()) throw AppException(u"No source \""_s + item.sourceId + u'"');
    return **found;
}

bool AppState::updateCachedInfoMiDuration(const MusicItem& track, std::function<void(bool written)> written) {
    // The main library gets a copy of the callback, because the command-line source needs it when
    // the library declines. False means that neither took the duration.
    if (_fsSource->updateCachedInfoMiDuration(track, written)) return true; // keeps `written` only when true
    return _tempFsSource && _tempFsSource->updateCachedInfoMiDuration(track, std::move(written));
}

QList<ItemAction> AppState::getDefaultActions(const MusicItemList& tracks, std::function<void()> unselect) {
    const QPointer<AppState> self(this);
    const auto entry = [&](const QString& text, IconName icon, void (Playback::*change)(const MusicItemList&)) {
        return ItemAction{text,
                          [self, tracks, unselect, change](const DialogFuncs& funcs) {
                              // Clearing the selection first is harmless to the action: it holds
                              // its own copy of the tracks from when the menu was built. Playback
                              // is reached through `self`, since the action may outlive this
                              // state.
                              if (unselect) unselect();
                              if (funcs.closeActions) funcs.closeActions();
                              if (self) (self->_playback.*change)(tracks);
                              return done();
                          },
                          icon};
    };
    const Lang& l = lang();
    return {entry(l.Add_to_queue, IconName::plus, &Playback::addAll_n),
            entry(l.Play_next, IconName::chevron_right, &Playback::addAllNext_n)};
}

MusicItemPtr AppState::findMusicItem(const QString& id) const {
    // The playback's own track is preferred; the page on show is searched only when playback
    // doesn't know the id. A page that throws counts as no page.
    if (MusicItemPtr track = _playback.findMusicItem(id)) return track;
    const MusicPageDescrPtr page = [this]() -> MusicPageDescrPtr {
        try {
            return currMusicPage();
        } catch (...) {
            return nullptr;
        }
    }();
    if (!page) return nullptr;
    // An item with the right id that is not a track is passed over and the search goes on.
    for (const SectionDescrPtr& section : page->sectionlist)
        for (const ItemPtr& item : section->itemlist)
            if (item && item->id == id)
                if (auto track = std::dynamic_pointer_cast<MusicItem>(item)) return track;
    return nullptr;
}

QCoro::Task<> AppState::triggerSourceEvent(QString sourceId, QString event, SourceEventArgs data) {
    _logger.log(u"Event ("_s + sourceId + u"): "_s + event);
    // The strings and data are taken by value, as the coroutine may resume after the caller's own
    // have gone.
    const auto found = _sources.constFind(sourceId);
    if (found == _sources.constEnd()) throw AppException(u"No source \""_s + sourceId + u'"');
    const SourcePtr source = *found;
    auto triggering = source->triggerEventAsync(std::move(event), std::move(data));
    co_await std::move(triggering);
}

void AppState::startSourceEvent(const QString& sourceId, const QString& event, SourceEventArgs data) {
    // For callers that don't await: the exception for an unknown source ends up in the task, not
    // in the caller.
    startWithoutWaiting(triggerSourceEvent(sourceId, event, std::move(data)), u"triggerSourceEvent"_s, _logger);
}

QCoro::Task<> AppState::reloadFsSource() {
    const QPointer<AppState> self(this);
    _logger.log(u"FsSource reloadAsync"_s);
    // Leaves the loaded flag alone, unlike loadFromDirectoryAsync; changed() comes once, after the
    // reload, and not at all if it throws.
    const std::shared_ptr<FsSource> source = _fsSource;
    auto reloading = source->reloadAsync();
    co_await std::move(reloading);
    if (self) Q_EMIT changed();
}

QCoro::Task<bool> AppState::loadFromDirectoryAsync(QString path) {
    // The config must change before reinitAsync, because the source's hooks read the folder from
    // it. A refused path returns false, with no load started and no signal sent.
    if (!_config.setDirsFromSourceDir(path)) co_return false;
    const QPointer<AppState> self(this);
    _isSourceLoaded = false;
    _sourceLoadError.clear();
    Q_EMIT changed();
    _logger.log(u"FsSource reinitAsync"_s);
    const std::shared_ptr<FsSource> source = _fsSource;
    try {
        auto reiniting = source->reinitAsync();
        co_await std::move(reiniting);
    } catch (...) {
        // Raises the loaded flag on failure too, so that loading ends and the error text can be
        // shown; the rethrow tells the caller as well.
        if (self) {
            _sourceLoadError = exceptionText(std::current_exception());
            _logger.error(u"FsSource failed to load: "_s + _sourceLoadError);
            _isSourceLoaded = true;
            Q_EMIT changed();
        }
        throw;
    }
    if (!self) co_return true;
    _isSourceLoaded = true;
    Q_EMIT changed();
    co_return true;
}

// ---- Layout and sheets

void AppState::setSearchShown(bool shown) {
    // Nothing is sent without a real change, so a view that writes the flag back on changed()
    // doesn't set off a loop. The drawer setters below follow the same rule.
    if (_isSearchShown == shown) return;
    _isSearchShown = shown;
    Q_EMIT changed();
}

void AppState::setDrawerOpened(bool opened) {
    if (_isDrawerOpened == opened) return;
    _isDrawerOpened = opened;
    Q_EMIT changed();
}

void AppState::setEndDrawerOpened(bool opened) {
    if (_isEndDrawerOpened == opened) return;
    _isEndDrawerOpened = opened;
    Q_EMIT changed();
}

void AppState::setQueueScrollOffset(double offset) {
    if (offset == _queueScrollOffset) return;
    _queueScrollOffset = offset;
    // Scrolling has a signal of its own, so it doesn't make the listeners of changed() read
    // everything again.
    Q_EMIT queueScrollOffsetChanged();
}

void AppState::_setControlsSheetDegree(OpenDegree degree) {
    _controlsSheetDegree = degree;
    // Runs even when the degree stays the same, and changed() is left to the callers because they
    // differ in when they send it.
    if (_onSheetControlsToggle) _onSheetControlsToggle(degree);
}

void AppState::onQueueSheetChanged(double size) {
    // The margin absorbs rounding in the sheet's size: 0.9995 counts as full, 0.998 doesn't.
    const bool full = size + 0.001 >= 1.0;
    if (full == _isQueueSheetFull) return;
    _isQueueSheetFull = full;
    Q_EMIT changed();
}

void AppState::onControlsSheetChanged(double size, double minSize, double maxSize) {
    // With sizes from 0.1 to 0.9, 0.8995 is opened, 0.5 is middle and 0.1005 is closed, as the
    // margin of 0.001 applies at both ends. Calls that stay within one degree return early, so
    // dragging the sheet signals only at the crossings.
    if (size + 0.001 >= maxSize) {
        if (_controlsSheetDegree == OpenDegree::opened) return;
        _setControlsSheetDegree(OpenDegree::opened);
        // Sent on the step to opened only, so resizing an open sheet doesn't repeat it. With no
        // current track there is no source to tell.
        if (const MusicItemPtr track = _playback.getCurrentMusicItem())
            startSourceEvent(track->sourceId, SourceEvent::PlaybackControlsOpen, SourceEventArgs(track->toJson()));
        Q_EMIT changed();
    } else if (size - 0.001 > minSize) {
        if (_controlsSheetDegree == OpenDegree::middle) return;
        _setControlsSheetDegree(OpenDegree::middle);
        // Announced once the frame that moved the sheet is drawn.
        QTimer::singleShot(0, this, [this] { Q_EMIT changed(); });
    } else {
        if (_controlsSheetDegree == OpenDegree::closed) return;
        _logger.blue(u"closed"_s);
        _setControlsSheetDegree(OpenDegree::closed);
        Q_EMIT changed();
    }
}

void AppState::resetControlsSheetForWide() {
    // Read before the degree is overwritten, as it decides whether views need the signal.
    const bool wasClosed = _controlsSheetDegree == OpenDegree::closed;
    _setControlsSheetDegree(OpenDegree::closed);
    // What read the open degree (the up button) reads it again.
    if (!wasClosed) Q_EMIT changed();
}
