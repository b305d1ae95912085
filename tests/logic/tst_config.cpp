/*
 * Checks how the settings object starts up, repairs, saves and answers, by comparing the exact
 * bytes on disk, the log text and the files moved aside. The start-up cases follow one path: make
 * a temporary data folder, put a file or something else at the settings path, run init to its end
 * with waitForTask, then look at both the object and the folder. The order matters, since init
 * reads what is there at that moment and the log capture has to begin before the call whose
 * messages are checked. The byte builders at the top give rows and expectations the same text, so
 * key order and compact form are tested too.
 */
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "testutil.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QFileInfo>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray stamp = QByteArray(Config::buildStamp);

// The full text of a fresh settings file: compact, an empty music folder first and the build stamp
// last. Tests compare it byte for byte, so a new default key or another spacing has to be changed
// here as well.
QByteArray expectedDefault() { return "{\"musicSourceDir\":\"\",\"build\":\"" + stamp + "\"}"; }

// A settings object whose "x" holds `levels` nested arrays: one level more in all.
QByteArray nestedSettings(int levels) {
    // With `levels` 2 this gives {"musicSourceDir":"","x":[[]]}, which is three levels deep
    // because the outer object counts as one.
    return "{\"musicSourceDir\":\"\",\"x\":" + QByteArray(levels, '[') + QByteArray(levels, ']') + "}";
}

// Settings "s.N" (N below `count`) in a scrambled order, each holding N, as members of an object's
// text, each after a comma: the `from`-th to the one before the `to`-th of that order.
QByteArray manySettings(int count, int from = 0, int to = -1) {
    QByteArray text;
    // A negative `to` stands for `count`, so the two-argument default yields the whole sequence.
    for (int i = from; i < (to < 0 ? count : to); ++i) {
        // The factor 7919 shares no divisor with the 20,000 used by the callers, so the remainders
        // hit each number once and no key repeats. For that count the order begins 0, 7919, 15838,
        // 3757 (23757 - 20000), which is neither sorted nor reversed, so a store that sorts its
        // keys is noticed. The product is taken in 64 bits because a 32-bit int would overflow
        // from i = 271182 on.
        const QByteArray n = QByteArray::number(qint64(i) * 7919 % count);
        text += ",\"s." + n + "\":" + n;
    }
    return text;
}

QStringList asideEntries(const QString& appDir) {
    // QDir::System is needed for the FIFO and broken link cases: without it Qt leaves such entries
    // out and the moved item would seem lost.
    const QStringList aside = QDir(appDir).entryList({"config.json.bad-*"}, QDir::AllEntries | QDir::System);
    // The glob only fixes the beginning of the name; this pattern also demands six digits, an
    // underscore and six digits up to the end. A name that breaks it is returned in place of the
    // list, so it shows up in the failing check.
    for (const QString& name : aside)
        if (!QRegularExpression("^config\\.json\\.bad-\\d{6}_\\d{6}$").match(name).hasMatch()) return {"bad name " + name};
    return aside;
}
} // namespace

// The settings file through its whole lifecycle, each case in a fresh data folder.
class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Corvane")); }

    // Content that is no settings object is replaced by the defaults; the old bytes are kept beside
    // it first, even none (a write lost on a full disk leaves an empty file).
    void replacesUnusableContent_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("isKept");
        QTest::newRow("array") << QByteArray("[]") << true;
        QTest::newRow("not json") << QByteArray("x") << true;
        QTest::newRow("blank") << QByteArray("  \n") << true;
        QTest::newRow("zero bytes") << QByteArray() << true;
        QTest::newRow("string") << QByteArray("\"musicSourceDir\"") << true;
        // The length is passed because the text starts with a zero byte, where a plain C string
        // would already end and turn this row into the empty one.
        QTest::newRow("garbage") << QByteArray("\x00\x9c\xff{\"musicSourceDir\"", 18) << true;
        QTest::newRow("truncated write") << QByteArray("{\"musicSourceDir\":\"/home/u/Music\",\"volume\":0.") << true;
        // The JSON grammar allows this escape, but a high surrogate without its low half is no
        // Unicode character and cannot be stored as valid UTF-8.
        QTest::newRow("lone surrogate") << QByteArray("{\"musicSourceDir\":\"\\ud800\"}") << true;
        // The syntax is correct, but the value is beyond the largest double, about 1.8e308.
        QTest::newRow("huge number") << QByteArray("{\"musicSourceDir\":\"\",\"volume\":1e999}") << true;
        // 512 arrays inside the object make 513 levels, the first depth refused;
        // deepButBoundedSettingsAreKept holds the other side of the limit with 512.
        QTest::newRow("513 levels") << nestedSettings(512) << true;
        QTest::newRow("60000 levels") << nestedSettings(60000) << true;
    }
    void replacesUnusableContent() {
        QFETCH(QByteArray, content);
        QFETCH(bool, isKept);
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", content));
        Config cfg;
        StdoutCapture out;
        waitForTask(cfg.init());
        const QString log = QString::fromUtf8(out.take());
        QCOMPARE(readAll(cfg.configFilepath()), expectedDefault());
        QVERIFY(!cfg.musicSourceDirectory);
        QVERIFY(!cfg.isMusicSourceDirValid());
        const QStringList aside = asideEntries(cfg.appDir);
        QCOMPARE(aside.size(), isKept ? 1 : 0);
        const qsizetype wrong = log.indexOf("📑 Config: Warning: Wrong config json");
        const qsizetype created = log.indexOf("📑 Config: INFO: Creating default config file");
        // indexOf gives -1 for a missing message, so these two comparisons prove that both were
        // logged and that the warning came first.
        QVERIFY(wrong >= 0 && created > wrong);
        if (!isKept) return;
        QCOMPARE(readAll(cfg.appDir + "/" + aside.first()), content);
        const qsizetype moved = log.indexOf("Damaged config file moved to " + cfg.appDir + "/" + aside.first());
        // The move has to be logged between the warning and the new default file: creating the
        // default first would overwrite the bytes that are to be kept.
        QVERIFY2(moved > wrong && moved < created, qPrintable(log));
    }

    void deepButBoundedSettingsAreKept() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        // 511 arrays plus the object are 512 levels, the deepest text still accepted.
        const QByteArray content = nestedSettings(511);
        QVERIFY(writeAll(xdg.appDir() + "/config.json", content));
        Config cfg;
        waitForTask(cfg.init());
        QVERIFY(asideEntries(cfg.appDir).isEmpty());
        // The outermost array holds exactly one element, the next array, so a size of 1 shows the
        // nesting was loaded and not dropped.
        QCOMPARE(cfg.getProperty("x").size(), size_t(1));
        // chopped(1) takes off the closing brace so that the build key can follow as the last
        // member; the rest must come back unchanged.
        QCOMPARE(readAll(cfg.configFilepath()), content.chopped(1) + ",\"build\":\"" + stamp + "\"}");
    }

    void missingFileIsCreated() {
        TempXdg xdg;
        Config cfg;
        StdoutCapture out;
        waitForTask(cfg.init());
        QCOMPARE(cfg.appDir, xdg.appDir());
        QCOMPARE(readAll(xdg.appDir() + "/config.json"), expectedDefault());
        QVERIFY(out.take().contains("📑 Config: INFO: Creating default config file"));
        QVERIFY(!cfg.deviceName.isEmpty());
    }

    // An empty object is valid JSON, so it is not treated as damaged: init throws instead of
    // writing defaults, and the file stays as it was.
    void emptyObjectStopsStartUp() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", "{}"));
        Config cfg;
        try {
            waitForTask(cfg.init());
            QFAIL("init must fail");
        } catch (const AppException& e) {
            QCOMPARE(e.text(), QStringLiteral("Exception: Invalid config"));
        }
        QCOMPARE(readAll(xdg.appDir() + "/config.json"), QByteArray("{}"));
    }

    void musicFolderRules_data() {
        QTest::addColumn<QString>("stored");       // "<m>" is replaced by an existing music folder
        QTest::addColumn<QString>("expectedDir");  // "" for unset
        QTest::addColumn<QString>("expectedSaved");
        QTest::newRow("trailing slash removed") << "<m>/" << "<m>" << "<m>";
        QTest::newRow("plain") << "<m>" << "<m>" << "<m>";
        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("relative") << "music" << "" << "music";
        QTest::newRow("missing folder") << "<m>/gone" << "" << "<m>/gone";
        // The folder a&b is really created by the test, so this row is refused for its character
        // and not because the folder is missing.
        QTest::newRow("invalid character") << "<m>/a&b" << "" << "<m>/a&b";
    }
    void musicFolderRules() {
        QFETCH(QString, stored);
        QFETCH(QString, expectedDir);
        QFETCH(QString, expectedSaved);
        TempXdg xdg;
        const QString music = xdg.root.path() + "/Music Library";
        QDir().mkpath(music);
        QDir().mkpath(music + "/a&b");
        // The parameter is a copy, so the in-place replace leaves the row's own string alone.
        auto fill = [&](QString s) { return s.replace("<m>", music); };
        QDir().mkpath(xdg.appDir());
        Json content = {{"musicSourceDir", fill(stored).toStdString()}, {"volume", 0.5}};
        QVERIFY(writeAll(xdg.appDir() + "/config.json", QByteArray::fromStdString(content.dump())));
        Config cfg;
        waitForTask(cfg.init());
        // An unset directory and an expected "" compare equal this way. A refused path only leaves
        // the directories unset; the saved text checked below stays what the user had.
        QCOMPARE(cfg.musicSourceDirectory.value_or(QString()), fill(expectedDir));
        QCOMPARE(cfg.playlistsDirectory.value_or(QString()), fill(expectedDir));
        const Json saved = Json::parse(readAll(cfg.configFilepath()).toStdString());
        QCOMPARE(QString::fromStdString(saved["musicSourceDir"].get<std::string>()), fill(expectedSaved));
        // Key order of the file is kept, new keys go last.
        QCOMPARE(QString::fromStdString(saved.begin().key()), QStringLiteral("musicSourceDir"));
        QCOMPARE(QString::fromStdString(std::next(saved.begin()).key()), QStringLiteral("volume"));
    }

    void buildStamp_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("first start") << QByteArray("{\"musicSourceDir\":\"\"}")
                                     << "{\"musicSourceDir\":\"\",\"build\":\"" + stamp + "\"}";
        QTest::newRow("same build") << "{\"musicSourceDir\":\"\",\"build\":\"" + stamp + "\"}"
                                    << "{\"musicSourceDir\":\"\",\"build\":\"" + stamp + "\"}";
        // The stamp is replaced where it stands, and the old one moves to build_previous at the
        // end.
        QTest::newRow("upgrade") << QByteArray("{\"build\":\"1.0.0 old\",\"musicSourceDir\":\"\"}")
                                 << "{\"build\":\"" + stamp + "\",\"musicSourceDir\":\"\",\"build_previous\":\"1.0.0 old\"}";
        // A settings file of many keys keeps their order, the new keys after them.
        QTest::newRow("first start among many settings") << "{\"musicSourceDir\":\"\"" + manySettings(20'000) + "}"
                                                         << "{\"musicSourceDir\":\"\"" + manySettings(20'000) + ",\"build\":\"" + stamp + "\"}";
        // The first half opens the object, so mid(1) drops its leading comma; the second half
        // follows other members and keeps it. Together they put 10,000 keys on either side of the
        // build key.
        const QByteArray before = manySettings(20'000, 0, 10'000).mid(1), after = manySettings(20'000, 10'000);
        QTest::newRow("upgrade among many settings")
            << "{" + before + ",\"build\":\"1.0.0 old\",\"musicSourceDir\":\"\"" + after + "}"
            << "{" + before + ",\"build\":\"" + stamp + "\",\"musicSourceDir\":\"\"" + after + ",\"build_previous\":\"1.0.0 old\"}";
    }
    void buildStamp() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", before));
        // The time is set 100 seconds back because the check below compares whole seconds: a
        // rewrite right after the file was made could otherwise carry the same time.
        const QDateTime mtime = QDateTime::currentDateTime().addSecs(-100);
        QFile f(xdg.appDir() + "/config.json");
        // ReadWrite opens without emptying the file, which WriteOnly alone would do, and
        // setFileTime needs an open file.
        f.open(QIODevice::ReadWrite);
        f.setFileTime(mtime, QFileDevice::FileModificationTime);
        f.close();
        Config cfg;
        waitForTask(cfg.init());
        QCOMPARE(readAll(cfg.configFilepath()), after);
        if (before == after) // nothing to save: the file is not rewritten at all
            QCOMPARE(QFileInfo(cfg.configFilepath()).lastModified().toSecsSinceEpoch(), mtime.toSecsSinceEpoch());
    }

    void commandLine_data() {
        QTest::addColumn<QString>("arg"); // "<d>" is a folder holding "song.mp3"
        QTest::addColumn<QString>("expectedCli");
        QTest::addColumn<QString>("expectedLog");
        QTest::newRow("folder") << "<d>" << "<d>" << "cli SOURCE_DIR=<d>";
        QTest::newRow("folder with slash") << "<d>/" << "<d>" << "cli SOURCE_DIR=<d>";
        QTest::newRow("file") << "<d>/song.mp3" << "<d>" << "cli SOURCE_DIR=<d>";
        QTest::newRow("missing") << "<d>/nope.mp3" << ""
                                 << "cliArgs: Directory/File \"<d>/nope.mp3\" doesn't exist";
    }
    void commandLine() {
        QFETCH(QString, arg);
        QFETCH(QString, expectedCli);
        QFETCH(QString, expectedLog);
        TempXdg xdg;
        const QString dir = xdg.root.path() + "/cli";
        QDir().mkpath(dir);
        QVERIFY(writeAll(dir + "/song.mp3", "x"));
        auto fill = [&](QString s) { return s.replace("<d>", dir); };
        Config cfg;
        // Only the first argument counts; the second must not replace it.
        cfg.cliArgs = {fill(arg), QStringLiteral("/ignored/second")};
        StdoutCapture out;
        waitForTask(cfg.init());
        QCOMPARE(cfg.cliSourceDirectory.value_or(QString()), fill(expectedCli));
        QCOMPARE(cfg.cliPlaylistsDirectory.value_or(QString()), fill(expectedCli));
        QCOMPARE(cfg.isCliDirValid(), !expectedCli.isEmpty());
        QVERIFY(QString::fromUtf8(out.take()).contains(fill(expectedLog)));
    }

    void getPropertyDefaults() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json",
                         "{\"musicSourceDir\":\"\",\"n\":null,\"volume\":\"loud\",\"isMuted\":true,\"idx\":2.5}"));
        Config cfg;
        waitForTask(cfg.init());
        QCOMPARE(cfg.getProperty("absent", 5), Json(5));
        // A stored null is a value of its own, so the default is used only for a key that is
        // absent.
        QVERIFY(cfg.getProperty("n", 5).is_null());
        QCOMPARE(cfg.getBool("isMuted", false), true);
        StdoutCapture out;
        QCOMPARE(cfg.getDouble("volume", 1.0), 1.0); // wrong type: the caller's default
        // 2.5 is a number but no integer: the result is the default 0, not 2 from cutting off the
        // fraction.
        QCOMPARE(cfg.getInt("idx", 0), qint64(0));
        QVERIFY(out.take().contains("Wrong type of volume in config"));
        QCOMPARE(cfg.pluginsServerUrl(), QString::fromUtf8(Config::defaultPluginsServerUrl));
        cfg.saveProperty("pluginsServerUrlList", Json::array({"https://a/api"}));
        // The index counts from 1 within the saved list: 1 picks its first entry, and 2 is past
        // the end of this one-entry list and throws.
        cfg.saveProperty("pluginsServerUrlIdx", 1);
        QCOMPARE(cfg.pluginsServerUrl(), QStringLiteral("https://a/api"));
        cfg.saveProperty("pluginsServerUrlIdx", 2);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, cfg.pluginsServerUrl());
    }

    void failedWriteKeepsValueAndOldFile() {
        TempXdg xdg;
        Config cfg;
        waitForTask(cfg.init());
        const QByteArray before = readAll(cfg.configFilepath());
        // A read-only folder stops writes for normal users; root ignores modes, so for root the
        // file's place is taken by a folder the rename cannot replace.
        QFile::setPermissions(cfg.appDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const bool root = ::geteuid() == 0;
        if (root) {
            // The real file is set aside as "keep" for the comparison below. A file cannot be
            // renamed over a folder, and "blocker" keeps that folder from being empty.
            QVERIFY(QFile::rename(cfg.configFilepath(), cfg.appDir + "/keep"));
            QVERIFY(QDir().mkpath(cfg.configFilepath() + "/blocker"));
        }
        QCOMPARE(cfg.saveProperty("volume", 0.25), false);
        // The new value stays in memory although saving it reported failure.
        QCOMPARE(cfg.getDouble("volume", 1.0), 0.25);
        QFile::setPermissions(cfg.appDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(readAll(root ? cfg.appDir + "/keep" : cfg.configFilepath()), before);
        // The pattern needs a dot after the full file name, so it finds what a failed write may
        // leave beside the settings, not the settings themselves.
        const QStringList leftovers = QDir(cfg.appDir).entryList({"config.json.*"}, QDir::Files);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(",")));
    }

    // Only a regular file, or a link to one, is read: anything else is moved aside unopened,
    // since opening a FIFO would block start-up for good.
    void notARegularFileIsMovedAside_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("isMoved");
        QTest::addColumn<QString>("told"); // what the log calls it
        QTest::newRow("folder") << "folder" << true << "a directory";
        QTest::newRow("fifo") << "fifo" << true << "a FIFO";
        QTest::newRow("link to a fifo") << "link to fifo" << true << "a symbolic link to a FIFO";
        QTest::newRow("link to nothing") << "dangling link" << true << "a symbolic link to nothing";
        QTest::newRow("link loop") << "link loop" << true << "a symbolic link loop";
        QTest::newRow("link to a file") << "link to file" << false << "";
    }
    void notARegularFileIsMovedAside() {
        QFETCH(QString, kind);
        QFETCH(bool, isMoved);
        QFETCH(QString, told);
        TempXdg xdg;
        const QString path = xdg.appDir() + "/config.json";
        const QString fifo = xdg.root.path() + "/fifo";
        // The FIFO is made outside the data folder, so a row can either move it into place or link
        // to it.
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        const QString file = xdg.root.path() + "/settings.json";
        QVERIFY(writeAll(file, "{\"musicSourceDir\":\"\",\"volume\":0.5}"));
        QDir().mkpath(xdg.appDir());
        if (kind == "folder") QVERIFY(QDir().mkpath(path + "/inner")); // cannot be read as a file, even by root
        if (kind == "fifo") QVERIFY(QFile::rename(fifo, path));
        if (kind == "link to fifo") QVERIFY(QFile::link(fifo, path));
        if (kind == "dangling link") QVERIFY(QFile::link(xdg.root.path() + "/gone.json", path));
        if (kind == "link to file") QVERIFY(QFile::link(file, path));
        if (kind == "link loop") QVERIFY(QFile::link(path, path));

        // Should the FIFO be opened after all, a late writer ends the wait so the test fails.
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool unblocked = false;
        // Opening a FIFO for reading blocks until a writer comes, which would hang the whole test
        // run. The thread sleeps until `done` is set and acts only if init is still busy after 10
        // seconds.
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) return;
            // With O_NONBLOCK, opening a FIFO for writing fails when nobody has it open for
            // reading, so a valid descriptor proves that init was waiting on it.
            const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
            unblocked = fd >= 0;
            if (unblocked) ::close(fd);
        });
        Config cfg;
        StdoutCapture out;
        waitForTask(cfg.init());
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the
            // watchdog's test of `done` and its wait.
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_one();
        // The join comes before any check: a failed QVERIFY returns from the function, and
        // destroying a thread not yet joined ends the program. It also makes the plain bool
        // `unblocked` readable here without the lock.
        watchdog.join();
        QVERIFY2(!unblocked, "the FIFO was opened");

        const QString log = QString::fromUtf8(out.take());
        const QStringList aside = asideEntries(cfg.appDir);
        QCOMPARE(aside.size(), isMoved ? 1 : 0);
        if (!isMoved) {
            // The value 0.5 exists only in the link's target, so the link was followed and its
            // file read.
            QCOMPARE(cfg.getDouble("volume", 1.0), 0.5);
            return;
        }
        QVERIFY(log.contains("📑 Config: FileSystemException while reading config file"));
        QVERIFY2(log.contains(path + " is " + told + ", not a regular file"), qPrintable(log));
        QVERIFY(log.contains("Unreadable config file moved to " + cfg.appDir + "/" + aside.first()));
        const QFileInfo moved(cfg.appDir + "/" + aside.first());
        if (kind == "folder") QVERIFY(QFileInfo(moved.filePath() + "/inner").isDir());
        struct stat st {};
        // lstat looks at the entry itself and does not open it, so the check cannot block or
        // follow a link.
        if (kind == "fifo") QVERIFY(::lstat(moved.filePath().toLocal8Bit().constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        // The link itself is moved, not what it points to.
        if (kind.contains("link")) QVERIFY(moved.isSymLink());
        QCOMPARE(readAll(cfg.configFilepath()), expectedDefault());
        // isFile follows links, so isSymLink is asked too: the new file must stand at the path
        // itself.
        QVERIFY(QFileInfo(cfg.configFilepath()).isFile() && !QFileInfo(cfg.configFilepath()).isSymLink());
    }

    void setDirsCreatesPlaylistsFolder() {
        TempXdg xdg;
        Config cfg;
        waitForTask(cfg.init());
        // Neither "new" nor "music" exists yet, so the call has to create both folders.
        const QString music = xdg.root.path() + "/new/music";
        QVERIFY(cfg.setDirsFromSourceDir(music));
        QVERIFY(QFileInfo(music).isDir());
        QCOMPARE(cfg.ignorePlaylistsIndexFilepath(), music + "/ignore_shared_playlists.json");
        QVERIFY(cfg.isMusicSourceDirValid());
        QVERIFY(cfg.toString().contains("Config properties:\n\t{\n  \"musicSourceDir\": \"" + music + "\""));
    }

    void allIpsPutsHomeNetworkFirst() {
        Config cfg;
        // Each interface has one home address in second place. Those two move to the front but
        // keep the interface order, so the one ending in 1.7 stays ahead of the one ending in 0.3;
        // the others follow, also in their old order. The list is filled by hand, so no init is
        // needed.
        cfg.networkInterfaces = {{"eth0", {"10.0.0.5", "192.168.1.7"}}, {"wlan0", {"172.16.0.2", "192.168.0.3"}}};
        QCOMPARE(cfg.allIps(), QStringList({"192.168.1.7", "192.168.0.3", "10.0.0.5", "172.16.0.2"}));
    }
};

// The guiless main creates a QCoreApplication, which gives the awaited tasks an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
