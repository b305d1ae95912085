#pragma once

#include "logic/Logger.h"

#include <QObject>
#include <QVariantList>

class AppState;
class DownloadsState;
class Playback;
class SelectionState;

// What the selection bar, the downloads popup and the sort control do beyond reading their states:
// queueing the selection, the downloads in their order, and the sort orders of the file-system
// source's current page.
class Menus : public QObject {
    Q_OBJECT
    // Only on a page of "FsSource" that offers sort orders.
    Q_PROPERTY(bool showsSort READ showsSort NOTIFY sortChanged)
    // {sortBy, label, ascending, current} per order, in the page's order.
    Q_PROPERTY(QVariantList sortItems READ sortItems NOTIFY sortChanged)
    // {key, text} per running download, in the order they started.
    Q_PROPERTY(QVariantList downloads READ downloads NOTIFY downloadsChanged)
public:
    Menus(AppState& appState, Playback& playback, SelectionState& selection, DownloadsState& downloads,
          QObject* parent = nullptr);

    // The selected tracks, list by list and by ascending index, go to the end of the queue (or right
    // after the current track); the selection is cleared first.
    Q_INVOKABLE void addSelectionToQueue() { _queueSelection(false); }
    Q_INVOKABLE void playSelectionNext() { _queueSelection(true); }

    bool showsSort() const;
    QVariantList sortItems() const;
    // A choice of the sort menu (a SortBy value); the current order changes nothing.
    Q_INVOKABLE void setSortItem(int sortBy);

    QVariantList downloads() const;
    Q_INVOKABLE void abortDownload(const QString& key);

Q_SIGNALS:
    void sortChanged();
    void downloadsChanged();

private:
    void _queueSelection(bool next);

    AppState& _appState;
    Playback& _playback;
    SelectionState& _selection;
    DownloadsState& _downloads;
    Logger _logger{QStringLiteral("Menus: ")};
};
