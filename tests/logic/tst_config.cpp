#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/async.h"
#include "testutil.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QFileInfo>
#include <QtTest>

#include <unistd.h>

namespace {
const QByteArray stamp = QByteArray(Config::buildStamp);

QByteArray expectedDefault() { return "{\"musicSourceDir\":\"\",\"build\":\"" + stamp + "\"}"; }
} // namespace

// The settings file through its whole lifecycle, each case in a fresh data folder.
class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Corvane")); }

    void replacesUnusableContent_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("not json") << QByteArray("x");
        QTest::newRow("blank") << QByteArray("  \n");
        QTest::newRow("zero bytes") << QByteArray();
        QTest::newRow("string") << QByteArray("\"musicSourceDir\"");
    }
    void replacesUnusableContent() {
        QFETCH(QByteArray, content);
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", content));
        Config cfg;
        waitForTask(cfg.init());
        QCOMPARE(readAll(cfg.configFilepath()), expectedDefault());
        QVERIFY(!cfg.musicSourceDirectory);
        QVERIFY(!cfg.isMusicSourceDirValid());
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
        auto fill = [&](QString s) { return s.replace("<m>", music); };
        QDir().mkpath(xdg.appDir());
        Json content = {{"musicSourceDir", fill(stored).toStdString()}, {"volume", 0.5}};
        QVERIFY(writeAll(xdg.appDir() + "/config.json", QByteArray::fromStdString(content.dump())));
        Config cfg;
        waitForTask(cfg.init());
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
        QTest::newRow("upgrade") << QByteArray("{\"build\":\"1.0.0 old\",\"musicSourceDir\":\"\"}")
                                 << "{\"build\":\"" + stamp + "\",\"musicSourceDir\":\"\",\"build_previous\":\"1.0.0 old\"}";
    }
    void buildStamp() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", before));
        const QDateTime mtime = QDateTime::currentDateTime().addSecs(-100);
        QFile f(xdg.appDir() + "/config.json");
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
        QVERIFY(cfg.getProperty("n", 5).is_null());
        QCOMPARE(cfg.getBool("isMuted", false), true);
        StdoutCapture out;
        QCOMPARE(cfg.getDouble("volume", 1.0), 1.0); // wrong type: the caller's default
        QCOMPARE(cfg.getInt("idx", 0), qint64(0));
        QVERIFY(out.take().contains("Wrong type of volume in config"));
        QCOMPARE(cfg.pluginsServerUrl(), QString::fromUtf8(Config::defaultPluginsServerUrl));
        cfg.saveProperty("pluginsServerUrlList", Json::array({"https://a/api"}));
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
            QVERIFY(QFile::rename(cfg.configFilepath(), cfg.appDir + "/keep"));
            QVERIFY(QDir().mkpath(cfg.configFilepath() + "/blocker"));
        }
        QCOMPARE(cfg.saveProperty("volume", 0.25), false);
        QCOMPARE(cfg.getDouble("volume", 1.0), 0.25);
        QFile::setPermissions(cfg.appDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(readAll(root ? cfg.appDir + "/keep" : cfg.configFilepath()), before);
        const QStringList leftovers = QDir(cfg.appDir).entryList({"config.json.*"}, QDir::Files);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(",")));
    }

    void unreadableFileIsMovedAside() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir() + "/config.json/inner"); // a folder cannot be read as a file, even by root
        Config cfg;
        StdoutCapture out;
        waitForTask(cfg.init());
        const QString log = QString::fromUtf8(out.take());
        QVERIFY(log.contains("FileSystemException while reading config file"));
        const QStringList aside = QDir(cfg.appDir).entryList({"config.json.bad-*"}, QDir::Dirs | QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression("^config\\.json\\.bad-\\d{6}_\\d{6}$").match(aside.first()).hasMatch());
        QVERIFY(QFileInfo(cfg.appDir + "/" + aside.first() + "/inner").isDir());
        QCOMPARE(readAll(cfg.configFilepath()), expectedDefault());
    }

    void setDirsCreatesPlaylistsFolder() {
        TempXdg xdg;
        Config cfg;
        waitForTask(cfg.init());
        const QString music = xdg.root.path() + "/new/music";
        QVERIFY(cfg.setDirsFromSourceDir(music));
        QVERIFY(QFileInfo(music).isDir());
        QCOMPARE(cfg.ignorePlaylistsIndexFilepath(), music + "/ignore_shared_playlists.json");
        QVERIFY(cfg.isMusicSourceDirValid());
        QVERIFY(cfg.toString().contains("Config properties:\n\t{\n  \"musicSourceDir\": \"" + music + "\""));
    }

    void allIpsPutsHomeNetworkFirst() {
        Config cfg;
        cfg.networkInterfaces = {{"eth0", {"10.0.0.5", "192.168.1.7"}}, {"wlan0", {"172.16.0.2", "192.168.0.3"}}};
        QCOMPARE(cfg.allIps(), QStringList({"192.168.1.7", "192.168.0.3", "10.0.0.5", "172.16.0.2"}));
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
