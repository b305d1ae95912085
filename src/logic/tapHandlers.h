#pragma once

#include "logic/ItemAction.h"
#include "logic/Logger.h"
#include "logic/Source.h"
#include "logic/UiHost.h"
#include "logic/async.h"
#include "logic/bindings/ItemTaps.h"
#include "logic/fs/FsSource.h"
#include "logic/plugins/PluginSource.h"

#include <QCoroTask>
#include <QPointF>

#include <optional>

class AppState;
class Config;
class FocusManagerState;
class Playback;
class SelectionSet;
class SelectionState;
class WebFileCache;

// Turns a tap, a long press, a secondary click or a key press on a list entry into playback,
// navigation or an action list, and saves plugin tracks into the music folder. The root makes one
// over the states and the window's host; every collaborator outlives it. Without a host (no window)
// the action lists and dialogs show nothing, dialogs answer nothing and snack bars are only logged.
class TapHandlers final : public ItemTaps {
public:
    TapHandlers(Config& config, AppState& appState, Playback& playback, SelectionState& selection,
                FocusManagerState& focus, WebFileCache& webFileCache, UiHost* ui = nullptr);

    void setUiHost(UiHost* ui) { _ui = ui; }
    UiHost* uiHost() const { return _ui; }

    // ---- Gestures on a list row, grid tile or queue row (`set` is the view's selection set)
    // A tap: in selection mode a track toggles its selection; otherwise onItemTapHandler.
    QCoro::Task<> onItemTap(SelectionSet& set, int index, ItemPtr item, int sectionId);
    // A long press: toggles the selection of a track; a group cannot be selected.
    void onItemLongPress(SelectionSet& set, int index, ItemPtr item);
    // A secondary click (with the pointer position) or a menu button (without): the action list,
    // except in selection mode.
    QCoro::Task<> onItemSecondaryTap(int index, ItemPtr item, int sectionIndex, std::optional<QPointF> tapPos);

    // ---- ItemTaps
    QCoro::Task<> onItemTapHandler(int index, int sectionId) override;
    QCoro::Task<> showItemDialog(int index, ItemPtr item, int sectionIndex) override;
    QCoro::Task<> showCurrItemDialog(MusicItemPtr track) override;

    // With a position the list opens as a context menu there.
    QCoro::Task<> showItemDialog(int index, ItemPtr item, int sectionIndex, std::optional<QPointF> tapPos);
    // Shows a prepared list; `onClose` runs once when it closes. Returns without waiting for that.
    QCoro::Task<> showActionsDialog(QList<ItemAction> actions, std::function<void()> onClose,
                                    std::optional<QPointF> tapPos = std::nullopt);
    QCoro::Task<> showMultiActions(SortedSelection selection, std::function<void()> unselect);
    // Result codes: none when written, "INVALID_SOURCE_DIR", "FILE_WRITE_FAILED", "EXCEPTION: <text>".
    QCoro::Task<std::optional<QString>> saveMiAsync(MusicItemPtr track, QByteArray bytes);
    QCoro::Task<std::optional<QString>> saveCachedMiAsync(MusicItemPtr track);
    // Why a new playlist cannot take the name (the text of its snack bar); none when it can.
    std::optional<QString> newPlaylistRefusal(const QString& name);
    // newPlaylistRefusal for the new-playlist question, which lets an empty name close it.
    UiHost::TextRefusal newPlaylistRefusalFunc();
    QCoro::Task<> showCreatePlaylistDialog();
    QCoro::Task<> shuffleAction();
    // Rescans the music folder, without waiting.
    void reloadFsSource();
    // The main window's snack bar; logged when there is no window.
    void showSnackBarNoContext(const QString& text);

    // What the folder sources' page buttons and a plugin source's channels call.
    FsSourceTapHandlers fsSourceTapHandlers();
    PluginSourceTapHandlers pluginSourceTapHandlers();

private:
    // Where a track goes in the music folder: none when its name or extension is unsafe there.
    std::optional<QString> _savePath(const MusicItem& track, const QString& dir, const QString& suffix = {}) const;
    // The music folder and the track's path in it; else the result code that ends the save.
    std::optional<QString> _prepareSave(const MusicItemPtr& track, const QString& operation, QString& dir, QString& path);
    struct Target {
        QString path;
        bool overwrite = false;
    };
    // The target for a track whose path may be taken: the path itself, the proposed free name, or
    // none when the user cancelled. Throws when every proposed name is taken.
    QCoro::Task<std::optional<Target>> _chooseTarget(MusicItemPtr track, QString dir, QString path);
    std::function<void()> _freePoolOnClose(const SourcePtr& source);

    Config& _config;
    AppState& _appState;
    Playback& _playback;
    SelectionState& _selection;
    FocusManagerState& _focus;
    WebFileCache& _webFileCache;
    UiHost* _ui;
    Logger _logger{QStringLiteral("tapHandlers: ")};
    // The handlers go with the window while a list is built or a dialog asks.
    Lifetime _lifetime;
};
