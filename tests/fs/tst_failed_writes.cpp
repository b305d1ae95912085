// Every file the system rewrites, on a disk that refuses the write at each of its steps: the old
// bytes stay, no temporary file is left, and the failure is logged with the system's reason.
#include "logic/Config.h"
#include "logic/JsonStorage.h"
#include "logic/KeyboardHandler.h"
#include "logic/async.h"
#include "logic/bindings/BindingsHandler.h"
#include "logic/files.h"
#include "logic/fs/FsPlaylist.h"
#include "logic/fs/cache.h"
#include "fs/small_tmpfs_helpers.h"
#include "testutil.h"

#include <QtTest>

#include <cerrno>
#include <functional>
#include <memory>


using namespace Qt::StringLiterals;

namespace {

// One file the system rewrites, set up with its old content in a folder.
struct Store {
    // Its bytes are compared before and after the refused rewrite, and its path must appear in the
    // logged error.
    QString file;
    // A maker that could not write the old content returns {}, which leaves this empty; the test
    // checks for that before it reads the file.
    std::function<bool()> rewrite; // a rewrite with new content; answers its result
    // An empty value passes the final contains() check whatever was logged, because every byte
    // array contains the empty one.
    QByteArray callerWarning;      // what the caller logs besides writeToFile's error; empty for none
    // Held as a shared_ptr to void so that objects of unrelated types fit one field and still run
    // their own destructors.
    std::shared_ptr<void> owner;   // what the rewrite works on
};
using StoreMaker = std::function<Store(const QString& appDir)>;

// Makes no use of the folder it is given: the path comes from the Config, which must have finished
// init() before the rewrite saves a property.
Store settings(const QString&) {
    auto cfg = std::make_shared<Config>();
    waitForTask(cfg->init());
    return {cfg->configFilepath(), [cfg] { return cfg->saveProperty("volume", 0.5); },
            "📑 Config: \x1b[33mWARN: Config file wasn't written", cfg};
}

// Writes a cache with one record first; the rewrite then passes two records for the same folder,
// so a write that got through would change the bytes.
Store tagCache(const QString& appDir) {
    auto cache = std::make_shared<CacheConfig>(appDir + "/cached_file_info.json");
    const auto record = [](const QString& name) {
        return NamedRecord{"/music/" + name, CachedRecord{.tags = Tags{.title = name}, .extension = ".mp3"}};
    };
    if (!cache->writeFolderRecords({record("a.mp3")}, "/music")) return {};
    return {cache->filepath(), [cache, record] { return cache->writeFolderRecords({record("a.mp3"), record("b.mp3")}, "/music"); },
            "📗 CacheConfig: \x1b[33mWARN: Cached info file wasn't written", cache};
}

Store keyMappings(const QString& appDir) {
    struct Keys {
        // Declared before bindings, whose constructor receives it: members are built in
        // declaration order, so it must exist first.
        KeyboardHandler keyboard;
        BindingsHandler bindings;
        explicit Keys(const QString& path) : bindings(path, keyboard) {}
    };
    auto keys = std::make_shared<Keys>(appDir + "/keyMappings.json"); // writes the defaults
    return {keys->bindings.filepath(), [keys] { return keys->bindings._saveMappings(); }, {}, keys};
}

Store playlist(const QString& appDir) {
    auto playlists = std::make_shared<FsPlaylist>(appDir);
    const MusicItemList one{fileTrack(appDir + "/a.mp3")};
    if (!playlists->savePlaylist("Road trip", one)) return {};
    return {appDir + "/Road trip.m3u", [playlists, appDir] {
                return playlists->savePlaylist("Road trip", {fileTrack(appDir + "/a.mp3"), fileTrack(appDir + "/b.mp3")});
            }, {}, playlists};
}

Store pluginSettings(const QString& appDir) {
    auto storage = std::make_shared<JsonStorage>(appDir + "/settings.json");
    if (!storage->saveProperty("quality", "low")) return {};
    return {appDir + "/settings.json", [storage] { return storage->saveProperty("quality", "high"); },
            "JsonStorage: WARN: Config file wasn't written", storage};
}

// Hidden and system entries are listed too, since a leftover temporary file may be a dotfile or
// otherwise outside a plain listing.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

constexpr int fullTmpfs = -1; // the "step" of a real full disk

} // namespace

Q_DECLARE_METATYPE(StoreMaker)

class TestFailedWrites : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(u"Corvane"_s); }
    // Runs after a row that failed or was skipped as well, so an injected fault cannot reach the
    // next row's setup.
    void cleanup() { setWriteFault(std::nullopt); }

    void failedRewriteKeepsTheOldFile_data() {
        QTest::addColumn<StoreMaker>("make");
        QTest::addColumn<int>("step");
        const QList<std::pair<const char*, StoreMaker>> stores{
            {"settings", settings}, {"tag cache", tagCache}, {"key mappings", keyMappings},
            {"playlist", playlist}, {"plugin settings", pluginSettings}};
        const QList<std::pair<const char*, int>> steps{{"write", int(WriteStep::write)}, {"flush", int(WriteStep::flush)},
                                                       {"fsync", int(WriteStep::fsync)}, {"commit", int(WriteStep::commit)},
                                                       {"full tmpfs", fullTmpfs}};
        // Five stores times five steps give 25 rows, named like "tag cache, fsync".
        for (const auto& [store, make] : stores)
            for (const auto& [stepName, step] : steps)
                QTest::addRow("%s, %s", store, stepName) << make << step;
    }
    void failedRewriteKeepsTheOldFile() {
        QFETCH(StoreMaker, make);
        QFETCH(int, step);
        TempXdg xdg;
        std::optional<SmallTmpfs> disk;
        if (step == fullTmpfs) {
            // Mounted before the folder and the old file are made, because a mount hides what its
            // directory held.
            disk.emplace(xdg.dataHome());
            if (!disk->isMounted) QSKIP("no tmpfs can be mounted here (needs root)");
        }
        QVERIFY(QDir().mkpath(xdg.appDir()));
        const Store store = make(xdg.appDir());
        QVERIFY(store.rewrite);
        const QByteArray old = readAll(store.file);
        QVERIFY(!old.isEmpty());
        // The disk starts refusing only now: make() above had to write the old content
        // successfully.
        if (disk) QVERIFY(disk->fill());
        else setWriteFault(WriteStep(step), ENOSPC);
        // Listed after the refusal is set up, so anything fill() may put in the folder stands in
        // both listings.
        const QStringList before = entries(xdg.appDir());

        StdoutCapture out;
        QVERIFY(!store.rewrite());
        const QByteArray log = out.take();

        QCOMPARE(readAll(store.file), old);
        QCOMPARE(entries(xdg.appDir()), before); // no temporary file left
        const QByteArray error = "Error while writing to file.\n\tError: No space left on device (" + store.file.toUtf8() + ")";
        QVERIFY2(log.contains(error), log.constData());
        QVERIFY2(log.contains(store.callerWarning), log.constData());
    }
};

QTEST_GUILESS_MAIN(TestFailedWrites)
#include "tst_failed_writes.moc"
