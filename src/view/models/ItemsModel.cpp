/*
 * Presents one section's items to the views as rows and passes gestures on to the tap handlers.
 * Titles, pictures and tags are read from the items on each data call, while the loading and
 * selected marks come from _marks, a copy the constructor fills. refresh compares that copy with
 * the present state and reports the differing rows, so a changed mark stays unseen until refresh
 * runs. The selection set triggers it by itself; downloads and learnt durations need the owner to
 * call it.
 */
#include "view/models/ItemsModel.h"

#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "logic/tapHandlers.h"
#include "logic/utils.h"
#include "states/DownloadsState.h"
#include "view/PictureProvider.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
// Titles that stand for a fixed text.
QString shownTitle(const QString& title) {
    return title == u"__favourites__"_s ? lang().Favourites : title;
}

// Keeps the set alive while the tap runs: the page, and this model with it, may go meanwhile.
QCoro::Task<> tapKeepingSet(TapHandlers& taps, SelectionSetPtr set, int row, ItemPtr item, int sectionId) {
    auto tapping = taps.onItemTap(*set, row, std::move(item), sectionId);
    co_await std::move(tapping);
}
} // namespace

// _items is copied from the member _section, since the parameter has been moved from by then; this
// relies on _section being declared before _items.
ItemsModel::ItemsModel(ItemsModelLinks links, SectionDescrPtr section, int selectionKey, int actionSectionIndex,
                       QObject* parent)
    : QAbstractListModel(parent), _links(links), _section(std::move(section)), _items(_section->itemlist),
      _actionSectionIndex(actionSectionIndex) {
    // The set must exist before the loop below, because _marksOf asks it about each row.
    _set = _links.selection.makeSet(selectionKey, [this] { refresh(); });
    _marks.reserve(_items.size());
    for (int row = 0; row < int(_items.size()); ++row) _marks.append(_marksOf(row));
}

// The set goes after the current frame, and only this very set: a newer page's view may already
// have made one under the same key.
ItemsModel::~ItemsModel() {
    // The set lives on until the timer fires, and a change in between would otherwise call into
    // the destroyed model.
    _set->onChange = {};
    // The timer is tied to the selection state, as one tied to this model would be cancelled with
    // it. The lambda's copy of the pointer keeps the set alive until then.
    QTimer::singleShot(0, &_links.selection, [set = _set] { set->removeSelf(); });
}

// A flat list: rows themselves have no children.
int ItemsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_items.size()); }

ItemPtr ItemsModel::itemAt(int row) const { return row >= 0 && row < _items.size() ? _items.at(row) : nullptr; }

QVariant ItemsModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, for which itemAt gives null.
    const ItemPtr item = itemAt(index.row());
    if (!item) return {};
    const auto* track = dynamic_cast<const MusicItem*>(item.get());
    switch (role) {
    case TitleRole: return shownTitle(item->title());
    case SubtitleRole: return item->subtitle().value_or(QString()).replace(u"\r\n"_s, u" "_s);
    case PictureRole: return _links.pictures.urlOf(item.get());
    case IsTrackRole: return track != nullptr;
    case LoadingRole: return _marks.at(index.row()).loading;
    case SelectedRole: return _marks.at(index.row()).selected;
    // Below one second the length counts as not known and the text stays empty.
    case DurationRole: return track && track->durationInSeconds() >= 1 ? formatDuration(track->duration.count()) : QString();
    case ArtistRole: return track && track->tags.artist ? *track->tags.artist : QString();
    case AlbumRole: return track && track->tags.album ? *track->tags.album : QString();
    default: return {};
    }
}

QHash<int, QByteArray> ItemsModel::roleNames() const {
    return {{TitleRole, "title"},       {SubtitleRole, "subtitle"}, {PictureRole, "picture"},
            {IsTrackRole, "isTrack"},   {LoadingRole, "loading"},   {SelectedRole, "selected"},
            {DurationRole, "duration"}, {ArtistRole, "artist"},     {AlbumRole, "album"}};
}

ItemsModel::Marks ItemsModel::_marksOf(int row) const {
    const ItemPtr& item = _items.at(row);
    const auto* track = dynamic_cast<const MusicItem*>(item.get());
    return {_links.downloads.hasPlayId(item->sourceId, item->id), _set->contains({row, item}),
            track ? track->durationInSeconds() : 0};
}

void ItemsModel::refresh() {
    QList<int> loading, selected, durations;
    for (int row = 0; row < int(_items.size()); ++row) {
        const Marks now = _marksOf(row);
        Marks& was = _marks[row];
        if (now.loading != was.loading) loading << row;
        if (now.selected != was.selected) selected << row;
        if (now.seconds != was.seconds) durations << row;
        // Stored before any signal goes out, since views answer dataChanged by calling data, which
        // reads _marks.
        was = now;
    }
    _emitRuns(loading, {LoadingRole});
    _emitRuns(selected, {SelectedRole});
    // A track's second line holds its time.
    _emitRuns(durations, {DurationRole, SubtitleRole});
}

// Needs rows in ascending order, as refresh collects them. Rows 2, 3, 4 and 7 give two signals, 2
// to 4 and 7 to 7; an empty list gives none.
void ItemsModel::_emitRuns(const QList<int>& rows, const QList<int>& roles) {
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype end = i;
        while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1) ++end;
        Q_EMIT dataChanged(index(rows[i]), index(rows[end]), roles);
        i = end + 1;
    }
}

void ItemsModel::tap(int row) {
    const ItemPtr item = itemAt(row);
    if (!item) return;
    auto tapping = tapKeepingSet(_links.taps, _set, row, item, _section->id);
    startWithoutWaiting(std::move(tapping), u"ItemsModel::tap"_s);
}

void ItemsModel::longPress(int row) {
    // Runs within the call, so the set needs no extra owner as it does in tap.
    if (const ItemPtr item = itemAt(row)) _links.taps.onItemLongPress(*_set, row, item);
}

void ItemsModel::secondaryTap(int row, bool hasPos, qreal x, qreal y) {
    const ItemPtr item = itemAt(row);
    if (!item) return;
    // Without hasPos, x and y are ignored and the handler gets no position, not the point 0, 0.
    const std::optional<QPointF> pos = hasPos ? std::optional<QPointF>(QPointF(x, y)) : std::nullopt;
    auto showing = _links.taps.onItemSecondaryTap(row, item, _actionSectionIndex, pos);
    startWithoutWaiting(std::move(showing), u"ItemsModel::secondaryTap"_s);
}

QString ItemsModel::title() const { return _section->header ? _section->header->title.value_or(QString()) : QString(); }

QString ItemsModel::subtitle() const {
    return _section->header ? _section->header->subtitle.value_or(QString()) : QString();
}

bool ItemsModel::hasAction() const { return _section->header && _section->header->actionBtnDescr; }

QString ItemsModel::actionText() const { return hasAction() ? _section->header->actionBtnDescr->text : QString(); }

void ItemsModel::runAction() {
    if (hasAction() && _section->header->actionBtnDescr->callback) _section->header->actionBtnDescr->callback();
}
