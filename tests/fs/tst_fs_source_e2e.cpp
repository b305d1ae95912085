// The folder source end to end, walked as a user would: a real music folder of tagged MP3s and an
// M4A, the real scan with its tag cache and duration pass, playlists on disk, and the real GStreamer
// player into a fake sink. The slots are the steps of one walk and run in order on one library.
#include "fs/fs_source_helpers.h"
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/async.h"
#include "logic/fs/FsSource.h"
#include "logic/fs/cache.h"
#include "logic/fs/m3u.h"
#include "logic/playback/Playback.h"
#include "pelloq/AudioPlayer.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "states/DownloadsState.h"
#include "tarnel/M4a.h"
#include "testutil.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Upper bounds for the polling waits, not fixed delays: a QTRY macro returns as soon as its
// condition holds, so raising these costs nothing on a passing run.
constexpr int passLimitMs = 20'000;
constexpr int playLimitMs = 8'000;

// The expected tags of one fixture. The file name is relative to the music folder and is also the
// key its record has in the tag cache; an artist of nullopt means the track is written without
// one.
struct Song {
    QString file, title;
    std::optional<QString> artist;
    QString album;
};

// File order is not title order; one track has no artist; the M4A sorts second by title.
const QList<Song> songs = {
    {u"01.mp3"_s, u"Crimson Sky"_s, std::nullopt, u"Daybreak"_s},
    {u"02.mp3"_s, u"amber Night"_s, u"Oren Pike"_s, u"Nightfall"_s},
    {u"03.mp3"_s, u"Blue Morning"_s, u"Anna Vale"_s, u"Daybreak"_s},
    {u"04.m4a"_s, u"Anthem Dusk"_s, u"Anna Vale"_s, u"Nightfall"_s},
};

// Builds a track by putting the song's tags on a shared tone file, so tracks of one format differ
// only in their tags. The extension picks the writer: M4A goes through Tarnel, everything else
// through the MP3 tag writer.
QByteArray fixtureBytes(const Song& song) {
    const Tags tags{.title = song.title, .artist = song.artist, .album = song.album};
    if (song.file.endsWith(u".m4a"_s)) {
        Tarnel m4a(readAll(fixturePath(u"audio/tone.m4a"_s)));
        return m4a.setTags(tags).build2().bytes();
    }
    const QByteArray audio = readAll(fixturePath(u"audio/tone.mp3"_s));
    // The writer stores a missing artist as an empty frame: an empty artist, which is shown so.
    return addTagsToMp3BytesNow(audio, tags, std::nullopt);
}

// The track file names an M3U file lists, in its order.
QStringList entriesOf(const QString& m3uPath) {
    // Entries are returned as written, not resolved against the folder, so callers compare with
    // plain names such as "02.mp3".
    QStringList out;
    for (const QString& line : QString::fromUtf8(readAll(m3uPath)).split(u'\n'))
        if (!line.isEmpty() && !line.startsWith(u'#')) out << line;
    return out;
}

} // namespace

// Is its own SourceLookup, so playback asks this object for the source of a track. The members
// carry state from one slot to the next: the disliked track leaves an empty favourites file, the
// new playlist ends up as "Night Drive", and 03.mp3 is gone before the playback step. A slot moved
// or run alone meets a different library.
class TestFsSourceEndToEnd : public QObject, public SourceLookup {
    Q_OBJECT

    std::unique_ptr<TempXdg> xdg;
    // PelloqPlatform gets this as a raw pointer, so it is declared earlier and thereby destroyed
    // later than the platform.
    std::unique_ptr<NativeAudioPlugin> nativeAudio;
    std::shared_ptr<PelloqPlatform> audioPlatform;
    std::unique_ptr<Config> config;
    std::unique_ptr<DownloadsState> downloads;
    // Built with a reference to *downloads, which is declared above it and so outlives it.
    std::unique_ptr<Playback> playback;
    std::unique_ptr<FsSource> source;
    QString music;

    // Counts the source's update hook and also each finished reload, so slots compare it with an
    // earlier value and not with a fixed number.
    int updates = 0;
    int toSourceCalls = 0;
    int reloads = 0;
    int closedMenus = 0;
    QStringList confirmHeadings;
    // What the "Add to playlist" entry passed to its dialog. Nothing is shown; the slot reads the
    // tracklist and calls onNewPlaylist itself, in the place of the user.
    std::optional<DialogFuncs::AddToPlaylistArgs> addToPlaylist;
    // Set by the showItemDialog handler. It stays null when the item is not a group.
    std::shared_ptr<GroupItem> itemDialogGroup;
    // The player's state at each playback notification, in order, so a state that lasted only
    // briefly can still be checked afterwards.
    QList<PlayState> playStates;

    QString musicFile(const QString& name) const { return music + u'/' + name; }
    // Built from the music folder and not from config->playlistsDirectory, so the playlist checks
    // also depend on setDirsFromSourceDir putting playlists there.
    QString playlistFile(const QString& name) const { return fmtPlaylistPath(name, music); }

    MusicPageDescrPtr page() const { return source->currMusicPage(); }
    ItemList items() const { return page()->firstItemlistOrEmpty(); }
    QStringList titles() const { return titlesOf(items()); }
    // A page without a wrapper yields a marker text, so a comparison fails with a readable value
    // and no null pointer is followed.
    QString headerTitle() const { return page()->wrapper ? page()->wrapper->title : u"<no header>"_s; }
    QString headerSubtitle() const {
        return page()->wrapper ? page()->wrapper->subtitle.value_or(u"<none>"_s) : u"<no header>"_s;
    }
    // The item of the current page with that title.
    ItemPtr item(const QString& title) const {
        // Takes the first match, and returns null when the page has none.
        for (const auto& it : items())
            if (it->title() == title) return it;
        return nullptr;
    }
    // Null both when the title is absent and when the item with that title is not a group.
    std::shared_ptr<GroupItem> group(const QString& title) const {
        return std::dynamic_pointer_cast<GroupItem>(item(title));
    }
    // Gives -1 for a title that is not on the page, so use the result as an index only where the
    // title is known to be there.
    int indexOf(const QString& title) const { return int(titles().indexOf(title)); }

    // Looks the tab up by key, so the slots do not depend on the order of the tabs.
    void chooseTab(const QString& key) { waitForTask(source->chooseTabAsync(int(source->tabs().indexOf(key)))); }

    // The confirm dialog always confirms.
    DialogFuncs dialogFuncs() {
        DialogFuncs funcs;
        // Keeps the arguments by move, replacing those of an earlier dialog; a slot resets the
        // member first when it must prove that the dialog was opened.
        funcs.showAddToPlaylist = [this](DialogFuncs::AddToPlaylistArgs args) { addToPlaylist = std::move(args); };
        funcs.showConfirm = [this](DialogFuncs::ConfirmArgs args) {
            // The heading is recorded before confirming, so it is kept even if the confirmed work
            // fails.
            confirmHeadings << args.heading;
            return args.onConfirm();
        };
        funcs.closeActions = [this] { ++closedMenus; };
        return funcs;
    }
    // The index is the item's position on the current page. A menu opened from a page header has
    // no such position and passes -1.
    QList<ItemAction> menuOf(ItemPtr it, int index, int sectionIndex = 0) {
        return waitForTask(source->buildActionsAsync(IndexedItem{index, std::move(it)}, sectionIndex));
    }
    // Chooses the menu entry; false when the menu has none of that text.
    bool tap(const QList<ItemAction>& menu, const QString& text) {
        // Runs the first entry whose text matches exactly and waits for its task, so the effects
        // it awaits are there when this returns.
        for (const auto& action : menu) {
            if (action.text != text) continue;
            waitForTask(action.onTap(dialogFuncs()));
            return true;
        }
        return false;
    }

    // Refuses a track of another source by throwing, so a wrong source id shows up as an error and
    // is not quietly served by the folder source.
    Source& getSourceByMi(const MusicItem& track) override {
        if (track.sourceId != source->id()) throw AppException(u"No source "_s + track.sourceId);
        return *source;
    }

    // The application's reload of its main folder source: rescan, then notify.
    QCoro::Task<> reloadFsSource() {
        // The reload is counted when it starts and the update only after it has finished, so a
        // reload that throws raises the first counter alone.
        ++reloads;
        auto reloading = source->reloadAsync();
        co_await std::move(reloading);
        ++updates;
    }

private Q_SLOTS:
    void initTestCase() {
        // QStandardPaths puts the application name into per-application folders, so the name is
        // set before the config is created and could ask for them.
        QCoreApplication::setApplicationName(u"Corvane"_s);
        xdg = std::make_unique<TempXdg>();
        config = std::make_unique<Config>();
        waitForTask(config->init());
        music = xdg->root.path() + u"/Music"_s;
        QVERIFY(QDir().mkpath(music));
        // The files are on disk before the config is pointed at the folder. A failure here fails
        // initTestCase, and Qt Test then runs none of the slots.
        for (const Song& song : songs) QVERIFY(writeAll(musicFile(song.file), fixtureBytes(song)));
        QVERIFY(config->setDirsFromSourceDir(music));

        nativeAudio = std::make_unique<NativeAudioPlugin>();
        audioPlatform = std::make_shared<PelloqPlatform>(nativeAudio.get());
        downloads = std::make_unique<DownloadsState>();
        // The callback reads the playback member, which is still null until make_unique has
        // returned. It must therefore not be called from within the constructor.
        playback = std::make_unique<Playback>([this] { playStates << playback->player().playState(); }, *downloads,
                                              std::make_unique<AudioPlayer>(audioPlatform));
        playback->setSourceLookup(this);

        // The folder hooks read the config at each call, so the source sees a changed directory
        // without being rebuilt.
        FsSourceHooks hooks{
            .getSourceDir = [this] { return config->musicSourceDirectory; },
            .getPlaylistsDir = [this] { return config->playlistsDirectory; },
            .isSourceDirValid = [this] { return config->isMusicSourceDirValid(); },
            .toSource =
                [this] {
                    // Only counts the request to bring the source into view; there is no
                    // application around it to switch to.
                    ++toSourceCalls;
                    return done();
                },
            .update = [this] { ++updates; },
            .reloadFsSource = [this] { return reloadFsSource(); },
            .fetchMusicFiles = {},
        };
        FsSourceTapHandlers taps{
            .showItemDialog = [this](int, ItemPtr it, int) { itemDialogGroup = std::dynamic_pointer_cast<GroupItem>(it); },
            .shuffleAction = {},
            .showCreatePlaylistDialog = {},
            .showSnackBar = {},
        };
        // The source gets an AudioPlayer of its own, apart from the one playback owns; the two
        // share the audio platform. It also keeps to the config and playback made above, so those
        // come first.
        source = std::make_unique<FsSource>(*config, *playback, std::make_unique<AudioPlayer>(audioPlatform), u"FsSource"_s,
                                            std::move(hooks), std::move(taps));
        // Wired last because the source needs playback for its construction, and playback needs
        // the finished source as its duration cache.
        playback->setDurationCache(source.get());
    }
    void cleanupTestCase() {
        // The source was constructed with a reference to *playback, so it is destroyed first.
        source.reset();
        playback.reset();
    }

    // Choosing the source scans the folder, lengths with the tags; the duration pass after it
    // writes the tag cache and redraws the page.
    void scanListsTracksByTitle() {
        // Taken before the scan, so the later check proves that the scan or the pass after it
        // asked for a redraw.
        const int updatesBefore = updates;
        waitForTask(source->chooseSourceAsync());
        QCOMPARE(source->errorText(), QString());
        QCOMPARE(page()->title, u"Tracks"_s);
        // The order ignores case: "amber" comes before "Anthem" because m sorts before n.
        // Comparing raw character codes would put the lowercase title last.
        QCOMPARE(titles(), (QStringList{u"amber Night"_s, u"Anthem Dusk"_s, u"Blue Morning"_s, u"Crimson Sky"_s}));

        // Each poll opens the cache file with a new CacheConfig, so the wait ends on what is
        // really on disk and not on a copy in memory.
        QTRY_VERIFY_WITH_TIMEOUT(CacheConfig(config->cachedInfoFilepath()).readFolderRecords(music), passLimitMs);
        QVERIFY(updates > updatesBefore);
        for (const auto& it : items()) {
            const auto track = std::dynamic_pointer_cast<MusicItem>(it);
            QVERIFY2(track->duration >= 500ms, qPrintable(track->title()));
            // The page shows the length as 0:01, and the cached records below hold the matching
            // value 1. The track's own duration is held only to a lower bound of half a second.
            QVERIFY2(track->subtitle()->startsWith(u"0:01"_s), qPrintable(*track->subtitle()));
        }
        const std::optional<FolderRecords> cached = CacheConfig(config->cachedInfoFilepath()).readFolderRecords(music);
        QVERIFY(cached);
        for (const Song& song : songs) {
            // Records are looked up by the bare file name, relative to the folder the cache was
            // read for.
            QVERIFY2(cached->contains(song.file), qPrintable(song.file));
            QCOMPARE(cached->value(song.file).tags.title(), song.title);
            QCOMPARE(cached->value(song.file).duration, 1);
        }
    }

    void tabsArtistsAndAlbums() {
        QCOMPARE(source->getTabs().size(), 4);
        chooseTab(FsSource::keyPlaylists);
        QCOMPARE(page()->title, u"Playlists"_s);
        // Empty because no slot has written a playlist yet; the later steps create them.
        QCOMPARE(titles(), QStringList());

        chooseTab(FsSource::keyArtists);
        QCOMPARE(page()->title, u"Artists"_s);
        // The track without an artist gets a group with an empty name, which sorts before the
        // named ones.
        QCOMPARE(titles(), (QStringList{QString(), u"Anna Vale"_s, u"Oren Pike"_s}));
        waitForTask(source->chooseGroupAsync(group(u"Anna Vale"_s)));
        QCOMPARE(headerTitle(), u"Anna Vale"_s);
        QCOMPARE(headerSubtitle(), u"2 songs"_s);
        QCOMPARE(titles(), (QStringList{u"Anthem Dusk"_s, u"Blue Morning"_s}));
        QVERIFY(source->canBack());
        // A result of false means the source went back a page itself; true means it had nowhere
        // left to go.
        QCOMPARE(source->back(), false);
        waitForTask(source->chooseGroupAsync(group(QString())));
        QCOMPARE(headerSubtitle(), u"1 songs"_s);
        QCOMPARE(titles(), QStringList{u"Crimson Sky"_s});
        QCOMPARE(source->back(), false);
        QCOMPARE(page()->title, u"Artists"_s);
        QCOMPARE(source->back(), true); // a root page: the application goes back itself

        chooseTab(FsSource::keyAlbums);
        QCOMPARE(page()->title, u"Albums"_s);
        QCOMPARE(titles(), (QStringList{u"Daybreak"_s, u"Nightfall"_s}));
        waitForTask(source->chooseGroupAsync(group(u"Nightfall"_s)));
        QCOMPARE(headerTitle(), u"Nightfall"_s);
        QCOMPARE(headerSubtitle(), u"2 songs"_s);
        QCOMPARE(titles(), (QStringList{u"amber Night"_s, u"Anthem Dusk"_s}));
        // A tab keeps its depth while another one is shown.
        chooseTab(FsSource::keyAll);
        QCOMPARE(page()->title, u"Tracks"_s);
        // The All tab is at its root, so going back is left to the application, and the depth of
        // the Albums tab is not touched.
        QCOMPARE(source->back(), true);
        chooseTab(FsSource::keyAlbums);
        QCOMPARE(headerTitle(), u"Nightfall"_s);
        QCOMPARE(source->back(), false);
        QCOMPARE(titles(), (QStringList{u"Daybreak"_s, u"Nightfall"_s}));
    }

    // Searching from the Albums tab, then going back there.
    void searchThenBackToTheTab() {
        // The match ignores case and, for tracks, looks at the title and not the album: "Anthem
        // Dusk" is on Nightfall and is still not found.
        waitForTask(source->searchAsync(u"NIGHT"_s));
        QCOMPARE(source->navType(), NavType::searchTabs);
        QCOMPARE(page()->title, u"Search"_s);
        QCOMPARE(titles(), QStringList{u"amber Night"_s});
        waitForTask(source->chooseSearchTabAsync(int(source->searchTabs().indexOf(FsSource::keyArtists))));
        // Pins the position of Artists among the search tabs, unlike the other checks, which go by
        // key.
        QCOMPARE(source->currSearchTabIdx(), 2);
        QCOMPARE(titles(), QStringList{u"Oren Pike"_s}); // the artist of a matching track
        waitForTask(source->chooseSearchTabAsync(int(source->searchTabs().indexOf(FsSource::keyAlbums))));
        QCOMPARE(titles(), QStringList{u"Nightfall"_s}); // a matching name

        // "To artist" from the results opens the artist inside the search.
        waitForTask(source->chooseSearchTabAsync(0));
        QVERIFY(tap(menuOf(item(u"amber Night"_s), 0), u"To artist"_s));
        QCOMPARE(toSourceCalls, 1);
        QCOMPARE(source->navType(), NavType::none);
        QCOMPARE(headerTitle(), u"Oren Pike"_s);
        QCOMPARE(headerSubtitle(), u"1 songs"_s);
        QCOMPARE(titles(), QStringList{u"amber Night"_s});
        // This step closes the artist page and returns to the results with the search still open.
        QCOMPARE(source->back(), false);
        QCOMPARE(source->navType(), NavType::searchTabs);
        QCOMPARE(titles(), QStringList{u"amber Night"_s});

        // The next step leaves the search. It is false again, as the source has the Albums tab to
        // return to.
        QCOMPARE(source->back(), false);
        QCOMPARE(source->currPageStackKey(), FsSource::keyAlbums);
        QCOMPARE(source->navType(), NavType::tabs);
        QCOMPARE(page()->title, u"Albums"_s);
        QCOMPARE(titles(), (QStringList{u"Daybreak"_s, u"Nightfall"_s}));
    }

    void likeThenDislike() {
        chooseTab(FsSource::keyAll);
        // The position stays valid through the whole slot, since liking a track does not change
        // the order of the page.
        const int at = indexOf(u"amber Night"_s);
        const QString favourites = playlistFile(u"__favourites__"_s);
        QList<ItemAction> menu = menuOf(items()[at], at);
        QCOMPARE(textsOf(menu), (QStringList{u"To artist"_s, u"Add to playlist"_s, u"Like"_s, u"Delete"_s}));
        const int closed = closedMenus;
        QVERIFY(tap(menu, u"Like"_s));
        QCOMPARE(closedMenus, closed + 1);
        // Favourites are an ordinary playlist file, and the track is stored relative to the
        // folder.
        QCOMPARE(entriesOf(favourites), QStringList{u"02.mp3"_s});
        QVERIFY(readAll(favourites).contains("Oren Pike - amber Night"));

        // A menu is a list built for the state at that moment, so it is asked for again after each
        // change; the old list would still offer "Like".
        menu = menuOf(items()[at], at);
        QVERIFY(textsOf(menu).contains(u"Dislike"_s));
        QVERIFY(!textsOf(menu).contains(u"Like"_s));
        QVERIFY(tap(menu, u"Dislike"_s));
        // Removing the last entry keeps the file, which is why the empty favourites list appears
        // among the playlists in the next slot.
        QVERIFY(QFileInfo::exists(favourites));
        QCOMPARE(entriesOf(favourites), QStringList());
        QVERIFY(textsOf(menuOf(items()[at], at)).contains(u"Like"_s));
    }

    // An album goes into a new playlist, which the editor then reorders and renames.
    void newPlaylistRenamedInTheEditor() {
        chooseTab(FsSource::keyAlbums);
        const auto daybreak = group(u"Daybreak"_s);
        QList<ItemAction> menu = menuOf(daybreak, indexOf(u"Daybreak"_s));
        QCOMPARE(textsOf(menu), (QStringList{u"Add to queue"_s, u"Play next"_s, u"Add to playlist"_s}));
        addToPlaylist.reset();
        QVERIFY(tap(menu, u"Add to playlist"_s));
        QVERIFY(addToPlaylist);
        // An album hands over its tracks in title order, so "Blue Morning" (03.mp3) precedes
        // "Crimson Sky" (01.mp3), and the new file lists them in that order.
        QCOMPARE(titlesOf(ItemList(addToPlaylist->tracklist.begin(), addToPlaylist->tracklist.end())),
                 (QStringList{u"Blue Morning"_s, u"Crimson Sky"_s}));
        waitForTask(addToPlaylist->onNewPlaylist(u"Road Trip"_s, addToPlaylist->tracklist));
        QCOMPARE(entriesOf(playlistFile(u"Road Trip"_s)), (QStringList{u"03.mp3"_s, u"01.mp3"_s}));

        chooseTab(FsSource::keyPlaylists);
        QCOMPARE(titles(), (QStringList{u"Road Trip"_s, u"__favourites__"_s}));
        // The list of playlists offers no editor.
        menu = menuOf(group(u"Road Trip"_s), 0);
        QVERIFY(textsOf(menu).contains(u"Delete playlist"_s));
        QVERIFY(!textsOf(menu).contains(u"Modify playlist"_s));

        waitForTask(source->chooseGroupAsync(group(u"Road Trip"_s)));
        QCOMPARE(headerTitle(), u"Road Trip"_s);
        QCOMPARE(headerSubtitle(), u"2 songs"_s);
        QCOMPARE(titles(), (QStringList{u"Blue Morning"_s, u"Crimson Sky"_s}));

        // The header's menu button opens the playlist's own menu.
        itemDialogGroup.reset();
        page()->wrapper->actionBtnDescr->callback();
        QVERIFY(itemDialogGroup);
        // The id joins the tab's key and the playlist's name, so renaming a playlist gives it
        // another id.
        QCOMPARE(itemDialogGroup->id, u"Playlists__Road Trip"_s);
        menu = menuOf(itemDialogGroup, -1);
        QCOMPARE(textsOf(menu), (QStringList{u"Add to queue"_s, u"Play next"_s, u"Add to playlist"_s,
                                             u"Delete playlist"_s, u"Modify playlist"_s}));
        QVERIFY(tap(menu, u"Modify playlist"_s));
        QVERIFY(page()->isModifyPlaylist);
        QCOMPARE(page()->title, u"Modify playlist"_s);
        QCOMPARE(headerTitle(), u"Road Trip"_s);
        QCOMPARE(titles(), (QStringList{u"Blue Morning"_s, u"Crimson Sky"_s}));

        // Plays the editor's part: the new order and the new name go back together in one event.
        ItemList edited = items();
        std::reverse(edited.begin(), edited.end());
        SourceEventArgs args;
        args.set(u"title"_s, Json("Night Drive"));
        // Naming the type explicitly stores the value as an ItemList, whatever other types the
        // argument can hold.
        args.set(u"itemlist"_s, SourceEventArgs::Value(std::in_place_type<ItemList>, edited));
        waitForTask(source->triggerEventAsync(SourceEvent::ModifyPlaylistEnd, args));
        // The rename leaves one file: the old one is gone and the new one holds the edited order.
        QVERIFY(!QFileInfo::exists(playlistFile(u"Road Trip"_s)));
        QCOMPARE(entriesOf(playlistFile(u"Night Drive"_s)), (QStringList{u"01.mp3"_s, u"03.mp3"_s}));
        QVERIFY(!page()->isModifyPlaylist);
        QCOMPARE(headerTitle(), u"Night Drive"_s);
        QCOMPARE(headerSubtitle(), u"2 songs"_s);
        // An opened playlist follows its file and not the titles; sorted by title, "Blue Morning"
        // would be first.
        QCOMPARE(titles(), (QStringList{u"Crimson Sky"_s, u"Blue Morning"_s}));

        // A single step reaches the list of playlists, so neither the editor page nor the old
        // playlist page was left in between.
        QCOMPARE(source->back(), false);
        QCOMPARE(titles(), (QStringList{u"Night Drive"_s, u"__favourites__"_s}));
    }

    // Deleting a track of the All page right after that page was queued.
    void deleteTrackFromTheAllPage() {
        chooseTab(FsSource::keyAll);
        MusicItemList queued;
        for (const auto& it : items()) queued << std::dynamic_pointer_cast<MusicItem>(it);
        // The track to be deleted is in the queue, so the deletion has to reach playback as well
        // as the disk and the page.
        playback->load(queued);
        const int at = indexOf(u"Blue Morning"_s);
        const int reloadsBefore = reloads;
        confirmHeadings.clear();
        QVERIFY(tap(menuOf(items()[at], at), u"Delete"_s));
        QCOMPARE(confirmHeadings, QStringList{u"Delete this song?"_s});
        QVERIFY(!QFileInfo::exists(musicFile(u"03.mp3"_s)));
        QCOMPARE(reloads, reloadsBefore + 1);
        QCOMPARE(source->errorText(), QString());
        QCOMPARE(page()->title, u"Tracks"_s);
        QCOMPARE(titles(), (QStringList{u"amber Night"_s, u"Anthem Dusk"_s, u"Crimson Sky"_s}));
        // Polled, as the queue may be brought up to date after the menu action has returned.
        QTRY_COMPARE(titlesOf(ItemList(playback->queue().items.begin(), playback->queue().items.end())),
                     (QStringList{u"amber Night"_s, u"Anthem Dusk"_s, u"Crimson Sky"_s}));

        // The playlist that held it loses the entry when it is opened.
        chooseTab(FsSource::keyPlaylists);
        waitForTask(source->chooseGroupAsync(group(u"Night Drive"_s)));
        // The page already leaves out the missing file here, while the playlist on disk may still
        // name it; the check below waits for the file.
        QCOMPARE(headerSubtitle(), u"1 songs"_s);
        QCOMPARE(titles(), QStringList{u"Crimson Sky"_s});
        // The files are looked at on a worker while the event loop turns.
        QTRY_COMPARE(entriesOf(playlistFile(u"Night Drive"_s)), QStringList{u"01.mp3"_s});
        QCOMPARE(source->back(), false);
    }

    // The All page queued and played from its M4A: the real player plays it into the fake sink
    // and moves on to the next track.
    void playFromTheAllPage() {
        chooseTab(FsSource::keyAll);
        MusicItemList queued;
        for (const auto& it : items()) queued << std::dynamic_pointer_cast<MusicItem>(it);
        playback->load(queued);
        // Loading the queue may have reported states too; dropping them leaves only those of this
        // play.
        playStates.clear();
        const int at = indexOf(u"Anthem Dusk"_s);
        waitForTask(playback->playByIdx_n(at));
        QCOMPARE(playback->player().playState(), PlayState::playing);
        QCOMPARE(playback->getCurrentMusicItem()->title(), u"Anthem Dusk"_s);
        // Three tracks are left and "Anthem Dusk" is at 1, so the player must reach 2 by itself
        // and then, with nothing after it, end the queue.
        QTRY_COMPARE_WITH_TIMEOUT(playback->queue().currentIdx, at + 1, playLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(playback->player().playState(), PlayState::endOfQueue, playLimitMs);
        QVERIFY(playStates.contains(PlayState::playing));
        // Looks through all recorded states, because a failure on the way could be hidden by a
        // final endOfQueue.
        QVERIFY2(!playStates.contains(PlayState::notReady), "a play failed");
        QCOMPARE(source->errorText(), QString());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The include that follows is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestFsSourceEndToEnd)
#include "tst_fs_source_e2e.moc"
