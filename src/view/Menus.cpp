/*
 * Gathers what the menus show from the application, selection and download states and passes the
 * user's choices back to them. Nothing is cached: the lists are rebuilt at each read, and the
 * change signals of those states are relayed so that readers know when to ask again.
 */
#include "view/Menus.h"

#include "logic/fs/FsSource.h"
#include "logic/playback/Playback.h"
#include "states/AppState.h"
#include "states/DownloadsState.h"
#include "states/SelectionState.h"

using namespace Qt::StringLiterals;

Menus::Menus(AppState& appState, Playback& playback, SelectionState& selection, DownloadsState& downloads,
             QObject* parent)
    : QObject(parent), _appState(appState), _playback(playback), _selection(selection), _downloads(downloads) {
    connect(&_appState, &AppState::changed, this, &Menus::sortChanged);
    connect(&_downloads, &DownloadsState::changed, this, &Menus::downloadsChanged);
}

void Menus::_queueSelection(bool next) {
    // The tracks are copied out before unselectAll, which would otherwise leave nothing to queue.
    const MusicItemList tracks = SelectionState::flattenMap(_selection.getSortedMap());
    _selection.unselectAll();
    if (next) _playback.addAllNext_n(tracks);
    else _playback.addAll_n(tracks);
}

bool Menus::showsSort() const {
    if (_appState.page() != Pages::source || _appState.currentSourceId() != u"FsSource"_s) return false;
    const FsSource& source = _appState.fsSource();
    const MusicPageDescrPtr page = source.currMusicPage();
    // The page's props may be something other than an object, so that is tested before looking up
    // the key.
    return page && page->props.is_object() && page->props.contains("sortItems");
}

QVariantList Menus::sortItems() const {
    QVariantList items;
    if (!showsSort()) return items;
    const FsSource& source = _appState.fsSource();
    const std::optional<SortBy> current = source.getSortBy();
    for (const auto& [sortBy, label] : source.buildSortItems()) {
        items.append(QVariantMap{{u"sortBy"_s, int(sortBy)},
                                 {u"label"_s, label},
                                 {u"ascending"_s, enumName(sortBy).endsWith(u"Asc"_s)},
                                 {u"current"_s, current == sortBy}});
    }
    return items;
}

void Menus::setSortItem(int sortBy) {
    // The number comes from outside as a plain int, so it is checked against the enum's range
    // before the cast; -1, for instance, is logged and dropped.
    if (sortBy < 0 || sortBy >= enumCount<SortBy>()) {
        _logger.warn(u"setSortItem: no sort order "_s + QString::number(sortBy));
        return;
    }
    _appState.fsSource().setSortItem(SortBy(sortBy));
    Q_EMIT sortChanged();
}

QVariantList Menus::downloads() const {
    QVariantList entries;
    for (const QString& key : _downloads.keys()) {
        const std::optional<DownloadObj> entry = _downloads.get(key);
        // A key without an entry is skipped rather than shown as an empty row.
        if (entry) entries.append(QVariantMap{{u"key"_s, key}, {u"text"_s, entry->text}});
    }
    return entries;
}

void Menus::abortDownload(const QString& key) { _downloads.removeAndSafeAbort_n(key); }
