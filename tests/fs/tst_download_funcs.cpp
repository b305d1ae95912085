/*
 * Checks how a track is saved to disk, both from bytes in memory and from the web file cache. The
 * tests that save bytes pass them to writeBytesWithTagsToFile with a track built by track(), wait
 * for the task, then read the file back and compare raw bytes or parsed tags. The cache test goes
 * through saveWebFileCached instead. Together they pin down three outcomes: a written file, a
 * false answer, and an AppException that leaves an existing file untouched.
 */
#include "id3/id3_bomb_helpers.h"
#include "logic/ID3/mp3Tags.h"
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/fs/download_funcs.h"
#include "tarnel/M4a.h"
#include "testutil.h"

#include <QtEndian>

namespace {

// Builds a new item on each call with the same tags, so a test can call it again to get the
// expected picture. The Cyrillic title shows that text outside Latin-1 survives the round trip.
std::shared_ptr<const MusicItem> track(const QString& id, const QString& extension) {
    Tags tags;
    tags.title = QStringLiteral("Дорога домой");
    tags.artist = QStringLiteral("Artist");
    tags.album = QStringLiteral("Album");
    tags.picture = PictureTag{QStringLiteral("image/png"), QByteArray("\x89PNG fake", 9)};
    return std::make_shared<MusicItem>(
        MusicItem::Fields{.id = id, .extension = extension, .tags = tags, .sourceId = QStringLiteral("plugin")});
}

} // namespace

// The slots share one temporary directory, so file names matter across tests: both mp3 tests write
// a.mp3, and the later one replaces the earlier file.
class TestDownloadFuncs : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    QString path(const QString& name) const { return _tmp.filePath(name); }

private Q_SLOTS:
    void otherExtensionsAreWrittenUnchanged() {
        // The input is real m4a data that could take tags, so an unchanged result comes from the
        // .ogg extension and not from unusable bytes.
        const QByteArray bytes = readAll(fixturePath("m4a/moov_first.m4a"));
        QVERIFY(waitForTask(writeBytesWithTagsToFile(bytes, path("a.ogg"), track("1", ".ogg"))));
        QCOMPARE(readAll(path("a.ogg")), bytes);
    }

    void m4aGetsItsTags() {
        const QByteArray bytes = readAll(fixturePath("m4a/moov_first.m4a"));
        QVERIFY(waitForTask(writeBytesWithTagsToFile(bytes, path("a.m4a"), track("1", ".m4a"))));
        const Tags read = Tarnel(readAll(path("a.m4a"))).getCommonTags();
        QCOMPARE(read.title, QStringLiteral("Дорога домой"));
        QCOMPARE(read.artist, QStringLiteral("Artist"));
        QCOMPARE(read.picture, track("1", ".m4a")->tags.picture);
    }

    // A store file's items of other names stay as they were, and its cover gives way to the track's.
    void m4aKeepsTheStoreItems() {
        const QByteArray bytes = readAll(fixturePath("m4a/store.m4a"));
        // An MP4 atom starts with a 4-byte big-endian size followed by its 4-byte type, so the
        // atom begins 4 bytes before its name. A missing name gives -1 - 4 = -5, which the next
        // check catches.
        const qsizetype storeId = bytes.indexOf("xid ") - 4;
        QVERIFY(storeId > 0);
        const QByteArray storeItem = bytes.mid(storeId, qFromBigEndian<quint32>(bytes.constData() + storeId));
        QVERIFY(waitForTask(writeBytesWithTagsToFile(bytes, path("s.m4a"), track("1", ".m4a"))));
        const QByteArray saved = readAll(path("s.m4a"));
        QCOMPARE(Tarnel(saved).getPicture(), track("1", ".m4a")->tags.picture);
        // Counts the atom name in the whole file, so a store cover left beside the new one would
        // give 2.
        QCOMPARE(saved.count("covr"), 1);
        QVERIFY(saved.contains(storeItem));
    }

    void mp3GetsItsTags() {
        const QByteArray bytes = readAll(fixturePath("id3/audio.mp3"));
        QVERIFY(!bytes.isEmpty());
        QVERIFY(waitForTask(writeBytesWithTagsToFile(bytes, path("a.mp3"), track("1", ".mp3"))));
        QVERIFY(readAll(path("a.mp3")).startsWith("ID3"));
        const Tags read = readMp3Tags(path("a.mp3"));
        QCOMPARE(read.title, QStringLiteral("Дорога домой"));
        QCOMPARE(read.album, QStringLiteral("Album"));
        QCOMPARE(read.picture, track("1", ".mp3")->tags.picture);
    }

    // A saved copy keeps every frame of the tag it was given as it was read: a comment without text
    // keeps its description, and a stored cover larger than a reader shows is kept whole.
    void mp3KeepsEveryFrameItWasGiven() {
        // The literal is split because \x00e would be read as one hex escape. The 19 bytes are
        // encoding (1), language (3), description (14) and its terminator (1), with no text after
        // them.
        const QByteArray comment("\x00" "engTrack:Comments\x00", 19);
        const QByteArray cover = QByteArray("\x00image/jpeg\x00\x03\x00\xff\xd8\xff\xe0", 18) + QByteArray(17 << 20, '\x5a');
        const QByteArray tag = id3Tag23(id3Frame23("TIT2", "\x00Old") + id3Frame23("COMM", comment) + id3Frame23("APIC", cover));
        // track() returns a pointer to const, so the item is copied before its picture is dropped.
        // With no picture of its own, the track has nothing to put in place of the stored cover.
        auto plain = std::make_shared<MusicItem>(*track("1", ".mp3"));
        plain->tags.picture.reset();
        QVERIFY(waitForTask(writeBytesWithTagsToFile(tag + readAll(fixturePath("id3/audio.mp3")), path("a.mp3"), plain)));
        const QByteArray saved = readAll(path("a.mp3"));
        // The ID3v2.4 frame: id, sync-safe size (19), no flags, the body as read.
        QVERIFY(saved.contains("COMM" + QByteArray("\x00\x00\x00\x13\x00\x00", 6) + comment));
        // The cover differs from the input only in its first byte, the text encoding, which goes
        // from 0 to 3 (UTF-8 in ID3v2.4). The comment frame above keeps its encoding 0.
        QVERIFY(saved.contains('\x03' + cover.mid(1)));
        QCOMPARE(readMp3Tags(path("a.mp3")).title, QStringLiteral("Дорога домой"));
    }

    // Bytes that can't take the tags fail the save and leave the old file.
    void untaggableBytesFailAndWriteNothing() {
        QVERIFY(writeAll(path("old.m4a"), "old"));
        QVERIFY_THROWS_EXCEPTION(AppException,
                                 waitForTask(writeBytesWithTagsToFile("no mp4 here", path("old.m4a"), track("1", ".m4a"))));
        QCOMPARE(readAll(path("old.m4a")), QByteArray("old"));
    }

    void failedWriteAnswersFalse() {
        StdoutCapture out;
        // The parent directories don't exist and the save doesn't create them. This failure comes
        // back as false, unlike untaggable bytes, which throw.
        QVERIFY(!waitForTask(writeBytesWithTagsToFile("x", path("missing/dir/a.ogg"), track("1", ".ogg"))));
    }

    void savesTheCachedCopy() {
        WebFileCache cache(path("cache"));
        // Must run before putFile: with nothing cached for the track, the save gives an empty
        // answer and creates no file.
        QVERIFY(!waitForTask(saveWebFileCached(path("song.m4a"), track("t1", ".m4a"), cache)));
        QVERIFY(!QFileInfo::exists(path("song.m4a")));

        // The key is the prefix cached_web_file_ plus the track id, here t1. The content isn't
        // valid MP4, so the exact match below also shows that the cached copy is written without
        // tagging.
        QVERIFY(cache.putFile("cached_web_file_t1", "cached audio", {}, {}, "m4a"));
        QCOMPARE(waitForTask(saveWebFileCached(path("song.m4a"), track("t1", ".m4a"), cache)), path("song.m4a"));
        QCOMPARE(readAll(path("song.m4a")), QByteArray("cached audio"));

        // An existing target is refused even though the cache holds the track, whereas
        // writeBytesWithTagsToFile replaces a file of the same name.
        QVERIFY(writeAll(path("mine.m4a"), "user's file"));
        QVERIFY_THROWS_EXCEPTION(AppException, waitForTask(saveWebFileCached(path("mine.m4a"), track("t1", ".m4a"), cache)));
        QCOMPARE(readAll(path("mine.m4a")), QByteArray("user's file"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadFuncs)
#include "tst_download_funcs.moc"
