#pragma once

#include "logic/Debouncer.h"
#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/bindings/SimpleListNavigator.h"

#include <QAbstractListModel>
#include <QPointF>

#include <chrono>
#include <memory>

class AppState;
class DownloadsState;
class FocusManagerState;
class PlaybackState;
class SelectionState;
class TapHandlers;
class Pictures;

// The rows of the play queue for every queue view. It follows the queue by inserted, removed and
// moved rows and by changed roles, never by a reset; a position tick touches nothing. It also
// keeps what the queue views share: the remembered offset, the 60 s return to the current track
// and the queue navigator's scroll geometry.
class QueueModel final : public QAbstractListModel, private ListScrollController {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)
public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, IsCurrentRole, IsLoadingRole, IsSelectedRole, PictureRole };
    static constexpr double rowExtent = 68;

    QueueModel(PlaybackState& playback, AppState& appState, DownloadsState& downloads, SelectionState& selection,
               FocusManagerState& focus, Pictures& pictures, QObject* parent = nullptr);
    ~QueueModel() override;

    // The action lists; none until the root made them.
    void setTapHandlers(TapHandlers* taps) { _taps = taps; }
    // How long the views wait after a scroll before they return to the current track.
    void setReturnDelay(std::chrono::milliseconds delay);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int currentIndex() const;

    // Plays entry i; in selection mode it toggles it instead.
    Q_INVOKABLE void tap(int index);
    Q_INVOKABLE void toggleSelected(int index);
    // The entry's actions as a context menu at the point (window coordinates); nothing in selection mode.
    Q_INVOKABLE void showActions(int index, QPointF globalPos);
    // Removes entry i; `removed(i, done)` answers. A refused removal keeps the row.
    Q_INVOKABLE void remove(int index);
    // A drop of entry `from` at `to`, counted before the entry is taken out.
    Q_INVOKABLE void move(int from, int to);
    // Collapses the now-playing queue sheet (the one view that pops on an empty queue).
    Q_INVOKABLE void collapseQueueSheet();

    // The offset a view opens at: the remembered one, or the current entry's on a new queue.
    Q_INVOKABLE double openingOffset(double viewport);
    // A scroll of a view ended at `offset`: remember it, and return to the current track later.
    Q_INVOKABLE void scrollEnded(double offset, double viewport);
    // A view shows the queue (its geometry for the keyboard navigator) or stops showing it.
    Q_INVOKABLE void attachView(double offset, double viewport);
    Q_INVOKABLE void detachView();

    bool isReturnPending() const { return _returnDebouncer->isPending(); }
    std::chrono::milliseconds returnDelay() const { return _returnDebouncer->duration; }

Q_SIGNALS:
    void countChanged();
    void currentIndexChanged();
    void removed(int index, bool done);
    // The views scroll there: animated for the return to the current track, at once otherwise.
    void scrollTo(double offset, bool animated);
    // A new list in the queue dropped the remembered offset: the views go to the current entry.
    void offsetDropped();

private:
    struct Row {
        MusicItemPtr track;
        QString title;
        QString subtitle;
        bool isCurrent = false;
        bool isLoading = false;
        bool isSelected = false;
        bool operator==(const Row&) const = default;
    };

    void _follow();
    Row _rowOf(int index, const MusicItemPtr& track) const;
    void _applyRows(const QList<MusicItemPtr>& tracks);
    void _dropStaleSelection();
    void _returnToCurrent();
    bool hasClients() const override { return _attachedViews > 0; }
    void jumpTo(double offset) override { Q_EMIT scrollTo(offset, false); }

    PlaybackState& _playback;
    AppState& _appState;
    DownloadsState& _downloads;
    SelectionState& _selection;
    FocusManagerState& _focus;
    TapHandlers* _taps = nullptr;
    Pictures& _pictures;
    QList<Row> _rows;
    int _currentIndex = -1;
    std::unique_ptr<Debouncer> _returnDebouncer;
    int _attachedViews = 0;
    ListNavitatorScrollProps _geometry{rowExtent, 0, 0};
    Logger _logger{QStringLiteral("Queue: ")};
};
