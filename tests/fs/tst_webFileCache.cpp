/*
 * Checks a WebFileCache by the files it leaves on disk, with a clock the tests turn by hand. The
 * cache asks a callback for the time and the callback answers _now, so a test stores an entry,
 * moves _now and looks again without waiting. One temporary directory serves the whole run, so
 * init() goes before each test function and data row to set the clock back and empty the cache.
 * The last tests reach the same cache through the picture and track coroutines, which take it as
 * an argument.
 */
#include "logic/fs/download_funcs.h"
#include "logic/webFileCache.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QStandardPaths>

using namespace std::chrono_literals;

namespace {

// Worked out apart from the cache, so a change in how it names files fails the comparisons. The
// result is 64 lower-case hex digits, with no dot or separator whatever the key holds.
QString sha256(const QString& key) {
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

const QDateTime start = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

} // namespace

class TestWebFileCache : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    QDateTime _now;
    std::unique_ptr<WebFileCache> _cache;

    // Sorted by name, so expected lists must follow that order: .jpeg, then .json, then .png.
    // Hidden files count too, so a leftover dot file fails a comparison.
    QStringList files() const { return QDir(_cache->dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

private Q_SLOTS:
    void init() {
        _now = start;
        // The lambda reads _now through this at each call, so a cache already built sees later
        // changes to it.
        _cache = std::make_unique<WebFileCache>(_tmp.filePath(QStringLiteral("cache")), [this] { return _now; });
        QVERIFY(_cache->emptyCache());
    }

    // Keys from plugins are URLs or ids: whatever they hold, the file is named by their hash.
    void filesAreNamedByKeyHash_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("url") << "https://example.com/a/b.png?x=1&y=../../etc";
        QTest::newRow("path") << "../../outside";
        QTest::newRow("absolute") << "/etc/passwd";
        QTest::newRow("empty") << "";
    }
    void filesAreNamedByKeyHash() {
        QFETCH(QString, key);
        const auto file = _cache->putFile(key, "bytes", "tag", 600s, "png");
        QVERIFY(file);
        QCOMPARE(file->path, _cache->dir() + "/" + sha256(key) + ".png");
        QCOMPARE(readAll(file->path), QByteArray("bytes"));
        // An entry is two files of one stem: the bytes, and a .json record beside them.
        QCOMPARE(files(), (QStringList{sha256(key) + ".json", sha256(key) + ".png"}));
        QCOMPARE(_cache->getFileFromCache(key), file);
    }

    void entriesExpireAfterTheirMaximumAge() {
        const auto stored = _cache->putFile("k", "v", "etag-1", 600s, "jpeg");
        QCOMPARE(stored->validTill, start.addSecs(600));
        QCOMPARE(stored->eTag, QStringLiteral("etag-1"));
        _now = start.addSecs(599);
        QCOMPARE(_cache->getFileFromCache("k"), stored);
        // The end is exclusive: at 599 s the entry is still served, at exactly 600 s it is gone.
        // The lookup that finds it expired also deletes both files.
        _now = start.addSecs(600);
        QVERIFY(!_cache->getFileFromCache("k"));
        QVERIFY(files().isEmpty());
    }

    void entriesWithoutMaximumAgeStay() {
        QVERIFY(_cache->putFile("k", "v"));
        _now = start.addYears(10);
        const auto file = _cache->getFileFromCache("k");
        QVERIFY(file);
        QVERIFY(!file->validTill);
        QCOMPARE(file->path, _cache->dir() + "/" + sha256("k")); // no extension given
    }

    void putReplacesTheEntry() {
        _cache->putFile("k", "png bytes", "a", 600s, "png");
        const auto file = _cache->putFile("k", "jpeg bytes", "b", 60s, "jpeg");
        // With a new extension the data file gets a new name, so writing alone would leave the old
        // .png behind; the list proves it was removed.
        QCOMPARE(files(), (QStringList{sha256("k") + ".jpeg", sha256("k") + ".json"}));
        QCOMPARE(_cache->getFileFromCache("k"), file);
        QCOMPARE(readAll(file->path), QByteArray("jpeg bytes"));
    }

    void unsafeExtensionIsDropped() {
        const auto file = _cache->putFile("k", "v", {}, {}, "/../../x");
        QCOMPARE(file->path, _cache->dir() + "/" + sha256("k"));
    }

    void tamperedRecordIsNoEntry() {
        _cache->putFile("k", "v", {}, {}, "png");
        // The record names the data file, so a lookup has to reject a name that leads out of the
        // cache directory, even though the key in it matches.
        QVERIFY(writeAll(_cache->dir() + "/" + sha256("k") + ".json",
                         R"({"key":"k","eTag":"","validTill":null,"file":"../../../etc/passwd"})"));
        QVERIFY(!_cache->getFileFromCache("k"));
        QVERIFY(writeAll(_cache->dir() + "/" + sha256("k") + ".json", "not json"));
        QVERIFY(!_cache->getFileFromCache("k"));
    }

    void removeAndEmpty() {
        _cache->putFile("a", "1");
        _cache->putFile("b", "2");
        QVERIFY(_cache->removeFile("a"));
        // The result tells whether there was an entry to remove, so a second call for the same key
        // answers false.
        QVERIFY(!_cache->removeFile("a"));
        QVERIFY(!_cache->getFileFromCache("a"));
        QVERIFY(_cache->getFileFromCache("b"));
        QVERIFY(_cache->emptyCache());
        QVERIFY(files().isEmpty());
    }

    void removeExpiredKeepsValidEntries() {
        _cache->putFile("old", "1", {}, 10s);
        _cache->putFile("fresh", "2", {}, 1000s);
        _cache->putFile("forever", "3");
        // A data file without a .json record belongs to no entry; the sweep has to take it along
        // with the expired one.
        QVERIFY(writeAll(_cache->dir() + "/" + sha256("orphan") + ".png", "left behind"));
        _now = start.addSecs(11);
        _cache->removeExpired();
        // The order is that of the hashes, not of the keys, so another key here may need another
        // place in the list.
        QCOMPARE(files(), (QStringList{sha256("forever"), sha256("forever") + ".json", sha256("fresh"),
                                       sha256("fresh") + ".json"}));
    }

    void picturesAreCachedByType_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("ext");
        QTest::newRow("png") << "image/png" << "png";
        QTest::newRow("jpeg") << "image/jpeg" << "jpeg";
        QTest::newRow("other") << "image/webp" << "jpeg";
    }
    void picturesAreCachedByType() {
        QFETCH(QString, mime);
        QFETCH(QString, ext);
        const QString url = "https://pics.example/cover?id=7";
        // waitFor blocks until the coroutine is done, so the test can check its result in plain
        // sequence.
        const auto file = QCoro::waitFor(cachePictureAsync(url, PictureTag{mime, "picture"}, *_cache));
        QVERIFY(file);
        QCOMPARE(file->path, _cache->dir() + "/" + sha256(url) + "." + ext);
        QCOMPARE(file->eTag, QStringLiteral("cached_web_file"));
        QCOMPARE(file->validTill, start.addSecs(600));
        QCOMPARE(_cache->getFileFromCache(url), file);
    }

    void cachedTracksAreLookedUpById() {
        QVERIFY(!QCoro::waitFor(getCachedWebFile("track-1", *_cache)));
        QVERIFY(!QCoro::waitFor(cachedWebFileExists("track-1", *_cache)));
        // Stored under the prefixed key but looked up by the bare id: the helpers have to add the
        // same prefix themselves.
        _cache->putFile("cached_web_file_track-1", "audio", {}, {}, "m4a");
        const auto file = QCoro::waitFor(getCachedWebFile("track-1", *_cache));
        QVERIFY(file);
        QCOMPARE(readAll(file->path), QByteArray("audio"));
        QVERIFY(QCoro::waitFor(cachedWebFileExists("track-1", *_cache)));
        QVERIFY(!QCoro::waitFor(cachedWebFileExists("track-2", *_cache)));
    }

    void defaultCacheIsUnderXdgCache() {
        TempXdg xdg;
        QCOMPARE(WebFileCache::defaultDir(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/web_files");
        // The comparison above would hold wherever the cache location lies; this one ties it to
        // the temporary root.
        QVERIFY(WebFileCache::defaultDir().startsWith(xdg.root.path() + "/cache/"));
    }
};

QTEST_GUILESS_MAIN(TestWebFileCache)
#include "tst_webFileCache.moc"
