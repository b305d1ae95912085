// The folder source's action menus (a track, a group, a selection) and the events its pages raise.
#include "logic/fs/FsSource.h"

#include "logic/Exception.h"
#include "logic/GroupItem.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/filesHighLevel.h"
#include "logic/fs/m3u.h"
#include "logic/lang/Lang.h"
#include "logic/playback/Playback.h"
#include "logic/utils.h"

#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
// Builds the action lists for a track, a group or a multi-selection, and answers the playlist
// editor's save and a tap on an artist. Each action is a lambda run later, when the user picks it,
// so it holds a QPointer to the source and tests it first; the deletions test it again after
// waiting for the files. Playlist changes go through the PlaylistHandler that _handler() returns.
// Page changes act on the current page stack, and loadCurrPage() fills the top page before it is
// shown.
QCoro::Task<> discardResult(QCoro::Task<bool> task) { co_await std::move(task); }

// The callback is optional: an unset one means there is no menu to close.
void closeMenu(const DialogFuncs& funcs) {
    if (funcs.closeActions) funcs.closeActions();
}

// The confirm dialog of a deletion: `remove` runs on a yes while the source is there; a no is logged.
QCoro::Task<> confirmDeletion(const QPointer<FsSource>& self, const DialogFuncs& funcs, QString heading,
                              std::function<QCoro::Task<>(FsSource&)> remove) {
    DialogFuncs::ConfirmArgs confirm;
    confirm.heading = std::move(heading);
    confirm.onCancel = [self] {
        if (self) self->logger().log(u"Cancel track deletion"_s);
        return done();
    };
    confirm.onConfirm = [self, remove = std::move(remove)] { return self ? remove(*self) : done(); };
    // Without a showConfirm callback nothing is deleted: the task is simply finished, and `remove`
    // is never run unasked.
    return funcs.showConfirm ? funcs.showConfirm(std::move(confirm)) : done();
}
} // namespace

// ---- Item actions

DialogFuncs::AddToPlaylistArgs FsSource::_addToPlaylistArgs(MusicItemList tracks) {
    // Pairs the tracks with the two ways the dialog can end; nothing is written until one of the
    // callbacks runs. Both add the list they are handed, not the one captured here.
    const QPointer<FsSource> self(this);
    DialogFuncs::AddToPlaylistArgs args;
    args.tracklist = std::move(tracks);
    args.onAdd = [self](const QString& name, const MusicItemList& list) {
        // The handler is looked up when the dialog answers, not when it opens, since either it or
        // the source may have gone in between. Then nothing is added and no error is shown.
        if (PlaylistHandler* handler = self ? self->_handler() : nullptr)
            if (!handler->addItemlistToPlaylist_n(list, name)) self->_showError();
        return done();
    };
    args.onNewPlaylist = [self](const QString& name, const MusicItemList& list) {
        if (PlaylistHandler* handler = self ? self->_handler() : nullptr) {
            // A name another playlist has gets the tracks appended to it; a playlist the disk
            // would not make gets nothing, and the append tells so.
            handler->createPlaylist(name);
            if (!handler->addItemlistToPlaylist_n(list, name)) self->_showError();
        }
        return done();
    };
    return args;
}

// The item's dynamic type picks the menu; an empty item, or one of another type, gets an empty
// list. Only the track menu uses the index and the section.
QCoro::Task<QList<ItemAction>> FsSource::buildActionsAsync(IndexedItem item, int sectionIndex) {
    if (auto track = std::dynamic_pointer_cast<MusicItem>(item.item)) co_return _trackActions(track, item.index, sectionIndex);
    if (auto group = std::dynamic_pointer_cast<GroupItem>(item.item)) co_return _groupActions(group);
    co_return QList<ItemAction>{};
}

// `index` is the track's place in the list the menu was opened from. Delete takes it as a queue
// index and Remove as a playlist index, and both compare file paths before trusting it, because
// the lists can change while the menu is open.
QList<ItemAction> FsSource::_trackActions(const MusicItemPtr& track, int index, int sectionIndex) {
    const Lang& l = lang();
    const QPointer<FsSource> self(this);
    QList<ItemAction> actions;
    actions.append({l.To_artist,
                    [self, track](const DialogFuncs& funcs) -> QCoro::Task<> {
                        if (!self) return done();
                        closeMenu(funcs);
                        // The coroutine is a lambda without captures that takes its data as
                        // parameters. Parameters are copied into the coroutine's frame, while
                        // captures stay in the lambda object, which may be destroyed with the
                        // action list while the task is suspended.
                        return [](QPointer<FsSource> self, MusicItemPtr track) -> QCoro::Task<> {
                            auto toSource = self->_hooks.toSource();
                            co_await std::move(toSource);
                            // The source may have been destroyed while toSource() was awaited, so
                            // the pointer is tested before the artist's page is opened, and once
                            // more before the update.
                            if (!self) co_return;
                            auto toArtist = self->_toArtistAsync(track);
                            co_await std::move(toArtist);
                            if (self) self->_update();
                        }(self, track);
                    },
                    IconName::artist});
    actions.append({l.Add_to_playlist,
                    [self, track](const DialogFuncs& funcs) {
                        if (self) if (funcs.showAddToPlaylist) funcs.showAddToPlaylist(self->_addToPlaylistArgs({track}));
                        return done();
                    },
                    IconName::playlist});
    PlaylistHandler* handler = _handler();
    // Read once and captured, so that label, icon and effect agree: a liked track gives Dislike,
    // thumbs_down and favouritesDeleteMis_n(), even if the favourites change while the menu is
    // open.
    const bool liked = handler && handler->store().existsPlaylist() && handler->favouritesMiExists(*track);
    actions.append({liked ? l.Dislike : l.Like,
                    [self, track, liked](const DialogFuncs& funcs) {
                        closeMenu(funcs);
                        PlaylistHandler* handler = self ? self->_handler() : nullptr;
                        if (!handler) return done();
                        self->_logger.blue(liked ? u"dislike"_s : u"like"_s);
                        if (!(liked ? handler->favouritesDeleteMis_n({track}) : handler->favouritesAddMis_n({track})))
                            self->_showError();
                        return done();
                    },
                    liked ? IconName::thumbs_down : IconName::thumbs_up});
    actions.append({l.Delete,
                    [self, track, index](const DialogFuncs& funcs) -> QCoro::Task<> {
                        if (!self) return done();
                        // The source comes in as an argument from confirmDeletion(), which has
                        // just tested it. `funcs` is captured by copy because the answer may come
                        // after this call has returned.
                        return confirmDeletion(self, funcs, lang().Delete_this_song__q, [track, index, funcs](FsSource& source) {
                            return source._deleteTrackAsync(track, index, funcs);
                        });
                    },
                    IconName::trash_can});
    // A track can be taken out only on the Playlists stack, and a sectionIndex of -1 withholds the
    // action even there.
    if (_currPageStackKey == keyPlaylists && sectionIndex != -1) {
        actions.append({l.Remove_from_playlist,
                        [self, track, index](const DialogFuncs& funcs) {
                            closeMenu(funcs);
                            if (self) self->_removeFromPlaylist(track, index);
                            return done();
                        },
                        IconName::remove});
    }
    return actions;
}

// Without a showSnackBar handler the failure is not shown.
void FsSource::_showError() {
    if (_tapHandlers.showSnackBar) _tapHandlers.showSnackBar(lang().Error);
}

// Deletes the file first, and only on success drops the queue entry and reloads the source; a
// failure leaves both alone. The parameters are taken by value because they must outlive the
// suspension.
QCoro::Task<> FsSource::_deleteTrackAsync(MusicItemPtr track, int index, DialogFuncs funcs) {
    const QPointer<FsSource> self(this);
    closeMenu(funcs);
    const QString path = track->filepath.value_or(QString());
    _logger.log(u"Deleting item: "_s + path);
    auto deleting = deleteFilesAsync({path});
    const bool ok = co_await std::move(deleting);
    if (!self) co_return;
    if (!ok) {
        _logger.warn(u"Not ok while deleting"_s);
        co_return;
    }
    // The queue entry goes only when the menu's index still names this file there: the queue is a
    // copy of the page until it is shuffled or changed.
    const MusicItemList& queue = _playback.queue().items;
    // The range is tested before the entry is read: index 4 in a queue shrunk to 4 entries stops
    // there, as does a negative index. The removal is started without waiting, so the reload below
    // does not depend on it.
    if (index >= 0 && index < queue.size() && queue[index]->filepath == track->filepath)
        startWithoutWaiting(discardResult(_playback.removeItemsFromQueue({index})), u"removeItemsFromQueue"_s, _logger);
    auto reload = _hooks.reloadFsSource();
    co_await std::move(reload);
}

// The page's index serves as the playlist's index. This holds because _chooseGroupItem() gives a
// group page no sortBy, so _loadGroupPage() shows the tracks in the same order as it hands them to
// loadPlaylist(). Sorting such a page would break it.
void FsSource::_removeFromPlaylist(const MusicItemPtr& track, int index) {
    // Two things can be missing: the handler, which leaves the pointer null, and an open playlist,
    // which leaves the optional empty. The test below covers both before the entries are read.
    const std::optional<Playlist>* open = _handler() ? &_handler()->openPlaylist() : nullptr;
    // The menu may be older than the page: act only when the index still names this track.
    if (!open || !*open || index < 0 || index >= (*open)->itemlist.size()) {
        _logger.error(u"Remove from playlist: no entry at "_s + QString::number(index));
        return;
    }
    const auto entry = std::dynamic_pointer_cast<MusicItem>((*open)->itemlist.at(index));
    // The cast gives null for an entry that is not a track. File paths are compared rather than
    // pointers, so another object for the same file still counts as this track.
    if (!entry || entry->filepath != track->filepath) {
        _logger.error(u"Remove from playlist: the entry at "_s + QString::number(index) + u" is another track"_s);
        return;
    }
    const bool removed = _playlistHandler->deleteItemFromPlaylist(index);
    // The page is loaded again even after a failed removal, so that it shows what the playlist now
    // holds; the error comes after that.
    loadCurrPage();
    updateCurrPage();
    if (!removed) _showError();
}

// Three actions suit every group. Playlists add Delete, and Modify comes only when the current
// page is itself a group's page and not the list of playlists.
QList<ItemAction> FsSource::_groupActions(const std::shared_ptr<GroupItem>& group) {
    const Lang& l = lang();
    const QPointer<FsSource> self(this);
    // Reads the tracks when an action is picked, so they match the library of that moment.
    // getTracklistFromGroup() throws on a category it does not know; caught here, that adds no
    // tracks instead of escaping from a menu callback. It captures nothing, so each action can
    // hold a copy.
    const auto tracksOf = [](const QPointer<FsSource>& self, const GroupItem& group) -> MusicItemList {
        try {
            return self ? self->getTracklistFromGroup(group) : MusicItemList{};
        } catch (const AppException& e) {
            self->_logger.error(e.text());
            return {};
        }
    };
    QList<ItemAction> actions;
    actions.append({l.Add_to_queue,
                    [self, group, tracksOf](const DialogFuncs& funcs) {
                        closeMenu(funcs);
                        if (self) self->_playback.addAll_n(tracksOf(self, *group));
                        return done();
                    },
                    IconName::plus});
    actions.append({l.Play_next,
                    [self, group, tracksOf](const DialogFuncs& funcs) {
                        closeMenu(funcs);
                        if (self) self->_playback.addAllNext_n(tracksOf(self, *group));
                        return done();
                    },
                    IconName::chevron_right});
    actions.append({l.Add_to_playlist,
                    [self, group, tracksOf](const DialogFuncs& funcs) {
                        if (self) if (funcs.showAddToPlaylist) funcs.showAddToPlaylist(self->_addToPlaylistArgs(tracksOf(self, *group)));
                        return done();
                    },
                    IconName::playlist});
    if (_currPageStackKey != keyPlaylists) return actions;

    actions.append({l.Delete_playlist,
                    [self, group](const DialogFuncs& funcs) {
                        closeMenu(funcs);
                        if (!self || !self->_handler()) return done();
                        // The menu may be opened from the playlist's own page or from the list.
                        // Only on its own page does the page's groupId equal the group's, and then
                        // that page is left before the playlist is deleted. The list page has no
                        // groupId, so the comparison fails and no step back is made.
                        if (_groupIdOf(*self->currMusicPage()) == group->id) {
                            self->_logger.log(u"Self delete playlist id=="_s + group->id);
                            self->back();
                        }
                        if (!self->_handler()->deletePlaylist_n(group->title())) self->_showError();
                        return done();
                    },
                    IconName::trash_can});
    // The tracks come from the page that is open, not from the `group` argument, and are read
    // while the menu is built.
    if (const auto pageGroup = _groupIdOf(*currMusicPage())) {
        MusicItemList tracks;
        try {
            tracks = getTracklistFromGroup(titleOfGroupId(*pageGroup), categoryOfGroupId(*pageGroup));
        } catch (const AppException& e) {
            _logger.error(e.text());
        }
        actions.append({l.Modify_playlist,
                        [self, tracks](const DialogFuncs& funcs) {
                            closeMenu(funcs);
                            if (self) self->_modifyPlaylist(tracks);
                            return done();
                        },
                        IconName::pencil});
    }
    return actions;
}

// Puts an editor page on top of the playlist's page, so the stack grows from [list, playlist] to
// [list, playlist, editor]. _modifyPlaylistEnd() relies on this order to find the playlist right
// below the editor.
void FsSource::_modifyPlaylist(const MusicItemList& tracks) {
    const MusicPageDescrPtr current = currMusicPage();
    auto editor = std::make_shared<MusicPageDescr>(
        lang().Modify_playlist, QList<SectionDescrPtr>{std::make_shared<SectionDescr>(-1, _asItems(tracks))});
    // The editor gets a header of its own: the one below must keep the old title, which
    // _modifyPlaylistEnd() falls back on when the page has no groupId.
    if (current->wrapper) editor->wrapper = current->wrapper->clone();
    editor->isModifyPlaylist = true;
    _currStack().append(editor);
    // For an editor page loadCurrPage() returns at once, so the tracks set above stay as they are.
    loadCurrPage();
    _update();
}

QCoro::Task<QList<ItemAction>> FsSource::buildMultiActionsAsync(SortedSelection selection, std::function<void()> unselectAll) {
    QStringList lists;
    MusicItemList all;
    for (const auto& [key, entries] : selection) {
        QStringList texts;
        for (const IndexedItem& entry : entries) {
            texts.append(jsonText(entry.toJson()));
            if (auto track = std::dynamic_pointer_cast<MusicItem>(entry.item)) all.append(track);
        }
        lists.append(key + u": "_s + listText(texts));
    }
    _logger.log(u"indexedItemsMap={"_s + lists.join(u", "_s) + u"}"_s);
    // Tracks are compared by pointer, so a track counts as repeated when the same object was
    // selected twice. `all` keeps the repeats for adding to a playlist; `distinct` names each
    // object once for deletion.
    MusicItemList distinct;
    for (const auto& track : all)
        if (!distinct.contains(track)) distinct.append(track);

    const Lang& l = lang();
    const QPointer<FsSource> self(this);
    QList<ItemAction> actions;
    actions.append({l.Add_to_playlist,
                    [self, all, unselectAll](const DialogFuncs& funcs) {
                        if (!self) return done();
                        // The action holds its own copy of the tracks, so clearing the selection
                        // before the dialog opens loses nothing.
                        if (unselectAll) unselectAll();
                        closeMenu(funcs);
                        if (funcs.showAddToPlaylist) funcs.showAddToPlaylist(self->_addToPlaylistArgs(all));
                        return done();
                    },
                    IconName::playlist});
    // For a selection of A, B and A the heading ends in "(2) [ 3 ]": two tracks to delete out of
    // three selected entries.
    const QString heading = l.Delete_these_songs__q + u" ("_s + QString::number(distinct.size()) + u") [ "_s +
                            QString::number(all.size()) + u" ]"_s;
    // The selection is not cleared here but in _deleteTracksAsync(), after a yes, so a cancelled
    // deletion leaves it standing.
    actions.append({l.Delete,
                    [self, distinct, unselectAll, heading](const DialogFuncs& funcs) -> QCoro::Task<> {
                        if (!self) return done();
                        self->_logger.blue(u"delete"_s);
                        return confirmDeletion(self, funcs, heading, [distinct, unselectAll, funcs](FsSource& source) {
                            return source._deleteTracksAsync(distinct, unselectAll, funcs);
                        });
                    },
                    IconName::trash_can});
    co_return actions;
}

// Deletes the files as one batch. Unlike _deleteTrackAsync() it reloads after a failure too, since
// some files of the batch may be gone all the same.
QCoro::Task<> FsSource::_deleteTracksAsync(MusicItemList distinct, std::function<void()> unselectAll, DialogFuncs funcs) {
    const QPointer<FsSource> self(this);
    if (unselectAll) unselectAll();
    closeMenu(funcs);
    // A track without a file path has nothing to delete and is passed over.
    QStringList paths;
    for (const auto& track : distinct)
        if (track->filepath) paths.append(*track->filepath);
    _logger.log(u"Deleting items: "_s + listText(paths));
    auto deleting = deleteFilesAsync(paths);
    const bool ok = co_await std::move(deleting);
    if (!self) co_return;
    if (!ok) _logger.warn(u"Not ok while deleting "_s + listText(paths));
    auto reload = _hooks.reloadFsSource();
    co_await std::move(reload);
}

// ---- Source events

QCoro::Task<> FsSource::triggerEventAsync(QString name, SourceEventArgs args) {
    // An exception from a refused save passes through this await to whoever awaits the event. An
    // event name that matches neither branch does nothing.
    if (name == SourceEvent::ModifyPlaylistEnd) {
        auto end = _modifyPlaylistEnd(args);
        co_await std::move(end);
    } else if (name == SourceEvent::TapArtistTitle) {
        const auto track = std::dynamic_pointer_cast<MusicItem>(args.item(u"musicItem"_s));
        if (!track) {
            _logger.error(u"TapArtistTitle without a track"_s);
            co_return;
        }
        // The order is that of the track menu's artist action: switch to the source, open the
        // artist, then update, testing the source after each wait.
        const QPointer<FsSource> self(this);
        auto toSource = _hooks.toSource();
        co_await std::move(toSource);
        if (!self) co_return;
        auto toArtist = _toArtistAsync(track);
        co_await std::move(toArtist);
        if (self) _update();
    }
}

// `args` is a reference into the frame of triggerEventAsync(), which stays alive because it awaits
// this task.
QCoro::Task<> FsSource::_modifyPlaylistEnd(const SourceEventArgs& args) {
    const std::optional<Json> title = args.json(u"title"_s);
    PageStack& stack = _currStack();
    // The size test must come before stack[size - 2] is read below: the editor needs the
    // playlist's page beneath it.
    if (!title || !title->is_string() || stack.size() < 2 || !stack.last()->isModifyPlaylist || !_handler()) {
        _logger.error(u"ModifyPlaylistEnd outside the playlist editor"_s);
        co_return;
    }
    const MusicPageDescrPtr playlistPage = stack[stack.size() - 2];
    const std::optional<QString> oldId = _groupIdOf(*playlistPage);
    // The old name is the title part of the groupId, else the header's title, else empty.
    const QString oldName = oldId ? titleOfGroupId(*oldId) : (playlistPage->wrapper ? playlistPage->wrapper->title : QString());
    const QString newName = QString::fromStdString(title->get<std::string>());
    const Playlist edited{newName, args.itemlist(u"itemlist"_s)};
    // The editor shows only entries the library matched; files it does not list (subfolders, a
    // scan still running) stay in the playlist, after the edited ones.
    FsPlaylist& store = _playlistHandler->store();
    // Collected before the save, while the playlist can still be read as it was under its old
    // name. An entry whose file no longer exists is not carried over.
    QStringList hidden;
    for (const QString& entry : store.getNotFoundMisFilesInPlaylist(store.getPlaylistFilepaths(oldName), musicItems))
        if (QFileInfo::exists(entry)) hidden.append(entry);
    // A refused save (a name the library cannot take, a failed write) keeps the editor open with
    // the edits, and its caller hears of the failure.
    if (!_playlistHandler->savePlaylist(edited, oldName)) {
        _logger.error(u"Could not save playlist \""_s + newName + u"\""_s);
        _update();
        throw AppException(u"Could not save playlist \""_s + newName + u"\""_s);
    }
    // back() reloads the page below the editor from its groupId, so the new name must be there
    // first; with the old one a renamed playlist would be looked up under a name it no longer has.
    // The hidden entries are appended before back() too, so that the reload reads them.
    playlistPage->props["groupId"] = groupId(keyPlaylists, newName).toStdString();
    const QString file = fmtPlaylistPath(newName, store.folder());
    // Entries inside the folder are written relative to it: with folder "/m/lists",
    // "/m/lists/a.mp3" becomes "a.mp3". The slash at the end keeps "/m/lists2/a.mp3" from
    // matching, and that entry is written in full.
    const QString inside = store.folder() + u'/';
    for (const QString& entry : hidden)
        appendToFile(file, formatM3uRecord(entry.startsWith(inside) ? entry.mid(inside.size()) : entry, {}, {}, {}));
    back();
    _update();
}

// Within Search the artist opens on the Search stack, so back() returns to the results; from
// elsewhere the Artists tab is chosen first.
QCoro::Task<> FsSource::_toArtistAsync(MusicItemPtr track) {
    const QString id = groupId(keyArtists, track->artistName());
    _logger.log(u"toArtist id="_s + id);
    if (_currPageStackKey == keySearch) {
        PageStack& stack = _currStack();
        Json props = Json::object();
        props["groupId"] = id.toStdString();
        auto page = _newPage(stack.last()->title, std::move(props));
        // With a group already open on the results, the artist takes its place: [results, album]
        // becomes [results, artist]. From the results alone the page is added.
        if (stack.size() == 2)
            stack.last() = page;
        else
            stack.append(page);
        loadCurrPage();
        co_return;
    }
    // The tab can be missing, as after useOnlyTracksTab().
    const qsizetype artists = _tabs.indexOf(keyArtists);
    if (artists < 0) {
        _logger.warn(u"toArtist: no Artists tab"_s);
        co_return;
    }
    auto choose = chooseTabAsync(int(artists));
    co_await std::move(choose);
    PageStack& stack = _stacks()[keyArtists];
    // Choosing the tab keeps the page last open in it. That page is removed so the new artist lies
    // on the list: [list, X] becomes [list, Y], and one step back reaches the list.
    if (stack.size() >= 2) stack.removeLast();
    _chooseGroupItem(id);
}
