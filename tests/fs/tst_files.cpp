/*
 * Checks the file helpers against a real temporary folder: replacing, appending, reading and
 * deleting files, listing music and playlists by extension, and watching subfolders for changed
 * scripts. Each case starts from an emptied folder, puts files, links or FIFOs there, calls the
 * helper under test and compares the bytes, names or log lines it leaves. Refused writes come from
 * a process file size limit or from an injected write fault, both lifted before the results are
 * checked. Log checks need the capture opened before the call that writes the line.
 */
#include "logic/files.h"
#include "logic/fs/watchSubDirs.h"
#include "logic/fs/filesHighLevel.h"
#include "platform/fs/FolderWatcher.h"
#include "nonregular.h"
#include "testutil.h"

#include <QSignalSpy>

#include <csignal>
#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Reduces a listing to bare names and keeps its order, so one QCOMPARE checks both which files are
// listed and how they are sorted.
QStringList names(const QFileInfoList& files) {
    QStringList out;
    for (const QFileInfo& file : files) out << file.fileName();
    return out;
}


} // namespace

class TestFiles : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    QString path(const QString& name) const { return _tmp.filePath(name); }

private Q_SLOTS:
    // Empties and remakes the same folder before every row, because _tmp lives as long as the test
    // object; without this, files of one case would show up in the listings of the next.
    void init() { QVERIFY(QDir(_tmp.path()).removeRecursively() && QDir().mkpath(_tmp.path())); }

    void writeToFileCreatesAndReplaces() {
        QVERIFY(writeToFile(path("new.txt"), QStringLiteral("первый")));
        QCOMPARE(readAll(path("new.txt")), QStringLiteral("первый").toUtf8());
        // Two bytes starting with NUL: the explicit length 2 keeps the literal from being cut at
        // the zero, and the shorter file shows that nothing of the earlier text is left.
        QVERIFY(writeToFileAsBytes(path("new.txt"), QByteArray("\x00\x01", 2)));
        QCOMPARE(readAll(path("new.txt")), QByteArray("\x00\x01", 2));
    }

    // A write that fails half-way leaves the old content, not a truncated file. A small write is
    // only buffered: its failure shows at the flush, and must stop the rename all the same.
    void failedWriteKeepsOldContent_data() {
        QTest::addColumn<bool>("asBytes");
        QTest::addColumn<int>("size");
        QTest::newRow("text") << false << 64 * 1024;
        QTest::newRow("bytes") << true << 64 * 1024;
        QTest::newRow("small text") << false << 1000; // under the write buffer, above what the log line needs
        QTest::newRow("small bytes") << true << 1000;
    }
    void failedWriteKeepsOldContent() {
        QFETCH(bool, asBytes);
        QFETCH(int, size);
        const QByteArray old = "old settings";
        QVERIFY(writeAll(path("config.json"), old));
        const QByteArray content(size, 'x');
        StdoutCapture out;
        bool ok = true;
        {
            // min(4096, size / 2) lets the write begin and stops it at half or sooner: 65536 bytes
            // meet a limit of 4096, 1000 bytes a limit of 500. The block ends the limit before the
            // checks run.
            FileSizeLimit limit(std::min(4096, size / 2));
            ok = asBytes ? writeToFileAsBytes(path("config.json"), content)
                         : writeToFile(path("config.json"), QString::fromLatin1(content));
        }
        QVERIFY(!ok);
        const QByteArray log = out.take();
        QVERIFY2(log.contains("Error while writing to file.\n\tError: File too large (" + path("config.json").toUtf8() + ")"),
                 log.constData());
        QCOMPARE(readAll(path("config.json")), old);
        // Hidden files are included in the listing, so a leftover temporary file with a leading
        // dot would fail this too.
        QCOMPARE(QDir(_tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
    }

    // The steps of a write fail one by one as a full disk fails them: nothing is replaced, the
    // system's reason is told.
    void everyStepOfAWriteIsChecked_data() {
        QTest::addColumn<int>("step");
        QTest::newRow("write") << int(WriteStep::write);
        QTest::newRow("flush") << int(WriteStep::flush);
        QTest::newRow("fsync") << int(WriteStep::fsync);
        QTest::newRow("commit") << int(WriteStep::commit);
    }
    void everyStepOfAWriteIsChecked() {
        QFETCH(int, step);
        QVERIFY(writeAll(path("a.json"), "old"));
        StdoutCapture out;
        // The fault is set for one call and lifted before the first check: a failed QVERIFY
        // returns from the function, and this class has no cleanup() that would lift it.
        setWriteFault(WriteStep(step), ENOSPC);
        const bool ok = writeToFile(path("a.json"), QStringLiteral("new"));
        setWriteFault(std::nullopt);
        QVERIFY(!ok);
        QVERIFY(out.take().contains("Error while writing to file.\n\tError: No space left on device (" + path("a.json").toUtf8() + ")"));
        QCOMPARE(readAll(path("a.json")), QByteArray("old"));
        QCOMPARE(QDir(_tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList{"a.json"});
        QVERIFY(writeToFile(path("a.json"), QStringLiteral("new")));
        QCOMPARE(readAll(path("a.json")), QByteArray("new"));
    }

    // Reading a state file opens only a regular file, and says what else stands there.
    void readRegularFileTellsWhatIsThere_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told"); // empty: read, or missing
        QTest::newRow("file") << "file" << "";
        QTest::newRow("link to a file") << "link to file" << "";
        QTest::newRow("nothing") << "nothing" << "";
        QTest::newRow("fifo") << "fifo" << "a FIFO";
        QTest::newRow("folder") << "folder" << "a directory";
        QTest::newRow("link loop") << "link loop" << "a symbolic link loop";
        QTest::newRow("link to nothing") << "dangling link" << "a symbolic link to nothing";
        QTest::newRow("link to a fifo") << "link to fifo" << "a symbolic link to a FIFO";
        QTest::newRow("link to a device") << "device" << "a symbolic link to a character device";
    }
    void readRegularFileTellsWhatIsThere() {
        QFETCH(QString, kind);
        QFETCH(QString, told);
        const QString target = path("state.json");
        const QString other = path("other");
        if (kind == "file") QVERIFY(writeAll(target, "{}"));
        if (kind == "link to file") QVERIFY(writeAll(other, "{}") && QFile::link(other, target));
        if (QStringList{"fifo", "folder", "link loop", "dangling link"}.contains(kind)) QVERIFY(placeNonRegular(target, kind));
        // The link points at a FIFO that nobody writes to, where an ordinary blocking open for
        // reading would wait without end; its kind has to be told without such an open.
        if (kind == "link to fifo") QVERIFY(::mkfifo(QFile::encodeName(other).constData(), 0600) == 0 && QFile::link(other, target));
        if (kind == "device") QVERIFY(QFile::link(QStringLiteral("/dev/zero"), target)); // would never end
        const FileRead read = readRegularFile(target);
        // told is empty for a regular file, a link to one and a missing file alike; value_or turns
        // the absent answer into that same empty text, and isMissing below tells the last case
        // apart.
        QCOMPARE(notRegularFileKind(target).value_or(QString()), told);
        QCOMPARE(read.isNotRegular, !told.isEmpty());
        QCOMPARE(read.isMissing, kind == "nothing");
        // True for "file" and "link to file", the two kinds whose name contains the word, so those
        // two must return bytes and the other seven must not.
        QCOMPARE(read.bytes.has_value(), kind.contains("file"));
        if (read.bytes) QCOMPARE(*read.bytes, QByteArray("{}"));
        if (!told.isEmpty()) QCOMPARE(read.failure, told);
    }

    // writeToFile does not make missing parent folders: the call fails and logs, so a caller has
    // to make the folder first.
    void writeIntoMissingFolderFails() {
        StdoutCapture out;
        QVERIFY(!writeToFile(path("no/such/dir/file.txt"), QStringLiteral("x")));
        QVERIFY(out.take().contains("Error while writing to file."));
    }

    void appendToFile() {
        // The leading :: reaches the free function, which this slot of the same name hides.
        // Appending does not create a file: a missing path fails and stays missing.
        QVERIFY(!::appendToFile(path("missing.txt"), QStringLiteral("x")));
        QVERIFY(!QFileInfo::exists(path("missing.txt")));
        QVERIFY(writeToFile(path("log.txt"), QStringLiteral("a")));
        QVERIFY(::appendToFile(path("log.txt"), QStringLiteral("bё")));
        QCOMPARE(readAll(path("log.txt")), QStringLiteral("abё").toUtf8());
    }

    void existsAndDelete() {
        QVERIFY(writeAll(path("f"), "x"));
        QVERIFY(existsFile(path("f")));
        QVERIFY(!existsFile(_tmp.path())); // a folder is no file
        QVERIFY(!existsFile(path("missing")));
        QVERIFY(deleteFile(path("f")));
        QVERIFY(!QFileInfo::exists(path("f")));
        QVERIFY(!deleteFile(path("f")));
        QVERIFY(!deleteFile(_tmp.path()));
        QVERIFY(QFileInfo(_tmp.path()).isDir());
    }

    // The extension starts at the last dot of the file name and keeps that dot, so "x.tar.gz"
    // gives ".gz" and "file." gives ".". A dot that begins the name, or stands in a folder's name,
    // gives no extension.
    void extension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ext");
        QTest::newRow("mp3") << "music/a.mp3" << ".mp3";
        QTest::newRow("upper case kept") << "b.MP3" << ".MP3";
        QTest::newRow("last dot") << "x.tar.gz" << ".gz";
        QTest::newRow("leading dot only") << "dir/.hidden" << "";
        QTest::newRow("no dot") << "dir/file" << "";
        QTest::newRow("dot in folder") << "a.b/file" << "";
        QTest::newRow("trailing dot") << "file." << ".";
    }
    void extension() {
        QFETCH(QString, path);
        QFETCH(QString, ext);
        QCOMPARE(getExtension(path), ext);
    }

    void fileName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("in a folder") << "/music/sub.d/a.mp3" << "a.mp3";
        QTest::newRow("bare name") << "a.mp3" << "a.mp3";
        QTest::newRow("folder path") << "/music/" << "";
    }
    void fileName() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(fileNameOf(path), name);
    }

    void listsFilesByExactExtension() {
        // Names are made out of order to show the sorting. "b.MP3" fails the exact match, ".mp3"
        // counts as a name without extension, and "c.mp3.txt" ends in another one.
        for (const char* name : {"z.mp3", "a.mp3", "b.MP3", ".mp3", "m.mp3", "c.mp3.txt", "x.m4a"})
            QVERIFY(writeAll(path(name), "x"));
        // A folder named like a track and a link to nothing must both be left out, while the link
        // to a real file is listed under its own name.
        QVERIFY(QDir().mkpath(path("c.mp3")));
        QVERIFY(QFile::link(path("a.mp3"), path("link.mp3")));
        QVERIFY(QFile::link(path("missing"), path("dangling.mp3")));
        QCOMPARE(names(fetchFilesFromDirByExt(_tmp.path(), ".mp3")), (QStringList{"a.mp3", "link.mp3", "m.mp3", "z.mp3"}));
        QCOMPARE(fetchFilesFromDirByExt(_tmp.path(), ".mp3").front().absoluteFilePath(), path("a.mp3"));
    }

    // A name whose bytes are not valid UTF-8 (here Latin-1) would come back as a path that does not
    // exist: the file is left out, with one warning naming the folder and the bytes.
    void nameThatIsNoTextIsLeftOut() {
        // A lone 0xe9 byte followed by a space is not valid UTF-8. The quote and the backslash in
        // the name check the escaping: the log is to show them as \x22 and \x5c, and the odd byte
        // as \xe9.
        const QByteArray latin1 = QFile::encodeName(_tmp.path()) + "/caf\xe9 \"\\.mp3";
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Qt cannot name the file to remove it.
        const std::unique_ptr<const char, int (*)(const char*)> removeLater(latin1.constData(), ::unlink);
        for (const char* name : {"café.mp3", "b.m4a"}) QVERIFY(writeAll(path(name), "x"));
        StdoutCapture out;
        const QFileInfoList files = fetchMusicFiles(_tmp.path());
        QCOMPARE(names(files), (QStringList{u"café.mp3"_s, u"b.m4a"_s}));
        for (const QFileInfo& file : files) QVERIFY(file.exists());
        const QByteArray log = out.take();
        const QByteArray warning = "Left out a file whose name is not valid text, in folder " + _tmp.path().toUtf8() +
                                   ": \"caf\\xe9 \\x22\\x5c.mp3\"";
        QVERIFY2(log.count(warning) == 1, log.constData());
    }

    void listingAMissingFolderThrows() {
        StdoutCapture out;
        try {
            fetchFilesFromDirByExt(path("missing"), ".mp3");
            QFAIL("no exception");
        } catch (const FetchDirectoryFilesException& e) {
            QVERIFY(e.text().startsWith("FetchDirectoryFilesException: "));
            QVERIFY(e.message().contains(path("missing")));
            QVERIFY(out.take().contains(("-------\nExeption in fetchFilesFromDir(): " + e.message()).toUtf8()));
        }
        QVERIFY_THROWS_EXCEPTION(FetchDirectoryFilesException, fetchMusicFiles(path("missing")));
        QVERIFY_THROWS_EXCEPTION(FetchDirectoryFilesException, fetchPlaylistBasenames(path("missing")));
    }

    void musicFilesAreMp3ThenM4a() {
        for (const char* name : {"b.m4a", "c.mp3", "a.m4a", "d.mp3", "e.ogg"}) QVERIFY(writeAll(path(name), "x"));
        // All .mp3 files come before all .m4a files, each group sorted by itself: "a.m4a" stands
        // after "d.mp3".
        QCOMPARE(names(fetchMusicFiles(_tmp.path())), (QStringList{"c.mp3", "d.mp3", "a.m4a", "b.m4a"}));
    }

    // The paths are those of the listed files, links followed, folders and dangling links left out.
    void musicFilePathsAreTheFilesPaths_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("folder") << QString();
        QTest::newRow("folder with a slash") << u"/"_s;
    }
    void musicFilePathsAreTheFilesPaths() {
        QFETCH(QString, suffix);
        for (const char* name : {"b.m4a", "c.mp3", "a.M4A", "x.mp3.m4a", ".m4a", "e.ogg"}) QVERIFY(writeAll(path(name), "x"));
        QVERIFY(QDir().mkpath(path("d.m4a")));
        QVERIFY(QFile::link(path("c.mp3"), path("a.mp3")));
        QVERIFY(QFile::link(path("missing"), path("z.m4a")));
        const QString dir = _tmp.path() + suffix;
        // The result keeps a.mp3, which is a link; a.M4A, .m4a, e.ogg, the folder d.m4a and the
        // dangling z.m4a are left out. The expected paths hold a single slash, so the row with the
        // trailing slash also shows that it is not doubled.
        QCOMPARE(fetchMusicFilePaths(dir), (QStringList{path("a.mp3"), path("c.mp3"), path("b.m4a"), path("x.mp3.m4a")}));
        QStringList infoPaths;
        for (const QFileInfo& file : fetchMusicFiles(dir)) infoPaths << file.filePath();
        // Both listings must agree path by path, so a change to one needs the same change to the
        // other.
        QCOMPARE(infoPaths, fetchMusicFilePaths(dir));
        QVERIFY_THROWS_EXCEPTION(FetchDirectoryFilesException, fetchMusicFilePaths(path("missing")));
    }

    // A name that starts with ":" (which Qt would take for a resource) or holds one is still a file
    // of the folder; names that share their first bytes sort by the rest.
    void oddNamesAreListedUnderTheFolder() {
        const auto inFolder = [&](const char* name) { return _tmp.path() + u'/' + QLatin1String(name); }; // QDir would take ":" too
        for (const char* name : {":colon.mp3", "a:b.mp3", "same-start-2.mp3", "same-start-10.mp3", "same-start.mp3"})
            QVERIFY(writeAll(inFolder(name), "x"));
        const QStringList paths = fetchMusicFilePaths(_tmp.path());
        // Plain code unit order, no sorting by number: "same-start-10" comes before "same-start-2"
        // because '1' is below '2', and both come before "same-start.mp3" because '-' (0x2D) is
        // below '.' (0x2E).
        QCOMPARE(paths, (QStringList{inFolder(":colon.mp3"), inFolder("a:b.mp3"), inFolder("same-start-10.mp3"),
                                     inFolder("same-start-2.mp3"), inFolder("same-start.mp3")}));
        for (const QString& file : paths) QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
    }

    // Names stand in the order of their texts (UTF-16 code units), whether all are plain ASCII or not.
    void namesAreSortedAsTexts_data() {
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("ASCII") << QStringList{u"B.mp3"_s, u"Z.mp3"_s, u"_.mp3"_s, u"a b.mp3"_s, u"a-.mp3"_s, u"a.mp3"_s, u"b.mp3"_s};
        // The clef is U+1D11E, above U+FB00 as a code point, but its first UTF-16 unit 0xD834 is
        // below 0xFB00. Sorting by UTF-8 bytes would put the two the other way round.
        QTest::newRow("mixed") << QStringList{u"Z.mp3"_s, u"a.mp3"_s, u"b.mp3"_s, u"é.mp3"_s, u"𝄞.mp3"_s, u"ﬀ.mp3"_s}; // a surrogate pair before U+FB00
    }
    void namesAreSortedAsTexts() {
        QFETCH(QStringList, sorted);
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) QVERIFY(writeAll(path(*it), "x"));
        QCOMPARE(names(fetchMusicFiles(_tmp.path())), sorted);
    }

    void playlistBasenames() {
        for (const char* name : {"Road trip.m3u", "a.b.m3u", "x.m3u8", "y.M3U"}) QVERIFY(writeAll(path(name), "x"));
        // The match is on ".m3u" exactly, which drops "x.m3u8" and "y.M3U"; just the last
        // extension is cut off, so "a.b.m3u" gives "a.b".
        QCOMPARE(fetchPlaylistBasenames(_tmp.path()), (QStringList{"Road trip", "a.b"}));
    }

    void deleteFilesGoesOnAfterAFailure() {
        QVERIFY(writeAll(path("a"), "x"));
        QVERIFY(writeAll(path("c"), "x"));
        StdoutCapture out;
        // The missing "b" makes the overall answer false, yet "c" after it is still deleted.
        QVERIFY(!QCoro::waitFor(deleteFilesAsync({path("a"), path("b"), path("c")})));
        QVERIFY(out.take().contains(("Not ok while deleting " + path("b")).toUtf8()));
        QVERIFY(!QFileInfo::exists(path("a")));
        QVERIFY(!QFileInfo::exists(path("c")));
        QVERIFY(writeAll(path("d"), "x"));
        QVERIFY(QCoro::waitFor(deleteFilesAsync({path("d")})));
    }

    void watchesScriptsInSubfolders() {
        for (const char* dir : {"plugins/p1", "plugins/p2", "plugins/.p3"}) QVERIFY(QDir().mkpath(path(dir)));
        // A clock the test sets by hand; the watcher reads it through the callback it is given, so
        // the quiet times pass without waiting.
        qint64 now = 0;
        int calls = 0;
        StdoutCapture out;
        QObject owner;
        FolderWatcher* watcher = watchSubDirs(path("plugins"), [&] { ++calls; }, &owner, [&] { return now; });
        QVERIFY(watcher);
        QCOMPARE(out.take(), ("Watching directory: " + path("plugins/.p3") + "\x1b[0m\nWatching directory: " +
                              path("plugins/p1") + "\x1b[0m\nWatching directory: " + path("plugins/p2") + "\x1b[0m\n")
                                 .toUtf8());
        QSignalSpy events(watcher, &FolderWatcher::changed);
        // One event per change: the file is made outside and moved in.
        const auto change = [&](qint64 at, const QString& file) {
            now = at;
            QVERIFY(writeAll(path("staged"), "x"));
            QVERIFY(QFile::rename(path("staged"), path(file)));
            QVERIFY(events.wait(5000));
            QCOMPARE(events.takeFirst().at(0).toString(), path(file));
            QFile::remove(path(file));
            // The removal raises a second event at the same clock time, inside the window the
            // arrival opened, so it adds no call. It is waited for and dropped so that the next
            // change starts with an empty spy.
            QVERIFY(events.wait(5000)); // the removal
            events.clear();
        };
        change(1500, "plugins/p1/a.js"); // the first 2 s are quiet
        QCOMPARE(calls, 0);
        change(3000, "plugins/p1/a.js");
        QCOMPARE(calls, 1);
        change(4000, "plugins/p2/b.js"); // 1 s after the accepted change
        QCOMPARE(calls, 1);
        change(5500, "plugins/p2/b.js"); // 2.5 s after it
        QCOMPARE(calls, 2);
        change(9000, "plugins/p1/readme.txt");
        QCOMPARE(calls, 2);
        change(9000, "plugins/.p3/c.js"); // the text file did not move the window
        QCOMPARE(calls, 3);
    }

    void watchingAMissingFolderLogs() {
        StdoutCapture out;
        QVERIFY(!watchSubDirs(path("missing"), [] {}));
        QVERIFY(out.take().contains("Directory does not exist."));
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
