/*
 * Installs plugin archives into a throwaway folder tree and checks both what arrives and what
 * stays untouched. Archives are built in memory from lists of entries, then either written to disk
 * and unpacked directly, or served by a local fake server and fetched through the download path.
 * Refusal tests take a snapshot with treeOf before the call and compare it afterwards, so a stray
 * or changed file anywhere in the covered tree fails them. Direct installs report refusal by
 * throwing AppException, while the download path reports it in the fields of its outcome.
 */
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/plugins/PluginInstaller.h"
#include "logic/plugins/PluginsClient.h"
#include "plugin_server_helpers.h"
#include "testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Needed for a list of entries to be stored as a test data column and fetched again.
Q_DECLARE_METATYPE(QList<ZipEntry>)

namespace {
// Every path under `root` with its content ("" for folders), to show that nothing changed.
QMap<QString, QByteArray> treeOf(const QString& root) {
    // The map is ordered by path and compares by value, so two snapshots are equal only if they
    // hold the same paths with the same contents.
    QMap<QString, QByteArray> tree;
    // Hidden and system entries are included so that a leftover work folder with a dotted name, or
    // a dangling symlink, also shows up in the comparison.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to the root, which keeps snapshots independent of the random name of
        // the temporary folder.
        tree.insert(QDir(root).relativeFilePath(path), it.fileInfo().isFile() ? readAll(path) : QByteArray());
    }
    return tree;
}
} // namespace

// Installing plugins from zip archives: what lands in the installed-plugins folder, and what never does.
class TestPluginInstaller : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _root;
    // Parent of the two folders below. Listing it after an install reveals leftovers placed beside
    // them.
    QString _plugins;
    QString _installed;
    QString _archives;

    // Writes to one fixed name in the root, outside the plugins folder, so a second call in the
    // same test replaces the first archive. It aborts through qFatal because QVERIFY uses a plain
    // return, which does not compile in a function that returns a value.
    QString zip(const QList<ZipEntry>& entries) {
        const QString path = _root->filePath(u"in.zip"_s);
        if (!writeZip(path, entries)) qFatal("could not write the test archive");
        return path;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row, so no row sees what
    // an earlier one left. Assigning the new directory destroys the previous QTemporaryDir, which
    // removes its files.
    void init() {
        _root = std::make_unique<QTemporaryDir>();
        _plugins = _root->filePath(u"plugins"_s);
        _installed = _plugins + u"/installed"_s;
        _archives = _plugins + u"/archives"_s;
        QDir().mkpath(_installed);
        QDir().mkpath(_archives);
        // Another plugin that no install may touch.
        QDir().mkpath(_installed + u"/other"_s);
        QVERIFY(writeAll(_installed + u"/other/script.js"_s, "other"));
    }

    // Besides the files, this checks that the plugins folder holds exactly its two subfolders
    // afterwards, hidden entries included, so nothing used during unpacking may be left there.
    void installsTheFolderWhole() {
        const QString id = installPluginArchive(zip(pluginEntries(u"good"_s, "script")), _installed);
        QCOMPARE(id, u"good"_s);
        QCOMPARE(readAll(_installed + u"/good/script.js"_s), QByteArray("script"));
        QVERIFY(QFileInfo(_installed + u"/good/info.json"_s).isFile());
        QCOMPARE(QDir(_plugins).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{u"archives"_s, u"installed"_s}));
    }

    // The archive lists three files and no folders, so p and p/lib must be created from the file
    // paths alone. It also covers the asynchronous variant, whose result is the same folder name.
    void foldersNeedNoEntryOfTheirOwn() {
        const QString path = zip({fileEntry(u"p/script.js"_s, "s"), fileEntry(u"p/lib/util.js"_s, "u"),
                                  fileEntry(u"p/info.json"_s, infoJson(u"js:lyrics"_s))});
        QCOMPARE(waitForTask(installPluginArchiveAsync(path, _installed)), u"p"_s);
        QCOMPARE(readAll(_installed + u"/p/lib/util.js"_s), QByteArray("u"));
    }

    // An update must replace the folder, not merge into it: script.js exists in both and takes the
    // new content, while stale.js exists only in the installed copy and has to disappear.
    void replacingKeepsNoOldFile() {
        QDir().mkpath(_installed + u"/p/old"_s);
        QVERIFY(writeAll(_installed + u"/p/script.js"_s, "old"));
        QVERIFY(writeAll(_installed + u"/p/stale.js"_s, "stale"));
        installPluginArchive(zip(pluginEntries(u"p"_s, "new")), _installed);
        QCOMPARE(readAll(_installed + u"/p/script.js"_s), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(_installed + u"/p/stale.js"_s));
        QCOMPARE(QDir(_plugins).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{u"archives"_s, u"installed"_s}));
    }

    // Each row carries its own limits. Most use the defaults, so the refusal has to come from the
    // entries themselves; rows about size or count lower one limit to keep the archive small.
    void hostileArchivesAreRefused_data() {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<int>("maxEntries");
        QTest::addColumn<qint64>("maxBytes");
        const ArchiveLimits limits;
        // An absolute target outside the test's own root. The process id keeps parallel runs apart
        // and lets the test function rebuild the same path for its check.
        const QString outside = QDir::tempPath() + u"/corvane-outside-%1"_s.arg(QCoreApplication::applicationPid());
        // The path starts inside p but climbs two levels: p/.. is the unpacking folder, and the
        // second step leaves it. Looking at the first component alone would miss this.
        QTest::newRow("parent path") << pluginEntries(u"p"_s) + QList{fileEntry(u"p/../../x"_s, "x")}
                                     << limits.maxEntries << limits.maxUnpackedBytes;
        QTest::newRow("leading parent") << QList{fileEntry(u"../x/script.js"_s, "x")} + pluginEntries(u"x"_s)
                                        << limits.maxEntries << limits.maxUnpackedBytes;
        QTest::newRow("absolute path") << QList{fileEntry(outside + u"/script.js"_s, "x")}
                                       << limits.maxEntries << limits.maxUnpackedBytes;
        QTest::newRow("drive path") << QList{fileEntry(u"C:/p/script.js"_s, "x")}
                                    << limits.maxEntries << limits.maxUnpackedBytes;
        // Backslashes separate folders on Windows, so this name would climb there even though it
        // holds no forward slash.
        QTest::newRow("backslashes") << QList{fileEntry(u"p\\..\\..\\x"_s, "x")} + pluginEntries(u"p"_s)
                                     << limits.maxEntries << limits.maxUnpackedBytes;
        QTest::newRow("symlink") << pluginEntries(u"p"_s) + QList{linkEntry(u"p/link"_s, "/etc/passwd")}
                                 << limits.maxEntries << limits.maxUnpackedBytes;
        // Here the required script itself is a link, so the name is present but there is no
        // regular file behind it.
        QTest::newRow("symlinked script") << QList{folderEntry(u"p/"_s), linkEntry(u"p/script.js"_s, "/etc/passwd"),
                                                   fileEntry(u"p/info.json"_s, infoJson(u"js:source"_s))}
                                          << limits.maxEntries << limits.maxUnpackedBytes;
        // The second folder has the name of the plugin that init installs, so unpacking it would
        // also overwrite a neighbour.
        QTest::newRow("two top-level folders") << pluginEntries(u"p"_s) + pluginEntries(u"other"_s)
                                               << limits.maxEntries << limits.maxUnpackedBytes;
        QTest::newRow("top-level file") << pluginEntries(u"p"_s) + QList{fileEntry(u"readme.txt"_s, "x")}
                                        << limits.maxEntries << limits.maxUnpackedBytes;
        QTest::newRow("loose files only") << QList{fileEntry(u"script.js"_s, "x"), fileEntry(u"info.json"_s, "{}")}
                                          << limits.maxEntries << limits.maxUnpackedBytes;
        QTest::newRow("no info.json") << QList{fileEntry(u"p/script.js"_s, "x")} << limits.maxEntries
                                      << limits.maxUnpackedBytes;
        QTest::newRow("empty") << QList<ZipEntry>{} << limits.maxEntries << limits.maxUnpackedBytes;
        // One entry of 4096 bytes against a limit of 2048, with the entry count limit left at its
        // default.
        QTest::newRow("oversized entry") << pluginEntries(u"p"_s) + QList{fileEntry(u"p/big.bin"_s, QByteArray(4096, 'b'))}
                                         << limits.maxEntries << qint64(2048);
        // The added files are empty, so the number of entries is what breaks the lowered limit of
        // 4, not their size.
        QTest::newRow("too many entries") << pluginEntries(u"p"_s) + QList{fileEntry(u"p/a"_s, ""), fileEntry(u"p/b"_s, "")}
                                          << 4 << limits.maxUnpackedBytes;
        // Set one MiB (1024 * 1024 bytes) above the default byte limit, with the size marked as
        // not known, so the refusal cannot lean on a size announced in advance.
        ZipEntry bomb = fileEntry(u"p/bomb.bin"_s, {}, limits.maxUnpackedBytes + 1024 * 1024);
        bomb.sizeKnown = false;
        QTest::newRow("zip bomb") << pluginEntries(u"p"_s) + QList{bomb} << limits.maxEntries << limits.maxUnpackedBytes;
    }

    // Refusal must be complete: the installed p, its neighbour, the archive and the folders around
    // them have to be identical before and after the attempt.
    void hostileArchivesAreRefused() {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(int, maxEntries);
        QFETCH(qint64, maxBytes);
        // Already installed under the same id: it must come through a refused update unchanged.
        QDir().mkpath(_installed + u"/p"_s);
        QVERIFY(writeAll(_installed + u"/p/script.js"_s, "installed"));
        const auto before = treeOf(_root->path());
        const QString path = zip(entries);
        // Taken after the archive is written, since in.zip lies inside the root too. The later
        // size check, one more path than before, proves that building the archive added nothing
        // else.
        const auto withArchive = treeOf(_root->path());
        try {
            // No expected name is passed, so a name mismatch cannot be the cause of a refusal.
            // ArchiveLimits takes the byte limit first and the entry count second, the reverse of
            // the column order.
            waitForTask(installPluginArchiveAsync(path, _installed, std::nullopt, ArchiveLimits{maxBytes, maxEntries}));
            QFAIL("the archive was installed");
        } catch (const AppException& e) {
            qInfo() << e.text();
        }
        QCOMPARE(treeOf(_root->path()), withArchive);
        QVERIFY(withArchive.size() == before.size() + 1);
        // The snapshots cover only the temporary root, so the target of the absolute path row
        // needs a check of its own.
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + u"/corvane-outside-%1"_s.arg(QCoreApplication::applicationPid())));
        QVERIFY(!QFileInfo::exists(_root->filePath(u"x"_s)));
    }

    void notAZipIsRefused() {
        const QString path = _root->filePath(u"plain.zip"_s);
        QVERIFY(writeAll(path, "this is not an archive"));
        const auto before = treeOf(_installed);
        QVERIFY_THROWS_EXCEPTION(AppException, installPluginArchive(path, _installed));
        QCOMPARE(treeOf(_installed), before);
    }

    // The archive is well formed but holds "other" while "p" was asked for. Since init has already
    // installed "other", accepting the archive would overwrite that plugin, and the snapshot would
    // show it.
    void catalogueInstallNeedsTheRequestedName() {
        const auto before = treeOf(_installed);
        QVERIFY_THROWS_EXCEPTION(AppException, installPluginArchive(zip(pluginEntries(u"other"_s)), _installed, u"p"_s));
        QCOMPARE(treeOf(_installed), before);
    }

    // A name must be a single path component. Dots within it are fine, as in lyrics-1.x, but a
    // name that is only "." or ".." refers to a folder and is refused, as are both kinds of slash.
    void plainNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("plain") << u"lyrics-1.x"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << u"."_s << false;
        QTest::newRow("dots") << u".."_s << false;
        QTest::newRow("slash") << u"a/b"_s << false;
        QTest::newRow("backslash") << u"a\\b"_s << false;
    }

    void plainNames() {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(isPlainPluginName(name), plain);
    }

    void downloadsAndInstallsFromTheServer() {
        FakePluginServer server;
        // The key is the requested plugin name plus ".zip", which is also the file name the
        // download gets in the archives folder.
        server.archives.insert(u"good.zip"_s, zipBytes(pluginEntries(u"good"_s, "served")));
        const PluginsClient client(server.url());
        const PluginInstallOutcome outcome = waitForTask(downloadPluginAndExtract(client, u"good"_s, _archives, _installed));
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.pluginId, u"good"_s);
        QCOMPARE(outcome.archivePath, _archives + u"/good.zip"_s);
        // The downloaded archive is kept after a successful install.
        QVERIFY(QFileInfo(outcome.archivePath).isFile());
        QCOMPARE(readAll(_installed + u"/good/script.js"_s), QByteArray("served"));
    }

    // Nothing is registered on the server, so the HTTP status 404 arrives as the download code. An
    // unset extractError shows that unpacking reported no failure of its own.
    void failedDownloadInstallsNothing() {
        FakePluginServer server;
        const auto before = treeOf(_installed);
        const PluginsClient client(server.url());
        const PluginInstallOutcome outcome = waitForTask(downloadPluginAndExtract(client, u"missing"_s, _archives, _installed));
        QCOMPARE(outcome.downloadCode, 404);
        QVERIFY(!outcome.ok() && !outcome.extractError);
        QCOMPARE(treeOf(_installed), before);
    }

    // The name is checked before any network traffic: the code is -1 rather than an HTTP status,
    // and the server's request list stays empty.
    void refusedNameIsNeverRequested() {
        FakePluginServer server;
        const PluginsClient client(server.url());
        const PluginInstallOutcome outcome = waitForTask(downloadPluginAndExtract(client, u"../other"_s, _archives, _installed));
        QCOMPARE(outcome.downloadCode, -1);
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(readAll(_installed + u"/other/script.js"_s), QByteArray("other"));
    }

    // Download and unpacking are reported separately: code 0 means that the transfer worked, while
    // extractError carries the refusal. The archive stays on disk, but neither the requested
    // folder nor the one named inside may be written.
    void archiveOfAnotherPluginIsNotUnpacked() {
        FakePluginServer server;
        server.archives.insert(u"p.zip"_s, zipBytes(pluginEntries(u"other"_s, "hijack")));
        const PluginsClient client(server.url());
        const PluginInstallOutcome outcome = waitForTask(downloadPluginAndExtract(client, u"p"_s, _archives, _installed));
        QCOMPARE(outcome.downloadCode, 0);
        QVERIFY(outcome.extractError);
        QVERIFY(QFileInfo(outcome.archivePath).isFile());
        QCOMPARE(readAll(_installed + u"/other/script.js"_s), QByteArray("other"));
        QVERIFY(!QFileInfo::exists(_installed + u"/p"_s));
    }
};

// The QCoreApplication created here gives the asynchronous installs and the local server an
// application object to run under, without a GUI.
QTEST_GUILESS_MAIN(TestPluginInstaller)
#include "tst_plugin_installer.moc"
