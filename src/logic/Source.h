#pragma once

#include "logic/GroupItem.h"
#include "logic/ItemAction.h"
#include "logic/PageDescr.h"
#include "logic/enums.h"

#include <QCoroTask>
#include <QPair>
#include <QStringList>

#include <variant>

// Names of the events sent to a source through triggerEventAsync. A plugin source hands every event
// to its script; the folder source acts only on ModifyPlaylistEnd and TapArtistTitle.
namespace SourceEvent {
inline const QString PlayFailure = QStringLiteral("PlayFailure");
inline const QString BeforePauseAsync = QStringLiteral("BeforePauseAsync");
inline const QString BeforeResumeAsync = QStringLiteral("BeforeResumeAsync");
inline const QString AfterBack = QStringLiteral("AfterBack");
inline const QString PluginSettingsOpen = QStringLiteral("PluginSettingsOpen");
inline const QString PluginSettingsClose = QStringLiteral("PluginSettingsClose");
inline const QString SourceSettingsClick = QStringLiteral("SourceSettingsClick");
inline const QString PlaybackControlsOpen = QStringLiteral("PlaybackControlsOpen");
inline const QString OpenedPlaybackPlayPrev = QStringLiteral("OpenedPlaybackPlayPrev");
inline const QString OpenedPlaybackPlayNext = QStringLiteral("OpenedPlaybackPlayNext");
inline const QString ModifyPlaylistEnd = QStringLiteral("ModifyPlaylistEnd");
inline const QString TapArtistTitle = QStringLiteral("TapArtistTitle");
} // namespace SourceEvent

// The arguments of a source event: a map from name to a JSON value, an item or a list of items, in
// insertion order. Items stay objects for sources that act on them; toJson writes them through their
// own toJson for a plugin's script.
class SourceEventArgs {
public:
    using Value = std::variant<Json, ItemPtr, ItemList>;

    SourceEventArgs() = default;
    // The entries of a JSON object (a track's JSON for the playback events).
    explicit SourceEventArgs(const Json& object);

    // Sets the entry, keeping its first position.
    SourceEventArgs& set(const QString& key, Value value);
    const Value* find(const QString& key) const;
    // The entry when it holds that kind, else none / null / empty.
    std::optional<Json> json(const QString& key) const;
    ItemPtr item(const QString& key) const;
    ItemList itemlist(const QString& key) const;
    bool isEmpty() const { return _entries.isEmpty(); }

    Json toJson() const;

private:
    QList<QPair<QString, Value>> _entries;
};

// One tab bar entry.
struct TabDescr {
    QString label;
    std::optional<IconName> icon;
};

// The multi-selection handed to multi-item actions: per list key, in the order the lists were
// registered, that list's selected entries sorted by ascending index.
using SortedSelection = QList<QPair<QString, QList<IndexedItem>>>;

// Anything the user can browse and play from: the music folder or a source plugin. The application
// keeps its sources by id and works only through this interface. Asynchronous members complete when
// the work is done and pass failures to the caller unless said otherwise.
class Source {
public:
    virtual ~Source() = default;

    // The source's key in the application's map and the sourceId of its items.
    virtual QString id() const = 0;
    // Which tab bar the main window shows.
    virtual NavType navType() const = 0;
    virtual bool isShowSearch() const = 0;
    // A loading indicator covers the page while true.
    virtual bool isShowPreloader() const = 0;
    // "" for none; otherwise the page body shows it with a button that calls reloadAsync.
    virtual QString errorText() const = 0;
    // Header controls: "search" and "settings" are shown, other names ignored.
    virtual QStringList rightControls() const = 0;
    virtual int currTabIdx() const = 0;
    virtual int currSearchTabIdx() const = 0;
    virtual QList<TabDescr> getTabs() const = 0;
    virtual QStringList getSearchTabs() const = 0;
    // The page on top of the current page stack: what the main window renders.
    virtual PageDescrPtr currPage() const = 0;

    virtual QCoro::Task<> chooseTabAsync(int index) = 0;
    virtual QCoro::Task<> chooseSearchTabAsync(int index) = 0;
    // Opens the group's page on top of the current stack.
    virtual QCoro::Task<> chooseGroupAsync(std::shared_ptr<GroupItem> group) = 0;
    // Called when the source becomes the current one.
    virtual QCoro::Task<> chooseSourceAsync() = 0;
    // Rebuilds the content and the current page.
    virtual QCoro::Task<> reloadAsync() = 0;
    virtual QCoro::Task<> searchAsync(QString text) = 0;
    // Suggestions for the typed text; none for none.
    virtual QCoro::Task<std::optional<QStringList>> getSuggestionsAsync(QString text) = 0;

    // back() would pop a page.
    virtual bool canBack() const = 0;
    // One step back inside the source: true when nothing was popped (the caller goes back itself),
    // false when the source moved back.
    virtual bool back() = 0;

    // Action-menu entries for one item; sectionIndex is -1 outside a page section (queue, player).
    virtual QCoro::Task<QList<ItemAction>> buildActionsAsync(IndexedItem item, int sectionIndex) = 0;
    // Entries for the selected items; unselectAll clears the selection.
    virtual QCoro::Task<QList<ItemAction>> buildMultiActionsAsync(SortedSelection selection,
                                                                  std::function<void()> unselectAll) = 0;
    // A named event (SourceEvent); events the source does not handle complete without effect.
    virtual QCoro::Task<> triggerEventAsync(QString name, SourceEventArgs args) = 0;
    // True when the source performed the seek itself, so the player must not seek.
    virtual QCoro::Task<bool> seekAsync(qint64 positionMs) = 0;
    // Makes the native player ready to play the track; fails on failure (the caller then reports
    // PlayFailure).
    virtual QCoro::Task<> setPlaybackSourceAsync(MusicItemPtr track) = 0;

protected:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
};

using SourcePtr = std::shared_ptr<Source>;
