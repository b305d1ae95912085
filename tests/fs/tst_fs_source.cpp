// The folder source over a temp music folder of one-second tone files: page order, search and
// suggestions, navigation between stacks, groups, reloading, the action menus with their handlers,
// the playlist editor's event, and that opening a playlist never rewrites its file on its own.
#include "fs/fs_source_helpers.h"
#include "fs/small_tmpfs_helpers.h"
#include "logic/GroupItem.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/ID3/mp3Tags.h"
#include "logic/files.h"
#include "logic/fs/cache.h"
#include "logic/fs/download_funcs.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/Lang.h"
#include "logic/lang/RuLang.h"
#include "logic/slowdown.h"
#include "logic/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Builds the expected message from the language in force at the call, so it follows
// setCurrentLang() as the source's own text must.
QString noMusicText(const QString& dir) { return QString(lang().phrase__no_music_in_folder).replace(u"{}"_s, dir); }

// Opened read-write because the file time is set through the open handle; nothing is written, so
// the bytes stay. False when the file cannot be opened or its time cannot be set.
bool setOldTime(const QString& path, const QDateTime& when) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// A date far from any run, so that a rewrite of the file, even with the same bytes, shows as a
// changed modification time.
const QDateTime longAgo(QDate(2001, 2, 3), QTime(4, 5, 6));

// Where an append is refused: a write fault at one step, or a real full disk.
enum RefusingDisk { refusedWrite, refusedSync, fullTmpfs, tmpfsWith20Bytes };

} // namespace

// Each test runs against a fresh rig: a temp music folder, the source over it, and counters for
// what the source asks of its surroundings, such as updates, shuffles, dialogs and reloads of the
// main source. A test puts files in the folder, scans with reload(), moves with chooseTab(),
// openGroup() or search(), and compares page titles, playlist bytes and logs. Menu entries are run
// through tap() with FakeDialogs, which records the closes and answers the confirmations.
class TestFsSource : public QObject {
    Q_OBJECT

    std::unique_ptr<FsSourceRig> rig;
    // Asks the rig each time, so the reference is right even after a test has replaced the rig, as
    // commandLineFileSource does.
    FsSource& src() { return *rig->source; }

    // Two tracks and a playlist "mix" of both, scanned.
    void twoTracksAndMix() {
        rig->addTrack(u"alpha.mp3"_s, u"Alpha"_s, u"Ann"_s, u"Sun"_s);
        rig->addTrack(u"beta.mp3"_s, u"Beta"_s, u"Bob"_s, u"Sun"_s);
        // The entries have the form the source itself writes (length, artist - title, file name),
        // so whole files can be compared after an edit.
        QVERIFY(rig->writePlaylist(u"mix"_s, "#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n#EXTINF:1, Bob - Beta\nbeta.mp3\n"));
        QVERIFY(rig->reload());
    }

private Q_SLOTS:
    void init() { rig = std::make_unique<FsSourceRig>(); }
    void cleanup() {
        // The fault is lifted before the rig is torn down, so nothing written during teardown
        // meets it. The language is set back because it is global and later rows compare English
        // titles.
        setWriteFault(std::nullopt);
        rig.reset();
        setCurrentLang(std::make_shared<EnLang>());
    }

    // ---- Order

    void ordering_data() {
        QTest::addColumn<QString>("stack"); // a stack key, or "groups:<category>" for the bare group list
        QTest::addColumn<int>("sort");      // a SortBy to choose, or -1 for the page's own
        QTest::addColumn<QStringList>("expected");
        // The order ignores case and puts digits before Latin before Cyrillic. "__favourites__"
        // falls after "Beta" because names are compared upper-cased and '_' (0x5F) is above 'B'
        // (0x42); in lower case it would stand before "alpha".
        const QStringList asc{u"10 Years"_s, u"alpha"_s, u"Beta"_s, u"__favourites__"_s, u"Яблоко"_s};
        QStringList desc = asc;
        std::reverse(desc.begin(), desc.end());
        QTest::newRow("group list: favourites first")
            << u"groups:Playlists"_s << -1 << QStringList{u"__favourites__"_s, u"10 Years"_s, u"alpha"_s, u"Beta"_s, u"Яблоко"_s};
        QTest::newRow("Playlists root, title ascending: favourites among the names")
            << u"Playlists"_s << -1 << asc;
        QTest::newRow("Playlists root, title descending") << u"Playlists"_s << int(SortBy::titleDesc) << desc;
        const QStringList tracks{u"2 Step"_s, u"apple"_s, u"Banana"_s, u"вишня"_s, u"Яблоко"_s};
        QStringList tracksDesc = tracks;
        std::reverse(tracksDesc.begin(), tracksDesc.end());
        QTest::newRow("All, title ascending, upper-cased") << u"All"_s << -1 << tracks;
        QTest::newRow("All, title descending") << u"All"_s << int(SortBy::titleDesc) << tracksDesc;
        QTest::newRow("Artists root: Unknown artist by its name")
            << u"Artists"_s << -1 << QStringList{u"3 Doors"_s, u"ann"_s, u"Unknown artist"_s, u"вера"_s};
        QTest::newRow("Albums group list") << u"groups:Albums"_s << -1
                                           << QStringList{u"9 Lives"_s, u"Unknown Album"_s, u"zoo"_s, u"Сад"_s};
    }
    // One library serves all rows: five tracks in mixed case and two alphabets, and five empty
    // playlists. A "groups:" row reads the group list straight from the source and stops; the
    // other rows open the tab's page and read its titles, so the two orders of the playlists can
    // be told apart.
    void ordering() {
        QFETCH(QString, stack);
        QFETCH(int, sort);
        QFETCH(QStringList, expected);
        rig->addTrack(u"1.mp3"_s, u"вишня"_s, u"вера"_s, u"Сад"_s);
        rig->addTrack(u"2.mp3"_s, u"Яблоко"_s, u"ann"_s, u"zoo"_s);
        rig->addTrack(u"3.mp3"_s, u"apple"_s, u"3 Doors"_s, u"9 Lives"_s);
        // This track has neither artist nor album, which is where "Unknown artist" and "Unknown
        // Album" in the expected lists come from.
        rig->addTrack(u"4.mp3"_s, u"Banana"_s);
        rig->addTrack(u"5.mp3"_s, u"2 Step"_s, u"ann"_s, u"zoo"_s);
        for (const QString& name : {u"Яблоко"_s, u"Beta"_s, u"__favourites__"_s, u"alpha"_s, u"10 Years"_s})
            QVERIFY(rig->writePlaylist(name, "#EXTM3U\n"));
        QVERIFY(rig->reload());

        if (stack.startsWith(u"groups:"_s)) {
            // mid(7) cuts off "groups:", which is seven characters long.
            QCOMPARE(titlesOf(src().getGroupList(stack.mid(7))), expected);
            return;
        }
        rig->chooseTab(stack);
        QCOMPARE(src().currPageStackKey(), stack);
        // -1 leaves the sort the page starts with; 0 and above are SortBy values.
        if (sort >= 0) src().setSortItem(SortBy(sort));
        QCOMPARE(rig->pageTitles(), expected);
    }

    // An M4A file without title, artist and album atoms has empty texts: listed with an empty title
    // (first in title order), under an artist and an album whose names are empty. An MP3 file
    // without tags is titled by its file name, under the unknown artist and album.
    void emptyTextsAreShownEmpty() {
        rig->addTrack(u"alpha.mp3"_s, u"Alpha"_s, u"Ann"_s, u"Sun"_s);
        QVERIFY(writeAll(rig->path(u"bare.m4a"_s), readAll(fixturePath(u"m4a/moov_last.m4a"_s))));
        QVERIFY(writeAll(rig->path(u"untagged.mp3"_s), readAll(fixturePath(u"audio/tone.mp3"_s))));
        QVERIFY(rig->reload());
        rig->chooseTab(u"All"_s);
        QCOMPARE(rig->pageTitles(), (QStringList{QString(), u"Alpha"_s, u"untagged.mp3"_s}));
        const MusicItemPtr bare = rig->track(QString());
        QVERIFY(bare);
        QCOMPARE(bare->subtitle(), formatBottomLine(bare->time(), QString()));
        QCOMPARE(titlesOf(src().getGroupList(u"Artists"_s)), (QStringList{QString(), u"Ann"_s, u"Unknown artist"_s}));
        QCOMPARE(titlesOf(src().getGroupList(u"Albums"_s)), (QStringList{QString(), u"Sun"_s, u"Unknown Album"_s}));
        rig->chooseTab(u"Artists"_s);
        QVERIFY(rig->openGroup(u"Artists"_s, QString()));
        QCOMPARE(rig->pageTitles(), QStringList{QString()});
        // back() answers false when it went back inside the source, and true when it stood on a
        // tab's root and leaves the step to the caller.
        QCOMPARE(src().back(), false);
        QVERIFY(rig->openGroup(u"Artists"_s, u"Unknown artist"_s));
        QCOMPARE(rig->pageTitles(), QStringList{u"untagged.mp3"_s});
    }

    void sortByDurationPutsUnknownDurationsFirst() {
        for (const char* name : {"a", "b", "c", "d"}) rig->addTrack(QLatin1String(name) + u".mp3"_s, QLatin1String(name));
        QVERIFY(rig->reload());
        const QList<std::chrono::microseconds> durations{3s, 0s, 1s, 0s}; // a, b, c, d: b and d not measured yet
        // The durations are put in by hand after the scan; musicItems stands in file name order,
        // so index 0 is a and index 3 is d.
        for (int i = 0; i < 4; ++i) src().musicItems[i]->duration = durations[i];
        rig->chooseTab(u"All"_s);
        src().setSortItem(SortBy::durationAsc);
        // Zero sorts as the smallest value. Equal lengths keep their title order in both
        // directions: b stands before d even when descending, so the descending list is not the
        // ascending one reversed.
        QCOMPARE(rig->pageTitles(), (QStringList{u"b"_s, u"d"_s, u"c"_s, u"a"_s}));
        src().setSortItem(SortBy::durationDesc);
        QCOMPARE(rig->pageTitles(), (QStringList{u"a"_s, u"c"_s, u"b"_s, u"d"_s}));
    }

    // The sort in force, or one the page does not offer, changes nothing and notifies nobody.
    void setSortItemOnlyActsOnAChange() {
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        rig->addTrack(u"b.mp3"_s, u"B"_s);
        QVERIFY(rig->reload());
        rig->chooseTab(u"All"_s);
        const MusicPageDescrPtr page = src().currMusicPage();
        const int version = page->version;
        const int updates = rig->updates;
        // titleAsc is already in force on a fresh page, so neither the update count nor the page
        // version may move.
        src().setSortItem(SortBy::titleAsc);
        QCOMPARE(rig->updates, updates);
        QCOMPARE(page->version, version);

        src().setSortItem(SortBy::titleDesc);
        // One choice raises the version by exactly one, while the number of notifications may be
        // more than one.
        QCOMPARE(page->version, version + 1);
        QVERIFY(rig->updates > updates);
        QCOMPARE(src().getSortBy(), SortBy::titleDesc);
        QCOMPARE(rig->pageTitles(), (QStringList{u"B"_s, u"A"_s}));

        rig->chooseTab(u"Playlists"_s);
        // The Playlists root offers two sorts, without the duration ones that tracks have, so
        // durationAsc below is refused and titleAsc stays.
        QCOMPARE(src().buildSortItems().size(), 2);
        const int playlistsUpdates = rig->updates;
        src().setSortItem(SortBy::durationAsc);
        QCOMPARE(src().getSortBy(), SortBy::titleAsc);
        QCOMPARE(rig->updates, playlistsUpdates);
        // Each root keeps its own choice.
        rig->chooseTab(u"All"_s);
        QCOMPARE(src().getSortBy(), SortBy::titleDesc);
        // Both directions carry the same label; what tells them apart is the SortBy value.
        QCOMPARE(src().buildSortItems(),
                 (QList<QPair<SortBy, QString>>{{SortBy::titleAsc, u"Title"_s},
                                                {SortBy::titleDesc, u"Title"_s},
                                                {SortBy::durationAsc, u"Duration"_s},
                                                {SortBy::durationDesc, u"Duration"_s}}));
    }

    // ---- Search and suggestions

    void suggestions_data() {
        QTest::addColumn<QString>("text");
        // Set for texts under two characters, which get no answer at all (nullopt); a lookup that
        // ran and found nothing answers an empty list instead.
        QTest::addColumn<bool>("none");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << u""_s << true << QStringList{};
        QTest::newRow("one character") << u"m"_s << true << QStringList{};
        // Tracks in library order, then playlists, artists, albums; repeats kept.
        QTest::newRow("two characters")
            << u"mo"_s << false
            << QStringList{u"Moon"_s, u"Moon"_s, u"Moonlight"_s, u"moonwalk"_s, u"Moody"_s, u"Moon"_s};
        // Case is ignored. Compared with "mo", the artist "Moody" falls out, as it does not hold
        // "moon"; "Moon" stands three times, for two tracks and the album.
        QTest::newRow("upper case") << u"MOON"_s << false
                                    << QStringList{u"Moon"_s, u"Moon"_s, u"Moonlight"_s, u"moonwalk"_s, u"Moon"_s};
        QTest::newRow("no match") << u"zz"_s << false << QStringList{};
    }
    void suggestions() {
        QFETCH(QString, text);
        QFETCH(bool, none);
        QFETCH(QStringList, expected);
        rig->addTrack(u"1.mp3"_s, u"Moon"_s, u"Cat"_s, u"Moon"_s);
        rig->addTrack(u"2.mp3"_s, u"Moon"_s, u"Cat"_s, u"X"_s);
        rig->addTrack(u"3.mp3"_s, u"Moonlight"_s, u"Moody"_s, u"Night"_s);
        QVERIFY(rig->writePlaylist(u"moonwalk"_s, "#EXTM3U\n"));
        QVERIFY(rig->reload());
        const std::optional<QStringList> got = waitForTask(src().getSuggestionsAsync(text));
        QCOMPARE(!got.has_value(), none);
        if (got) QCOMPARE(*got, expected);
    }

    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("expected");
        // As a regular expression "a.b" would match "axb c" too; the single result shows a plain
        // substring search.
        QTest::newRow("a dot is no pattern") << u"a.b"_s << u"All"_s << QStringList{u"a.b c"_s};
        QTest::newRow("upper case finds the same") << u"A.B"_s << u"All"_s << QStringList{u"a.b c"_s};
        QTest::newRow("every title holding it") << u"C"_s << u"All"_s << QStringList{u"a.b c"_s, u"axb c"_s};
        QTest::newRow("a miss") << u"zzz"_s << u"All"_s << QStringList{};
        // "list a.b" matches by its name though it has no entries; "mix" holds 1.mp3, whose title
        // matches; "other" holds just 2.mp3, "axb c", and stays out.
        QTest::newRow("playlists: by name or by a matching track")
            << u"a.b"_s << u"Playlists"_s << QStringList{u"list a.b"_s, u"mix"_s};
        QTest::newRow("artists: of the matches") << u"a.b"_s << u"Artists"_s << QStringList{u"Dot"_s};
        // The album "a.b album" is found by its own name though its track "Zed" does not match;
        // "Alb1" comes in through the track "a.b c".
        QTest::newRow("albums: by name or of the matches")
            << u"a.b"_s << u"Albums"_s << QStringList{u"a.b album"_s, u"Alb1"_s};
        QTest::newRow("artists: a miss") << u"zzz"_s << u"Artists"_s << QStringList{};
    }
    // Three tracks and three playlists are laid out so that a name match, a match through a track
    // and a near miss all occur. The search opens on the tracks tab; a row for another category
    // then switches the search tab and reads the page again.
    void search() {
        QFETCH(QString, text);
        QFETCH(QString, category);
        QFETCH(QStringList, expected);
        rig->addTrack(u"1.mp3"_s, u"a.b c"_s, u"Dot"_s, u"Alb1"_s);
        rig->addTrack(u"2.mp3"_s, u"axb c"_s, u"Ann"_s, u"Alb2"_s);
        rig->addTrack(u"3.mp3"_s, u"Zed"_s, u"Zed"_s, u"a.b album"_s);
        QVERIFY(rig->writePlaylist(u"list a.b"_s, "#EXTM3U\n"));
        QVERIFY(rig->writePlaylist(u"mix"_s, "#EXTM3U\n1.mp3\n"));
        QVERIFY(rig->writePlaylist(u"other"_s, "#EXTM3U\n2.mp3\n"));
        QVERIFY(rig->reload());
        // The search starts from another tab than the first, which shows that it opens its own
        // stack and its own first tab.
        rig->chooseTab(u"Albums"_s);
        rig->search(text);
        QCOMPARE(src().currPageStackKey(), u"Search"_s);
        QCOMPARE(src().currSearchTabIdx(), 0);
        if (category != u"All"_s) rig->chooseSearchTab(category);
        QCOMPARE(src().currSearchTabIdx(), int(src().searchTabs().indexOf(category)));
        QCOMPARE(src().currMusicPage()->title, u"Search"_s);
        QCOMPARE(rig->pageTitles(), expected);
        // Choosing a search tab changes the list on the one Search page and adds no page to the
        // stack.
        QCOMPARE(src().pageStack(u"Search"_s).size(), 1);
        QVERIFY(!src().isShowPreloader());
    }

    // ---- Navigation

    void backOnTabsAndSearch() {
        rig->addTrack(u"a.mp3"_s, u"Song"_s, u"Ann"_s, u"Sun"_s);
        QVERIFY(rig->reload());
        QCOMPARE(src().navType(), NavType::tabs);
        rig->chooseTab(u"Albums"_s);
        QVERIFY(!src().canBack());
        QVERIFY(src().back()); // a tab root: the caller goes back
        QCOMPARE(src().currPageStackKey(), u"Albums"_s);

        QVERIFY(rig->openGroup(u"Albums"_s, u"Sun"_s));
        QVERIFY(src().canBack());
        // Another tab and back: the album page is still on top.
        rig->chooseTab(u"All"_s);
        rig->chooseTab(u"Albums"_s);
        QCOMPARE(rig->pageGroupId(), u"Albums__Sun"_s);
        QVERIFY(!src().back());
        QCOMPARE(src().pageStack(u"Albums"_s).size(), 1);

        rig->search(u"son"_s);
        QCOMPARE(src().navType(), NavType::searchTabs);
        QVERIFY(src().isShowSearch());
        QVERIFY(src().canBack()); // the Search stack with one page
        // Going back from a Search stack with one page leaves the search for the tab it was opened
        // from; the page itself stays in its stack.
        QVERIFY(!src().back());
        QCOMPARE(src().currPageStackKey(), u"Albums"_s);
        // 3 is Albums in the order Tracks, Playlists, Artists, Albums.
        QCOMPARE(src().currTabIdx(), 3);
        QCOMPARE(src().pageStack(u"Search"_s).size(), 1);
        QCOMPARE(src().navType(), NavType::tabs);
    }

    void toArtistFromSearchResults() {
        rig->addTrack(u"1.mp3"_s, u"Song One"_s, u"Ann"_s);
        rig->addTrack(u"2.mp3"_s, u"Song Two"_s, u"Bob"_s);
        QVERIFY(rig->reload());
        rig->search(u"song"_s);
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"Song One"_s), 0, 0), u"To artist"_s, dialogs));
        QCOMPARE(dialogs.closes, 1);
        QCOMPARE(rig->toSourceCalls, 1);
        QCOMPARE(src().currPageStackKey(), u"Search"_s);
        // The artist page is put on the Search stack, not on the Artists tab, so one step back
        // returns to the results.
        QCOMPARE(src().pageStack(u"Search"_s).size(), 2);
        // With an artist page on top of the results the search tabs and the search field are
        // hidden; back() brings both back.
        QCOMPARE(src().navType(), NavType::none);
        QVERIFY(!src().isShowSearch());
        QCOMPARE(rig->pageGroupId(), u"Artists__Ann"_s);
        QCOMPARE(rig->pageTitles(), QStringList{u"Song One"_s});

        // A second one replaces the artist page.
        QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"Song Two"_s), 0, 0), u"To artist"_s, dialogs));
        QCOMPARE(src().pageStack(u"Search"_s).size(), 2);
        QCOMPARE(rig->pageGroupId(), u"Artists__Bob"_s);
        QCOMPARE(rig->pageTitles(), QStringList{u"Song Two"_s});

        QVERIFY(!src().back());
        QCOMPARE(src().navType(), NavType::searchTabs);
        QVERIFY(src().isShowSearch());
    }

    // From a tab the Artists tab opens, and an artist page already open there is replaced; the
    // player's artist line does the same.
    void toArtistFromATab() {
        rig->addTrack(u"1.mp3"_s, u"Song One"_s, u"Ann"_s);
        rig->addTrack(u"2.mp3"_s, u"Lonely"_s);
        QVERIFY(rig->reload());
        rig->chooseTab(u"All"_s);
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"Song One"_s), 0, 0), u"To artist"_s, dialogs));
        QCOMPARE(src().currPageStackKey(), u"Artists"_s);
        QCOMPARE(src().currTabIdx(), 2);
        QCOMPARE(src().pageStack(u"Artists"_s).size(), 2);
        QCOMPARE(rig->pageGroupId(), u"Artists__Ann"_s);

        rig->chooseTab(u"All"_s);
        const int updates = rig->updates;
        SourceEventArgs args;
        // TapArtistTitle takes the track under the key "musicItem"; without it the event does
        // nothing, as otherEventsChangeNothing checks.
        args.set(u"musicItem"_s, ItemPtr(rig->track(u"Lonely"_s)));
        waitForTask(src().triggerEventAsync(SourceEvent::TapArtistTitle, args));
        QCOMPARE(rig->toSourceCalls, 2);
        QVERIFY(rig->updates > updates);
        QCOMPARE(src().currPageStackKey(), u"Artists"_s);
        // The Artists stack still holds Ann's page when the second request arrives; the size stays
        // 2 because that page is replaced, not covered.
        QCOMPARE(src().pageStack(u"Artists"_s).size(), 2);
        // A track without an artist tag leads to the group of the unknown artist.
        QCOMPARE(rig->pageGroupId(), u"Artists__Unknown artist"_s);
        QCOMPARE(rig->pageTitles(), QStringList{u"Lonely"_s});
    }

    // Indexes from outside that name no tab change nothing and notify nobody.
    void tabIndexesAreRangeChecked_data() {
        QTest::addColumn<bool>("searchTab");
        QTest::addColumn<int>("index");
        QTest::newRow("tab -1") << false << -1;
        // There are four tabs, 0 to 3, so 4 is the first index past the end.
        QTest::newRow("tab 4") << false << 4;
        QTest::newRow("tab 1000") << false << 1000;
        QTest::newRow("search tab -1") << true << -1;
        QTest::newRow("search tab 4") << true << 4;
    }
    void tabIndexesAreRangeChecked() {
        QFETCH(bool, searchTab);
        QFETCH(int, index);
        rig->addTrack(u"a.mp3"_s, u"Song"_s, u"Ann"_s);
        QVERIFY(rig->reload());
        rig->chooseTab(u"Artists"_s);
        if (searchTab) rig->search(u"so"_s);
        const QString key = src().currPageStackKey();
        const MusicPageDescrPtr page = src().currMusicPage();
        const ItemList items = rig->pageItems();
        const int updates = rig->updates;
        waitForTask(searchTab ? src().chooseSearchTabAsync(index) : src().chooseTabAsync(index));
        QCOMPARE(src().currPageStackKey(), key);
        // The tab index stays at 2 in the search rows as well: a search does not move it.
        QCOMPARE(src().currTabIdx(), 2);
        QCOMPARE(src().currSearchTabIdx(), 0);
        // The page and its items are compared as pointers, so a reload that built an equal page
        // would be noticed too.
        QCOMPARE(src().currMusicPage(), page);
        QCOMPARE(rig->pageItems(), items);
        QCOMPARE(rig->updates, updates);
    }

    void rootPages() {
        struct Root {
            QString key, title;
            std::optional<IconName> icon;
        };
        // The first two roots have an action button; nullopt stands for a page without one.
        const Root roots[]{{u"All"_s, u"Tracks"_s, IconName::shuffle},
                           {u"Playlists"_s, u"Playlists"_s, IconName::plus},
                           {u"Artists"_s, u"Artists"_s, std::nullopt},
                           {u"Albums"_s, u"Albums"_s, std::nullopt}};
        for (const auto& [key, title, icon] : roots) {
            // value(0) gives a null page for an empty stack, which the next check reports with the
            // key, where first() would not be allowed.
            const MusicPageDescrPtr page = src().pageStack(key).value(0);
            QVERIFY2(page, qPrintable(key));
            QCOMPARE(page->title, title);
            QCOMPARE(page->actionBtnDescr ? page->actionBtnDescr->icon : std::nullopt, icon);
            QCOMPARE(page->sectionlist.size(), 1);
            QCOMPARE(page->sectionlist.first()->rowsCount, -1);
            // Running each callback once leaves one shuffle and one dialog for a new playlist, so
            // the two buttons do different things.
            if (page->actionBtnDescr) page->actionBtnDescr->callback();
        }
        QCOMPARE(rig->shuffles, 1);
        QCOMPARE(rig->createPlaylistDialogs, 1);
        QCOMPARE(src().pageStack(u"Search"_s).value(0)->title, u"Search"_s);
        QVERIFY(src().pageStack(u"Search"_s).value(0)->props == Json::object());
        QCOMPARE(src().rightControls(), (QStringList{u"search"_s, u"queue"_s}));
    }

    // A new music folder: back to the root pages with their first sort, then a full reload.
    void reinitStartsFromTheRoots() {
        rig->addTrack(u"a.mp3"_s, u"A"_s, u"Ann"_s, u"Sun"_s);
        rig->addTrack(u"b.mp3"_s, u"B"_s, u"Ann"_s, u"Sun"_s);
        QVERIFY(rig->reload());
        rig->chooseTab(u"All"_s);
        src().setSortItem(SortBy::titleDesc);
        rig->chooseTab(u"Albums"_s);
        QVERIFY(rig->openGroup(u"Albums"_s, u"Sun"_s));
        waitForTask(src().reinitAsync());
        QVERIFY(rig->waitDurationsKnown());
        // The first reload was load 1; reinitAsync() scans again although the files are the same,
        // which makes 2.
        QCOMPARE(src().scan().loadGeneration(), 2);
        QCOMPARE(src().currTabIdx(), 0);
        QCOMPARE(src().currPageStackKey(), u"All"_s);
        QCOMPARE(src().pageStack(u"Albums"_s).size(), 1);
        QCOMPARE(src().getSortBy(), SortBy::titleAsc);
        QCOMPARE(rig->pageTitles(), (QStringList{u"A"_s, u"B"_s}));
    }

    // First the full set of four tabs in their order, then the source cut down to the tracks tab,
    // where each way to another tab (by index, by "To artist", by search tab) has to leave the
    // tracks page in place.
    void tabsAndOnlyTracksTab() {
        const QList<TabDescr> tabs = src().getTabs();
        QStringList labels;
        QList<IconName> icons;
        for (const TabDescr& t : tabs) {
            labels << t.label;
            icons << t.icon.value();
        }
        QCOMPARE(labels, (QStringList{u"Tracks"_s, u"Playlists"_s, u"Artists"_s, u"Albums"_s}));
        QCOMPARE(icons, (QList<IconName>{IconName::house, IconName::playlist, IconName::artist, IconName::vinyl_record}));
        QCOMPARE(src().getSearchTabs(), labels);

        rig->addTrack(u"a.mp3"_s, u"Song"_s, u"Ann"_s);
        QVERIFY(rig->reload());
        // Applied after the scan here and before it in commandLineFileSource; both orders must
        // work.
        src().useOnlyTracksTab();
        QCOMPARE(src().getTabs().size(), 1);
        QCOMPARE(src().getTabs().first().label, u"Tracks"_s);
        QCOMPARE(src().getSearchTabs(), QStringList{u"Tracks"_s});
        // Index 1 was Playlists before; with one tab left it is out of range and ignored.
        waitForTask(src().chooseTabAsync(1));
        QCOMPARE(src().currPageStackKey(), u"All"_s);
        // Without an Artists tab "To artist" stays where it is.
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"Song"_s), 0, 0), u"To artist"_s, dialogs));
        QCOMPARE(src().currPageStackKey(), u"All"_s);
        QCOMPARE(src().pageStack(u"All"_s).size(), 1);
        rig->search(u"so"_s);
        waitForTask(src().chooseSearchTabAsync(1));
        QCOMPARE(src().currSearchTabIdx(), 0);
        QCOMPARE(rig->pageTitles(), QStringList{u"Song"_s});
    }

    // A folder named on the command line with one of its files: only that file, only the tracks tab;
    // the groups are this source's own while its tracks still belong to the main library.
    void commandLineFileSource() {
        // Replaces the rig init() made, because the source id is given when the source is built.
        rig = std::make_unique<FsSourceRig>(FsSourceRig::Options{.id = u"TempFsSource"_s});
        const QString chosen = rig->addTrack(u"b.mp3"_s, u"Chosen"_s, u"Ann"_s, u"Sun"_s);
        rig->addTrack(u"a.mp3"_s, u"Other"_s, u"Ann"_s, u"Sun"_s);
        // Returns the one chosen file whatever folder is asked for; "a.mp3" lies in the same
        // folder and must not appear.
        rig->fetchMusicFiles = [chosen](const QString&) { return QFileInfoList{QFileInfo(chosen)}; };
        src().useOnlyTracksTab();
        rig->chooseSource();
        QVERIFY(rig->waitDurationsKnown());
        QCOMPARE(src().id(), u"TempFsSource"_s);
        QCOMPARE(rig->pageTitles(), QStringList{u"Chosen"_s});
        QCOMPARE(src().musicItems.first()->sourceId, u"FsSource"_s);
        const auto artists = src().getGroupList(u"Artists"_s);
        QCOMPARE(artists.size(), 1);
        QCOMPARE(artists.first()->sourceId, u"TempFsSource"_s);
        QCOMPARE(src().getTabs().size(), 1);
    }

    // ---- Groups

    void groupIds_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("title");
        // An id is the category, "__" and the title. Splitting at the first "__" gives the
        // category back, so the title may hold more of them: "Playlists____favourites__" splits
        // into "Playlists" and "__favourites__".
        QTest::newRow("favourites") << u"Playlists____favourites__"_s << u"Playlists"_s << u"__favourites__"_s;
        QTest::newRow("a name holding __") << u"Playlists__a__b"_s << u"Playlists"_s << u"a__b"_s;
        QTest::newRow("artist") << u"Artists__Ann"_s << u"Artists"_s << u"Ann"_s;
        QTest::newRow("empty title") << u"Albums__"_s << u"Albums"_s << u""_s;
    }
    void groupIds() {
        QFETCH(QString, id);
        QFETCH(QString, category);
        QFETCH(QString, title);
        QCOMPARE(FsSource::groupId(category, title), id);
        QCOMPARE(FsSource::categoryOfGroupId(id), category);
        QCOMPARE(FsSource::titleOfGroupId(id), title);
    }

    // The playlist pages of "__favourites__" and of a name holding "__" list their tracks; the
    // page header names the group, counts its songs and opens its menu.
    void playlistPagesOfUnusualNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("favourites") << u"__favourites__"_s;
        QTest::newRow("a name holding __") << u"a__b"_s;
    }
    void playlistPagesOfUnusualNames() {
        QFETCH(QString, name);
        rig->addTrack(u"alpha.mp3"_s, u"Alpha"_s, u"Ann"_s);
        rig->addTrack(u"beta.mp3"_s, u"Beta"_s, u"Bob"_s);
        QVERIFY(rig->writePlaylist(name, "#EXTM3U\nbeta.mp3\nalpha.mp3\n"));
        QVERIFY(rig->reload());
        rig->chooseTab(u"Playlists"_s);
        QVERIFY(rig->openGroup(u"Playlists"_s, name));
        QCOMPARE(rig->pageGroupId(), u"Playlists__"_s + name);
        QCOMPARE(rig->pageTitles(), (QStringList{u"Beta"_s, u"Alpha"_s})); // playlist order
        const PageHeaderDescrPtr header = src().currMusicPage()->wrapper;
        QVERIFY(header);
        QCOMPARE(header->title, name);
        QCOMPARE(header->subtitle, u"2 songs"_s);
        QVERIFY(header->actionBtnDescr);
        QCOMPARE(header->actionBtnDescr->icon, IconName::dots_three_vertical);
        header->actionBtnDescr->callback();
        QCOMPARE(rig->itemDialogs.size(), 1);
        // The header's button opens the menu for the group with index -1, since the group is not a
        // row of this page.
        QCOMPARE(rig->itemDialogs[0].index, -1);
        QCOMPARE(rig->itemDialogs[0].sectionIndex, 0);
        QCOMPARE(rig->itemDialogs[0].item->id, u"Playlists__"_s + name);
        QCOMPARE(rig->itemDialogs[0].item->sourceId, u"FsSource"_s);
        // The page's own button, unlike the header's, shuffles.
        src().currMusicPage()->actionBtnDescr->callback();
        QCOMPARE(rig->shuffles, 1);
        // Loading the page also makes this the playlist handler's open playlist, the one "Remove
        // from playlist" checks its index against.
        QCOMPARE(src().playlistHandler()->openPlaylist()->title, name);
    }

    void unknownArtistAndSharedAlbumName() {
        rig->addTrack(u"1.mp3"_s, u"One"_s, u"Ann"_s, u"Sun"_s);
        rig->addTrack(u"2.mp3"_s, u"Two"_s, u"Bob"_s, u"Sun"_s);
        rig->addTrack(u"3.mp3"_s, u"Three"_s);
        QVERIFY(rig->reload());
        QCOMPARE(titlesOf(src().getGroupList(u"Artists"_s)), (QStringList{u"Ann"_s, u"Bob"_s, u"Unknown artist"_s}));
        QCOMPARE(titlesOf(src().getGroupList(u"Albums"_s)), (QStringList{u"Sun"_s, u"Unknown Album"_s}));
        rig->chooseTab(u"Artists"_s);
        QVERIFY(rig->openGroup(u"Artists"_s, u"Unknown artist"_s));
        QCOMPARE(rig->pageTitles(), QStringList{u"Three"_s});
        rig->chooseTab(u"Albums"_s);
        QVERIFY(rig->openGroup(u"Albums"_s, u"Sun"_s));
        // Albums are grouped by name alone: Ann's and Bob's "Sun" make one group with both tracks.
        QCOMPARE(rig->pageTitles(), (QStringList{u"One"_s, u"Two"_s}));
        QCOMPARE(src().currMusicPage()->wrapper->subtitle, u"2 songs"_s);
        // Search is a stack key but no group category, so asking for a group of it throws instead
        // of answering an empty list.
        QVERIFY_THROWS_EXCEPTION(AppException, src().getTracklistFromGroup(u"Sun"_s, u"Search"_s));
    }

    // An album page whose last track was deleted still loads: empty, headed by its title, no menu.
    void vanishedGroupPageLoadsEmpty() {
        rig->addTrack(u"1.mp3"_s, u"One"_s, u"Ann"_s, u"Lone"_s);
        rig->addTrack(u"2.mp3"_s, u"Two"_s, u"Ann"_s, u"Sun"_s);
        QVERIFY(rig->reload());
        rig->chooseTab(u"Albums"_s);
        QVERIFY(rig->openGroup(u"Albums"_s, u"Lone"_s));
        // The file goes without the source being told; the reload then refreshes the open album
        // page, whose group no longer exists.
        QVERIFY(QFile::remove(rig->path(u"1.mp3"_s)));
        QVERIFY(rig->reload());
        QCOMPARE(rig->pageGroupId(), u"Albums__Lone"_s);
        QCOMPARE(rig->pageTitles(), QStringList{});
        const PageHeaderDescrPtr header = src().currMusicPage()->wrapper;
        QCOMPARE(header->title, u"Lone"_s);
        QCOMPARE(header->subtitle, u"0 songs"_s);
        // Without a group there is no item for the menu to act on, so the header has no button.
        QVERIFY(!header->actionBtnDescr);
        QVERIFY(!src().back());
        QCOMPARE(rig->pageTitles(), QStringList{u"Sun"_s});
    }

    // ---- The language

    // The unknown artist and album are named in the language at hand wherever the source shows
    // them once the language switches: the tab's group list, the open group page (with its tracks
    // and header) and the search results; and back.
    void unknownGroupsFollowTheLanguage_data() {
        QTest::addColumn<QString>("tab");
        QTest::newRow("albums") << FsSource::keyAlbums;
        QTest::newRow("artists") << FsSource::keyArtists;
    }
    void unknownGroupsFollowTheLanguage() {
        QFETCH(QString, tab);
        rig->addTrack(u"1.mp3"_s, u"One"_s, u"Ann"_s, u"Sun"_s);
        rig->addTrack(u"2.mp3"_s, u"Two"_s);
        QVERIFY(rig->reload());
        // Picks the text of the given language for the tab under test, so the same checks serve
        // albums and artists.
        const auto unknown = [&tab](const Lang& l) { return tab == FsSource::keyAlbums ? l.Unknown_Album : l.Unknown_artist; };
        const QString named = tab == FsSource::keyAlbums ? u"Sun"_s : u"Ann"_s;
        // The search is made before the tab is opened, so that a finished result page lies in the
        // Search stack when the language changes. It matches both titles, "One" and "Two", so both
        // groups are listed.
        rig->search(u"o"_s);
        rig->chooseSearchTab(tab);
        rig->chooseTab(tab);
        QVERIFY(rig->openGroup(tab, unknown(EnLang())));
        // Reads the list at the bottom of a stack without leaving the current page.
        const auto listTitles = [this](const QString& key) { return titlesOf(src().pageStack(key).first()->firstItemlistOrEmpty()); };
        // Russian first, then English again: the second round checks the way back and starts from
        // the Russian names.
        for (const std::shared_ptr<const Lang>& l : {std::shared_ptr<const Lang>(std::make_shared<RuLang>()),
                                                     std::shared_ptr<const Lang>(std::make_shared<EnLang>())}) {
            const int version = src().currMusicPage()->version;
            setCurrentLang(l);
            // Has to come after setCurrentLang(), since the new names are taken from the language
            // in force.
            src().followLang();
            QVERIFY(src().currMusicPage()->version > version);
            // The group id holds the title, so the id of the open page changes with the language
            // too; a page left with the old id would name a group that no longer exists.
            QCOMPARE(rig->pageGroupId(), FsSource::groupId(tab, unknown(*l)));
            QCOMPARE(src().currMusicPage()->wrapper->title, unknown(*l));
            QCOMPARE(src().currMusicPage()->wrapper->subtitle, u"1 "_s + l->songs);
            QCOMPARE(rig->pageTitles(), QStringList{u"Two"_s});
            QCOMPARE(listTitles(tab), (QStringList{named, unknown(*l)}));
            QCOMPARE(listTitles(FsSource::keySearch), (QStringList{named, unknown(*l)}));
        }
    }

    // The no-music message names the folder in the language at hand.
    void noMusicMessageFollowsTheLanguage() {
        rig->chooseSource();
        QCOMPARE(src().errorText(), noMusicText(rig->musicDir));
        setCurrentLang(std::make_shared<RuLang>());
        src().followLang();
        // Both sides follow the language, so this alone would pass if neither had changed; the
        // next check fixes the Russian wording.
        QCOMPARE(src().errorText(), noMusicText(rig->musicDir));
        QVERIFY(src().errorText().startsWith(u"В папке"_s));
    }

    // ---- Reloading

    // An unchanged file list keeps the tracks as they are; a reload scans again, from the tag cache
    // except for a file changed since its record was written (retagged by another program).
    void chooseSourceRescansOnlyOnANewFileList() {
        rig->addTrack(u"a.mp3"_s, u"Old"_s);
        rig->addTrack(u"b.mp3"_s, u"Other"_s);
        rig->chooseSource();
        QVERIFY(rig->waitDurationsKnown());
        QCOMPARE(src().scan().loadGeneration(), 1);
        const MusicItemList first = src().musicItems;
        QCOMPARE(src().files(), (QStringList{rig->path(u"a.mp3"_s), rig->path(u"b.mp3"_s)}));

        // Writes the same path again with another title: the file list is unchanged, so
        // chooseSource() does not scan and the old title stays.
        rig->addTrack(u"a.mp3"_s, u"New"_s);
        rig->chooseSource();
        QCOMPARE(src().scan().loadGeneration(), 1);
        QCOMPARE(src().musicItems, first);
        QVERIFY(rig->track(u"Old"_s));

        QVERIFY(rig->reload());
        QCOMPARE(src().scan().loadGeneration(), 2);
        // A scan makes new track objects, so a pointer kept from before a reload is no longer the
        // library's.
        QVERIFY(src().musicItems.first() != first.first());
        QVERIFY(rig->track(u"New"_s)); // its stamp no longer matches the record
        QVERIFY(!rig->track(u"Old"_s));

        // The cache is written off this thread; a write still pending when it is cleared is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(rig->config.cachedInfoFilepath()), 10'000);
        QVERIFY(src().deleteCachedFilesInfoConfig());
        QVERIFY(!QFile::exists(rig->config.cachedInfoFilepath()));
        // With no cache file left, this scan has to read the tags from the music files, and finds
        // the same titles.
        QVERIFY(rig->reload());
        QVERIFY(rig->track(u"New"_s));
        QVERIFY(!rig->track(u"Old"_s));

        rig->addTrack(u"c.mp3"_s, u"Third"_s);
        rig->chooseSource();
        // The count so far: the first choice 1, two reloads 2 and 3, and this one 4, because c.mp3
        // changes the file list.
        QCOMPARE(src().scan().loadGeneration(), 4);
        QVERIFY(rig->track(u"Third"_s));
    }

    // The load count stays at 0: listing the folder is enough to see that there is nothing to
    // scan, and the message is set from that.
    void emptyFolderSetsTheMessageWithoutAScan() {
        rig->chooseSource();
        QCOMPARE(src().scan().loadGeneration(), 0);
        QCOMPARE(src().errorText(), noMusicText(rig->musicDir));
        QVERIFY(src().musicItems.isEmpty());
        // A reload finds music that came meanwhile and clears the message.
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        QVERIFY(rig->reload());
        QCOMPARE(src().errorText(), QString());
        QCOMPARE(rig->pageTitles(), QStringList{u"A"_s});
    }

    void invalidFolderChangesNothing() {
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        QVERIFY(rig->reload());
        const MusicItemList before = src().musicItems;
        PlaylistHandler* handler = src().playlistHandler();
        // Makes the rig report the music folder as invalid; both ways into a scan must then return
        // early, with tracks, handler and load count as before.
        rig->dirValid = false;
        waitForTask(src().reloadAsync());
        rig->chooseSource();
        QCOMPARE(src().musicItems, before);
        QCOMPARE(src().playlistHandler(), handler);
        QCOMPARE(src().scan().loadGeneration(), 1);
    }

    // A reload asked for while a scan runs returns at once without claiming that the folder has
    // no music; the running scan's end decides.
    void secondReloadDuringAScanLeavesNoFalseMessage() {
        rig->chooseSource(); // the empty folder: the message is shown
        QCOMPARE(src().errorText(), noMusicText(rig->musicDir));
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        rig->addTrack(u"b.mp3"_s, u"B"_s);
        // Started but not waited for: the task runs up to its first wait on this thread, so the
        // loading flag is already set when the call returns.
        auto first = src().reloadAsync();
        QVERIFY(src().scan().isLoadingMusicItems());
        // This one comes back while the first is still running, which the flag shows.
        waitForTask(src().reloadAsync());
        QVERIFY(src().scan().isLoadingMusicItems());
        // The empty folder's message is gone by now, though no scan has finished, and the reload
        // that was turned away must not set it again.
        QCOMPARE(src().errorText(), QString());
        waitForTask(std::move(first));
        QCOMPARE(src().errorText(), QString());
        QCOMPARE(src().musicItems.size(), 2);
        QVERIFY(rig->waitDurationsKnown());
        QCOMPARE(rig->pageTitles(), (QStringList{u"A"_s, u"B"_s}));
    }

    // chooseSourceAsync refused by a running scan keeps no file list, so the next one still sees
    // the change.
    void refusedChooseSourceKeepsNoFileList() {
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        rig->addTrack(u"b.mp3"_s, u"B"_s);
        const QStringList scanned{rig->path(u"a.mp3"_s), rig->path(u"b.mp3"_s)};
        // The scan lists the folder on a worker once it runs: every listing until the scan is over
        // is the one from before c.mp3, in whichever order the pool runs them.
        auto hideC = std::make_shared<std::atomic<bool>>(true);
        // The flag is captured as a shared pointer, so it lives as long as the rig holds this
        // function, and it is atomic because workers read it while the test thread clears it.
        rig->fetchMusicFiles = [hideC](const QString& dir) {
            QFileInfoList files = ::fetchMusicFiles(dir);
            if (*hideC) files.removeIf([](const QFileInfo& f) { return f.fileName() == u"c.mp3"_s; });
            return files;
        };
        auto reload = src().reloadAsync();
        QVERIFY(src().scan().isLoadingMusicItems());
        rig->addTrack(u"c.mp3"_s, u"C"_s);
        rig->chooseSource();
        // The refused call must not store a list: if it kept one with the new file in it, the next
        // chooseSource() would find it unchanged and skip the scan.
        QVERIFY(src().files().isEmpty());
        QCOMPARE(src().errorText(), QString());
        waitForTask(std::move(reload));
        QCOMPARE(src().files(), scanned);
        QVERIFY(rig->waitDurationsKnown());

        *hideC = false;
        // Now c.mp3 is visible, the list differs from the scanned one and a new scan runs.
        rig->chooseSource();
        QCOMPARE(src().files(), scanned + QStringList{rig->path(u"c.mp3"_s)});
        QVERIFY(rig->waitDurationsKnown());
        QCOMPARE(titlesOf(asItemsForTest(src().musicItems)), (QStringList{u"A"_s, u"B"_s, u"C"_s}));
    }

    void deleteCachedFilesInfoConfig_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("ok");
        QTest::newRow("written by the scan") << u"file"_s << true;
        QTest::newRow("no file") << u"none"_s << false;
        QTest::newRow("a folder in its place") << u"folder"_s << false;
    }
    // Each state is judged by the answer, the log and the disk together: a scan's file is deleted,
    // a missing file answers false, and a folder in its place answers false and stays.
    void deleteCachedFilesInfoConfig() {
        QFETCH(QString, state);
        QFETCH(bool, ok);
        const QString cache = rig->config.cachedInfoFilepath();
        if (state == u"file"_s) {
            rig->addTrack(u"a.mp3"_s, u"A"_s);
            QVERIFY(rig->reload());
            // The scan's cache is written on another thread, so the file may appear a little after
            // reload() returns.
            QTRY_VERIFY(QFileInfo::exists(cache));
        }
        // mkpath on the cache's own path puts a folder there, which the delete must refuse and
        // leave standing.
        if (state == u"folder"_s) QVERIFY(QDir().mkpath(cache));
        StdoutCapture out;
        QCOMPARE(src().deleteCachedFilesInfoConfig(), ok);
        const QByteArray log = out.take();
        // Failure is logged, success is not: the line must be there exactly when the answer is
        // false.
        QCOMPARE(log.contains("logger.error deleting cached info files config"), !ok);
        QCOMPARE(QFileInfo::exists(cache), state == u"folder"_s);
    }

    // ---- Lengths learnt while playing

    // A length learnt for a track reaches its own record; a track the scan holds no record of
    // (a file of the same name elsewhere, one the scan did not list, a bare name) writes nothing.
    void learntLengthGoesToTheTracksOwnRecord_data() {
        QTest::addColumn<QString>("path"); // empty for the scanned track itself
        QTest::addColumn<bool>("stored");
        QTest::newRow("the scanned track") << QString() << true;
        QTest::newRow("same name in another folder") << u"/elsewhere/a.mp3"_s << false;
        QTest::newRow("a file of the folder without a record") << u"<music>/b.mp3"_s << false;
        QTest::newRow("no folder in the path") << u"a.mp3"_s << false;
    }
    void learntLengthGoesToTheTracksOwnRecord() {
        QFETCH(QString, path);
        QFETCH(bool, stored);
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        QVERIFY(rig->reload());
        // The scan's own cache write must be through first, both for the bytes kept in before and
        // for the count of 2 expected later.
        QTRY_COMPARE(src().scan().cacheWriteCount(), 1);
        const QString cache = rig->config.cachedInfoFilepath();
        const QByteArray before = readAll(cache);
        // The data rows are built before init() makes the row's rig, so the music folder is named
        // by a placeholder and filled in here.
        path.replace(u"<music>"_s, rig->musicDir);
        // An empty path takes the library's own track; any other builds a track that the scan
        // holds no record of.
        const MusicItemPtr track = path.isEmpty() ? rig->track(u"A"_s) : MusicItem::fromFile(path, {});
        track->setLength(215'900ms, LengthOrigin::player);
        QCOMPARE(src().updateCachedInfoMiDuration(*track, {}), stored);
        // A length that is not stored answers false at once; pending events are run before the
        // bytes are compared, so that a write queued after all has a chance to show.
        if (!stored) {
            QCoreApplication::processEvents();
            QCOMPARE(readAll(cache), before);
            return;
        }
        QTRY_COMPARE(src().scan().cacheWriteCount(), 2);
        const CachedRecord record = CacheConfig(cache).readFolderRecords(rig->musicDir)->value(u"a.mp3"_s);
        // From 215,900 ms the whole-second field is cut to 215, not rounded to 216, while length
        // keeps the milliseconds and the origin.
        QCOMPARE(record.duration, qint64(215));
        QCOMPARE(record.length, std::optional(MeasuredLength{215'900, LengthOrigin::player}));
    }

    // What the log tells of a length learnt while playing is its write's own answer, known once
    // the writer's thread is through: false when the disk refused the cache file.
    void learntLengthLogsWhetherTheCacheTookIt_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("written") << false;
        QTest::newRow("refused by the disk") << true;
    }
    // The end of a one-second tone is reported at 400 ms, which playback takes as the track's
    // length and sends to the cache; the log line follows once that write has its answer.
    void learntLengthLogsWhetherTheCacheTookIt() {
        QFETCH(bool, refused);
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        QVERIFY(rig->reload());
        QTRY_COMPARE(src().scan().cacheWriteCount(), 1);
        // Hands the source to playback as the place for learnt lengths, the step that turns the
        // early end below into a cache write.
        rig->playback->setDurationCache(&src());
        const MusicItemPtr a = rig->track(u"A"_s);
        rig->playback->load({a});
        waitForTask(rig->playback->playByIdx_n(0));
        // Set after the scan's cache is on disk and the track plays, so the fault meets the write
        // of the learnt length.
        if (refused) setWriteFault(WriteStep::write, ENOSPC);
        StdoutCapture out;
        // The completion event carries the player id and source of the last setSourceUrl call, so
        // that it names the track being played.
        const auto set = rig->native->lastCall(u"setSourceUrl"_s);
        rig->native->sendEvent(set.playerId(), u"audio.onComplete"_s, 400, set.source()); // its audio ends early
        QByteArray log;
        // Each take() returns what came since the last one, so the pieces are added up; otherwise
        // a line split between two rounds would be missed.
        QVERIFY(QTest::qWaitFor([&] { return (log += out.take()).contains("Is cached info updated: "); }, 20'000 * sanitizerSlowdown));
        // The count goes up for the refused write too: it counts writes that are through, not
        // those that succeeded.
        QCOMPARE(src().scan().cacheWriteCount(), 2);
        const QByteArray told = refused ? "Is cached info updated: false" : "Is cached info updated: true";
        QVERIFY2(log.contains(told), log.constData());
        QCOMPARE(log.count("Is cached info updated: "), 1);
        setWriteFault(std::nullopt);
        const CachedRecord record = CacheConfig(rig->config.cachedInfoFilepath()).readFolderRecords(rig->musicDir)->value(u"a.mp3"_s);
        // The comparison is on 400 and not on whether a length exists, so a length the record had
        // before does not fail the refused row.
        QCOMPARE(record.length && record.length->ms == 400, !refused);
    }

    // A measured length reaches the record with its milliseconds and origin; a length only given
    // (a plugin's, an older record's) leaves none, and the measured one goes.
    void learntLengthKeepsItsOrigin() {
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        QVERIFY(rig->reload());
        QTRY_COMPARE(src().scan().cacheWriteCount(), 1);
        // Reads the file again at each call, so it shows what is on the disk and not what the scan
        // holds in memory.
        const auto record = [this] {
            return CacheConfig(rig->config.cachedInfoFilepath()).readFolderRecords(rig->musicDir)->value(u"a.mp3"_s);
        };
        const MusicItemPtr a = rig->track(u"A"_s);
        a->setLength(700ms, LengthOrigin::frames);
        QVERIFY(src().updateCachedInfoMiDuration(*a, {}));
        QTRY_COMPARE(src().scan().cacheWriteCount(), 2);
        // 700 ms is less than a whole second, so the seconds field is 0 while the length keeps
        // 700.
        QCOMPARE(record().duration, qint64(0));
        QCOMPARE(record().length, std::optional(MeasuredLength{700, LengthOrigin::frames}));
        a->setLength(3s, LengthOrigin::given);
        QVERIFY(src().updateCachedInfoMiDuration(*a, {}));
        QTRY_COMPARE(src().scan().cacheWriteCount(), 3);
        QCOMPARE(record().duration, qint64(3));
        // The given 3 s replaces the seconds, and the measured 700 ms must not stay beside it.
        QCOMPARE(record().length, std::nullopt);
    }

    // A scan from the tag cache leaves covers in their files, yet every reader of a picture gets
    // the cover: the track, its album and artist groups, a playlist, a saved copy; the "has a
    // cover" fact needs no read.
    void cachedCoversReachEveryReader() {
        const PictureTag cover{u"image/png"_s, QByteArray("\x89PNG cover bytes", 17)};
        rig->addTrack(u"a.mp3"_s, Tags{.title = u"A"_s, .artist = u"Ann"_s, .album = u"Sun"_s, .picture = cover});
        rig->addTrack(u"b.mp3"_s, Tags{.title = u"B"_s, .artist = u"Bob"_s, .album = u"Moon"_s});
        QVERIFY(rig->writePlaylist(u"mix"_s, "#EXTM3U\na.mp3\n"));
        QVERIFY(rig->reload());
        // The cache must be on disk before the second reload, or that reload would have no records
        // to take the tags from.
        QTRY_COMPARE(src().scan().cacheWriteCount(), 1);
        QVERIFY(rig->reload()); // from the cache

        const MusicItemPtr a = rig->track(u"A"_s);
        QVERIFY(!a->tags.picture); // still in the file
        QVERIFY(a->hasPicture());
        QVERIFY(!rig->track(u"B"_s)->hasPicture());
        QVERIFY(a->toJson()["hasPicture"] == true);
        for (const QString& category : {FsSource::keyAlbums, FsSource::keyArtists}) {
            const GroupItemPtr group = rig->group(category, category == FsSource::keyAlbums ? u"Sun"_s : u"Ann"_s);
            QVERIFY(group->toJson()["hasPicture"] == true);
            // The group has to get the cover through one of its tracks, whose tags in memory hold
            // none after the cached scan.
            QCOMPARE(group->picture(), std::optional(cover));
        }
        // The playlist has no cover of its own and shows that of its track a.mp3.
        QCOMPARE(rig->group(FsSource::keyPlaylists, u"mix"_s)->picture(), std::optional(cover));
        QCOMPARE(a->picture(), std::optional(cover));

        const QString copy = rig->path(u"copy/a.mp3"_s);
        QDir().mkpath(rig->path(u"copy"_s));
        // The copy is made from the track object, whose tags held no picture after the scan, so
        // the cover has to be fetched from the track's file on the way.
        QVERIFY(waitForTask(writeBytesWithTagsToFile(readAll(a->id), copy, a)));
        QCOMPARE(readMp3Tags(copy).picture, std::optional(cover));
    }

    void playsFromTheTrackFile() {
        rig->addTrack(u"a.mp3"_s, u"A"_s);
        QVERIFY(rig->reload());
        waitForTask(src().setPlaybackSourceAsync(rig->track(u"A"_s)));
        // The player gets the plain file path, not a file URL.
        QCOMPARE(QString::fromStdString(rig->native->lastCall(u"setSourceUrl"_s).args.value("url", "")), rig->path(u"a.mp3"_s));
        QVERIFY(!waitForTask(src().seekAsync(10)));
    }

    // ---- Playlists kept as written

    // Opening a playlist page rewrites nothing that a track does not match: a file the scan does
    // not list stays; only the entry of a file that is gone leaves, and never against an empty
    // library.
    void openingAPlaylistKeepsItsFile_data() {
        QTest::addColumn<bool>("withTracks");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QStringList>("titles");
        // sub/x.mp3 lies in a subfolder and LOUD.MP3 has an upper-case extension: the scan lists
        // neither, though both files exist.
        const QByteArray kept = "#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\nsub/x.mp3\nLOUD.MP3\n"
                                "#EXTINF:1, Bob - Beta\nbeta.mp3\n";
        const QByteArray withGone = "#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n#EXTINF:5, X - Gone\ngone.mp3\n"
                                    "sub/x.mp3\nLOUD.MP3\n#EXTINF:1, Bob - Beta\nbeta.mp3\n";
        const QStringList both{u"Alpha"_s, u"Beta"_s};
        QTest::newRow("a subfolder file and an upper-case .MP3 stay") << true << kept << kept << both;
        QTest::newRow("the entry of a gone file leaves") << true << withGone << kept << both;
        QTest::newRow("an empty library drops nothing") << false << withGone << withGone << QStringList{};
        // A missing folder (an unplugged drive), a URL: nothing is known about the file.
        const QByteArray elsewhere = "#EXTM3U\nalpha.mp3\n/nonexistent-drive/Music/x.mp3\nhttp://radio.example/x.mp3\nbeta.mp3\n";
        QTest::newRow("entries outside existing folders stay") << true << elsewhere << elsewhere << both;
        QTest::newRow("no header: nothing to match, nothing written")
            << true << QByteArray("alpha.mp3\ngone.mp3\n") << QByteArray("alpha.mp3\ngone.mp3\n") << QStringList{};
    }
    // Every row adds the two files a scan does not list; the library then has two tracks or none.
    // The page is opened twice, because dropping a gone entry rewrites the file and the second
    // visit has to find nothing left to change.
    void openingAPlaylistKeepsItsFile() {
        QFETCH(bool, withTracks);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QFETCH(QStringList, titles);
        rig->addTrack(u"sub/x.mp3"_s, u"Hidden"_s);
        rig->addTrack(u"LOUD.MP3"_s, u"Loud"_s);
        if (withTracks) {
            rig->addTrack(u"alpha.mp3"_s, u"Alpha"_s, u"Ann"_s);
            rig->addTrack(u"beta.mp3"_s, u"Beta"_s, u"Bob"_s);
        }
        QVERIFY(rig->writePlaylist(u"mix"_s, text));
        // Set before the scan, so an unwanted rewrite at any later step would show in the time.
        QVERIFY(setOldTime(rig->playlistFile(u"mix"_s), longAgo));
        QVERIFY(rig->reload());
        // The subfolder file and the upper-case one are not in the library: 2 tracks with alpha
        // and beta, else 0.
        QCOMPARE(src().musicItems.size(), withTracks ? 2 : 0);
        rig->chooseTab(u"Playlists"_s);
        StdoutCapture out;
        QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        QCOMPARE(rig->pageTitles(), titles);
        // The files are looked at on a worker; an empty library starts no look at all.
        if (withTracks) QVERIFY(waitPlaylistChecked(out, u"mix"_s));
        QCOMPARE(rig->playlistBytes(u"mix"_s), expected);
        // When the bytes are to stay, the old time proves that the file was not even rewritten
        // with equal content.
        if (text == expected) QCOMPARE(QFileInfo(rig->playlistFile(u"mix"_s)).lastModified(), longAgo);
        // Opening it again changes nothing more.
        QVERIFY(!src().back());
        QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        if (withTracks) QVERIFY(waitPlaylistChecked(out, u"mix"_s));
        QCOMPARE(rig->playlistBytes(u"mix"_s), expected);
    }

    // While a scan runs the library is not complete: the page opens without touching the file;
    // the scan's end reloads the page and only then the gone entry leaves.
    void playlistOpenedDuringAScanIsLeftAlone() {
        rig->addTrack(u"alpha.mp3"_s, u"Alpha"_s, u"Ann"_s);
        rig->addTrack(u"beta.mp3"_s, u"Beta"_s, u"Bob"_s);
        QVERIFY(rig->reload());
        const QByteArray text = "#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n#EXTINF:5, X - Gone\ngone.mp3\n"
                                "#EXTINF:1, Bob - Beta\nbeta.mp3\n";
        QVERIFY(rig->writePlaylist(u"mix"_s, text));
        // Kept running on purpose: the page is opened between the start of this scan and its end.
        auto reload = src().reloadAsync();
        QVERIFY(src().scan().isLoadingMusicItems());
        rig->chooseTab(u"Playlists"_s);
        QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        // No tracks are matched while the scan runs, although the earlier scan had found both.
        QCOMPARE(rig->pageTitles(), QStringList{});
        QCOMPARE(rig->playlistBytes(u"mix"_s), text);
        waitForTask(std::move(reload));
        QVERIFY(rig->waitDurationsKnown());
        QCOMPARE(rig->pageTitles(), (QStringList{u"Alpha"_s, u"Beta"_s}));
        QTRY_COMPARE(rig->playlistBytes(u"mix"_s), // the files are looked at on a worker
                     QByteArray("#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n#EXTINF:1, Bob - Beta\nbeta.mp3\n"));
    }

    // ---- Action menus

    void actionsOffered_data() {
        QTest::addColumn<QString>("item");       // "track" (Alpha) or "group" (the playlist "mix")
        QTest::addColumn<QString>("where");      // the page the menu is opened on
        QTest::addColumn<int>("sectionIndex");
        QTest::addColumn<QString>("favourites"); // "none", "other" (without Alpha), "liked" (with Alpha)
        QTest::addColumn<QStringList>("expected");
        const QString toArtist = u"To artist"_s, add = u"Add to playlist"_s, like = u"Like"_s, dislike = u"Dislike"_s,
                      del = u"Delete"_s, remove = u"Remove from playlist"_s;
        // Entries a group gets on every page; the pages of the Playlists stack add their own after
        // them.
        const QStringList group{u"Add to queue"_s, u"Play next"_s, add};
        QTest::newRow("track, All") << u"track"_s << u"All"_s << 0 << u"none"_s << QStringList{toArtist, add, like, del};
        QTest::newRow("track, queue or player") << u"track"_s << u"All"_s << -1 << u"none"_s << QStringList{toArtist, add, like, del};
        QTest::newRow("track, liked") << u"track"_s << u"All"_s << 0 << u"liked"_s << QStringList{toArtist, add, dislike, del};
        QTest::newRow("track, favourites without it")
            << u"track"_s << u"All"_s << 0 << u"other"_s << QStringList{toArtist, add, like, del};
        QTest::newRow("track, playlist page")
            << u"track"_s << u"playlist page"_s << 0 << u"none"_s << QStringList{toArtist, add, like, del, remove};
        QTest::newRow("track, playlist page, liked")
            << u"track"_s << u"playlist page"_s << 0 << u"liked"_s << QStringList{toArtist, add, dislike, del, remove};
        // The Playlists stack alone is not enough: with section index -1 the menu belongs to the
        // queue, not to a row of the page.
        QTest::newRow("track, Playlists stack, from the queue")
            << u"track"_s << u"playlist page"_s << -1 << u"liked"_s << QStringList{toArtist, add, dislike, del};
        // "Remove from playlist" needs the Playlists stack: the same playlist opened from the
        // search results lies on the Search stack and does not offer it.
        QTest::newRow("track, playlist opened from search")
            << u"track"_s << u"search playlist page"_s << 0 << u"none"_s << QStringList{toArtist, add, like, del};
        QTest::newRow("track, search results") << u"track"_s << u"Search"_s << 0 << u"none"_s << QStringList{toArtist, add, like, del};
        QTest::newRow("group, All") << u"group"_s << u"All"_s << 0 << u"none"_s << group;
        QTest::newRow("group, Playlists root") << u"group"_s << u"Playlists"_s << 0 << u"none"_s
                                               << group + QStringList{u"Delete playlist"_s};
        // "Modify playlist" comes in on the playlist's own page; the root list offers just the
        // deletion beside the common entries.
        QTest::newRow("group, playlist page header")
            << u"group"_s << u"playlist page"_s << 0 << u"liked"_s << group + QStringList{u"Delete playlist"_s, u"Modify playlist"_s};
        QTest::newRow("group, search results") << u"group"_s << u"Search"_s << 0 << u"none"_s << group;
        QTest::newRow("group, playlist opened from search") << u"group"_s << u"search playlist page"_s << 0 << u"none"_s << group;
    }
    // The page named by where is opened first, since the menu depends on the stack in front, the
    // page on top, the section index and whether the favourites hold the track. Texts are compared
    // as a whole list, so their order and absent entries count too.
    void actionsOffered() {
        QFETCH(QString, item);
        QFETCH(QString, where);
        QFETCH(int, sectionIndex);
        QFETCH(QString, favourites);
        QFETCH(QStringList, expected);
        if (favourites == u"liked"_s) QVERIFY(rig->writePlaylist(u"__favourites__"_s, "#EXTM3U\nalpha.mp3\n"));
        if (favourites == u"other"_s) QVERIFY(rig->writePlaylist(u"__favourites__"_s, "#EXTM3U\nbeta.mp3\n"));
        twoTracksAndMix();
        if (where == u"playlist page"_s) {
            rig->chooseTab(u"Playlists"_s);
            QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        } else if (where.startsWith(u"search"_s) || where == u"Search"_s) {
            rig->search(u"mix"_s);
            rig->chooseSearchTab(u"Playlists"_s);
            // No track title holds "mix", so the Playlists search tab lists this one group by its
            // own name.
            QCOMPARE(rig->pageTitles(), QStringList{u"mix"_s});
            if (where == u"search playlist page"_s) QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        } else {
            rig->chooseTab(where);
        }
        const ItemPtr target = item == u"track"_s ? ItemPtr(rig->track(u"Alpha"_s)) : ItemPtr(rig->group(u"Playlists"_s, u"mix"_s));
        QVERIFY(target);
        const QList<ItemAction> actions = rig->actions(target, item == u"track"_s ? 0 : -1, sectionIndex);
        QCOMPARE(FsSourceRig::texts(actions), expected);
        const QHash<QString, IconName> icons{
            {u"To artist"_s, IconName::artist},        {u"Add to playlist"_s, IconName::playlist},
            {u"Like"_s, IconName::thumbs_up},          {u"Dislike"_s, IconName::thumbs_down},
            {u"Delete"_s, IconName::trash_can},        {u"Remove from playlist"_s, IconName::remove},
            {u"Add to queue"_s, IconName::plus},       {u"Play next"_s, IconName::chevron_right},
            {u"Delete playlist"_s, IconName::trash_can}, {u"Modify playlist"_s, IconName::pencil}};
        // Compared by name so that a failure prints the icons' names and not bare numbers.
        for (const ItemAction& a : actions) QCOMPARE(enumName(a.icon), enumName(icons.value(a.text)));
    }

    void likeAndDislike() {
        twoTracksAndMix();
        const MusicItemPtr alpha = rig->track(u"Alpha"_s);
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(alpha, 0, 0), u"Like"_s, dialogs));
        QCOMPARE(dialogs.closes, 1);
        // The first like creates the favourites file: the header, then the entry.
        QCOMPARE(rig->playlistBytes(u"__favourites__"_s), QByteArray("#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n"));
        QVERIFY(FsSourceRig::tap(rig->actions(alpha, 0, 0), u"Dislike"_s, dialogs));
        QCOMPARE(dialogs.closes, 2);
        // Taking out the last entry leaves an empty playlist, not a deleted file.
        QVERIFY(QFileInfo::exists(rig->playlistFile(u"__favourites__"_s)));
        QCOMPARE(src().playlistHandler()->store().getPlaylistFilepaths(u"__favourites__"_s), QStringList{});
        // The menu is built from the favourites as they are now, so it offers "Like" again.
        QVERIFY(FsSourceRig::texts(rig->actions(alpha, 0, 0)).contains(u"Like"_s));
    }

    // A like or an add that the disk refuses (full, or room for only part of the record) is told
    // ("Error"), logged with the system's reason, and leaves the playlist's bytes as they were:
    // the like is not shown as done. Once there is room, it goes through.
    void refusedAppendsAreToldAndLeaveWholeRecords_data() {
        QTest::addColumn<int>("disk");
        QTest::addColumn<bool>("isLike");
        const QList<std::pair<const char*, int>> disks{{"refused at the write", refusedWrite},
                                                       {"refused at the sync", refusedSync},
                                                       {"full tmpfs", fullTmpfs},
                                                       {"tmpfs with 20 bytes of room", tmpfsWith20Bytes}};
        // Four disks, each with a like and an add: eight rows.
        for (const auto& [name, disk] : disks) {
            QTest::addRow("like, %s", name) << disk << true;
            QTest::addRow("add to playlist, %s", name) << disk << false;
        }
    }
    // The order matters: mount, write the tracks and the playlist, then cut off the space, so that
    // the append is the write that is refused. The same action is repeated after room is made, and
    // the file must then be the old bytes plus one whole record.
    void refusedAppendsAreToldAndLeaveWholeRecords() {
        QFETCH(int, disk);
        QFETCH(bool, isLike);
        std::optional<SmallTmpfs> tmpfs;
        if (disk == fullTmpfs || disk == tmpfsWith20Bytes) {
            // Mounted before twoTracksAndMix() writes the tracks, because a mount hides what the
            // folder held before.
            tmpfs.emplace(rig->musicDir);
            if (!tmpfs->isMounted) QSKIP("no tmpfs can be mounted here (needs root); the seam rows stand in");
        }
        twoTracksAndMix();
        const QString name = isLike ? u"__favourites__"_s : u"mix"_s;
        // The playlist as another program may leave it, filling its last block (a full disk takes
        // what fits there), or all of it but 20 bytes.
        QByteArray old = isLike ? QByteArray("#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n") : rig->playlistBytes(name);
        // One comment line brings the file to 4096 bytes, or to 4076 with 20 to spare; the 2 taken
        // off are its '#' and newline. The favourites text has 41 bytes, so on the full disk 4053
        // x's are added: 41 + 1 + 4053 + 1 = 4096.
        if (tmpfs) old += '#' + QByteArray(4096 - (disk == tmpfsWith20Bytes ? 20 : 0) - old.size() - 2, 'x') + '\n';
        QVERIFY(rig->writePlaylist(name, old));
        // After fill() the 20 bytes left in the last block can take part of the 32-byte record for
        // Beta, and that part must not stay in the playlist.
        if (tmpfs) QVERIFY(tmpfs->fill());
        else setWriteFault(disk == refusedWrite ? WriteStep::write : WriteStep::fsync, ENOSPC);

        const MusicItemPtr beta = rig->track(u"Beta"_s);
        FakeDialogs dialogs;
        StdoutCapture out;
        if (isLike) {
            QVERIFY(FsSourceRig::tap(rig->actions(beta, 1, 0), u"Like"_s, dialogs));
        } else {
            QVERIFY(FsSourceRig::tap(rig->actions(beta, 1, 0), u"Add to playlist"_s, dialogs));
            QCOMPARE(dialogs.addToPlaylist.size(), 1);
            // The dialog adds through the callback it was given; the test calls it here as a
            // choice in the dialog would.
            waitForTask(dialogs.addToPlaylist.first().onAdd(name, {beta}));
        }
        const QByteArray log = out.take();
        QCOMPARE(rig->playlistBytes(name), old);
        QCOMPARE(rig->snackBars, QStringList{u"Error"_s});
        const QByteArray error = "Error while appending to file.\n\tError: No space left on device (" + rig->playlistFile(name).toUtf8() + ")";
        QVERIFY2(log.contains(error), log.constData());
        QVERIFY(FsSourceRig::texts(rig->actions(beta, 1, 0)).contains(isLike ? u"Like"_s : u"Add to playlist"_s));

        if (tmpfs) QVERIFY(tmpfs->drain());
        setWriteFault(std::nullopt);
        if (isLike) QVERIFY(FsSourceRig::tap(rig->actions(beta, 1, 0), u"Like"_s, dialogs));
        else waitForTask(dialogs.addToPlaylist.first().onAdd(name, {beta}));
        // The record starts with a newline of its own, which leaves an empty line after a file
        // that already ends in one.
        QCOMPARE(rig->playlistBytes(name), old + "\n#EXTINF:1, Bob - Beta\nbeta.mp3\n");
        // Still the one message of the refused try: the second try raised none.
        QCOMPARE(rig->snackBars.size(), 1);
        if (isLike) QVERIFY(FsSourceRig::texts(rig->actions(beta, 1, 0)).contains(u"Dislike"_s));
    }

    // "New playlist" in the add-to-playlist dialog on a disk that refuses the new file is told
    // ("Error") as every refused playlist write is: no file, no recent name, no track added. Once
    // there is room the same name is made with the tracks.
    void refusedNewPlaylistIsTold_data() {
        QTest::addColumn<int>("disk");
        QTest::newRow("refused at the write") << int(refusedWrite);
        QTest::newRow("refused at the sync") << int(refusedSync);
        QTest::newRow("full tmpfs") << int(fullTmpfs);
    }
    // Adds to "mix" before the disk refuses, then makes a new playlist twice through the same
    // dialog arguments: refused the first time, accepted the second. Between the two, the message,
    // the file, the log and the list of recent names are checked.
    void refusedNewPlaylistIsTold() {
        QFETCH(int, disk);
        std::optional<SmallTmpfs> tmpfs;
        if (disk == fullTmpfs) {
            tmpfs.emplace(rig->musicDir);
            if (!tmpfs->isMounted) QSKIP("no tmpfs can be mounted here (needs root); the seam rows stand in");
        }
        twoTracksAndMix();
        const MusicItemPtr beta = rig->track(u"Beta"_s);
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(beta, 1, 0), u"Add to playlist"_s, dialogs));
        QCOMPARE(dialogs.addToPlaylist.size(), 1);
        const DialogFuncs::AddToPlaylistArgs args = dialogs.addToPlaylist.first();
        // Puts "mix" in the list of recent names first, so the refused playlist can be seen not to
        // change a list that has something in it.
        waitForTask(args.onAdd(u"mix"_s, args.tracklist));
        const Json recent = rig->config.getProperty("recentPlaylistsNames");
        QVERIFY(recent == Json::array({"mix"}));
        if (tmpfs) QVERIFY(tmpfs->fill());
        else setWriteFault(disk == refusedWrite ? WriteStep::write : WriteStep::fsync, ENOSPC);

        StdoutCapture out;
        waitForTask(args.onNewPlaylist(u"Trip"_s, args.tracklist));
        const QByteArray log = out.take();
        QCOMPARE(rig->snackBars, QStringList{u"Error"_s});
        QVERIFY(!QFileInfo::exists(rig->playlistFile(u"Trip"_s)));
        QVERIFY2(log.contains("Error while writing to file.\n\tError: No space left on device"), log.constData());
        QVERIFY(rig->config.getProperty("recentPlaylistsNames") == recent);

        if (tmpfs) QVERIFY(tmpfs->drain());
        setWriteFault(std::nullopt);
        waitForTask(args.onNewPlaylist(u"Trip"_s, args.tracklist));
        QCOMPARE(rig->playlistBytes(u"Trip"_s), QByteArray("#EXTM3U\n#EXTINF:1, Bob - Beta\nbeta.mp3\n"));
        QCOMPARE(rig->snackBars.size(), 1);
        // The newest name comes first, and "mix" moves behind it.
        QVERIFY(rig->config.getProperty("recentPlaylistsNames") == Json::array({"Trip", "mix"}));
    }

    // A dislike the favourites file cannot take (it cannot be rewritten) is told ("Error") and
    // leaves the like as it was.
    void refusedDislikeIsTold_data() { refusedNewPlaylistIsTold_data(); }
    // The like is made while the disk still takes writes; its bytes are the reference for the
    // refused dislike that follows.
    void refusedDislikeIsTold() {
        QFETCH(int, disk);
        std::optional<SmallTmpfs> tmpfs;
        if (disk == fullTmpfs) {
            tmpfs.emplace(rig->musicDir);
            if (!tmpfs->isMounted) QSKIP("no tmpfs can be mounted here (needs root); the seam rows stand in");
        }
        twoTracksAndMix();
        const MusicItemPtr beta = rig->track(u"Beta"_s);
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(beta, 1, 0), u"Like"_s, dialogs));
        const QByteArray liked = rig->playlistBytes(u"__favourites__"_s);
        QCOMPARE(liked, QByteArray("#EXTM3U\n#EXTINF:1, Bob - Beta\nbeta.mp3\n"));
        if (tmpfs) QVERIFY(tmpfs->fill());
        else setWriteFault(disk == refusedWrite ? WriteStep::write : WriteStep::fsync, ENOSPC);

        // A dislike rewrites the file, unlike a like, which appends to it; so here the refusal
        // must keep the whole old file in place.
        QVERIFY(FsSourceRig::tap(rig->actions(beta, 1, 0), u"Dislike"_s, dialogs));
        QCOMPARE(rig->snackBars, QStringList{u"Error"_s});
        QCOMPARE(rig->playlistBytes(u"__favourites__"_s), liked);
        QVERIFY(FsSourceRig::texts(rig->actions(beta, 1, 0)).contains(u"Dislike"_s));

        if (tmpfs) QVERIFY(tmpfs->drain());
        setWriteFault(std::nullopt);
        QVERIFY(FsSourceRig::tap(rig->actions(beta, 1, 0), u"Dislike"_s, dialogs));
        // The rewrite leaves the header without a newline at its end; an entry appended later
        // brings its own newline in front.
        QCOMPARE(rig->playlistBytes(u"__favourites__"_s), QByteArray("#EXTM3U"));
        QCOMPARE(rig->snackBars.size(), 1);
    }

    // "Delete playlist" and "Remove from playlist" that the disk refuses are told ("Error") as
    // every refused playlist write is, and leave the playlist's file and page as they were. Once
    // the folder takes changes again, the same action goes through.
    void refusedPlaylistEditsAreTold_data() {
        QTest::addColumn<bool>("isDelete");
        QTest::addColumn<int>("disk"); // a refusing write, or -1: a read-only folder
        // Deletion has a row for the read-only folder alone, because removing a file has none of
        // the write steps the injected fault can refuse.
        QTest::newRow("delete playlist, read-only folder") << true << -1;
        QTest::newRow("remove from playlist, read-only folder") << false << -1;
        QTest::newRow("remove from playlist, refused at the write") << false << int(refusedWrite);
        QTest::newRow("remove from playlist, refused at the sync") << false << int(refusedSync);
    }
    // Both edits run twice through the same lambda, once while the folder or the write is refused
    // and once after it is allowed again. The read-only rows use a mount when there is one and the
    // folder's permissions otherwise.
    void refusedPlaylistEditsAreTold() {
        QFETCH(bool, isDelete);
        QFETCH(int, disk);
        const bool isReadOnly = disk < 0;
        std::optional<SmallTmpfs> tmpfs;
        // No skip when the mount fails: setRefusing() then falls back to the folder's permissions.
        if (isReadOnly) tmpfs.emplace(rig->musicDir);
        twoTracksAndMix();
        const QByteArray text = rig->playlistBytes(u"mix"_s);
        rig->chooseTab(u"Playlists"_s);
        if (!isDelete) QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        const QStringList titles = rig->pageTitles();
        const auto setRefusing = [&](bool isRefusing) {
            if (!isReadOnly) return setWriteFault(isRefusing ? std::optional(disk == refusedWrite ? WriteStep::write : WriteStep::fsync) : std::nullopt, ENOSPC);
            // Root ignores a folder's modes: only a read-only mount refuses it.
            if (tmpfs->isMounted) QVERIFY(tmpfs->setReadOnly(isRefusing));
            else QVERIFY(QFile::setPermissions(rig->musicDir, isRefusing ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        };
        setRefusing(true);
        // A probe file that can still be written means the permissions do not bind this user, so
        // the refusal cannot be staged.
        if (isReadOnly && !tmpfs->isMounted && writeAll(rig->path(u"probe"_s), "x")) QSKIP("the folder takes changes (root without a mount)");
        // Looks up the item and builds its menu anew for each try, so the second one works on what
        // the first left.
        const auto tap = [&] {
            FakeDialogs dialogs;
            if (isDelete)
                QVERIFY(FsSourceRig::tap(rig->actions(rig->group(u"Playlists"_s, u"mix"_s), 0, 0), u"Delete playlist"_s, dialogs));
            else
                QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"Beta"_s), 1, 0), u"Remove from playlist"_s, dialogs));
            // One close per tap, refused or not: the menu does not stay open on an error.
            QCOMPARE(dialogs.closes, 1);
        };

        tap();
        QCOMPARE(rig->snackBars, QStringList{u"Error"_s});
        QCOMPARE(rig->playlistBytes(u"mix"_s), text);
        QCOMPARE(rig->pageTitles(), titles);

        setRefusing(false);
        tap();
        QCOMPARE(rig->snackBars.size(), 1);
        if (isDelete) {
            QVERIFY(!QFileInfo::exists(rig->playlistFile(u"mix"_s)));
            // "mix" was the only playlist, so the list ends empty.
            QCOMPARE(rig->pageTitles(), QStringList{});
        } else {
            QCOMPARE(rig->playlistBytes(u"mix"_s), QByteArray("#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n"));
            QCOMPARE(rig->pageTitles(), QStringList{u"Alpha"_s});
        }
    }

    // "Add to playlist" leaves the menu open; its callbacks add to a playlist or make a new one.
    void addToPlaylist() {
        twoTracksAndMix();
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"Alpha"_s), 0, 0), u"Add to playlist"_s, dialogs));
        QCOMPARE(dialogs.closes, 0);
        QCOMPARE(dialogs.addToPlaylist.size(), 1);
        const DialogFuncs::AddToPlaylistArgs args = dialogs.addToPlaylist.first();
        QCOMPARE(args.tracklist, MusicItemList{rig->track(u"Alpha"_s)});
        waitForTask(args.onNewPlaylist(u"fresh"_s, args.tracklist));
        QCOMPARE(rig->playlistBytes(u"fresh"_s), QByteArray("#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n"));
        // Adding a track that is already in the playlist gives a second entry; duplicates are
        // kept.
        waitForTask(args.onAdd(u"fresh"_s, args.tracklist));
        QCOMPARE(src().playlistHandler()->store().getPlaylistFilepaths(u"fresh"_s),
                 (QStringList{rig->path(u"alpha.mp3"_s), rig->path(u"alpha.mp3"_s)}));

        // A group's menu hands over the group's tracks, in playlist order.
        QVERIFY(FsSourceRig::tap(rig->actions(rig->group(u"Playlists"_s, u"mix"_s), -1, 0), u"Add to playlist"_s, dialogs));
        QCOMPARE(titlesOf(asItemsForTest(dialogs.addToPlaylist.last().tracklist)),
                 (QStringList{u"Alpha"_s, u"Beta"_s}));
    }

    void groupQueueActions() {
        twoTracksAndMix();
        rig->playback->load({rig->track(u"Beta"_s)});
        rig->playback->setCurrIdx(0);
        FakeDialogs dialogs;
        const GroupItemPtr sun = rig->group(u"Albums"_s, u"Sun"_s);
        QVERIFY(FsSourceRig::tap(rig->actions(sun, 0, 0), u"Add to queue"_s, dialogs));
        // The group's tracks are put behind Beta in their own order, although the queue then holds
        // Beta twice.
        QCOMPARE(titlesOf(asItemsForTest(rig->playback->queue().items)),
                 (QStringList{u"Beta"_s, u"Alpha"_s, u"Beta"_s}));
        QVERIFY(FsSourceRig::tap(rig->actions(rig->group(u"Playlists"_s, u"mix"_s), 0, 0), u"Play next"_s, dialogs));
        QCOMPARE(titlesOf(asItemsForTest(rig->playback->queue().items)),
                 (QStringList{u"Beta"_s, u"Alpha"_s, u"Beta"_s, u"Alpha"_s, u"Beta"_s}));
        QCOMPARE(dialogs.closes, 2);
    }

    // A confirmed delete removes the file, takes the queue entry only where the queue still holds
    // that file at the menu's index, and reloads the main source.
    void deleteTrack_data() {
        QTest::addColumn<QStringList>("queue"); // titles
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("queueAfter");
        // B is deleted in every row, and index is the one its menu was opened with. In C, A, B the
        // index 1 holds A, so nothing leaves the queue; in C, B, A it holds B, which goes.
        const QStringList page{u"A"_s, u"B"_s, u"C"_s};
        QTest::newRow("the queue is the page") << page << 1 << QStringList{u"A"_s, u"C"_s};
        QTest::newRow("shuffled: another file at the index") << QStringList{u"C"_s, u"A"_s, u"B"_s} << 1
                                                             << QStringList{u"C"_s, u"A"_s, u"B"_s};
        QTest::newRow("shuffled, same place") << QStringList{u"C"_s, u"B"_s, u"A"_s} << 1 << QStringList{u"C"_s, u"A"_s};
        QTest::newRow("from the player: index -1") << page << -1 << page;
        QTest::newRow("index past the queue") << page << 7 << page;
        QTest::newRow("empty queue") << QStringList{} << 1 << QStringList{};
    }
    void deleteTrack() {
        QFETCH(QStringList, queue);
        QFETCH(int, index);
        QFETCH(QStringList, queueAfter);
        for (const char* name : {"A", "B", "C"}) rig->addTrack(QLatin1String(name) + u".mp3"_s, QLatin1String(name));
        QVERIFY(rig->reload());
        MusicItemList queued;
        for (const QString& t : queue) queued << rig->track(t);
        rig->playback->load(queued);
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"B"_s), index, 0), u"Delete"_s, dialogs));
        QCOMPARE(dialogs.confirmHeadings, QStringList{u"Delete this song?"_s});
        QCOMPARE(dialogs.closes, 1);
        QVERIFY(!QFileInfo::exists(rig->path(u"B.mp3"_s)));
        // The reload is asked for through the rig, which counts the calls.
        QCOMPARE(rig->reloadFsSourceCalls, 1);
        QVERIFY(!rig->track(u"B"_s));
        QCOMPARE(titlesOf(asItemsForTest(rig->playback->queue().items)), queueAfter);
    }

    void deleteTrackCancelledOrFailing() {
        for (const char* name : {"A", "B"}) rig->addTrack(QLatin1String(name) + u".mp3"_s, QLatin1String(name));
        QVERIFY(rig->reload());
        rig->playback->load(src().musicItems);
        FakeDialogs dialogs;
        dialogs.confirmAnswer = false;
        {
            // The inner scope ends this capture before a second one is opened below.
            StdoutCapture out;
            QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"B"_s), 1, 0), u"Delete"_s, dialogs));
            QVERIFY(out.take().contains("Cancel track deletion"));
        }
        // Cancelling the confirmation leaves the menu open, so nothing is closed.
        QCOMPARE(dialogs.closes, 0);
        QVERIFY(QFileInfo::exists(rig->path(u"B.mp3"_s)));
        QCOMPARE(rig->reloadFsSourceCalls, 0);

        // A folder where the file was cannot be deleted: nothing else happens.
        QVERIFY(QFile::remove(rig->path(u"B.mp3"_s)));
        QVERIFY(QDir().mkpath(rig->path(u"B.mp3"_s)));
        dialogs.confirmAnswer = true;
        StdoutCapture out;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->track(u"B"_s), 1, 0), u"Delete"_s, dialogs));
        QVERIFY(out.take().contains("Not ok while deleting"));
        QCOMPARE(rig->reloadFsSourceCalls, 0);
        QCOMPARE(rig->playback->queue().items.size(), 2);
        // The single delete stops at the failure, so the library still lists B; a failed
        // multi-selection delete reloads instead.
        QVERIFY(rig->track(u"B"_s));
    }

    // The two menu entries are tapped in turn on one selection: add, a cancelled delete, a
    // confirmed delete. The unselect callback counts to 2, since the cancelled delete must keep
    // the selection and not call it.
    void multiSelection() {
        for (const char* name : {"A", "B", "C"}) rig->addTrack(QLatin1String(name) + u".mp3"_s, QLatin1String(name));
        QVERIFY(rig->reload());
        rig->playback->load(src().musicItems);
        const MusicItemPtr a = rig->track(u"A"_s), b = rig->track(u"B"_s);
        // Track A is picked twice, once in section 0 and once in section -1, so the selection has
        // three entries but two files.
        const SortedSelection selection{{u"0"_s, {IndexedItem{0, a}, IndexedItem{1, b}}}, {u"-1"_s, {IndexedItem{0, a}}}};
        int unselected = 0;
        const QList<ItemAction> actions =
            waitForTask(src().buildMultiActionsAsync(selection, [&unselected] { ++unselected; }));
        QCOMPARE(FsSourceRig::texts(actions), (QStringList{u"Add to playlist"_s, u"Delete"_s}));
        QCOMPARE(actions[0].icon, IconName::playlist);
        QCOMPARE(actions[1].icon, IconName::trash_can);

        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(actions, u"Add to playlist"_s, dialogs));
        QCOMPARE(unselected, 1);
        QCOMPARE(dialogs.closes, 1);
        // The sections follow one another in the selection's order, and the repeated A is kept.
        QCOMPARE(dialogs.addToPlaylist.first().tracklist, (MusicItemList{a, b, a}));

        dialogs.confirmAnswer = false;
        QVERIFY(FsSourceRig::tap(actions, u"Delete"_s, dialogs));
        // 2 is the number of different files, 3 the number of selected entries.
        QCOMPARE(dialogs.confirmHeadings, QStringList{u"Delete these songs? (2) [ 3 ]"_s});
        QCOMPARE(unselected, 1);
        QVERIFY(QFileInfo::exists(rig->path(u"A.mp3"_s)));

        dialogs.confirmAnswer = true;
        QVERIFY(FsSourceRig::tap(actions, u"Delete"_s, dialogs));
        QCOMPARE(unselected, 2);
        QCOMPARE(dialogs.closes, 2);
        QVERIFY(!QFileInfo::exists(rig->path(u"A.mp3"_s)));
        QVERIFY(!QFileInfo::exists(rig->path(u"B.mp3"_s)));
        // One reload for the whole selection, not one per file.
        QCOMPARE(rig->reloadFsSourceCalls, 1);
        QCOMPARE(titlesOf(asItemsForTest(src().musicItems)), QStringList{u"C"_s});
        QCOMPARE(rig->playback->queue().items.size(), 3); // the multi-selection delete leaves the queue
    }

    // A failed multi-selection delete still reloads, so the page shows what is gone.
    void multiSelectionDeleteFailingStillReloads() {
        for (const char* name : {"A", "B"}) rig->addTrack(QLatin1String(name) + u".mp3"_s, QLatin1String(name));
        QVERIFY(rig->reload());
        const MusicItemPtr a = rig->track(u"A"_s), b = rig->track(u"B"_s);
        QVERIFY(QFile::remove(rig->path(u"B.mp3"_s)));
        // A folder in place of B makes its delete fail while A's succeeds.
        QVERIFY(QDir().mkpath(rig->path(u"B.mp3"_s)));
        // An empty unselect callback is passed here, so the delete has to cope without one.
        const QList<ItemAction> actions =
            waitForTask(src().buildMultiActionsAsync({{u"0"_s, {IndexedItem{0, a}, IndexedItem{1, b}}}}, {}));
        FakeDialogs dialogs;
        StdoutCapture out;
        QVERIFY(FsSourceRig::tap(actions, u"Delete"_s, dialogs));
        // The message names all files of the request, A included though it was deleted.
        QVERIFY(out.take().contains("Not ok while deleting [" + rig->path(u"A.mp3"_s).toUtf8() + ", " +
                                    rig->path(u"B.mp3"_s).toUtf8() + "]"));
        QVERIFY(!QFileInfo::exists(rig->path(u"A.mp3"_s)));
        QCOMPARE(rig->reloadFsSourceCalls, 1);
        QVERIFY(!rig->track(u"A"_s));
    }

    // "Remove from playlist" acts only when the menu's index still names that track in the open
    // playlist; only that entry leaves the file.
    void removeFromPlaylist_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("removed");
        // The index counts the shown tracks: in the file sub/x.mp3 stands between Alpha and Beta,
        // but the page does not list it, so index 1 on the page is the third entry of the file.
        QTest::newRow("the index names the track") << u"Beta"_s << 1 << true;
        QTest::newRow("past the list") << u"Beta"_s << 5 << false;
        QTest::newRow("another track at the index") << u"Beta"_s << 0 << false;
        QTest::newRow("negative index") << u"Beta"_s << -1 << false;
    }
    void removeFromPlaylist() {
        QFETCH(QString, title);
        QFETCH(int, index);
        QFETCH(bool, removed);
        rig->addTrack(u"alpha.mp3"_s, u"Alpha"_s, u"Ann"_s);
        rig->addTrack(u"beta.mp3"_s, u"Beta"_s, u"Bob"_s);
        rig->addTrack(u"sub/x.mp3"_s, u"Hidden"_s);
        const QByteArray text = "#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\nsub/x.mp3\n#EXTINF:1, Bob - Beta\nbeta.mp3\n";
        QVERIFY(rig->writePlaylist(u"mix"_s, text));
        QVERIFY(rig->reload());
        rig->chooseTab(u"Playlists"_s);
        QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        const int version = src().currMusicPage()->version;
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->track(title), index, 0), u"Remove from playlist"_s, dialogs));
        QCOMPARE(dialogs.closes, 1);
        if (removed) {
            // Beta's #EXTINF line goes with its path, and the entry the page does not show stays.
            QCOMPARE(rig->playlistBytes(u"mix"_s), QByteArray("#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\nsub/x.mp3\n"));
            QCOMPARE(rig->pageTitles(), QStringList{u"Alpha"_s});
            // One removal is one version step; the cases that remove nothing leave the version
            // alone.
            QCOMPARE(src().currMusicPage()->version, version + 1);
        } else {
            QCOMPARE(rig->playlistBytes(u"mix"_s), text);
            QCOMPARE(rig->pageTitles(), (QStringList{u"Alpha"_s, u"Beta"_s}));
            QCOMPARE(src().currMusicPage()->version, version);
        }
    }

    void deletePlaylist() {
        twoTracksAndMix();
        // Written after the scan: the new playlist is found without scanning the music again.
        QVERIFY(rig->writePlaylist(u"other"_s, "#EXTM3U\n"));
        rig->chooseTab(u"Playlists"_s);
        FakeDialogs dialogs;
        // From the list: the page stays the list.
        QVERIFY(FsSourceRig::tap(rig->actions(rig->group(u"Playlists"_s, u"other"_s), 1, 0), u"Delete playlist"_s, dialogs));
        QVERIFY(!QFileInfo::exists(rig->playlistFile(u"other"_s)));
        QCOMPARE(rig->pageTitles(), QStringList{u"mix"_s});

        // From its own page header: back to the list first.
        QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        StdoutCapture out;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->group(u"Playlists"_s, u"mix"_s), -1, 0), u"Delete playlist"_s, dialogs));
        QVERIFY(out.take().contains("Self delete playlist id==Playlists__mix"));
        QCOMPARE(dialogs.closes, 2);
        QVERIFY(!QFileInfo::exists(rig->playlistFile(u"mix"_s)));
        QCOMPARE(src().pageStack(u"Playlists"_s).size(), 1);
        QCOMPARE(rig->pageTitles(), QStringList{});
        // Deleting a playlist touches no track, so the main source is not reloaded.
        QCOMPARE(rig->reloadFsSourceCalls, 0);
    }

    // A playlist another program deleted while its menu was open is gone as asked: no error.
    void deletingAPlaylistAlreadyGoneIsNoError() {
        twoTracksAndMix();
        rig->chooseTab(u"Playlists"_s);
        const ItemPtr mix = rig->group(u"Playlists"_s, u"mix"_s);
        // The group was fetched before the file goes, as a menu opened earlier would hold it.
        QVERIFY(QFile::remove(rig->playlistFile(u"mix"_s)));
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(mix, 0, 0), u"Delete playlist"_s, dialogs));
        QCOMPARE(rig->snackBars, QStringList{});
        QCOMPARE(rig->pageTitles(), QStringList{});
    }

    // The editor page, then its end: the playlist is saved under the name given and reopened; a
    // refused save fails and leaves the editor open over the playlist as it was.
    void modifyPlaylist_data() {
        QTest::addColumn<QString>("name");
        // Empty marks a save that is to be refused; the written column then gives the bytes that
        // "mix" must still have.
        QTest::addColumn<QString>("openAfter");
        QTest::addColumn<QByteArray>("written"); // the file of openAfter
        QTest::addColumn<bool>("oldGone");
        // The editor's save writes the header line and then entries that each begin with a newline
        // of their own, hence the empty line.
        const QByteArray betaOnly = "#EXTM3U\n\n#EXTINF:1, Bob - Beta\nbeta.mp3\n";
        const QByteArray unchanged = "#EXTM3U\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n#EXTINF:1, Bob - Beta\nbeta.mp3\n";
        QTest::newRow("a new name renames the file") << u"road"_s << u"road"_s << betaOnly << true;
        QTest::newRow("the same name rewrites it") << u"mix"_s << u"mix"_s << betaOnly << false;
        QTest::newRow("a taken name is refused") << u"other"_s << QString() << unchanged << false;
        // 300 characters are above the 255 bytes that common file systems allow for a name.
        QTest::newRow("a name too long for a file is refused") << QString(300, u'a') << QString() << unchanged << false;
    }
    // Opens "mix", then its editor, and ends the edit with the row's name and Beta alone. An
    // accepted save takes the editor off the stack and renames the page below; a refused one
    // throws and leaves the stack, the page and the files as they were.
    void modifyPlaylist() {
        QFETCH(QString, name);
        QFETCH(QString, openAfter);
        QFETCH(QByteArray, written);
        QFETCH(bool, oldGone);
        twoTracksAndMix();
        QVERIFY(rig->writePlaylist(u"other"_s, "#EXTM3U\n"));
        rig->chooseTab(u"Playlists"_s);
        QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        const MusicPageDescrPtr playlistPage = src().currMusicPage();
        FakeDialogs dialogs;
        const int updates = rig->updates;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->group(u"Playlists"_s, u"mix"_s), -1, 0), u"Modify playlist"_s, dialogs));
        QCOMPARE(dialogs.closes, 1);
        QVERIFY(rig->updates > updates);
        // The stack is now the list, the playlist's page and the editor.
        QCOMPARE(src().pageStack(u"Playlists"_s).size(), 3);
        const MusicPageDescrPtr editor = src().currMusicPage();
        QVERIFY(editor->isModifyPlaylist);
        QCOMPARE(editor->title, u"Modify playlist"_s);
        QCOMPARE(editor->sectionlist.size(), 1);
        QCOMPARE(editor->sectionlist.first()->rowsCount, -1);
        QCOMPARE(rig->pageItems(), (ItemList{rig->track(u"Alpha"_s), rig->track(u"Beta"_s)}));
        // The editor has a header object of its own, so a change to it does not reach the playlist
        // page below.
        QVERIFY(editor->wrapper && editor->wrapper != playlistPage->wrapper);
        QCOMPARE(editor->wrapper->title, u"mix"_s);
        src().loadCurrPage(); // leaves the editor alone
        QCOMPARE(rig->pageItems().size(), 2);

        SourceEventArgs args;
        args.set(u"title"_s, Json(name.toStdString()));
        args.set(u"itemlist"_s, ItemList{rig->track(u"Beta"_s)});
        const bool refused = openAfter.isEmpty();
        bool failed = false;
        // Caught by hand because the same code runs the rows that must not throw.
        try {
            waitForTask(src().triggerEventAsync(SourceEvent::ModifyPlaylistEnd, args));
        } catch (const AppException&) {
            failed = true;
        }
        QCOMPARE(failed, refused);
        if (refused) {
            QCOMPARE(src().pageStack(u"Playlists"_s).size(), 3);
            QCOMPARE(src().currMusicPage(), editor);
            QCOMPARE(rig->playlistBytes(u"mix"_s), written);
            // "other" exists already, since its name is the taken one; for it the next check
            // compares the bytes instead.
            QVERIFY(!QFileInfo::exists(rig->playlistFile(name)) || name == u"other"_s);
            if (name == u"other"_s) QCOMPARE(rig->playlistBytes(u"other"_s), QByteArray("#EXTM3U\n"));
            return;
        }
        QCOMPARE(src().pageStack(u"Playlists"_s).size(), 2);
        // The playlist page is the same object as before, renamed in place, not a new one.
        QCOMPARE(src().currMusicPage(), playlistPage);
        QCOMPARE(rig->pageGroupId(), u"Playlists__"_s + openAfter);
        QCOMPARE(playlistPage->wrapper->title, openAfter);
        QCOMPARE(rig->playlistBytes(openAfter), written);
        QCOMPARE(!QFileInfo::exists(rig->playlistFile(u"mix"_s)), oldGone);
    }

    // The editor shows only matched tracks; saving it keeps the files it could not show.
    void editorSaveKeepsHiddenEntries() {
        rig->addTrack(u"alpha.mp3"_s, u"Alpha"_s, u"Ann"_s);
        rig->addTrack(u"sub/x.mp3"_s, u"Hidden"_s);
        QVERIFY(rig->writePlaylist(u"mix"_s, "#EXTM3U\nsub/x.mp3\n#EXTINF:1, Ann - Alpha\nalpha.mp3\ngone.mp3\n"));
        QVERIFY(rig->reload());
        rig->chooseTab(u"Playlists"_s);
        QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        FakeDialogs dialogs;
        QVERIFY(FsSourceRig::tap(rig->actions(rig->group(u"Playlists"_s, u"mix"_s), -1, 0), u"Modify playlist"_s, dialogs));
        SourceEventArgs args;
        args.set(u"title"_s, Json("road"));
        // The editor hands over what it shows, which is Alpha alone; sub/x.mp3 has to come from
        // the playlist file itself.
        args.set(u"itemlist"_s, ItemList{rig->track(u"Alpha"_s)});
        waitForTask(src().triggerEventAsync(SourceEvent::ModifyPlaylistEnd, args));
        // The shown entry is written first and the hidden one after it, so sub/x.mp3 loses its
        // place before Alpha. gone.mp3, whose file does not exist, is not carried over.
        QCOMPARE(rig->playlistBytes(u"road"_s), QByteArray("#EXTM3U\n\n#EXTINF:1, Ann - Alpha\nalpha.mp3\n\nsub/x.mp3\n"));
        QVERIFY(!QFileInfo::exists(rig->playlistFile(u"mix"_s)));
    }

    // Events the folder source does not handle, or the editor's end without an editor open.
    void otherEventsChangeNothing_data() {
        QTest::addColumn<QString>("event");
        QTest::newRow("unknown") << u"SomethingElse"_s;
        QTest::newRow("a plugin's event") << SourceEvent::PluginSettingsOpen;
        QTest::newRow("editor end without an editor") << SourceEvent::ModifyPlaylistEnd;
        QTest::newRow("artist line without a track") << SourceEvent::TapArtistTitle;
    }
    void otherEventsChangeNothing() {
        QFETCH(QString, event);
        twoTracksAndMix();
        rig->chooseTab(u"Playlists"_s);
        QVERIFY(rig->openGroup(u"Playlists"_s, u"mix"_s));
        const QByteArray before = rig->playlistBytes(u"mix"_s);
        const MusicPageDescrPtr page = src().currMusicPage();
        const int version = page->version;
        const int updates = rig->updates;
        SourceEventArgs args;
        // These arguments fit an editor's end, so in that row it is the missing editor page that
        // keeps "road" from being written.
        args.set(u"title"_s, Json("road"));
        args.set(u"itemlist"_s, ItemList{});
        waitForTask(src().triggerEventAsync(event, args));
        QCOMPARE(src().currMusicPage(), page);
        QCOMPARE(page->version, version);
        QCOMPARE(rig->updates, updates);
        QCOMPARE(rig->toSourceCalls, 0);
        QCOMPARE(rig->playlistBytes(u"mix"_s), before);
        QVERIFY(!QFileInfo::exists(rig->playlistFile(u"road"_s)));
    }

private:
    // Converts tracks to the general item list that titlesOf() is given elsewhere.
    static ItemList asItemsForTest(const MusicItemList& tracks) { return ItemList(tracks.begin(), tracks.end()); }
};

QTEST_GUILESS_MAIN(TestFsSource)
#include "tst_fs_source.moc"
