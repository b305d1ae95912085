/*
 * Mirrors the playback queue as list rows and keeps the scroll state its views share. Changes in
 * playback, downloads and selection end in _follow(), which drops stale selections, brings the
 * rows in line by the smallest fitting row operation and then publishes the current index. User
 * actions never edit the rows themselves: they act on the playback or selection state, and the
 * rows catch up through _follow(). For scrolling, an offset of -1 in the app state means none is
 * remembered, and _geometry holds what the keyboard navigator reads.
 */
#include "view/QueueModel.h"

#include "logic/async.h"
#include "logic/tapHandlers.h"
#include "states/AppState.h"
#include "states/DownloadsState.h"
#include "states/FocusManagerState.h"
#include "states/PlaybackState.h"
#include "states/SelectionState.h"
#include "states/focus_states/QueueNavStatePattern.h"
#include "view/PictureProvider.h"

#include <QPointer>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {
// The entries from..to-1 of `a` and of `b` in the same order.
bool sameRun(const QList<MusicItemPtr>& a, qsizetype aFrom, const QList<MusicItemPtr>& b, qsizetype bFrom, qsizetype n) {
    // Does no bounds check: the caller must make sure that both runs lie inside their lists.
    for (qsizetype i = 0; i < n; ++i) {
        if (a[aFrom + i] != b[bFrom + i]) return false;
    }
    return true;
}
} // namespace

QueueModel::QueueModel(PlaybackState& playback, AppState& appState, DownloadsState& downloads, SelectionState& selection,
                       FocusManagerState& focus, Pictures& pictures, QObject* parent)
    : QAbstractListModel(parent), _playback(playback), _appState(appState), _downloads(downloads),
      _selection(selection), _focus(focus), _pictures(pictures) {
    // Creates the debouncer, which scrollEnded(), isReturnPending() and returnDelay() use without
    // a null check.
    setReturnDelay(60s);
    // All of these lead to the same full comparison. An extra call is harmless, since rows that
    // come out equal emit nothing.
    connect(&playback, &PlaybackState::changed, this, &QueueModel::_follow);
    connect(&playback.playback(), &Playback::currentIndexChanged, this, &QueueModel::_follow);
    connect(&downloads, &DownloadsState::changed, this, &QueueModel::_follow);
    connect(&selection, &SelectionState::changed, this, &QueueModel::_follow);
    // A new list in the queue drops the remembered offset.
    connect(&appState, &AppState::queueScrollOffsetChanged, this, [this] {
        // Ordinary offsets, such as those scrollEnded() stores, also raise this signal, so only -1
        // is passed on to the views.
        if (_appState.queueScrollOffset() == -1) Q_EMIT offsetDropped();
    });
    if (auto* queueNav = _focus.queueNavState()) {
        // The navigator pulls the geometry when it needs it, and gets this model as the controller
        // to scroll with. The hook holds a bare `this`, so the destructor has to clear it.
        queueNav->listNav.getScrollProps = [this] {
            return std::pair<ListNavitatorScrollProps, ListScrollController*>(_geometry, this);
        };
    }
    // Fills the rows at once, as the queue may already hold tracks that no signal will announce.
    _follow();
}

QueueModel::~QueueModel() {
    if (auto* queueNav = _focus.queueNavState()) queueNav->listNav.getScrollProps = nullptr;
}

// Replaces the debouncer as a whole, so isReturnPending() speaks only of scrolls that ended after
// this call.
void QueueModel::setReturnDelay(std::chrono::milliseconds delay) { _returnDebouncer = std::make_unique<Debouncer>(delay); }

// A flat list: rows have no children, so a valid parent has none.
int QueueModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

int QueueModel::currentIndex() const { return _currentIndex; }

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row& row = _rows[index.row()];
    switch (role) {
    case TitleRole: return row.title;
    case SubtitleRole: return row.subtitle;
    case IsCurrentRole: return row.isCurrent;
    case IsLoadingRole: return row.isLoading;
    case IsSelectedRole: return row.isSelected;
    // Looked up on reading and not kept in Row, so a changed picture alone makes no row count as
    // changed.
    case PictureRole: return row.track ? _pictures.urlOf(row.track.get()) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> QueueModel::roleNames() const {
    return {{TitleRole, "title"}, {SubtitleRole, "subtitle"}, {IsCurrentRole, "isCurrent"},
            {IsLoadingRole, "isLoading"}, {IsSelectedRole, "isSelected"}, {PictureRole, "picture"}};
}

QueueModel::Row QueueModel::_rowOf(int index, const MusicItemPtr& track) const {
    Row row;
    row.track = track;
    // An entry without a track stays blank, and is not marked current even at the current index.
    if (!track) return row;
    row.title = track->title();
    row.subtitle = track->subtitle().value_or(QString());
    row.isCurrent = index == _playback.playback().queue().currentIdx;
    row.isLoading = _downloads.hasPlayId(track->sourceId, track->id);
    // Selection goes by index and track together, so of two entries with the same track only the
    // chosen one is marked. The loading mark goes by the track's ids and shows on both.
    row.isSelected = _selection.queueSet().contains(IndexedItem{index, track});
    return row;
}

void QueueModel::_follow() {
    // Must come before the rows are built, because _rowOf() reads the selection.
    _dropStaleSelection();
    const PlaybackQueue& queue = _playback.playback().queue();
    _applyRows(queue.items);
    // Comes after the rows, so that whoever hears the signal finds the new index valid in the
    // model. The exchange stores the index before the signal goes out.
    if (std::exchange(_currentIndex, queue.currentIdx) != queue.currentIdx) Q_EMIT currentIndexChanged();
}

// A selected pair whose index now holds another track would make the selection bar act on it.
void QueueModel::_dropStaleSelection() {
    const MusicItemList& items = _playback.playback().queue().items;
    SelectionSet& set = _selection.queueSet();
    // A copy, because the loop takes entries out of the set.
    const QList<IndexedItem> selected = set.items();
    for (const IndexedItem& entry : selected) {
        const bool holds = entry.index >= 0 && entry.index < items.size() && items[entry.index] == entry.item;
        // selectItem() toggles, so calling it for an entry that has already left the set would
        // select it again.
        if (!holds && set.contains(entry)) set.selectItem(entry);
    }
}

// Compares tracks only: the common start and end are set aside, and the middle decides the
// operation. A B C D becoming A C D has a start of 1 and an end of 2, so just row 1 is removed.
// Changed roles are handled last, once the rows line up.
void QueueModel::_applyRows(const QList<MusicItemPtr>& tracks) {
    QList<MusicItemPtr> old;
    old.reserve(_rows.size());
    for (const Row& row : std::as_const(_rows)) old.append(row.track);
    QList<Row> fresh;
    fresh.reserve(tracks.size());
    for (qsizetype i = 0; i < tracks.size(); ++i) fresh.append(_rowOf(int(i), tracks[i]));

    qsizetype head = 0;
    while (head < old.size() && head < tracks.size() && old[head] == tracks[head]) ++head;
    qsizetype tail = 0;
    // The end may not reach into the common start. For A A becoming A, the start takes 1 and
    // nothing is left for the end, so one row is removed.
    while (tail < old.size() - head && tail < tracks.size() - head &&
           old[old.size() - 1 - tail] == tracks[tracks.size() - 1 - tail])
        ++tail;
    const qsizetype oldMid = old.size() - head - tail;
    const qsizetype newMid = tracks.size() - head - tail;
    const int first = int(head);
    // Needs n of at least 1, as the last row given to Qt is inclusive. The same holds for
    // removeRows.
    const auto insert = [&](qsizetype n) {
        beginInsertRows({}, first, int(first + n - 1));
        for (qsizetype i = 0; i < n; ++i) _rows.insert(first + i, fresh[first + i]);
        endInsertRows();
    };
    const auto removeRows = [&](qsizetype n) {
        beginRemoveRows({}, first, int(first + n - 1));
        _rows.remove(first, n);
        endRemoveRows();
    };
    if (oldMid == 0 && newMid > 0) {
        insert(newMid);
    } else if (newMid == 0 && oldMid > 0) {
        removeRows(oldMid);
    } else if (oldMid == newMid && oldMid >= 2 && old[head] == tracks[head + newMid - 1] &&
               sameRun(old, head + 1, tracks, head, newMid - 1)) {
        // One entry moved down: A B C D to A C D B gives first 1 and last 3. Qt counts the
        // destination before the row is taken out, hence last + 1 = 4, while QList::move() wants
        // the final position, 3.
        const int last = int(head + newMid - 1);
        beginMoveRows({}, first, first, {}, last + 1);
        _rows.move(first, last);
        endMoveRows();
    } else if (oldMid == newMid && oldMid >= 2 && old[head + oldMid - 1] == tracks[head] &&
               sameRun(old, head, tracks, head + 1, newMid - 1)) {
        // One entry moved up: A B C D to A D B C takes row 3 to row 1. Going up, both ways of
        // counting agree, so no + 1 here.
        const int last = int(head + oldMid - 1);
        beginMoveRows({}, last, last, {}, first);
        _rows.move(last, first);
        endMoveRows();
    } else if (oldMid > 0) {
        // No single step fits, so the middle is replaced. Both counts are above 0 here, because
        // the branches above took the cases with an empty side.
        removeRows(oldMid);
        insert(newMid);
    }
    // Both lists now hold the same tracks in the same order, so what still differs is a role, such
    // as the current mark after a move.
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        if (_rows[i] == fresh[i]) continue;
        _rows[i] = fresh[i];
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
    // The common start and end are equally long on both sides, so the middles differ in length
    // exactly when the totals do.
    if (oldMid != newMid) Q_EMIT countChanged();
}

void QueueModel::tap(int index) {
    if (index < 0 || index >= _rows.size()) return;
    if (_selection.count() != 0) {
        toggleSelected(index);
        return;
    }
    _logger.view(QStringLiteral("tap [") + QString::number(index) + u']');
    startWithoutWaiting(_playback.playback().playByIdx_n(index), QStringLiteral("Queue tap"), _logger);
}

void QueueModel::toggleSelected(int index) {
    if (index < 0 || index >= _rows.size()) return;
    _selection.queueSet().selectItem(IndexedItem{index, _rows[index].track});
}

void QueueModel::showActions(int index, QPointF globalPos) {
    // A menu for one entry would clash with a running selection, and without tap handlers there is
    // nothing to open it.
    if (index < 0 || index >= _rows.size() || _selection.count() != 0 || !_taps) return;
    startWithoutWaiting(_taps->showItemDialog(index, _rows[index].track, -1, globalPos), QStringLiteral("Queue actions"), _logger);
}

void QueueModel::remove(int index) {
    // The lambda captures nothing on purpose: captures live in the lambda object, which is gone
    // when the coroutine resumes, while parameters are copied into the coroutine's own frame.
    auto run = [](QPointer<QueueModel> self, int index) -> QCoro::Task<> {
        auto removing = self->_playback.playback().removeItemsFromQueue({index});
        const bool done = co_await std::move(removing);
        // The model may have been destroyed during the wait, so nothing of it may be touched
        // before this check.
        if (!self) co_return;
        // Updates the rows first, so that a receiver of removed() sees the finished list. The
        // signal is sent for a refused removal too, with `done` false.
        self->_follow();
        Q_EMIT self->removed(index, done);
    };
    startWithoutWaiting(run(QPointer<QueueModel>(this), index), QStringLiteral("Queue removal"), _logger);
}

void QueueModel::move(int from, int to) {
    try {
        _playback.playback().editQueue().moveElement(from, to);
    } catch (const std::exception& e) {
        // A refused move is only logged. The update below is skipped and the rows stay as they
        // were.
        _logger.error(QStringLiteral("moveElement(): ") + QString::fromUtf8(e.what()));
        return;
    }
    _playback.update();
}

void QueueModel::collapseQueueSheet() {
    if (_appState.collapseQueueSheet) _appState.collapseQueueSheet();
}

double QueueModel::openingOffset(double viewport) {
    const double remembered = _appState.queueScrollOffset();
    _geometry = {rowExtent, remembered, viewport};
    if (remembered != -1) return remembered;
    _logger.debug(QStringLiteral("First queue init"));
    // The top of the current row: index 5 gives 5 * 68 = 340, and no current entry (-1) gives 0.
    // It is not stored in the app state, so until a scroll ends the next opening works it out
    // anew.
    _geometry.offset = std::max(0, currentIndex()) * rowExtent;
    if (auto* queueNav = _focus.queueNavState()) {
        _logger.debug(QStringLiteral("First queue init: put focus index in scroll"));
        queueNav->listNav.putFocusInScroll(_geometry);
    }
    return _geometry.offset;
}

void QueueModel::scrollEnded(double offset, double viewport) {
    _appState.setQueueScrollOffset(offset);
    _geometry = {rowExtent, offset, viewport};
    _returnDebouncer->run([this] { _returnToCurrent(); });
    // The focus follows the scroll only while the queue is what the keyboard navigates. _geometry
    // has to be set before this, as it is passed on.
    if (_focus.stateName() == QLatin1String("QueueNav")) {
        if (auto* queueNav = _focus.queueNavState()) queueNav->putFocusInScrollU(_geometry);
    }
}

// The debouncer belongs to the model, which outlives every view: the views that still exist
// follow the signal.
void QueueModel::_returnToCurrent() {
    _logger.debug(QStringLiteral("Put scroll on current mi"));
    const double offset = std::max(0, currentIndex()) * rowExtent;
    // Stored as well as signalled, so a view opened later starts at the same place even if none
    // exists now.
    _appState.setQueueScrollOffset(offset);
    _geometry.offset = offset;
    Q_EMIT scrollTo(offset, true);
}

void QueueModel::attachView(double offset, double viewport) {
    // The count feeds hasClients(). With several views, the geometry of the one attached last is
    // kept.
    ++_attachedViews;
    _geometry = {rowExtent, offset, viewport};
}

// Stops at 0, so a surplus detach can't cancel out the next attach.
void QueueModel::detachView() { _attachedViews = std::max(0, _attachedViews - 1); }
