// The folder scan: slicing over workers, the tags of MP3 and M4A files, bad files, the tag cache,
// the duration pass and its generation rule. The player is the fake native one, except where the
// real GStreamer player measures a file.
#include "audio/encode_helpers.h"
#include "audio/fake_native_player_helpers.h"
#include "fs/fs_source_helpers.h"
#include "id3/id3_bomb_helpers.h"
#include "id3/id3_length_helpers.h"
#include "tarnel/freeform_helpers.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/ID3/mp3Duration.h"
#include "logic/async.h"
#include "logic/files.h"
#include "logic/fs/scan.h"
#include "pelloq/AudioPlayer.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "tarnel/M4a.h"
#include "testutil.h"

#include <QMap>
#include <QRandomGenerator>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

constexpr int passLimitMs = 20'000;

// The source side of a scan: the library and the page reloads.
struct Library {
    MusicItemList items;
    int setCount = 0;
    int reloads = 0;

    FolderScan::Hooks hooks() {
        return {.setMusicItems = [this](MusicItemList list) { items = std::move(list), ++setCount; },
                .musicItems = [this] { return items; },
                .reloadPage = [this] { ++reloads; }};
    }
};

// title, artist, album, year, track, genre ("-" for none), then the cover's MIME type or "-".
QStringList describe(const MusicItem& track) {
    QStringList out;
    for (const auto& field : {track.tags.title, track.tags.artist, track.tags.album, track.tags.year, track.tags.track,
                              track.tags.genre}) {
        out << field.value_or(u"-"_s);
    }
    const std::optional<PictureTag> picture = track.picture();
    out << (picture ? picture->mime : u"-"_s);
    return out;
}

// Everything a scan answers for a track that a cached scan must answer alike.
QStringList snapshot(const MusicItemList& tracks, const FolderScan&) {
    QStringList out;
    for (const MusicItemPtr& track : tracks) {
        MusicItem withCover = *track;
        withCover.tags.picture = track->picture();
        out << track->id + u" | "_s + describe(withCover).join(u'|') + u" | "_s + track->extension + u" | "_s +
                   QString::number(track->durationInSeconds()) + u" | "_s +
                   QString::fromLatin1(withCover.tags.picture ? withCover.tags.picture->bytes.toHex().left(64) : QByteArray());
    }
    return out;
}

QStringList titlesOf(const MusicItemList& tracks) {
    QStringList titles;
    for (const MusicItemPtr& track : tracks) titles << track->tags.title.value_or(QString());
    return titles;
}

QByteArray syncSafe(qsizetype n) {
    const char bytes[] = {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
    return QByteArray(bytes, 4);
}
QByteArray frame24(const QByteArray& id, const QByteArray& body) { return id + syncSafe(body.size()) + QByteArray(2, '\0') + body; }
QByteArray tag24(const QByteArray& frames) { return QByteArray("ID3\x04\x00\x00", 6) + syncSafe(frames.size()) + frames; }

// An M4A file whose movie and media headers know no duration (as in a fragmented file).
QByteArray withoutDurations(QByteArray m4a) {
    for (const char* name : {"mvhd", "mdhd"}) {
        for (qsizetype at = m4a.indexOf(name); at >= 0; at = m4a.indexOf(name, at + 4)) {
            const qsizetype content = at + 4;
            const bool isLong = m4a[content] == 1;
            m4a.replace(content + (isLong ? 24 : 16), isLong ? 8 : 4, QByteArray(isLong ? 8 : 4, '\0'));
        }
    }
    return m4a;
}

} // namespace

class TestScan : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeNativePlayer> native;
    std::unique_ptr<QTemporaryDir> music;
    std::unique_ptr<QTemporaryDir> app;

    QString musicPath(const QString& name) const { return music->filePath(name); }
    QString cacheFile() const { return app->filePath(u"cached_file_info.json"_s); }

    void copyFixture(const QString& fixture, const QString& name) {
        QVERIFY2(QFile::copy(fixturePath(fixture), musicPath(name)), qPrintable(fixture));
    }
    // The good files of both kinds, as fetchMusicFiles lists them. The headers of the M4A files
    // know no length: the duration pass measures them with the player.
    QStringList copyGoodFiles() {
        for (const char* name : {"audio.mp3", "v1_only.mp3", "v1_v2_merge.mp3", "v23_utf16.mp3", "v24_full_with_v1.mp3", "v24_utf8.mp3"})
            copyFixture(u"id3/"_s + QLatin1String(name), QLatin1String(name));
        for (const QString& name : {u"tagged.m4a"_s, u"moov_last.m4a"_s})
            [&] { QVERIFY(writeAll(musicPath(name), withoutDurations(readAll(fixturePath(u"m4a/"_s + name))))); }();
        return fetchMusicFilePaths(music->path());
    }

    static void scanNow(FolderScan& scan, const QString& dir, const QStringList& files) {
        waitForTask(scan.loadMusicItemsAsync(dir, files));
    }
    // The cache writes the scan has made, once every write it has scheduled so far is done and
    // counted; -1 when that did not come. The mark is the entry of another folder, scheduled now:
    // the writer takes its batches one after another and a batch's folders in order, so the mark,
    // of a folder that sorts after the scan's own, is written after any write still pending. Once
    // the mark is in the file, discardCacheWrites waits for the end of its batch, and with that
    // every count has been posted.
    int settledCacheWrites(FolderScan& scan) {
        const QString mark = music->path() + u"/~mark"_s;
        scanNow(scan, mark, {});
        if (!QTest::qWaitFor([&] { return CacheConfig(cacheFile()).readFolderRecords(mark).has_value(); }, passLimitMs))
            return -1;
        scan.discardCacheWrites();
        QCoreApplication::sendPostedEvents(&scan);
        return scan.cacheWriteCount() - 1;
    }
    // The row a scan of the music folder lists for `file`, saved there alone as `name`.
    QStringList scannedAlone(const QString& name, const QByteArray& file) {
        if (!writeAll(musicPath(name), file)) return {u"not written"_s};
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), fetchMusicFilePaths(music->path()));
        return library.items.size() == 1 ? describe(*library.items.front()) : QStringList{u"tracks: "_s + QString::number(library.items.size())};
    }
    // The scan's console lines.
    static QByteArray scanLogged(FolderScan& scan, const QString& dir, const QStringList& files) {
        StdoutCapture out;
        scanNow(scan, dir, files);
        return out.take();
    }

private Q_SLOTS:
    void init() {
        native = std::make_unique<FakeNativePlayer>();
        native->answer(u"getDuration"_s, 2500);
        music = std::make_unique<QTemporaryDir>();
        app = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        native.reset();
        music.reset();
        app.reset();
    }

    void workerCount_data() {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("workers");
        QTest::newRow("1 processor") << 1 << 1;
        QTest::newRow("2 processors") << 2 << 1;
        QTest::newRow("3 processors") << 3 << 1;
        QTest::newRow("4 processors") << 4 << 2;
        QTest::newRow("6 processors") << 6 << 4;
        QTest::newRow("8 processors") << 8 << 4;
        QTest::newRow("32 processors") << 32 << 4;
    }
    void workerCount() {
        QFETCH(int, processors);
        QFETCH(int, workers);
        QCOMPARE(scanWorkerCount(processors), workers);
    }

    // Slices short enough that files slow to read standing together are shared by every worker.
    void slices_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("workers");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("10 over 4: ten slices of one") << 10 << 4 << QList<int>(10, 1);
        QTest::newRow("7 over 4: seven slices of one") << 7 << 4 << QList<int>(7, 1);
        QTest::newRow("100 over 4: eight slices a worker") << 100 << 4 << QList<int>(25, 4);
        QTest::newRow("1,000 over 4: the rest is one slice") << 1000 << 4 << QList<int>(31, 32) + QList<int>{8};
        QTest::newRow("50 over 2") << 50 << 2 << QList<int>(12, 4) + QList<int>{2};
        QTest::newRow("40,000 over 4: at most 32 files a slice") << 40'000 << 4 << QList<int>(1250, 32);
        QTest::newRow("40,000 over 2") << 40'000 << 2 << QList<int>(1250, 32);
        QTest::newRow("3 over 4: fewer files than workers, one slice") << 3 << 4 << QList<int>{3};
        QTest::newRow("5 over 1 (one or two processors)") << 5 << 1 << QList<int>{5};
        QTest::newRow("no files") << 0 << 4 << QList<int>{};
    }
    void slices() {
        QFETCH(int, files);
        QFETCH(int, workers);
        QFETCH(QList<int>, sizes);
        const QList<FileSlice> slices = scanSlices(files, workers);
        QList<int> got;
        qsizetype next = 0;
        for (const FileSlice& slice : slices) {
            QCOMPARE(slice.start, next); // consecutive, from the start, covering every file
            next += slice.count;
            got << int(slice.count);
        }
        QCOMPARE(got, sizes);
        QCOMPARE(next, qsizetype(files));
    }

    // Every file in the order given, each by its own reader, with its duration in whole seconds;
    // a damaged field or frame loses only itself; a file whose tags cannot be read at all is logged
    // and listed by its name; an extension in capitals is not read.
    void readsMixedFolderWithBadFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<qint64>("seconds");
        // The MP3 fixtures hold 1.008 s; the M4A ones less than a second.
        QTest::newRow("no tags") << u"audio.mp3"_s << QStringList{u"audio.mp3"_s, "-", "-", "-", "-", "-", "-"} << qint64(1);
        QTest::newRow("ID3v1 only") << u"v1_only.mp3"_s
                                    << QStringList{"Abcd" + QString(25, u' '), u"Björk"_s, "V1Album", "2001", "7", "Rock", "-"} << qint64(1);
        QTest::newRow("v1 fills v2") << u"v1_v2_merge.mp3"_s
                                     << QStringList{"Merged Title", "V1 Artist", "V1 Album", "1987", "5", "Pop", "-"} << qint64(1);
        QTest::newRow("image/jpg held as image/jpeg")
            << u"v23_utf16.mp3"_s << QStringList{u"Песня"_s, u"Исполнитель"_s, u"Café"_s, "-", "-", "Rock", "image/jpeg"} << qint64(1);
        QTest::newRow("complete v2: no v1 year") << u"v24_full_with_v1.mp3"_s
                                                 << QStringList{"Full", "Full Artist", "Full Album", "-", "-", "Jazz", "-"} << qint64(1);
        QTest::newRow("v2.4 with cover") << u"v24_utf8.mp3"_s
                                         << QStringList{"Song Four", "Artist Four", "Album Four", "-", "3/12", "Indie", "image/png"} << qint64(1);
        QTest::newRow("tiny tag-only mp3 keeps its tags") << u"short.mp3"_s << QStringList{"Short", "-", "-", "-", "-", "-", "-"} << qint64(0);
        QTest::newRow("mp3 with an unreadable frame") << u"bad_frame.mp3"_s
                                                      << QStringList{"Before", "After", "-", "-", "-", "-", "-"} << qint64(1);
        QTest::newRow("random bytes") << u"random.mp3"_s << QStringList{u"random.mp3"_s, "-", "-", "-", "-", "-", "-"} << qint64(0);
        QTest::newRow("gone after listing") << u"gone.mp3"_s << QStringList{u"gone.mp3"_s, "-", "-", "-", "-", "-", "-"} << qint64(0);
        QTest::newRow("m4a with tags") << u"tagged.m4a"_s
                                       << QStringList{u"Вечер у моря"_s, u"Ансамбль Ночь"_s, "Shore Songs", "2019", "-", "Ambient", "image/png"}
                                       << qint64(0);
        QTest::newRow("m4a title not valid UTF-8") << u"bad_title.m4a"_s
                                                   << QStringList{u"\uFFFD\uFFFDечер у моря"_s, u"Ансамбль Ночь"_s, "Shore Songs", "2019", "-", "Ambient", "image/png"}
                                                   << qint64(0);
        QTest::newRow("m4a of one second") << u"tone.m4a"_s << QStringList{"", "", "", "", "-", "", "-"} << qint64(1);
        // Its headers still say one second; it holds no audio, as an MP3 of only its Xing frame.
        QTest::newRow("m4a without its media data") << u"no_mdat.m4a"_s << QStringList{"", "", "", "", "-", "", "-"} << qint64(0);
        QTest::newRow("m4a without tags: empty texts") << u"moov_last.m4a"_s << QStringList{"", "", "", "", "-", "", "-"} << qint64(0);
        QTest::newRow("not an mp4") << u"broken.m4a"_s << QStringList{u"broken.m4a"_s, "-", "-", "-", "-", "-", "-"} << qint64(0);
        QTest::newRow("moov cut short") << u"cut.m4a"_s << QStringList{u"cut.m4a"_s, "-", "-", "-", "-", "-", "-"} << qint64(0);
    }
    // The workers have no log file: what they warn of reaches it through the interface thread.
    void scanWarningsReachTheLogFile() {
        const QString logFile = app->filePath(u"log.txt"_s);
        Logger::setLogFilepath(logFile);
        copyFixture(u"id3/audio.mp3"_s, u"audio.mp3"_s);
        QVERIFY(writeAll(musicPath(u"broken.m4a"_s), QByteArray(4096, 'x')));
        const QByteArray badName = QFile::encodeName(music->path()) + "/bad\xff.mp3";
        const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);

        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        const QString dir = music->path();
        StdoutCapture out;
        waitForTask(scan.loadListedMusicItemsAsync(dir, [dir] { return fetchMusicFilePaths(dir); }));
        const QByteArray console = out.take();
        Logger::setLogFilepath({});

        QCOMPARE(library.items.size(), 2);
        const QByteArray file = readAll(logFile);
        for (const QByteArray& warning : {QByteArray("Left out a file whose name is not valid text, in folder ") + dir.toUtf8(),
                                          "Error in getting file " + musicPath(u"broken.m4a"_s).toUtf8() + ". \nInner exception: "}) {
            QVERIFY2(file.contains(warning), file.constData());
            QCOMPARE(console.count(warning), 1); // on the console once, from the worker
        }
    }

    void readsMixedFolderWithBadFiles() {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        QFETCH(qint64, seconds);
        QStringList files = copyGoodFiles();
        QVERIFY(writeAll(musicPath(u"short.mp3"_s), tag24(frame24("TIT2", "\x03Short"))));
        QVERIFY(writeAll(musicPath(u"bad_frame.mp3"_s), tag24(frame24("TIT2", "\x03" "Before") + frame24("TXXX", "") +
                                                                frame24("TPE1", "\x03" "After")) +
                                                          readAll(fixturePath(u"id3/audio.mp3"_s))));
        QByteArray random(4096, '\0');
        QRandomGenerator generator(16); // fixed: these bytes hold no MPEG frames
        for (char& byte : random) byte = char(generator.bounded(256));
        QVERIFY(writeAll(musicPath(u"random.mp3"_s), random));
        QByteArray badTitle = readAll(fixturePath(u"m4a/tagged.m4a"_s));
        badTitle.replace(u"Вечер"_s.toUtf8(), "\xFF\xFE" + u"ечер"_s.toUtf8());
        QVERIFY(writeAll(musicPath(u"bad_title.m4a"_s), badTitle));
        copyFixture(u"audio/tone.m4a"_s, u"tone.m4a"_s);
        const QByteArray tone = readAll(fixturePath(u"audio/tone.m4a"_s));
        const QByteArray noMdat = withoutTopLevelAtom(tone, "mdat");
        QVERIFY(noMdat.size() < tone.size());
        QVERIFY(writeAll(musicPath(u"no_mdat.m4a"_s), noMdat));
        QVERIFY(writeAll(musicPath(u"broken.m4a"_s), QByteArray(4096, 'x')));
        const QByteArray moovFirst = readAll(fixturePath(u"m4a/tagged.m4a"_s));
        QVERIFY(writeAll(musicPath(u"cut.m4a"_s), moovFirst.left(moovFirst.indexOf("moov") + 200)));
        copyFixture(u"id3/v24_utf8.mp3"_s, u"UPPER.MP3"_s);
        const QStringList damaged{musicPath(u"short.mp3"_s), musicPath(u"bad_frame.mp3"_s), musicPath(u"random.mp3"_s),
                                  musicPath(u"gone.mp3"_s), musicPath(u"UPPER.MP3"_s)};
        files = damaged + files +
                QStringList{musicPath(u"bad_title.m4a"_s), musicPath(u"tone.m4a"_s), musicPath(u"no_mdat.m4a"_s), musicPath(u"broken.m4a"_s),
                            musicPath(u"cut.m4a"_s)};

        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        const QByteArray log = scanLogged(scan, music->path(), files);

        QStringList listed;
        for (const MusicItemPtr& track : library.items) listed << track->id;
        QStringList expectedOrder = files;
        expectedOrder.removeAll(musicPath(u"UPPER.MP3"_s));
        QCOMPARE(listed, expectedOrder);
        const MusicItemPtr track = library.items.at(listed.indexOf(musicPath(name)));
        QCOMPARE(describe(*track), expected);
        QCOMPARE(track->sourceId, u"FsSource"_s);
        // A file without audio is not measured again until it changes.
        QCOMPARE(track->hasPlayedNoAudio(), name == u"no_mdat.m4a"_s);
        QCOMPARE(track->extension, getExtension(name));
        QCOMPARE(track->artistId(), track->tags.artist);
        QCOMPARE(track->albumId(), track->tags.album);
        // Only the files whose tags cannot be read at all are errors.
        for (const QString& file : files) {
            const bool isUnreadable = QStringList{u"gone.mp3"_s, u"broken.m4a"_s, u"cut.m4a"_s}.contains(QFileInfo(file).fileName());
            QCOMPARE(log.contains("Error in getting file " + file.toUtf8() + ". \nInner exception: "), isUnreadable);
        }
        QVERIFY(log.contains("Got music files without cache"));

        // The reader for single files (a file named on the command line) answers the same; its
        // tracks come with their durations, before any duration pass.
        const MusicItemList single = waitForTask(getMusicItemsAsync({musicPath(name)}));
        QCOMPARE(single.size(), 1);
        QCOMPARE(describe(*single.front()), expected);
        QCOMPARE(single.front()->durationInSeconds(), seconds);
    }

    // Tags and durations are read from the ends of a file and a few frames: a terabyte of (sparse)
    // audio between them is never read, for an MP3 whose ID3v2 tag lacks fields and an M4A whose
    // moov follows a 64-bit mdat.
    void hugeFilesAreReadAtTheirEnds() {
        constexpr qint64 huge = qint64(1) << 40;
        const QByteArray mp3 = readAll(fixturePath(u"id3/v1_v2_merge.mp3"_s));
        QFile big(musicPath(u"big.mp3"_s));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write(mp3.left(mp3.size() - 128)) > 0);
        if (!big.seek(huge - 128) || big.write(mp3.right(128)) != 128) QSKIP("the file system takes no sparse terabyte");
        big.close();

        // The top-level atoms of the tagged fixture, by name.
        const QByteArray m4a = readAll(fixturePath(u"m4a/tagged.m4a"_s));
        QMap<QByteArray, QByteArray> atoms;
        for (qsizetype pos = 0; pos + 8 <= m4a.size();) {
            const qsizetype size = qFromBigEndian<quint32>(m4a.constData() + pos);
            QVERIFY(size >= 8);
            atoms.insert(m4a.mid(pos + 4, 4), m4a.mid(pos, size));
            pos += size;
        }
        QByteArray mdat("\x00\x00\x00\x01mdat", 8);
        mdat += QByteArray(8, '\0');
        qToBigEndian<quint64>(quint64(huge), mdat.data() + 8);
        QFile bigM4a(musicPath(u"big.m4a"_s));
        QVERIFY(bigM4a.open(QIODevice::WriteOnly));
        QVERIFY(bigM4a.write(atoms.value("ftyp") + mdat) > 0);
        QVERIFY(bigM4a.seek(atoms.value("ftyp").size() + huge) && bigM4a.write(atoms.value("moov")) > 0);
        bigM4a.close();

        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), {musicPath(u"big.mp3"_s), musicPath(u"big.m4a"_s)});
        QCOMPARE(describe(*library.items.at(0)),
                 (QStringList{"Merged Title", "V1 Artist", "V1 Album", "1987", "5", "Pop", "-"}));
        // The fixture's own frames: the zeros after them hold none, and prove no constant bitrate.
        QCOMPARE(library.items.at(0)->duration, mp3LengthOfBytes(mp3).duration);
        QCOMPARE(describe(*library.items.at(1)),
                 (QStringList{u"Вечер у моря"_s, u"Ансамбль Ночь"_s, "Shore Songs", "2019", "-", "Ambient", "image/png"}));
        QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 1, passLimitMs);
    }

    // Freeform items ("----", as iTunes and tag editors write them) hide none of the items after them.
    void freeformItemsHideNoTags_data() {
        QTest::addColumn<QByteArray>("file");
        const QByteArray asWritten = readAll(fixturePath(u"m4a/freeform.m4a"_s));
        QTest::newRow("before the cover, as mutagen writes them") << asWritten;
        QTest::newRow("before the title") << withItemsFirst(asWritten, "----");
    }
    void freeformItemsHideNoTags() {
        QFETCH(QByteArray, file);
        QVERIFY(!file.isEmpty());
        QCOMPARE(scannedAlone(u"freeform.m4a"_s, file),
                 (QStringList{"Freeform Title", "Freeform Artist", "Freeform Album", "2024", "-", "Electronic", "image/png"}));
    }

    // Items of any other name (a store's "xid ", four zero bytes) hide none of the items after them:
    // a store file keeps its cover.
    void storeItemsHideNoTags_data() {
        QTest::addColumn<QByteArray>("file");
        const QByteArray asSold = readAll(fixturePath(u"m4a/store.m4a"_s));
        QTest::newRow("the store's id before the cover") << asSold;
        QTest::newRow("the store's id before the title") << withItemsFirst(asSold, "xid ");
        QTest::newRow("four zero bytes before the title") << withItemsFirst(QByteArray(asSold).replace("xid ", QByteArray(4, '\0')), QByteArray(4, '\0'));
    }
    void storeItemsHideNoTags() {
        QFETCH(QByteArray, file);
        QVERIFY(!file.isEmpty());
        QCOMPARE(scannedAlone(u"store.m4a"_s, file), (QStringList{"Store Title", "Store Artist", "Store Album", "2012", "-", "Pop", "image/png"}));
    }

    // UTF-16 frames without a byte-order mark (some Windows taggers write them so) list their
    // title, artist and album, in either byte order: told by the zero bytes of Latin text, else by
    // the text itself (a Cyrillic or CJK word has none). Forms: scripts alone and mixed, with and
    // without spaces, terminated or not, a stray odd byte at the end, two strings in one frame
    // (listed joined by " / "), ID3v2.3 and ID3v2.4.
    void utf16WithoutByteOrderMarkIsListed_data() {
        QTest::addColumn<bool>("isBigEndian");
        QTest::addColumn<QByteArray>("terminator");
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("texts"); // title, artist, album; "\0" parts the strings of a frame
        QTest::addColumn<QByteArray>("tail");   // bytes after each frame's text
        const QByteArray terminator(2, '\0');
        const QStringList latin{u"Between Worlds"_s, u"Roger Subirana"_s, u"XII"_s};
        QTest::newRow("little-endian") << false << QByteArray() << 3 << latin << QByteArray();
        QTest::newRow("little-endian, terminated") << false << terminator << 3 << latin << QByteArray();
        QTest::newRow("big-endian") << true << QByteArray() << 3 << latin << QByteArray();
        QTest::newRow("big-endian, terminated") << true << terminator << 3 << latin << QByteArray();
        const QList<std::pair<const char*, QStringList>> forms{
            {"latin", latin},
            {"latin without spaces", {u"Hello"_s, u"Abba"_s, u"XII"_s}},
            {"cyrillic", {u"Пётр"_s, u"Иван"_s, u"Ян"_s}},
            {"cyrillic with spaces", {u"Пётр Ильич"_s, u"Чайковский"_s, u"Лебединое озеро"_s}},
            {"cyrillic and latin", {u"Пётр & Co"_s, u"DJ Иван"_s, u"Ян2"_s}},
            {"cjk", {u"東京"_s, u"中島みゆき"_s, u"時代"_s}},
            {"kana", {u"ひらがな"_s, u"カタカナ"_s, u"さくら"_s}},
            {"hangul", {u"한국어"_s, u"아이유"_s, u"사랑"_s}},
            {"greek", {u"Ελλάδα"_s, u"Μίκης"_s, u"Ζορμπάς"_s}},
            {"cjk with a space", {u"東京 タワー"_s, u"中島 みゆき"_s, u"時代"_s}},
            {"two strings", {u"Пётр"_s, u"Иван\0Ян"_s, u"東京\0大阪"_s}},
        };
        for (const auto& [name, texts] : forms)
            for (const bool isBigEndian : {false, true})
                for (const int version : {3, 4}) {
                    const char* order = isBigEndian ? "big-endian" : "little-endian";
                    QTest::addRow("%s, %s, v2.%d", name, order, version) << isBigEndian << QByteArray() << version << texts << QByteArray();
                    QTest::addRow("%s, %s, v2.%d, terminated", name, order, version) << isBigEndian << terminator << version << texts << QByteArray();
                }
        for (const bool isBigEndian : {false, true})
            QTest::addRow("cyrillic, %s, an odd byte at the end", isBigEndian ? "big-endian" : "little-endian")
                << isBigEndian << QByteArray() << 3 << QStringList{u"Пётр"_s, u"Иван"_s, u"Ян"_s} << QByteArray(1, '\x04');
    }
    void utf16WithoutByteOrderMarkIsListed() {
        QFETCH(bool, isBigEndian);
        QFETCH(QByteArray, terminator);
        QFETCH(int, version);
        QFETCH(QStringList, texts);
        QFETCH(QByteArray, tail);
        QByteArray frames;
        const QByteArrayList ids{"TIT2", "TPE1", "TALB"};
        QStringList expected;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            QByteArray body("\x01");
            const QStringList strings = texts[i].split(QChar(0));
            for (qsizetype k = 0; k < strings.size(); ++k) body += (k ? QByteArray(2, '\0') : QByteArray()) + utf16WithoutMark(strings[k], isBigEndian);
            body += terminator + tail;
            frames += version == 3 ? id3Frame23(ids[i], body) : frame24(ids[i], body);
            expected << strings.join(u" / "_s);
        }
        const QByteArray file = (version == 3 ? id3Tag23(frames) : tag24(frames)) + readAll(fixturePath(u"id3/audio.mp3"_s));
        expected << u"-"_s << u"-"_s << u"-"_s << u"-"_s; // year, track, genre, cover
        QCOMPARE(scannedAlone(u"track.mp3"_s, file), expected);
    }

    // Tags made to hold the reader far more than the file: a compressed cover that declares 128 MiB
    // and inflates to 1 GiB, one that honestly declares 128 MiB, and 100,000 small frames. The cover
    // is left out with a warning naming the file, the frames around it are read, and reading holds
    // little more than the file (at most 1.3 MB).
    void tagBombsAreReadWithinBounds_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("isCoverLeftOut");
        QTest::newRow("cover declares 128 MiB, inflates to 1 GiB") << mp3WithCompressedCover(u"Bomb"_s, 128, 1024) << true;
        QTest::newRow("cover honestly declares 128 MiB") << mp3WithCompressedCover(u"Bomb"_s, 128, 128) << true;
        QTest::newRow("100,000 small frames") << mp3WithManyFrames(u"Bomb"_s, 100'000) << false;
    }
    void tagBombsAreReadWithinBounds() {
        QFETCH(QByteArray, file);
        QFETCH(bool, isCoverLeftOut);
        QVERIFY(file.size() < 1'400'000);
        const QString path = musicPath(u"bomb.mp3"_s);
        QVERIFY(writeAll(path, file));
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        StdoutCapture out;
        const PeakRss peak;
        scanNow(scan, music->path(), {path});
        const qint64 growthKb = peak.growthKb();
        const QByteArray log = out.take();
        QCOMPARE(library.items.size(), 1);
        QCOMPARE(library.items.front()->tags.title, u"Bomb"_s);
        QVERIFY(!library.items.front()->picture());
        if (isCoverLeftOut) {
            QCOMPARE(library.items.front()->tags.artist, u"After the cover"_s);
            QVERIFY2(log.contains("Skipped the ID3v2 picture frame \"APIC\" at byte ") && log.contains(" in " + path.toUtf8()),
                     log.constData());
        }
        // A generous bound: before, these took 300 MB to 2 GB.
        QVERIFY2(growthKb >= 0 && growthKb < 64 * 1024, qPrintable(QString::number(growthKb) + u" KB"_s));
    }

    // The cached scan answers what the cold one did, from the records, without opening the files
    // (covers are read when asked for); a file changed on disk since is read again; a bad file is
    // remembered by its stamp.
    // The title order is that of the titles upper-cased as Qt does it, whatever their script; equal
    // titles keep file order. Unreadable files are titled by their names.
    void titleOrderIsThatOfUpperCasedTitles() {
        const QStringList names{u"b.mp3"_s, u"A.mp3"_s, u"a.mp3"_s, u"ä.mp3"_s, u"Z.mp3"_s, u"straße.mp3"_s,
                                u"STRASSE.mp3"_s, u"_x.mp3"_s, u"[.mp3"_s, u"c.m4a"_s};
        QStringList files;
        for (const QString& name : names) {
            QVERIFY(writeAll(musicPath(name), QByteArray(64, 'x')));
            files << musicPath(name);
        }
        Library library;
        AudioPlayer player(native->platform());
        FolderScan::Hooks hooks = library.hooks();
        hooks.isTitleOrder = true;
        FolderScan scan(CacheConfig(cacheFile()), player, std::move(hooks), u"📗 FsSource: "_s);
        scanLogged(scan, music->path(), files);
        QStringList expected = names;
        std::stable_sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) { return a.toUpper() < b.toUpper(); });
        QStringList titles;
        for (const MusicItemPtr& track : library.items) titles << track->title();
        QCOMPARE(titles, expected);
        QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 1, passLimitMs);
    }

    // Files of one title stand all through the list, so every worker reads some of them: they
    // keep file order in the library however the workers shared the slices, cold and cached.
    void equalTitlesKeepFileOrderAcrossWorkers_data() {
        QTest::addColumn<bool>("isTitleOrder");
        QTest::newRow("title order") << true;
        QTest::newRow("file order") << false;
    }
    void equalTitlesKeepFileOrderAcrossWorkers() {
        QFETCH(bool, isTitleOrder);
        const QByteArray audio = readAll(fixturePath(u"id3/audio.mp3"_s));
        QStringList files;
        for (int i = 0; i < 400; ++i) {
            const QString path = musicPath(u"f%1.mp3"_s.arg(i, 3, 10, QLatin1Char('0')));
            QVERIFY(writeAll(path, addTagsToMp3BytesNow(audio, Tags{.title = u"same %1"_s.arg(i % 3)}, std::nullopt)));
            files << path;
        }
        QStringList expected = files;
        if (isTitleOrder)
            std::stable_sort(expected.begin(), expected.end(), [&](const QString& a, const QString& b) {
                return files.indexOf(a) % 3 < files.indexOf(b) % 3;
            });
        AudioPlayer player(native->platform());
        for (const bool isCached : {false, true}) {
            Library library;
            FolderScan::Hooks hooks = library.hooks();
            hooks.isTitleOrder = isTitleOrder;
            FolderScan scan(CacheConfig(cacheFile()), player, std::move(hooks), u"📗 FsSource: "_s);
            QCOMPARE(scanLogged(scan, music->path(), files).contains("Got music files from cache"), isCached);
            QStringList listed;
            for (const MusicItemPtr& track : library.items) listed << track->id;
            QCOMPARE(listed, expected);
            QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 1, passLimitMs);
            if (!isCached) QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        }
    }

    void cachedScanAnswersLikeTheColdOne() {
        QStringList files = copyGoodFiles();
        QVERIFY(writeAll(musicPath(u"broken.m4a"_s), QByteArray(64, 'x')));
        files << musicPath(u"broken.m4a"_s);

        Library cold;
        AudioPlayer player(native->platform());
        QStringList coldSnapshot;
        {
            FolderScan scan(CacheConfig(cacheFile()), player, cold.hooks(), u"📗 FsSource: "_s);
            scanNow(scan, music->path(), files);
            QTRY_COMPARE_WITH_TIMEOUT(cold.reloads, 1, passLimitMs);
            coldSnapshot = snapshot(cold.items, scan);
        } // the writer ends with its write done
        const std::optional<FolderRecords> records = CacheConfig(cacheFile()).readFolderRecords(music->path());
        QVERIFY(records);
        QCOMPARE(records->size(), files.size());
        for (const CachedRecord& record : *records) QVERIFY(record.stamp);
        QCOMPARE(records->value(u"broken.m4a"_s).tags.title(), u"broken.m4a"_s);

        const QString retagged = musicPath(u"v24_full_with_v1.mp3"_s);
        QFile::remove(retagged);
        copyFixture(u"id3/audio.mp3"_s, u"v24_full_with_v1.mp3"_s);
        const MusicItemList fresh = waitForTask(getMusicItemsAsync({retagged}));

        Library cached;
        FolderScan scan(CacheConfig(cacheFile()), player, cached.hooks(), u"📗 FsSource: "_s);
        const QByteArray log = scanLogged(scan, music->path(), files);
        QVERIFY(log.contains("Got music files from cache"));
        const QByteArray readBroken = "Error in getting file " + musicPath(u"broken.m4a"_s).toUtf8();
        QVERIFY(!log.contains(readBroken)); // not read again while its stamp holds
        for (const MusicItemPtr& track : cached.items) {
            if (track->id != retagged && track->id != musicPath(u"broken.m4a"_s)) QVERIFY(track->durationInSeconds() > 0); // from the records
            if (track->id != retagged) QVERIFY(!track->tags.picture); // not read yet
        }
        QTRY_COMPARE_WITH_TIMEOUT(cached.reloads, 1, passLimitMs);
        QStringList expected = coldSnapshot;
        const qsizetype at = files.indexOf(retagged);
        expected[at] = snapshot(fresh, scan).front();
        QCOMPARE(snapshot(cached.items, scan), expected);
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        QCOMPARE(CacheConfig(cacheFile()).readFolderRecords(music->path())->value(u"v24_full_with_v1.mp3"_s).tags.title(),
                 fresh.front()->tags.title);

        // A bad file whose stamp changed is read again.
        QVERIFY(writeAll(musicPath(u"broken.m4a"_s), QByteArray(65, 'x')));
        QVERIFY(scanLogged(scan, music->path(), files).contains(readBroken));
    }

    // A cache written before files were stamped is trusted once: the records answer even for a
    // file changed since, and the next write stamps them all.
    void unstampedCacheIsTrustedOnceAndStamped() {
        const QStringList files = copyGoodFiles();
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), files);
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        const QStringList titles = titlesOf(library.items);

        Json all = CacheConfig(cacheFile()).getCachedInfo();
        for (auto& [name, record] : all[music->path().toStdString()].items()) {
            record.erase("size");
            record.erase("modified");
        }
        QVERIFY(CacheConfig(cacheFile()).saveCachedInfo(all));
        QFile::remove(musicPath(u"v24_full_with_v1.mp3"_s));
        copyFixture(u"id3/audio.mp3"_s, u"v24_full_with_v1.mp3"_s);

        scanNow(scan, music->path(), files);
        QCOMPARE(titlesOf(library.items), titles); // as recorded
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 2, passLimitMs);
        const FolderRecords records = *CacheConfig(cacheFile()).readFolderRecords(music->path());
        QCOMPARE(records.size(), files.size());
        for (const QString& path : files)
            QVERIFY(records.value(QFileInfo(path).fileName()).stamp == FileStamp::of(path));
    }

    // A duration learnt while playing reaches the cache through the writer, off this thread.
    void learntDurationIsWrittenByTheWriter() {
        const QStringList files = copyGoodFiles();
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), files);
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        const MusicItemPtr track = library.items.front();
        track->duration = 321s;
        const QDateTime before = QFileInfo(cacheFile()).lastModified();
        QVERIFY(scan.updateDuration(*track));
        QCOMPARE(QFileInfo(cacheFile()).lastModified(), before); // nothing written on this thread
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 2, passLimitMs);
        QCOMPARE(CacheConfig(cacheFile()).readFolderRecords(music->path())->value(QFileInfo(track->id).fileName()).duration,
                 qint64(321));
        QVERIFY(!scan.updateDuration(*MusicItem::fromFile(u"/elsewhere/x.mp3"_s, {})));
    }

    // After a scan from the cache the entry is written again only when it would change.
    void cachedScanRewritesTheEntryOnlyOnChange_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("nothing changed") << u"none"_s << false;
        QTest::newRow("a file left") << u"left"_s << true;
        QTest::newRow("a file came") << u"came"_s << true;
        QTest::newRow("a duration to measure") << u"duration"_s << true;
    }
    void cachedScanRewritesTheEntryOnlyOnChange() {
        QFETCH(QString, change);
        QFETCH(bool, rewritten);
        QStringList files = copyGoodFiles();
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), files);
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);

        if (change == u"left"_s) files.removeAll(musicPath(u"v1_only.mp3"_s));
        if (change == u"came"_s) {
            copyFixture(u"id3/v1_only.mp3"_s, u"new.mp3"_s);
            files << musicPath(u"new.mp3"_s);
        }
        if (change == u"duration"_s) {
            Json all = CacheConfig(cacheFile()).getCachedInfo();
            all[music->path().toStdString()]["tagged.m4a"]["duration"] = 0;
            QVERIFY(CacheConfig(cacheFile()).saveCachedInfo(all));
        }
        const QDateTime longAgo(QDate(2001, 2, 3), QTime(4, 5, 6));
        QFile stamped(cacheFile());
        QVERIFY(stamped.open(QIODevice::ReadWrite) && stamped.setFileTime(longAgo, QFileDevice::FileModificationTime));
        stamped.close();

        scanNow(scan, music->path(), files);
        // The pass has ended: a write it makes is scheduled before the page reloads.
        QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 2, passLimitMs);
        if (rewritten) QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 2, passLimitMs);
        QCOMPARE(QFileInfo(cacheFile()).lastModified() != longAgo, rewritten);
        const FolderRecords records = *CacheConfig(cacheFile()).readFolderRecords(music->path());
        QCOMPARE(records.size(), files.size());
        QCOMPARE(records.value(u"tagged.m4a"_s).duration, qint64(2));
        QCOMPARE(settledCacheWrites(scan), rewritten ? 2 : 1);
    }

    // Tracks still without a duration after the scan (here the M4A files, whose headers know
    // none) are measured with the player; the cache then holds the whole seconds, and the page
    // reloads once.
    void durationPassFillsTheCache() {
        const QStringList files = copyGoodFiles();
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), files);
        QCOMPARE(scan.loadGeneration(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 1, passLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);

        QStringList measuredByPlayer;
        for (const FakeNativePlayer::Call& call : native->calls)
            if (call.method == u"setSourceUrl"_s) measuredByPlayer << QString::fromStdString(call.args.value("url", ""));
        QCOMPARE(measuredByPlayer, QStringList({musicPath(u"moov_last.m4a"_s), musicPath(u"tagged.m4a"_s)}));

        const FolderRecords records = *CacheConfig(cacheFile()).readFolderRecords(music->path());
        for (const MusicItemPtr& track : library.items) {
            const qint64 expected = track->extension == u".m4a"_s ? 2 : 1; // the fake says 2.5 s; the MP3s are 1.008 s
            QCOMPARE(track->durationInSeconds(), expected);
            QCOMPARE(records.value(QFileInfo(track->id).fileName()).duration, expected);
        }
        QCOMPARE(library.reloads, 1);
    }

    // The scan reads durations with the tags (whole seconds, as GStreamer decodes them); the player
    // measures only a file whose headers give none.
    void durationsComeWithTheTags() {
        for (const char* name : {"durations/cbr.mp3", "durations/vbr.mp3", "audio/tone.mp3", "audio/tone.m4a"})
            copyFixture(QLatin1String(name), QFileInfo(QLatin1String(name)).fileName());
        QVERIFY(writeAll(musicPath(u"unknown.m4a"_s), withoutDurations(readAll(fixturePath(u"audio/tone.m4a"_s)))));
        const QStringList files = fetchMusicFilePaths(music->path());
        QCOMPARE(files.size(), 5);

        const MusicItemList read = waitForTask(getMusicItemsAsync(files));
        for (const MusicItemPtr& track : read) {
            const qint64 expected = track->id.endsWith(u"unknown.m4a"_s)
                                        ? 0
                                        : std::chrono::duration_cast<std::chrono::seconds>(gstDecodedLength(track->id).value()).count();
            QVERIFY(track->id.endsWith(u"unknown.m4a"_s) || expected > 0);
            QCOMPARE(track->durationInSeconds(), expected);
        }

        Library library;
        AudioPlayer player(native->platform());
        FolderScan::Hooks hooks = library.hooks();
        const FolderScan* scanning = nullptr;
        QList<bool> loadingAtReload;
        hooks.reloadPage = [&] { loadingAtReload << scanning->isLoadingMusicItems(), ++library.reloads; };
        FolderScan scan(CacheConfig(cacheFile()), player, hooks, u"📗 FsSource: "_s);
        scanning = &scan;
        // With every duration known the pass has nothing to wait for: it ends within the scan's
        // call, after the scan is over.
        QStringList known = files;
        known.removeAll(musicPath(u"unknown.m4a"_s));
        scanNow(scan, music->path(), known);
        QCOMPARE(loadingAtReload, QList<bool>{false});
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs); // else the next write joins it

        scanNow(scan, music->path(), files);
        QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 2, passLimitMs);
        QStringList measuredByPlayer;
        for (const FakeNativePlayer::Call& call : native->calls)
            if (call.method == u"setSourceUrl"_s) measuredByPlayer << QString::fromStdString(call.args.value("url", ""));
        QCOMPARE(measuredByPlayer, QStringList{musicPath(u"unknown.m4a"_s)});
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 2, passLimitMs);
        const FolderRecords records = *CacheConfig(cacheFile()).readFolderRecords(music->path());
        for (const MusicItemPtr& track : library.items)
            QCOMPARE(records.value(QFileInfo(track->id).fileName()).duration, track->durationInSeconds());
        QCOMPARE(records.value(u"unknown.m4a"_s).duration, qint64(2)); // the fake player's 2.5 s
    }

    // Lengths are kept to the millisecond with where they came from, a length under a second
    // too: the cache holds them, so the next scan has nothing to measure and a headerless VBR
    // file is walked once until it changes; the player measures none of them.
    void measuredLengthsAreKept() {
        for (const char* name : {"audio/vbr_headerless.mp3", "audio/vbr_under_second.mp3", "audio/tone.mp3", "audio/tone.m4a"})
            copyFixture(QLatin1String(name), QFileInfo(QLatin1String(name)).fileName());
        const QStringList files = fetchMusicFilePaths(music->path());
        const auto expectedOf = [&](const QString& name) -> std::pair<qint64, LengthOrigin> {
            if (name.endsWith(u".m4a"_s))
                return {std::chrono::duration_cast<std::chrono::milliseconds>(Tarnel(readAll(musicPath(name))).getDuration().value()).count(),
                        LengthOrigin::headers};
            const Mp3Length length = readMp3Length(musicPath(name));
            return {std::chrono::duration_cast<std::chrono::milliseconds>(length.duration).count(),
                    length.isWalked ? LengthOrigin::frames : LengthOrigin::headers};
        };
        QCOMPARE(expectedOf(u"vbr_headerless.mp3"_s).second, LengthOrigin::frames);
        QCOMPARE(expectedOf(u"vbr_under_second.mp3"_s).second, LengthOrigin::frames);
        QVERIFY(expectedOf(u"vbr_under_second.mp3"_s).first < 1000);
        const auto check = [&](const MusicItemList& tracks, const char* when) {
            QCOMPARE(tracks.size(), 4);
            for (const MusicItemPtr& track : tracks) {
                const auto [ms, origin] = expectedOf(QFileInfo(track->id).fileName());
                const QString what = track->id + u" "_s + QLatin1String(when);
                QVERIFY2(std::chrono::duration_cast<std::chrono::milliseconds>(track->duration).count() == ms, qPrintable(what));
                QVERIFY2(track->lengthOrigin() == origin, qPrintable(what));
            }
        };

        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), files);
        QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 1, passLimitMs);
        check(library.items, "after a cold scan");
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        const FolderRecords records = *CacheConfig(cacheFile()).readFolderRecords(music->path());
        for (const QString& name : records.keys()) {
            const auto [ms, origin] = expectedOf(name);
            QCOMPARE(lengthText(records.value(name).length), lengthText(MeasuredLength{ms, origin}));
        }
        QCOMPARE(records.value(u"vbr_under_second.mp3"_s).duration, qint64(0));

        // Frames changed under the same stamp: a walk would tell another length.
        const QString walked = musicPath(u"vbr_headerless.mp3"_s);
        const qint64 recordedMs = expectedOf(u"vbr_headerless.mp3"_s).first;
        const std::optional<FileStamp> stamp = FileStamp::of(walked);
        QByteArray bytes = readAll(walked);
        bytes.replace(bytes.size() / 2, bytes.size() / 4, QByteArray(bytes.size() / 4, '\0'));
        QVERIFY(writeAll(walked, bytes));
        QFile file(walked);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(QDateTime::fromMSecsSinceEpoch(stamp->modifiedMs), QFileDevice::FileModificationTime));
        file.close();
        QCOMPARE(FileStamp::of(walked), stamp);
        const qint64 walkedMs = expectedOf(u"vbr_headerless.mp3"_s).first;
        QVERIFY(walkedMs != recordedMs);

        Library cached;
        FolderScan again(CacheConfig(cacheFile()), player, cached.hooks(), u"📗 FsSource: "_s);
        scanNow(again, music->path(), files);
        QTRY_COMPARE_WITH_TIMEOUT(cached.reloads, 1, passLimitMs);
        QCOMPARE(native->methods().count(u"setSourceUrl"_s), 0);
        for (const MusicItemPtr& track : cached.items) {
            if (track->id != walked) continue;
            // The record's length, not the changed frames'.
            QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(track->duration).count(), recordedMs);
            QCOMPARE(track->lengthOrigin(), LengthOrigin::frames);
        }
        QCOMPARE(settledCacheWrites(again), 0); // the records came out as they were

        // Once the file changes it is read again.
        QFile touched(walked);
        QVERIFY(touched.open(QIODevice::ReadWrite) &&
                touched.setFileTime(QDateTime::fromMSecsSinceEpoch(stamp->modifiedMs + 5000), QFileDevice::FileModificationTime));
        touched.close();
        const int reloads = cached.reloads;
        scanNow(again, music->path(), files);
        QTRY_COMPARE_WITH_TIMEOUT(cached.reloads, reloads + 1, passLimitMs);
        for (const MusicItemPtr& track : cached.items) {
            if (track->id == walked) QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(track->duration).count(), walkedMs);
        }
    }

    // Quiet audio (ticks in silence) as an encoder writes it without a header: VBR, long runs of
    // its lowest bitrate, a few frames of others between them. The scan walks it: the cache keeps
    // its frames' length, what GStreamer decodes, not its size over the first frame's bitrate.
    void quietVbrWithoutAHeaderIsWalked() {
        const QString path = musicPath(u"ticks.mp3"_s);
        QVERIFY(gstRun(u"audiotestsrc wave=ticks num-buffers=20000 ! audio/x-raw,rate=44100,channels=2 ! lamemp3enc ! "
                       "id3v2mux ! filesink location="_s + path));
        const std::optional<std::chrono::microseconds> decoded = gstDecodedLength(path);
        QVERIFY(decoded);
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), {path});
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        QCOMPARE(library.items.size(), 1);
        QCOMPARE(library.items.front()->lengthOrigin(), LengthOrigin::frames);
        const CachedRecord record = CacheConfig(cacheFile()).readFolderRecords(music->path())->value(u"ticks.mp3"_s);
        QVERIFY(record.length);
        QCOMPARE(record.length->origin, LengthOrigin::frames);
        const qint64 decodedMs = std::chrono::duration_cast<std::chrono::milliseconds>(*decoded).count();
        // Within one frame (26 ms).
        QVERIFY2(std::abs(record.length->ms - decodedMs) < 27, qPrintable(u"%1 ms, GStreamer's %2"_s.arg(record.length->ms).arg(decodedMs)));
        QCOMPARE(native->methods().count(u"setSourceUrl"_s), 0);
    }

    // A length learnt while playing reaches the record with its milliseconds and origin: the
    // player's, or where a file's audio ended before its length, also at once when it played
    // none. The next scan takes it and measures no more.
    void learntLengthIsKeptWithItsOrigin_data() {
        QTest::addColumn<int>("origin");
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("kept");
        QTest::newRow("the player's") << int(LengthOrigin::player) << 777 << u"777 player"_s;
        QTest::newRow("played") << int(LengthOrigin::played) << 777 << u"777 played"_s;
        QTest::newRow("played no audio") << int(LengthOrigin::played) << 0 << u"0 played"_s;
    }
    void learntLengthIsKeptWithItsOrigin() {
        QFETCH(int, origin);
        QFETCH(int, ms);
        QFETCH(QString, kept);
        copyFixture(u"audio/vbr_under_second.mp3"_s, u"short.mp3"_s);
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), {musicPath(u"short.mp3"_s)});
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        const MusicItemPtr track = library.items.front();
        track->setLength(std::chrono::milliseconds(ms), LengthOrigin(origin));
        QVERIFY(scan.updateDuration(*track));
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 2, passLimitMs);
        const CachedRecord record = CacheConfig(cacheFile()).readFolderRecords(music->path())->value(u"short.mp3"_s);
        QCOMPARE(record.duration, qint64(0));
        QCOMPARE(lengthText(record.length), kept);
        // The next scan takes it from the record.
        Library again;
        FolderScan next(CacheConfig(cacheFile()), player, again.hooks(), u"📗 FsSource: "_s);
        scanNow(next, music->path(), {musicPath(u"short.mp3"_s)});
        QTRY_COMPARE_WITH_TIMEOUT(again.reloads, 1, passLimitMs);
        QCOMPARE(again.items.front()->duration, std::chrono::microseconds(std::chrono::milliseconds(ms)));
        QCOMPARE(int(again.items.front()->lengthOrigin()), origin);
        QCOMPARE(native->methods().count(u"setSourceUrl"_s), 0);
    }

    // A newer scan makes the older duration pass stop before its next measurement, without
    // writing the cache or reloading the page.
    void newerScanStopsTheOlderPass() {
        const QStringList files = copyGoodFiles();
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        native->hold(u"setSourceUrl"_s);
        scanNow(scan, music->path(), files);
        const MusicItemList first = library.items;
        QTRY_VERIFY_WITH_TIMEOUT(native->methods().contains(u"setSourceUrl"_s), passLimitMs);

        QTemporaryDir other;
        QVERIFY(QFile::copy(fixturePath(u"id3/v1_only.mp3"_s), other.filePath(u"only.mp3"_s)));
        scanNow(scan, other.path(), {other.filePath(u"only.mp3"_s)});
        QCOMPARE(scan.loadGeneration(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 1, passLimitMs);

        native->release(u"setSourceUrl"_s);
        const MusicItemPtr measured = first.at(files.indexOf(musicPath(u"moov_last.m4a"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(measured->duration, std::chrono::microseconds(2500ms), passLimitMs);
        // The older pass stopped right after that measurement.
        QCOMPARE(native->methods().count(u"setSourceUrl"_s), 1);
        QCOMPARE(library.reloads, 1);
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        const Json all = CacheConfig(cacheFile()).getCachedInfo();
        QVERIFY(!all.contains(music->path().toStdString()));
        QVERIFY(all.contains(other.path().toStdString()));
    }

    void secondScanDuringAScanReturnsAtOnce() {
        const QStringList files = copyGoodFiles();
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        auto first = scan.loadMusicItemsAsync(music->path(), files);
        QVERIFY(scan.isLoadingMusicItems());
        QByteArray log;
        {
            StdoutCapture out;
            waitForTask(scan.loadMusicItemsAsync(u"/elsewhere"_s, {}));
            log = out.take();
        }
        QVERIFY(log.contains("Already loading music items. sourceDir: /elsewhere"));
        QCOMPARE(library.setCount, 1); // emptied by the first scan only
        waitForTask(std::move(first));
        QVERIFY(!scan.isLoadingMusicItems());
        QCOMPARE(library.items.size(), files.size());
        QCOMPARE(scan.loadGeneration(), 1);
    }

    void damagedCacheFileIsReadAsEmptyAndReplaced() {
        const QStringList files = copyGoodFiles();
        QVERIFY(writeAll(cacheFile(), "[\"not\", \"a\", \"cache\"]"));
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        const QByteArray log = scanLogged(scan, music->path(), files);
        QVERIFY(log.contains("Got music files without cache"));
        QCOMPARE(library.items.size(), files.size());
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        const Json all = Json::parse(readAll(cacheFile()).toStdString());
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[music->path().toStdString()].size(), size_t(files.size()));
    }

    // The same cover in many files, read by several workers or from the cache, is held once.
    void identicalCoversAreHeldOnce() {
        const int copies = 2 * scanWorkerCount(QThread::idealThreadCount()) + 1;
        QStringList files;
        for (int i = 0; i < copies; ++i) {
            copyFixture(u"id3/v24_utf8.mp3"_s, u"cover%1.mp3"_s.arg(i, 2, 10, QLatin1Char('0')));
            files << musicPath(u"cover%1.mp3"_s.arg(i, 2, 10, QLatin1Char('0')));
        }
        copyFixture(u"m4a/tagged.m4a"_s, u"a.m4a"_s);
        copyFixture(u"m4a/tagged.m4a"_s, u"b.m4a"_s);
        files << musicPath(u"a.m4a"_s) << musicPath(u"b.m4a"_s);
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        const auto coverData = [&](int i) { return static_cast<const void*>(library.items.at(i)->picture().value().bytes.constData()); };
        for (int round = 0; round < 2; ++round) { // cold, then from the cache
            scanNow(scan, music->path(), files);
            for (int i = 1; i < copies; ++i) QCOMPARE(coverData(i), coverData(0));
            QCOMPARE(coverData(copies + 1), coverData(copies));
            QVERIFY(coverData(copies) != coverData(0));
            QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs); // the cold scan's only
        }
    }

    // Covers are shared only when equal: the same size and ends with another middle stay apart.
    void coversThatDifferInTheMiddleStayApart() {
        const QByteArray audio = readAll(fixturePath(u"id3/audio.mp3"_s));
        QStringList files;
        for (char middle : {'x', 'y', 'x'}) {
            QByteArray picture = QByteArray("\x89PNG") + QByteArray(8192, 'p');
            picture[4096] = middle;
            const QString path = musicPath(u"cover_%1_%2.mp3"_s.arg(QLatin1Char(middle)).arg(files.size()));
            QVERIFY(writeAll(path, addTagsToMp3BytesNow(audio, Tags{.title = u"t"_s}, PictureTag{u"image/png"_s, picture})));
            files << path;
        }
        Library library;
        AudioPlayer player(native->platform());
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), files);
        const auto bytesOf = [&](int i) { return library.items.at(i)->tags.picture.value().bytes; };
        QCOMPARE(bytesOf(0).at(4096), 'x');
        QCOMPARE(bytesOf(1).at(4096), 'y');
        QCOMPARE(bytesOf(2).at(4096), 'x');
        QCOMPARE(static_cast<const void*>(bytesOf(2).constData()), static_cast<const void*>(bytesOf(0).constData()));
    }

    // The real player on GStreamer measures an M4A file.
    void realPlayerMeasuresM4a() {
        native.reset();
        NativeAudioPlugin plugin;
        AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
        QVERIFY(QFile::copy(fixturePath(u"audio/tone.m4a"_s), musicPath(u"tone.m4a"_s)));
        Library library;
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        scanNow(scan, music->path(), {musicPath(u"tone.m4a"_s)});
        QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 1, passLimitMs);
        const auto duration = library.items.front()->duration;
        QVERIFY2(std::chrono::abs(duration - 1s) < 150ms, qPrintable(durationText(duration)));
        QTRY_COMPARE_WITH_TIMEOUT(scan.cacheWriteCount(), 1, passLimitMs);
        QCOMPARE(CacheConfig(cacheFile()).readFolderRecords(music->path())->value(u"tone.m4a"_s).duration,
                 library.items.front()->durationInSeconds());
    }

    // A file the player cannot open, first in the folder, costs the valid files after it
    // nothing: each one is measured, on every scan.
    void damagedFileFirstLeavesTheOthersTheirDurations() {
        native.reset();
        NativeAudioPlugin plugin;
        AudioPlayer player(std::make_shared<PelloqPlatform>(&plugin));
        QVERIFY(writeAll(musicPath(u"0 empty.m4a"_s), {}));
        for (const QString& name : {u"a.m4a"_s, u"b.m4a"_s, u"c.m4a"_s, u"d.m4a"_s, u"e.m4a"_s, u"f.m4a"_s})
            copyFixture(u"audio/tone.m4a"_s, name);
        const QStringList files = fetchMusicFilePaths(music->path());
        for (int round = 0; round < 3; ++round) {
            QFile::remove(cacheFile());
            Library library;
            FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
            scanNow(scan, music->path(), files);
            QTRY_COMPARE_WITH_TIMEOUT(library.reloads, 1, passLimitMs);
            for (const MusicItemPtr& track : library.items) {
                if (track->id.endsWith(u"empty.m4a"_s)) continue;
                QVERIFY2(std::chrono::abs(track->duration - 1s) < 150ms,
                         qPrintable(u"round %1: %2 %3"_s.arg(round).arg(track->id, durationText(track->duration))));
            }
        }
    }

    void emptyLibraryText() {
        AudioPlayer player(native->platform());
        Library library;
        FolderScan scan(CacheConfig(cacheFile()), player, library.hooks(), u"📗 FsSource: "_s);
        const std::optional<QString> text = scan.checkIsMusicItemsEmpty({}, u"/music/{}"_s);
        QVERIFY(text);
        QVERIFY(text->startsWith(u"There are no music files in the \"/music/{}\" folder."_s));
        QCOMPARE(scan.checkIsMusicItemsEmpty({MusicItem::fromFile(u"/m/a.mp3"_s, {})}, u"/m"_s), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestScan)
#include "tst_scan.moc"
