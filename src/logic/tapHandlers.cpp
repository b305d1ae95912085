/*
 * Turns the user's gestures and page buttons into playback, selection, action lists, playlists and
 * saved files. A tap on a track queues its section or, during a selection, selects it; a secondary
 * tap gathers actions from the app and the item's source for showActionsDialog. Both save methods
 * go through _prepareSave and _chooseTarget and report failure as text. Methods that wait on a
 * dialog or a source take a token from _lifetime first and leave if it has expired, before
 * touching a member again. Sources call in through the lambdas built at the end.
 */
#include "logic/tapHandlers.h"

#include <QPointer>

#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/GroupItem.h"
#include "logic/UiHost.h"
#include "logic/async.h"
#include "logic/dialogFuncs.h"
#include "logic/files.h"
#include "logic/fs/download_funcs.h"
#include "logic/fs/FsPlaylist.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/PluginSavePath.h"
#include "logic/utils.h"
#include "states/AppState.h"
#include "states/FocusManagerState.h"
#include "states/SelectionState.h"
#include "states/focus_states/ActionsStatePattern.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {
// The save methods return no text for success; a text is a failure: one of these two codes, or
// EXCEPTION: with the message.
const QString invalidSourceDir = u"INVALID_SOURCE_DIR"_s;
const QString fileWriteFailed = u"FILE_WRITE_FAILED"_s;
constexpr int maxRenameAttempts = 65535;

// Something is at the path, a link to nowhere included.
bool isTaken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString quoted(const QString& text) { return u'"' + text + u'"'; }

// The tracks of a list that holds tracks only; none for a list with anything else in it.
std::optional<MusicItemList> tracksOf(const ItemList& items) {
    MusicItemList tracks;
    for (const ItemPtr& item : items) {
        auto track = std::dynamic_pointer_cast<MusicItem>(item);
        // One other entry spoils the list, while an empty list gives an empty result, not nullopt;
        // shuffleAction tests the two apart.
        if (!track) return std::nullopt;
        tracks.append(std::move(track));
    }
    return tracks;
}
} // namespace

TapHandlers::TapHandlers(Config& config, AppState& appState, Playback& playback, SelectionState& selection,
                         FocusManagerState& focus, WebFileCache& webFileCache, UiHost* ui)
    : _config(config), _appState(appState), _playback(playback), _selection(selection), _focus(focus),
      _webFileCache(webFileCache), _ui(ui) {}

// ---- Gestures

QCoro::Task<> TapHandlers::onItemTap(SelectionSet& set, int index, ItemPtr item, int sectionId) {
    // Only tracks join a selection, so a group still opens while one is under way.
    if (_selection.count() > 0 && std::dynamic_pointer_cast<MusicItem>(item)) {
        set.selectItem({index, item});
        co_return;
    }
    auto tapping = onItemTapHandler(index, sectionId);
    co_await std::move(tapping);
}

void TapHandlers::onItemLongPress(SelectionSet& set, int index, ItemPtr item) {
    if (!std::dynamic_pointer_cast<MusicItem>(item)) {
        _logger.debug(u"onItemLongPress: only tracks can be selected"_s);
        return;
    }
    set.selectItem({index, std::move(item)});
}

QCoro::Task<> TapHandlers::onItemSecondaryTap(int index, ItemPtr item, int sectionIndex, std::optional<QPointF> tapPos) {
    if (_selection.count() > 0) co_return;
    auto showing = showItemDialog(index, std::move(item), sectionIndex, tapPos);
    co_await std::move(showing);
}

// ---- Taps and action lists

QCoro::Task<> TapHandlers::onItemTapHandler(int index, int sectionId) {
    const MusicPageDescrPtr page = _appState.currMusicPage();
    const SectionDescrPtr section = page ? page->findSection(sectionId) : nullptr;
    if (!section) {
        _logger.warn(u"onItemTapHandler: no section "_s + QString::number(sectionId) + u" on the current page"_s);
        co_return;
    }
    const ItemList items = section->itemlist;
    // An empty section stops here as well (0 >= 0), so constFirst() below has an entry to read.
    if (index < 0 || index >= items.size()) {
        _logger.warn(u"onItemTapHandler: no entry "_s + QString::number(index) + u" in section "_s +
                     QString::number(sectionId));
        co_return;
    }
    // The first entry decides which kind of list this is. tracksOf then keeps each entry in its
    // place or gives up, so `index` points at the same track in the queue: a tap on the third of
    // ten loads all ten and plays index 2.
    if (std::dynamic_pointer_cast<MusicItem>(items.constFirst())) {
        const std::optional<MusicItemList> tracks = tracksOf(items);
        if (!tracks) {
            _logger.warn(u"onItemTapHandler: section "_s + QString::number(sectionId) + u" mixes tracks and groups"_s);
            co_return;
        }
        _playback.load(*tracks);
        _appState.invalidateQueueScrollOffset();
        auto playing = _playback.playByIdx_n(index);
        co_await std::move(playing);
        co_return;
    }
    // A list led by a group may still hold a track here; that tap is logged and does nothing.
    auto group = std::dynamic_pointer_cast<GroupItem>(items.at(index));
    if (!group) {
        _logger.warn(u"onItemTapHandler: entry "_s + QString::number(index) + u" is no group"_s);
        co_return;
    }
    auto choosing = _appState.chooseGroupAsync(std::move(group));
    co_await std::move(choosing);
}

QCoro::Task<> TapHandlers::showItemDialog(int index, ItemPtr item, int sectionIndex) {
    return showItemDialog(index, std::move(item), sectionIndex, std::nullopt);
}

// -1 tells the source that no index and no section go with this track.
QCoro::Task<> TapHandlers::showCurrItemDialog(MusicItemPtr track) { return showItemDialog(-1, std::move(track), -1); }

QCoro::Task<> TapHandlers::showItemDialog(int index, ItemPtr item, int sectionIndex, std::optional<QPointF> tapPos) {
    const SourcePtr source = item ? _appState.sources().value(item->sourceId) : nullptr;
    if (!source) {
        _logger.warn(u"showItemDialog: no source "_s + (item ? quoted(item->sourceId) : u"for no item"_s));
        co_return;
    }
    QList<ItemAction> actions;
    if (auto track = std::dynamic_pointer_cast<MusicItem>(item)) actions = _appState.getDefaultActions({track});
    // The action holds the Playback alone, and closes the list before it clears the queue.
    Playback* playback = &_playback;
    actions.append({lang().Clear_queue,
                    [playback](const DialogFuncs& funcs) {
                        if (funcs.closeActions) funcs.closeActions();
                        playback->clearQueue_n();
                        return done();
                    },
                    IconName::clear});
    // Building may wait on the source, and the handlers can go meanwhile. The token is taken
    // before the wait; after it, an expired one means that no member may be read, _focus and _ui
    // included.
    const auto alive = _lifetime.alive();
    auto building = source->buildActionsAsync(IndexedItem{index, item}, sectionIndex);
    actions.append(co_await std::move(building));
    if (alive.expired()) co_return;
    // _freePoolOnClose asks the plugin for its last pool, so it is called right after the build,
    // with no wait between.
    auto showing = showActionsDialog(std::move(actions), _freePoolOnClose(source), tapPos);
    co_await std::move(showing);
}

QCoro::Task<> TapHandlers::showActionsDialog(QList<ItemAction> actions, std::function<void()> onClose,
                                             std::optional<QPointF> tapPos) {
    ActionsStatePattern* actionsState = _focus.actionsState();
    if (!_ui || !actionsState) {
        _logger.warn(u"showActionsDialog: no window to show the actions in"_s);
        // With no list to close, the callback has to run here, or the pool it frees would stay.
        if (onClose) onClose();
        co_return;
    }
    _focus.focusActions();
    actionsState->update(std::move(actions), getDialogFuncs(_focus, _ui), std::move(onClose));
    // A tap position wins over the window's width: a context menu opens there even in a narrow
    // window.
    if (tapPos)
        _ui->showActionsContextMenu(*tapPos);
    else if (_appState.isWide)
        _ui->showActionsDialog();
    else
        _ui->showActionsBottomSheet();
}

QCoro::Task<> TapHandlers::showMultiActions(SortedSelection selection, std::function<void()> unselect) {
    const MusicItemList tracks = SelectionState::flattenMap(selection);
    if (tracks.isEmpty()) {
        _logger.warn(u"showMultiActions: nothing is selected"_s);
        co_return;
    }
    QList<ItemAction> actions = _appState.getDefaultActions(tracks, unselect);
    const SourcePtr source = _appState.sources().value(tracks.constFirst()->sourceId);
    // Source actions are added only when one source owns the selection; the first track's source
    // then speaks for all. A mixed selection keeps the app's actions.
    if (source && _selection.isSingleSource()) {
        const auto alive = _lifetime.alive();
        auto building = source->buildMultiActionsAsync(selection, unselect);
        actions.append(co_await std::move(building));
        if (alive.expired()) co_return;
    }
    auto showing = showActionsDialog(std::move(actions), _freePoolOnClose(source));
    co_await std::move(showing);
}

std::function<void()> TapHandlers::_freePoolOnClose(const SourcePtr& source) {
    const auto plugin = std::dynamic_pointer_cast<PluginSource>(source);
    // An empty function for a source that is no plugin, or for none; showActionsDialog tests for
    // that before calling.
    if (!plugin) return {};
    // The pool of the list just built: a later list has a pool of its own.
    return [weak = std::weak_ptr<PluginSource>(plugin), pool = plugin->lastActionsPool(), this] {
        _logger.green(u"free actions pool"_s);
        // The weak pointer lets the plugin go while its list is open; there is then nothing to
        // free through it. The callback logs through `this`, so it must run while the handlers
        // exist.
        if (const auto alive = weak.lock()) alive->freeActionsPool(pool);
    };
}

// ---- Page buttons

QCoro::Task<> TapHandlers::shuffleAction() {
    const MusicPageDescrPtr page = _appState.currMusicPage();
    if (!page || page->sectionlist.isEmpty()) co_return;
    const std::optional<MusicItemList> tracks = tracksOf(page->sectionlist.constFirst()->itemlist);
    if (!tracks) {
        _logger.warn(u"shuffleAction: the first section holds more than tracks"_s);
        co_return;
    }
    // An empty section leaves the present queue alone, since load() has not run yet.
    if (tracks->isEmpty()) co_return;
    _playback.load(*tracks);
    // The shuffle may wait on a worker (a file's length); the window and its states can go meanwhile.
    QPointer<AppState> state(&_appState);
    auto shuffling = _playback.shuffle();
    co_await std::move(shuffling);
    if (!state) co_return;
    state->invalidateQueueScrollOffset();
    state->update();
}

QCoro::Task<> TapHandlers::showCreatePlaylistDialog() {
    if (!_ui) {
        _logger.warn(u"showCreatePlaylistDialog: no window"_s);
        co_return;
    }
    const Lang& l = lang();
    const auto alive = _lifetime.alive();
    // The same rules run twice: in the dialog through this function and again on the final name.
    auto asking = _ui->showTextDialog(l.New_playlist, l.Name, newPlaylistRefusalFunc());
    const std::optional<QString> name = co_await std::move(asking);
    if (alive.expired() || !name || name->isEmpty()) co_return;
    // The folder may have changed while the dialog was open.
    if (const std::optional<QString> refusal = newPlaylistRefusal(*name)) {
        showSnackBarNoContext(*refusal);
        co_return;
    }
    // playlistHandler() is not null here: newPlaylistRefusal has just returned nothing, which it
    // does only with a handler, and there is no wait in between.
    if (!_appState.fsSource().playlistHandler()->createPlaylist_n(*name)) showSnackBarNoContext(lang().Error);
}

// Gives the text that tells why the name is refused, or nothing when it may be used. The folder is
// tested first, since the last test needs its handler.
std::optional<QString> TapHandlers::newPlaylistRefusal(const QString& name) {
    PlaylistHandler* handler = _appState.fsSource().playlistHandler();
    if (!handler) {
        _logger.warn(u"newPlaylist: no music folder"_s);
        return lang().Select_the_music_folder;
    }
    // The favourites' name is theirs even before their file exists.
    if (std::optional<QString> refusal = FsPlaylist::nameRefusal(name)) {
        _logger.warn(u"newPlaylist: not a playlist name: "_s + quoted(name));
        return refusal;
    }
    if (handler->store().exists(name)) {
        _logger.warn(u"newPlaylist: playlist "_s + quoted(name) + u" exists"_s);
        return Lang::fill(lang().phrase__file_already_exists, name);
    }
    return std::nullopt;
}

UiHost::TextRefusal TapHandlers::newPlaylistRefusalFunc() {
    // Asked only by the open dialog, which goes with the window, before the handlers do.
    return [this](const QString& name) -> std::optional<QString> {
        // An empty answer creates nothing: the dialog may close with it.
        if (name.isEmpty()) return std::nullopt;
        return newPlaylistRefusal(name);
    };
}

void TapHandlers::reloadFsSource() { startWithoutWaiting(_appState.reloadFsSource(), u"reloadFsSource"_s, _logger); }

void TapHandlers::showSnackBarNoContext(const QString& text) {
    if (_ui)
        _ui->showSnackBar(text);
    else
        _logger.log(u"Snack bar without a window: "_s + text);
}

// ---- Saving tracks

std::optional<QString> TapHandlers::_savePath(const MusicItem& track, const QString& dir, const QString& suffix) const {
    // Room for the suffix and the extension within a file name's 255 bytes.
    const int room = 255 - int(track.extension.toUtf8().size()) - int(suffix.toUtf8().size());
    // An extension of 4 bytes and the suffix (1) with its space, 4 more, leave 247 bytes for the
    // title. The suffix is added after the cut, so a long title cannot push it off.
    if (room < 1) return std::nullopt;
    return pluginTrackSavePath(dir, escapeFilename(savedFileTitle(track), room) + suffix, track.extension);
}

// Gives a failure text or nothing; `dir` and `path` may be used only after nothing. The folder's
// validity is tested before the optional setting is read.
std::optional<QString> TapHandlers::_prepareSave(const MusicItemPtr& track, const QString& operation, QString& dir,
                                                QString& path) {
    if (!_config.isMusicSourceDirValid()) return invalidSourceDir;
    dir = *_config.musicSourceDirectory;
    const std::optional<QString> safe = track ? _savePath(*track, dir) : std::nullopt;
    if (!safe) {
        _logger.warn(operation + u": no safe file name for the track"_s);
        return fileWriteFailed;
    }
    path = *safe;
    return std::nullopt;
}

// Finds where to write. A free path comes back at once; for a taken one the user chooses, and
// nothing means cancelled or handlers gone. It throws when no name can be formed or found, which
// both callers catch.
QCoro::Task<std::optional<TapHandlers::Target>> TapHandlers::_chooseTarget(MusicItemPtr track, QString dir, QString path) {
    if (!isTaken(path)) co_return Target{path, false};
    std::optional<QString> proposed;
    // Stops at the first free name: with Song and Song (1) taken, Song (2) is proposed.
    for (int i = 1; i <= maxRenameAttempts && !proposed; ++i) {
        const std::optional<QString> candidate = _savePath(*track, dir, u" ("_s + QString::number(i) + u')');
        if (!candidate) throw AppException(u"No file name for "_s + quoted(path));
        _logger.log(u"saveMiAsync: testing renamed path "_s + quoted(*candidate));
        if (!isTaken(*candidate)) proposed = candidate;
    }
    if (!proposed) throw AppException(u"So lucky to have this many files"_s);
    _logger.warn(u"saveMiAsync: file "_s + quoted(path) + u" exists"_s);
    // Without a window it stays empty and the save ends as cancelled: a file is not replaced
    // unasked.
    std::optional<QString> answer;
    if (_ui) {
        const auto alive = _lifetime.alive();
        auto asking = _ui->showRenameFileDialog(*proposed);
        answer = co_await std::move(asking);
        if (alive.expired()) co_return std::nullopt;
    }
    // Overwriting goes to the original path, renaming to the proposed one; any other answer
    // cancels.
    if (answer == u"overwrite"_s) {
        _logger.log(u"overwrite"_s);
        co_return Target{path, true};
    }
    if (answer == u"rename"_s) {
        _logger.log(u"rename"_s);
        co_return Target{*proposed, false};
    }
    _logger.warn(u"canceled"_s);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> TapHandlers::saveMiAsync(MusicItemPtr track, QByteArray bytes) {
    QString dir;
    QString path;
    if (const auto refused = _prepareSave(track, u"saveMiAsync"_s, dir, path)) co_return refused;
    const auto alive = _lifetime.alive();
    try {
        auto choosing = _chooseTarget(track, dir, path);
        const std::optional<Target> target = co_await std::move(choosing);
        // A cancelled dialog is reported with the same code as a failed write. The token is tested
        // first, as `_logger` is used below.
        if (alive.expired() || !target) co_return fileWriteFailed;
        // A new name is never taken over from a file that appeared while the dialog was open.
        if (!target->overwrite && isTaken(target->path)) {
            _logger.error(u"Should not exist at this point of time"_s);
            co_return fileWriteFailed;
        }
        // An overwrite replaces the old file only once the new one is written in full.
        auto writing = target->overwrite ? writeBytesWithTagsToFile(std::move(bytes), target->path, track)
                                         : writeBytesWithTagsToNewFile(std::move(bytes), target->path, track);
        if (co_await std::move(writing)) co_return std::nullopt;
        co_return fileWriteFailed;
    } catch (...) {
        co_return u"EXCEPTION: "_s + exceptionText(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> TapHandlers::saveCachedMiAsync(MusicItemPtr track) {
    QString dir;
    QString path;
    if (const auto refused = _prepareSave(track, u"saveCachedMiAsync"_s, dir, path)) co_return refused;
    const auto alive = _lifetime.alive();
    try {
        // The cache is searched before the user is asked, so that no dialog opens for a track with
        // nothing to save.
        auto looking = getCachedWebFile(track->id, _webFileCache);
        const std::optional<CachedWebFile> cached = co_await std::move(looking);
        if (alive.expired()) co_return fileWriteFailed;
        if (!cached) {
            _logger.warn(u"saveCachedMiAsync: nothing cached for "_s + quoted(track->id));
            co_return fileWriteFailed;
        }
        auto choosing = _chooseTarget(track, dir, path);
        const std::optional<Target> target = co_await std::move(choosing);
        if (alive.expired() || !target) co_return fileWriteFailed;
        // Overwriting puts the cached bytes as they are over the old file, read whole into memory;
        // a new name goes through saveWebFileCached, which gets the track.
        if (target->overwrite) {
            QFile file(cached->path);
            if (!file.open(QIODevice::ReadOnly)) {
                _logger.error(u"saveCachedMiAsync: can't read "_s + cached->path + u": "_s + file.errorString());
                co_return fileWriteFailed;
            }
            if (writeToFileAsBytes(target->path, file.readAll())) co_return std::nullopt;
            co_return fileWriteFailed;
        }
        // The name was free before the dialog; a file that has appeared since is not written over.
        if (isTaken(target->path)) {
            _logger.error(u"Should not exist at this point of time"_s);
            co_return fileWriteFailed;
        }
        auto copying = saveWebFileCached(target->path, track, _webFileCache);
        if (co_await std::move(copying)) co_return std::nullopt;
        co_return fileWriteFailed;
    } catch (...) {
        co_return u"EXCEPTION: "_s + exceptionText(std::current_exception());
    }
}

// ---- Links

FsSourceTapHandlers TapHandlers::fsSourceTapHandlers() {
    FsSourceTapHandlers links;
    // Each lambda holds `this`, so the table must not be used after the handlers are gone. The
    // waiting methods are started without being awaited, as these links return nothing.
    links.showItemDialog = [this](int index, ItemPtr item, int sectionIndex) {
        startWithoutWaiting(showItemDialog(index, std::move(item), sectionIndex), u"showItemDialog"_s, _logger);
    };
    links.shuffleAction = [this] { startWithoutWaiting(shuffleAction(), u"shuffleAction"_s, _logger); };
    links.showCreatePlaylistDialog = [this] {
        startWithoutWaiting(showCreatePlaylistDialog(), u"showCreatePlaylistDialog"_s, _logger);
    };
    links.showSnackBar = [this](const QString& message) { showSnackBarNoContext(message); };
    return links;
}

PluginSourceTapHandlers TapHandlers::pluginSourceTapHandlers() {
    PluginSourceTapHandlers links;
    // The link takes the position before the callback, showActionsDialog the other way round.
    links.showActionsDialog = [this](QList<ItemAction> actions, std::optional<QPointF> tapPos, std::function<void()> onClose) {
        startWithoutWaiting(showActionsDialog(std::move(actions), std::move(onClose), tapPos), u"showActionsDialog"_s,
                            _logger);
    };
    links.closeActions = [this] { closeActions(_focus); };
    links.showSnackBar = [this](const QString& message) { showSnackBarNoContext(message); };
    // The two saves hand their task back, so that the plugin's side can wait for the result text;
    // the other links return nothing.
    links.saveCachedMiAsync = [this](MusicItemPtr track) { return saveCachedMiAsync(std::move(track)); };
    links.saveMiAsync = [this](MusicItemPtr track, QByteArray bytes) { return saveMiAsync(std::move(track), std::move(bytes)); };
    return links;
}
