/*
 * Runs JsonStorage on real files in temporary folders and PriorityStorage on top of a Config,
 * checking both the values read back and what was saved. JsonStorage loads or creates its file
 * when constructed and writes it again on each save. PriorityStorage takes its list from a Config
 * key in load(); addAndSave() puts a value in front, cuts the list to the limit and saves it
 * through that Config. The Config has to finish init() before the list is loaded.
 */
#include "logic/Config.h"
#include "logic/JsonStorage.h"
#include "logic/PriorityStorage.h"
#include "logic/async.h"
#include "testutil.h"

#include <QtTest>

// The two small stores beside the settings file.
class TestStores : public QObject {
    Q_OBJECT

    static QStringList numbered(int n) {
        QStringList l;
        for (int i = 0; i < n; ++i) l << QString::number(i);
        return l;
    }

private Q_SLOTS:
    // Runs once before the other slots, since Qt builds its per-application folder paths from this
    // name.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Corvane")); }

    void jsonStorageLifecycle() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/settings.json";
        {
            JsonStorage store(path);
            // A missing file is created at once, holding an empty object.
            QCOMPARE(readAll(path), QByteArray("{}"));
            QVERIFY(store.getProperty("absent").is_null());
            QVERIFY(store.saveProperty("b", 1));
            QVERIFY(store.saveProperty("a", nullptr));
            QVERIFY(store.saveProperty("b", Json::array({"x"})));
            // A stored null and an absent key read the same here; the file text below is what
            // tells them apart.
            QVERIFY(store.getProperty("a").is_null());
        }
        QCOMPARE(readAll(path), QByteArray("{\"b\":[\"x\"],\"a\":null}"));
        JsonStorage reopened(path);
        QCOMPARE(reopened.getProperty("b"), Json::array({"x"}));
        QCOMPARE(reopened.toString(), QStringLiteral("{\"b\":[\"x\"],\"a\":null}"));
    }

    // A plugin's storage of one key per track reads and writes its keys in their order: a key set
    // again keeps its place, a new one goes last.
    void jsonStorageKeepsTheOrderOfManyKeys() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/settings.json";
        const auto member = [](int n) { return "\"track." + QByteArray::number(n) + "\":" + QByteArray::number(n); };
        QByteArray text = "{";
        // 7919 and 20,000 share no factor, so each number from 0 to 19,999 appears once in
        // scrambled order: 0, 7919, 15838, then 23757 - 20000 = 3757. Sorted keys would therefore
        // not match the text.
        for (int i = 0; i < 20'000; ++i) text += (i ? "," : "") + member(int(qint64(i) * 7919 % 20'000));
        QVERIFY(writeAll(path, text + "}"));
        JsonStorage store(path);
        QCOMPARE(store.getProperty("track.7919"), Json(7919));
        QVERIFY(store.saveProperty("track.7919", "again"));
        QVERIFY(store.saveProperty("new", true));
        // text still lacks its closing brace, which is why each use adds "}".
        text.replace(member(7919), "\"track.7919\":\"again\"");
        QCOMPARE(readAll(path), text + ",\"new\":true}");
        QCOMPARE(JsonStorage(path).toString(), QString::fromUtf8(text + ",\"new\":true}"));
    }

    void jsonStorageRefusesNonObjects_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("text") << QByteArray("nope");
        QTest::newRow("empty") << QByteArray("");
        // The brackets balance and the outer value is an object, so depth alone is the reason for
        // refusal.
        QTest::newRow("nested too deep") << ("{\"a\":" + QByteArray(60000, '[') + QByteArray(60000, ']') + "}");
    }
    void jsonStorageRefusesNonObjects() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.path() + "/s.json";
        QVERIFY(writeAll(path, content));
        QVERIFY_THROWS_EXCEPTION(std::exception, JsonStorage{path});
        QCOMPARE(readAll(path), content); // the owner's file is left alone
    }

    void jsonStorageFailures() {
        // A missing parent folder makes the constructor throw; it is not created.
        QVERIFY_THROWS_EXCEPTION(std::exception, JsonStorage{"/nonexistent-dir/x/s.json"});
        JsonStorage empty = JsonStorage::empty();
        QVERIFY(!empty.saveProperty("k", 1)); // never saved
        QCOMPARE(empty.getProperty("k"), Json(1));
        QTemporaryDir dir;
        const QString path = dir.path() + "/s.json";
        JsonStorage store(path);
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path + "/blocker")); // the file's place is taken: the write fails
        QVERIFY(!store.saveProperty("k", 2));
        // A failed save returns false, yet the new value stays in memory and is what later reads
        // return.
        QCOMPARE(store.getProperty("k"), Json(2));
    }

    void priorityAdd_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("moves to front") << QStringList{"b", "a", "c"} << "a" << QStringList{"a", "b", "c"};
        QTest::newRow("case-sensitive") << QStringList{"a"} << "A" << QStringList{"A", "a"};
        QStringList full = numbered(20);
        // "new" plus 0 to 18 makes 20 entries, so 19 falls off the end.
        QStringList expected = QStringList{"new"} + numbered(19);
        QTest::newRow("full list drops oldest") << full << "new" << expected;
        // "0" is already in front, so nothing moves and the cut to 20 leaves 0 to 19.
        QTest::newRow("hand-written 25 cut at add") << numbered(25) << "0" << numbered(20);
    }
    void priorityAdd() {
        QFETCH(QStringList, before);
        QFETCH(QString, value);
        QFETCH(QStringList, after);
        // Declared first so that it is destroyed last, after both Config objects.
        TempXdg xdg;
        Config cfg;
        waitForTask(cfg.init());
        Json stored = Json::array();
        for (const auto& s : before) stored.push_back(s.toStdString());
        cfg.saveProperty("searchSuggestions", stored);
        PriorityStorage store(cfg, "searchSuggestions", 20);
        store.load();
        QCOMPARE(store.list(), before); // load keeps a long list whole
        QVERIFY(store.addAndSave(value));
        QCOMPARE(store.list(), after);
        // A second Config reads the list afresh, so the check doesn't rest on what cfg holds in
        // memory.
        Config reread;
        waitForTask(reread.init());
        QCOMPARE(reread.getStringList("searchSuggestions"), after);
    }

    void priorityLoadOfHandEditedValues() {
        TempXdg xdg;
        Config cfg;
        waitForTask(cfg.init());
        PriorityStorage store(cfg, "recentPlaylistsNames", 20);
        store.load();
        QVERIFY(store.list().isEmpty());
        // Entries that aren't strings are skipped and the rest keep their order.
        cfg.saveProperty("recentPlaylistsNames", Json::array({"a", 3, nullptr, "b"}));
        store.load();
        QCOMPARE(store.list(), QStringList({"a", "b"}));
        // A value that isn't a list loads as empty and also clears the "a" and "b" loaded before.
        cfg.saveProperty("recentPlaylistsNames", "not a list");
        store.load();
        QVERIFY(store.list().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStores)
#include "tst_stores.moc"
