#include "fs/fs_source_helpers.h"
#include "logic/Config.h"
#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/fs/PlaylistHandler.h"
#include "logic/fs/m3u.h"
#include "testutil.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {
// A playlist of `size` records as the system writes them, naming the three tracks of
// openedPlaylistRig, every fourth naming a file that is gone; and its text without those.
struct LargePlaylist {
    QByteArray text = "#EXTM3U\n";
    QByteArray withoutGone = "#EXTM3U\n";
    explicit LargePlaylist(int size) {
        const char* const names[] = {"alpha.mp3", "beta.mp3", "gamma.mp3"};
        for (int i = 0; i < size; ++i) {
            const bool gone = i % 4 == 3;
            const QByteArray record = "\n#EXTINF:1, Ann - T" + QByteArray::number(i) + "\n" +
                                      (gone ? "gone-" + QByteArray::number(i) + ".mp3" : QByteArray(names[i % 3])) + "\n";
            text += record;
            if (!gone) withoutGone += record;
        }
    }
};

class FakeSource : public PlaylistHandlerSource {
public:
    QString music, playlists;
    MusicItemList tracks;
    int updates = 0, loads = 0;
    Logger log{QStringLiteral("📗 FsSource: ")};
    QString musicDirPath() const override { return music; }
    QString playlistsDirPath() const override { return playlists; }
    MusicItemList libraryTracks() const override { return tracks; }
    void updateCurrPage() override { ++updates; }
    void loadCurrPage() override { ++loads; }
    Logger& logger() override { return log; }
};
} // namespace

// Playlist operations against a temp music folder.
class TestPlaylists : public QObject {
    Q_OBJECT

    std::unique_ptr<TempXdg> _xdg;
    std::unique_ptr<Config> _config;
    FakeSource _source;
    QString _dir;

    QString file(const QString& name) const { return fmtPlaylistPath(name, _dir); }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Corvane")); }
    void init() {
        _xdg = std::make_unique<TempXdg>();
        _config = std::make_unique<Config>();
        waitForTask(_config->init());
        _dir = _xdg->root.path() + "/Music";
        QDir().mkpath(_dir);
        _source = {};
        _source.music = _source.playlists = _dir;
        for (const char* n : {"a", "b", "c"}) {
            QVERIFY(writeAll(_dir + "/" + n + ".mp3", "x"));
            const Tags tags{.title = QString::fromLatin1(n).toUpper(), .artist = QStringLiteral("Artist")};
            _source.tracks.append(fileTrack(_dir + "/" + n + ".mp3", tags, 10s));
        }
    }

    void sameFoldersImportNothing() {
        StdoutCapture out;
        PlaylistHandler handler(*_config, _source);
        QVERIFY(!handler.ignoreIndex());
        handler.createPlaylist("rock");
        const QByteArray log = out.take();
        QVERIFY(log.contains("music dir == playlists dir. Returning"));
        QVERIFY(log.contains("No ignore playlists index file"));
    }

    void importFromAnotherMusicFolder() {
        _source.playlists = _xdg->root.path() + "/Playlists";
        QDir().mkpath(_source.playlists);
        QVERIFY(writeAll(_dir + "/keep.m3u", "#EXTM3U\n#EXTINF:1, A - B\na.mp3\n/abs/x.mp3\n"));
        QVERIFY(writeAll(_dir + "/ignored.m3u", "#EXTM3U\na.mp3\n"));
        QVERIFY(writeAll(_dir + "/present.m3u", "#EXTM3U\na.mp3\n"));
        QVERIFY(writeAll(_dir + "/broken.m3u", "no header\n"));
        QVERIFY(writeAll(_source.playlists + "/present.m3u", "#EXTM3U\nmine\n"));
        QVERIFY(writeAll(_source.playlists + "/ignore_shared_playlists.json", "{\"ignore\":[\"ignored.m3u\"]}"));
        PlaylistHandler handler(*_config, _source);
        QCOMPARE(readAll(_source.playlists + "/keep.m3u"), QByteArray("#EXTM3U\n#EXTINF:1, A - B\n../Music/a.mp3\n/abs/x.mp3\n"));
        QVERIFY(!QFileInfo::exists(_source.playlists + "/ignored.m3u"));
        QVERIFY(!QFileInfo::exists(_source.playlists + "/broken.m3u"));
        QCOMPARE(readAll(_source.playlists + "/present.m3u"), QByteArray("#EXTM3U\nmine\n"));
        // Programme changes are recorded once, sorted.
        QVERIFY(handler.createPlaylist("rock"));
        StdoutCapture out;
        handler.savePlaylistFromTracklist("rock", {});
        QVERIFY(out.take().contains("_whenModified: already got rock.m3u"));
        QCOMPARE(readAll(_source.playlists + "/ignore_shared_playlists.json"), QByteArray("{\"ignore\":[\"ignored.m3u\",\"rock.m3u\"]}"));
    }

    void likeAndDislike() {
        PlaylistHandler handler(*_config, _source);
        const auto a = _source.tracks[0];
        QVERIFY(!handler.favouritesMiExists(*a));
        handler.favouritesAddMis_n({a});
        QCOMPARE(readAll(file("__favourites__")), QByteArray("#EXTM3U\n#EXTINF:10, Artist - A\na.mp3\n"));
        QVERIFY(handler.favouritesMiExists(*a));
        QCOMPARE(handler.recentNames().list().first(), QStringLiteral("__favourites__"));
        QVERIFY(handler.getRecentPlaylistsNamesWithPictures().isEmpty());
        handler.favouritesAddMis_n({_source.tracks[1]});
        // The real length became known after the like: dislike still finds the entry.
        a->duration = 12'400ms;
        a->tags.title = QStringLiteral("Renamed");
        handler.favouritesDeleteMis_n({a});
        QCOMPARE(readAll(file("__favourites__")), QByteArray("#EXTM3U\n#EXTINF:10, Artist - B\nb.mp3\n"));
        QVERIFY(!handler.favouritesMiExists(*a));
        QVERIFY(_source.loads > 0 && _source.updates > 0);
    }

    void recentNamesWithPictures() {
        _source.tracks[1]->tags.picture = PictureTag{"image/png", "B-PIC"};
        _source.tracks[2]->tags.picture = PictureTag{"image/png", "C-PIC"};
        for (const char* n : {"a", "b", "c", "d"}) QVERIFY(writeAll(file(n), "#EXTM3U\n"));
        QVERIFY(writeAll(file("b"), "#EXTM3U\nmissing.mp3\nb.mp3\nc.mp3\n"));
        QVERIFY(writeAll(file("c"), "#EXTM3U\na.mp3\nc.mp3\n")); // first found track has no picture
        _config->saveProperty("recentPlaylistsNames", Json::array({"b", "gone", "a"}));
        PlaylistHandler handler(*_config, _source);
        const auto list = handler.getRecentPlaylistsNamesWithPictures();
        QStringList names;
        for (const auto& e : list) names << e.name;
        QCOMPARE(names, QStringList({"b", "a", "c", "d"}));
        QCOMPARE(list[0].picture->bytes, QByteArray("B-PIC"));
        QVERIFY(!list[2].picture);
        QCOMPARE(handler.store().getNotFoundMisFilesInPlaylist(handler.store().getPlaylistFilepaths("b"), _source.tracks),
                 QStringList{_dir + "/missing.mp3"});
    }

    void appendToOpenPlaylist() {
        PlaylistHandler handler(*_config, _source);
        QVERIFY(handler.createPlaylist_n("mix"));
        handler.loadPlaylist("mix", {});
        handler.addItemlistToPlaylist_n({_source.tracks[0], _source.tracks[1]}, "mix");
        QCOMPARE(readAll(file("mix")), QByteArray("#EXTM3U\n#EXTINF:10, Artist - A\na.mp3\n\n#EXTINF:10, Artist - B\nb.mp3\n"));
        QCOMPARE(handler.openPlaylist()->itemlist.size(), 2);
        QCOMPARE(handler.recentNames().list().first(), QStringLiteral("mix"));
        QVERIFY(!handler.deleteItemFromPlaylist(2));
        QVERIFY(!handler.deleteItemFromPlaylist(-1));
        QVERIFY(handler.deleteItemFromPlaylist(0));
        QCOMPARE(readAll(file("mix")), QByteArray("#EXTM3U\n#EXTINF:10, Artist - B\nb.mp3\n"));
        // A playlist with no file gets nothing, says so, and is no recent name.
        QVERIFY(!handler.addItemlistToPlaylist_n({_source.tracks[0]}, "nowhere"));
        QVERIFY(!QFileInfo::exists(file("nowhere")));
        QCOMPARE(handler.recentNames().list(), QStringList{"mix"});
    }

    // Removing a shown track takes out that one record and leaves the entries the page does not
    // show (a file in a subfolder, an upper-case extension) as they stand.
    void removingOneEntryKeepsHiddenOnes() {
        PlaylistHandler handler(*_config, _source);
        const QByteArray text = "#EXTM3U\n#EXTINF:10, Artist - A\na.mp3\nsub/x.mp3\n#EXTINF:10, Artist - B\nb.mp3\n"
                                "Y.MP3\n#EXTINF:10, Artist - A\na.mp3\n";
        QVERIFY(writeAll(file("mix"), text));
        const auto& t = _source.tracks;
        handler.loadPlaylist("mix", {t[0], t[1], t[0]});
        QVERIFY(handler.deleteItemFromPlaylist(2)); // the second "a.mp3", not the first
        QCOMPARE(readAll(file("mix")),
                 QByteArray("#EXTM3U\n#EXTINF:10, Artist - A\na.mp3\nsub/x.mp3\n#EXTINF:10, Artist - B\nb.mp3\nY.MP3\n"));
        QVERIFY(handler.deleteItemFromPlaylist(0));
        QCOMPARE(readAll(file("mix")), QByteArray("#EXTM3U\nsub/x.mp3\n#EXTINF:10, Artist - B\nb.mp3\nY.MP3\n"));
        QCOMPARE(handler.openPlaylist()->itemlist, ItemList{t[1]});
    }

    // Opening a playlist of 100,000 entries, a quarter of them naming files that are gone: the
    // page is there when the click returns, and the files are looked at while the event loop turns;
    // then the file is rewritten whole, without those entries.
    void largePlaylistOpensWithoutHoldingTheWindow() {
        FsSourceRig rig;
        for (const char* name : {"alpha", "beta", "gamma"})
            rig.addTrack(QString::fromLatin1(name) + ".mp3", QString::fromLatin1(name).toUpper(), QStringLiteral("Ann"));
        QVERIFY(rig.reload());
        const LargePlaylist playlist(100'000);
        QVERIFY(rig.writePlaylist("big", playlist.text));
        StdoutCapture out;
        rig.chooseTab("Playlists");
        QVERIFY(rig.openGroup("Playlists", "big"));
        QCOMPARE(rig.pageItems().size(), 75'000);
        QCOMPARE(rig.playlistBytes("big"), playlist.text);
        QVERIFY(!out.take().contains("from playlist big")); // the page is there before the look has ended
        // Generous: it takes well under a second; searching the text for every entry took hours.
        QVERIFY(waitPlaylistChecked(out, "big", 120'000));
        QCOMPARE(rig.playlistBytes("big"), playlist.withoutGone);
    }

    // Opening a playlist drops the entries of files that are gone and keeps every other line as it
    // stands, its line break included: bare lines as other programs write them, and the player's
    // own records byte for byte.
    void openingDropsGoneEntriesOnly_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("bare lines, the last gone") << QByteArray("#EXTM3U\nalpha.mp3\nbeta.mp3\ngone.mp3\n")
                                                   << QByteArray("#EXTM3U\nalpha.mp3\nbeta.mp3\n");
        QTest::newRow("bare lines, crlf, the last gone") << QByteArray("#EXTM3U\r\nalpha.mp3\r\ngone.mp3\r\n")
                                                         << QByteArray("#EXTM3U\r\nalpha.mp3\r\n");
        QTest::newRow("bare lines, the last gone, no final break") << QByteArray("#EXTM3U\nalpha.mp3\ngone.mp3")
                                                                   << QByteArray("#EXTM3U\nalpha.mp3\n");
        QTest::newRow("bare lines, the middle gone") << QByteArray("#EXTM3U\nalpha.mp3\ngone.mp3\nbeta.mp3\n")
                                                     << QByteArray("#EXTM3U\nalpha.mp3\nbeta.mp3\n");
        QTest::newRow("extinf lines without blank lines, the last gone")
            << QByteArray("#EXTM3U\n#EXTINF:1,Ann - ALPHA\nalpha.mp3\n#EXTINF:1,X - Y\ngone.mp3\n")
            << QByteArray("#EXTM3U\n#EXTINF:1,Ann - ALPHA\nalpha.mp3\n");
        QTest::newRow("the player's records, the last gone")
            << QByteArray("#EXTM3U\n\n#EXTINF:1, Ann - ALPHA\nalpha.mp3\n\n#EXTINF:1, X - Y\ngone.mp3\n")
            << QByteArray("#EXTM3U\n\n#EXTINF:1, Ann - ALPHA\nalpha.mp3\n");
        QTest::newRow("the player's appended records, the first gone")
            << QByteArray("#EXTM3U\n#EXTINF:1, X - Y\ngone.mp3\n\n#EXTINF:1, Ann - ALPHA\nalpha.mp3\n")
            << QByteArray("#EXTM3U\n#EXTINF:1, Ann - ALPHA\nalpha.mp3\n");
    }
    void openingDropsGoneEntriesOnly() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        FsSourceRig rig;
        for (const char* name : {"alpha", "beta"})
            rig.addTrack(QString::fromLatin1(name) + ".mp3", QString::fromLatin1(name).toUpper(), QStringLiteral("Ann"));
        QVERIFY(rig.reload());
        QVERIFY(rig.writePlaylist("p", text));
        rig.chooseTab("Playlists");
        StdoutCapture out;
        QVERIFY(rig.openGroup("Playlists", "p"));
        QVERIFY(waitPlaylistChecked(out, "p"));
        QCOMPARE(rig.playlistBytes("p"), expected);
    }

    // A playlist changed while its entries are looked at keeps the change: the gone entries leave
    // the file as it is then.
    void playlistChangedWhileCheckedKeepsTheChange() {
        FsSourceRig rig;
        for (const char* name : {"alpha", "beta", "gamma"})
            rig.addTrack(QString::fromLatin1(name) + ".mp3", QString::fromLatin1(name).toUpper(), QStringLiteral("Ann"));
        QVERIFY(rig.reload());
        const LargePlaylist playlist(8);
        QVERIFY(rig.writePlaylist("big", playlist.text));
        rig.chooseTab("Playlists");
        StdoutCapture out;
        QVERIFY(rig.openGroup("Playlists", "big"));
        QVERIFY(!out.take().contains("from playlist big")); // the look goes on
        QVERIFY(rig.source->playlistHandler()->addItemlistToPlaylist_n({rig.track("BETA")}, "big"));
        QVERIFY(waitPlaylistChecked(out, "big"));
        QCOMPARE(rig.playlistBytes("big"), playlist.withoutGone + "\n#EXTINF:1, Ann - BETA\nbeta.mp3\n");
    }

    void createAndRename() {
        PlaylistHandler handler(*_config, _source);
        QVERIFY(handler.createPlaylist("Дорога"));
        QCOMPARE(readAll(file("Дорога")), QByteArray("#EXTM3U"));
        QVERIFY(writeAll(file("Дорога"), "#EXTM3U\nkeep.mp3\n"));
        QVERIFY(!handler.createPlaylist("Дорога")); // never a silent overwrite
        QCOMPARE(readAll(file("Дорога")), QByteArray("#EXTM3U\nkeep.mp3\n"));
        handler.favouritesAddMis_n({_source.tracks[0]});
        const QByteArray fav = readAll(file("__favourites__"));
        QVERIFY(!handler.createPlaylist("__favourites__"));
        const Playlist edited{"__favourites__", {_source.tracks[2]}};
        QVERIFY(!handler.savePlaylist(edited, QStringLiteral("Дорога"))); // rename onto favourites refused
        QCOMPARE(readAll(file("__favourites__")), fav);
        QVERIFY(QFileInfo::exists(file("Дорога")));

        // Rename: the new file is written, then the old name goes.
        QVERIFY(handler.savePlaylist(Playlist{"Road", {_source.tracks[1]}}, QStringLiteral("Дорога")));
        QCOMPARE(readAll(file("Road")), QByteArray("#EXTM3U\n\n#EXTINF:10, Artist - B\nb.mp3\n"));
        QVERIFY(!QFileInfo::exists(file("Дорога")));
        // The old file vanished meanwhile: the edit is still saved.
        QVERIFY(handler.savePlaylist(Playlist{"Road2", {_source.tracks[0]}}, QStringLiteral("gone")));
        QVERIFY(QFileInfo::exists(file("Road2")));
        // Saving under its own title rewrites the file.
        QVERIFY(handler.savePlaylist(Playlist{"Road", {}}, QStringLiteral("Road")));
        QCOMPARE(readAll(file("Road")), QByteArray("#EXTM3U\n"));
        handler.deletePlaylist_n("Road");
        QVERIFY(!QFileInfo::exists(file("Road")));
    }

    void hostileNamesRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../escape";
        QTest::newRow("absolute") << "/tmp/x";
    }
    void hostileNamesRefused() {
        QFETCH(QString, name);
        PlaylistHandler handler(*_config, _source);
        QVERIFY(!handler.createPlaylist(name));
        QVERIFY(!handler.savePlaylistFromTracklist(name, {_source.tracks[0]}));
        QVERIFY(!handler.savePlaylist(Playlist{name, {}}, QStringLiteral("x")));
        QVERIFY(!handler.addItemlistToPlaylist_n({_source.tracks[0]}, name));
        QCOMPARE(QDir(_xdg->root.path()).entryList(QDir::Files).size(), 0);
        QCOMPARE(QDir(_dir).entryList({"*.m3u"}, QDir::Files).size(), 0);
    }

    // What a file name here holds is a name, even where another system's file names could not
    // hold it; ".m3u" follows it, so ".." stays in the folder.
    void namesAFileHoldsAccepted_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("dotdot") << "..";
        QTest::newRow("windows") << "a|b";
        QTest::newRow("control") << "a\tb";
        QTest::newRow("device") << "Con";
    }
    void namesAFileHoldsAccepted() {
        QFETCH(QString, name);
        PlaylistHandler handler(*_config, _source);
        QVERIFY(handler.createPlaylist(name));
        QCOMPARE(QDir(_dir).entryList({"*.m3u"}, QDir::Files | QDir::Hidden), QStringList{name + ".m3u"});
        QCOMPARE(readAll(file(name)), QByteArray("#EXTM3U"));
    }
};

QTEST_GUILESS_MAIN(TestPlaylists)
#include "tst_playlists.moc"
