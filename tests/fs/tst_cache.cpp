// The tag cache file: its exact form, the five-folder limit, the writer, and damaged files.
#include "logic/fs/CacheWriter.h"
#include "logic/fs/cache.h"
#include "fs/fs_source_helpers.h"
#include "nonregular.h"
#include "testutil.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <thread>

#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A file's record as the scan names it: by the track's path.
NamedRecord record(const QString& path, const QString& title, qint64 seconds = 0) {
    return {path, CachedRecord{.tags = Tags{.title = title, .artist = u"Artist"_s}, .duration = seconds,
                               .extension = u'.' + QFileInfo(path).suffix()}};
}

// Whether the thread `tid` of this process is blocked, waiting, as the kernel tells.
bool isWaiting(pid_t tid) {
    const QByteArray stat = readAll(u"/proc/self/task/%1/stat"_s.arg(tid));
    const qsizetype nameEnd = stat.lastIndexOf(')'); // the state follows the thread's name
    return nameEnd > 0 && stat.mid(nameEnd + 2, 1) == "S";
}

QStringList keysOf(const Json& object) {
    QStringList keys;
    for (const auto& [key, value] : object.items()) keys << QString::fromStdString(key);
    return keys;
}

// A valid record with one field replaced.
QByteArray recordWith(const QByteArray& key, const QByteArray& value) {
    Json record = Json::parse(R"({"title":"T","artist":null,"album":null,"year":null,"track":null,"genre":null,)"
                              R"("duration":7,"hasPicture":false,"extension":".mp3"})");
    if (value.isEmpty()) record.erase(key.toStdString());
    else record[key.toStdString()] = Json::parse(value.toStdString());
    return QByteArray::fromStdString(record.dump());
}

// The file holding one valid record whose extra key nests `levels` arrays.
QByteArray withNestedKey(int levels) {
    const QByteArray record = recordWith("extra", "\"@\"").replace("\"@\"", QByteArray(levels, '[') + QByteArray(levels, ']'));
    return "{\"/m\":{\"a.mp3\":" + record + "}}";
}

bool isFifo(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Runs a step of cache_as_user on the cache file as a user who may not touch the test's files of
// mode 000; answers its exit status (-1 when it did not end normally) and its log.
std::pair<int, QByteArray> asAnotherUser(const QString& file, const QString& step) {
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(QStringLiteral(CORVANE_CACHE_AS_USER), {file, step});
    // A bound against a hang only: the step is a few file operations.
    if (!helper.waitForFinished(60'000)) {
        helper.kill();
        helper.waitForFinished();
        return {-1, helper.readAll()};
    }
    const QByteArray log = helper.readAll();
    return {helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1, log};
}

} // namespace

class TestCache : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    QString _file;
    CacheConfig cache() const { return CacheConfig(_file); }

    // The one thing kept aside beside the file; empty unless there is exactly one.
    QString keptAside() const {
        const QStringList kept = QDir(_tmp.path()).entryList({QFileInfo(_file).fileName() + u".bad-*"_s},
                                                             QDir::AllEntries | QDir::System | QDir::Hidden);
        return kept.size() == 1 ? _tmp.filePath(kept.constFirst()) : QString();
    }

private Q_SLOTS:
    void init() {
        _file = _tmp.filePath(u"cached_file_info.json"_s);
        QFile::remove(_file);
        QDir(_file).removeRecursively(); // a case may leave a folder in its place
        for (const QString& kept : QDir(_tmp.path()).entryList({u"*.bad-*"_s}, QDir::AllEntries | QDir::System)) {
            QFile::remove(_tmp.filePath(kept));
            QDir(_tmp.filePath(kept)).removeRecursively();
        }
    }

    void writesCompactRecordsInLibraryOrder() {
        const NamedRecord withAll{u"/music/b.m4a"_s, CachedRecord{.tags = Tags{.title = u"Б"_s,
                                                                                .artist = u"Ar"_s,
                                                                                .album = u"Al"_s,
                                                                                .year = u"2001"_s,
                                                                                .track = u"3/12"_s,
                                                                                .genre = u"Rock"_s},
                                                                   .duration = 215,
                                                                   .hasPicture = true,
                                                                   .extension = u".m4a"_s}};
        QVERIFY(cache().writeFolderRecords({withAll, record(u"/music/a.mp3"_s, u"Z"_s)}, u"/music"_s));
        QCOMPARE(readAll(_file),
                 QByteArray(R"({"/music":{"b.m4a":{"title":"Б","artist":"Ar","album":"Al","year":"2001","track":"3/12",)"
                            R"("genre":"Rock","duration":215,"hasPicture":true,"extension":".m4a"},)"
                            R"("a.mp3":{"title":"Z","artist":"Artist","album":null,"year":null,"track":null,)"
                            R"("genre":null,"duration":0,"hasPicture":false,"extension":".mp3"}}})"));
    }

    void laterTrackOfTheSameNameReplacesTheRecord() {
        QVERIFY(cache().writeFolderRecords(
            {record(u"/m/x.mp3"_s, u"first"_s), record(u"/m/y.mp3"_s, u"y"_s), record(u"/other/x.mp3"_s, u"second"_s)}, u"/m"_s));
        const Json map = cache().getCachedInfo();
        QCOMPARE(keysOf(map["/m"]), QStringList({u"x.mp3"_s, u"y.mp3"_s}));
        QVERIFY(map["/m"]["x.mp3"]["title"] == "second");
    }

    void missingOrEmptyFileIsAnEmptyCache() {
        QVERIFY(cache().getCachedInfo() == Json::object());
        QVERIFY(writeAll(_file, ""));
        QVERIFY(cache().getCachedInfo() == Json::object());
        QCOMPARE(cache().readFolderRecords(u"/music"_s), std::nullopt);
    }

    // The folder that entered first goes, even when it was rewritten last; the folder being
    // written never goes.
    void keepsFiveFoldersByEntryOrder() {
        for (const QString& dir : {u"/a"_s, u"/b"_s, u"/c"_s, u"/d"_s, u"/e"_s})
            QVERIFY(cache().writeFolderRecords({record(dir + u"/t.mp3"_s, dir)}, dir));
        QVERIFY(cache().writeFolderRecords({record(u"/a/new.mp3"_s, u"new"_s)}, u"/a"_s));
        QCOMPARE(keysOf(cache().getCachedInfo()), QStringList({u"/a"_s, u"/b"_s, u"/c"_s, u"/d"_s, u"/e"_s}));
        QVERIFY(cache().writeFolderRecords({record(u"/f/t.mp3"_s, u"f"_s)}, u"/f"_s));
        QCOMPARE(keysOf(cache().getCachedInfo()), QStringList({u"/b"_s, u"/c"_s, u"/d"_s, u"/e"_s, u"/f"_s}));

        Json seven = Json::object();
        for (const char* dir : {"/a", "/b", "/c", "/d", "/e", "/f", "/g"}) seven[dir] = Json::object();
        QVERIFY(cache().saveCachedInfo(seven));
        QVERIFY(cache().writeFolderRecords({record(u"/a/t.mp3"_s, u"a"_s)}, u"/a"_s));
        QCOMPARE(keysOf(cache().getCachedInfo()), QStringList({u"/a"_s, u"/d"_s, u"/e"_s, u"/f"_s, u"/g"_s}));
    }

    void rewritingAFolderDropsRecordsOfLostFiles() {
        QVERIFY(cache().writeFolderRecords({record(u"/m/a.mp3"_s, u"a"_s), record(u"/m/b.mp3"_s, u"b"_s)}, u"/m"_s));
        QVERIFY(cache().writeFolderRecords({record(u"/m/b.mp3"_s, u"b"_s)}, u"/m"_s));
        const std::optional<FolderRecords> records = cache().readFolderRecords(u"/m"_s);
        QVERIFY(records);
        QCOMPARE(records->keys(), QStringList({u"b.mp3"_s}));
        QCOMPARE(records->value(u"b.mp3"_s).tags.title(), u"b"_s);
    }

    // The folder's old entry is replaced in its place, whatever it held; the rest stays as it was.
    void writeReplacesTheOldEntryWhateverItHeld_data() {
        QTest::addColumn<QByteArray>("oldEntry");
        QTest::newRow("records") << recordWith("title", "\"old\"").prepend("{\"old.mp3\":").append("}");
        QTest::newRow("nested arrays") << QByteArray("[[[{\"x.mp3\":{}}]],{\"y\":[1,2]}]");
        QTest::newRow("a string") << QByteArray("\"damaged\"");
        QTest::newRow("a number") << QByteArray("12");
    }
    void writeReplacesTheOldEntryWhateverItHeld() {
        QFETCH(QByteArray, oldEntry);
        const QByteArray other = "{\"o.mp3\":" + recordWith("title", "\"kept\"") + "}";
        QVERIFY(writeAll(_file, "{\"/a\":" + other + ",\"/m\":" + oldEntry + ",\"/z\":{},\"/m\":" + oldEntry + "}"));
        QVERIFY(cache().writeFolderRecords({record(u"/m/new.mp3"_s, u"new"_s)}, u"/m"_s));
        const Json all = Json::parse(readAll(_file).toStdString());
        QCOMPARE(keysOf(all), QStringList({u"/a"_s, u"/m"_s, u"/z"_s}));
        QCOMPARE(keysOf(all["/m"]), QStringList{u"new.mp3"_s});
        QVERIFY(all["/a"] == Json::parse(other.toStdString()));
    }

    // A write that fails answers false (its old content stays, as with every atomic write).
    void failedWriteAnswersFalse() {
        const CacheConfig nowhere(_tmp.filePath(u"missing/cached_file_info.json"_s));
        QVERIFY(!nowhere.writeFolderRecords({record(u"/m/a.mp3"_s, u"a"_s)}, u"/m"_s));
        QVERIFY(!nowhere.saveCachedInfo(Json::object()));
    }

    // Something else in the file's place counts as no cache, unopened (a FIFO would block the
    // scan's worker for good); the next write keeps it aside and writes a regular file.
    void notARegularFileIsNoCache_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("fifo") << u"fifo"_s << u"a FIFO"_s;
        QTest::newRow("link loop") << u"link loop"_s << u"a symbolic link loop"_s;
        QTest::newRow("folder") << u"folder"_s << u"a directory"_s;
        QTest::newRow("dangling link") << u"dangling link"_s << u"a symbolic link to nothing"_s;
    }
    void notARegularFileIsNoCache() {
        QFETCH(QString, kind);
        QFETCH(QString, told);
        QVERIFY(placeNonRegular(_file, kind));
        StdoutCapture out;
        QVERIFY(!cache().readFolderRecordPieces(u"/m"_s));
        QVERIFY(cache().getCachedInfo() == Json::object());
        QByteArray log = out.take();
        QVERIFY2(log.contains((_file + u" is "_s + told + u", not a regular file: no cache is read"_s).toUtf8()), log.constData());

        QVERIFY(cache().writeFolderRecords({record(u"/m/a.mp3"_s, u"a"_s)}, u"/m"_s));
        log = out.take();
        QVERIFY(QFileInfo(_file).isFile() && !QFileInfo(_file).isSymLink());
        QCOMPARE(cache().readFolderRecords(u"/m"_s)->size(), 1);
        const QString aside = keptAside();
        QVERIFY2(log.contains((_file + u" was "_s + told + u": kept as "_s + aside).toUtf8()), log.constData());
        QVERIFY(!log.contains("wasn't written"));
        if (kind == u"folder"_s) QVERIFY(QFileInfo(aside + u"/inner"_s).isDir());
        if (kind == u"fifo"_s) QVERIFY(isFifo(aside));
        if (kind.contains(u"link"_s)) QVERIFY(QFileInfo(aside).isSymLink());
    }

    // A cache file this process may not read or write (another user's, mode 000) is kept aside too.
    void fileOfAnotherUserIsKeptAside() {
        const QByteArray old = "{\"/m\":{\"a.mp3\":" + recordWith("title", "\"T\"") + "}}";
        QVERIFY(writeAll(_file, old));
        QVERIFY(::chmod(QFile::encodeName(_file).constData(), 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(_tmp.path()).constData(), 0777) == 0);
        const auto [failedStep, log] = asAnotherUser(_file, u"read-then-write"_s);
        QVERIFY(::chmod(QFile::encodeName(_tmp.path()).constData(), 0700) == 0);
        QVERIFY2(failedStep == 0, log.constData());
        const QString aside = keptAside();
        QCOMPARE(readAll(aside), old);
        QVERIFY2(log.contains((_file + u" was a file that cannot be read: kept as "_s + aside).toUtf8()), log.constData());
        const std::optional<FolderRecords> records = cache().readFolderRecords(u"/m"_s);
        QVERIFY(records);
        QCOMPARE(records->keys(), QStringList{u"b.mp3"_s});
    }

    // What stands in the way and cannot be moved is told once, not at every write; it stays as it was.
    void whatCannotBeMovedIsToldOnce() {
        QVERIFY(writeAll(_file, "{}"));
        QVERIFY(::chmod(QFile::encodeName(_file).constData(), 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(_tmp.path()).constData(), 0555) == 0);
        const auto [failedStep, log] = asAnotherUser(_file, u"write-three-times"_s);
        QVERIFY(::chmod(QFile::encodeName(_tmp.path()).constData(), 0700) == 0);
        QVERIFY2(failedStep == 0, log.constData());
        QCOMPARE(log.count("could not be moved aside"), 1);
        QVERIFY2(log.contains((_file + u" is a file that cannot be read and could not be moved aside (Permission denied): "
                                       u"the tag cache is not saved"_s).toUtf8()),
                 log.constData());
        QCOMPARE(readAll(_file), QByteArray("{}"));
        QVERIFY(QDir(_tmp.path()).entryList({u"*.bad-*"_s}, QDir::AllEntries | QDir::System).isEmpty());
    }

    // Whatever the damage, reading gives a map, the scan gets no records for damaged parts, and
    // the next write replaces the file with valid content.
    void damagedFileIsReadAsEmptyAndReplaced_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("keptFolders"); // folders getCachedInfo still answers
        QTest::addColumn<bool>("hasRecord");          // /m keeps a usable record for a.mp3
        const QByteArray valid = recordWith("title", "\"T\"");
        QTest::newRow("not JSON") << QByteArray("{\"/m\": {") << QStringList() << false;
        QTest::newRow("garbage after the object") << QByteArray("{}x") << QStringList() << false;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"/m\":{\"a\xff.mp3\":1}}") << QStringList() << false;
        QTest::newRow("an array") << QByteArray("[{\"/m\":{}}]") << QStringList() << false;
        QTest::newRow("a string") << QByteArray("\"cache\"") << QStringList() << false;
        QTest::newRow("folder given as a string")
            << ("{\"/m\":\"a.mp3\",\"/n\":{\"a.mp3\":" + valid + "}}") << QStringList{u"/n"_s} << false;
        QTest::newRow("record given as a number") << QByteArray("{\"/m\":{\"a.mp3\":12}}") << QStringList{u"/m"_s} << false;
        const QList<std::pair<const char*, QByteArray>> fields{
            {"duration", "\"12\""}, {"duration", "1.5"},      {"duration", "-3"},   {"duration", "18446744073709551615"}, {"duration", "9223372036854775807"},
            {"hasPicture", "\"yes\""}, {"hasPicture", "null"}, {"title", "5"},      {"artist", "[\"A\"]"},
            {"extension", "null"},  {"year", ""},             {"hasPicture", ""},
        };
        for (const auto& [key, value] : fields) {
            QTest::addRow("%s %s", key, value.isEmpty() ? "missing" : value.constData())
                << ("{\"/m\":{\"a.mp3\":" + recordWith(key, value) + ",\"b.mp3\":" + valid + "}}") << QStringList{u"/m"_s}
                << false;
        }
        QTest::newRow("valid") << ("{\"/m\":{\"a.mp3\":" + valid + "}}") << QStringList{u"/m"_s} << true;
        QTest::newRow("valid with a key of its own")
            << ("{\"/m\":{\"a.mp3\":" + recordWith("extra", "{\"x\":[1,{\"title\":2}]}") + "}}") << QStringList{u"/m"_s} << true;
        // The file, its folder entry and the record make three levels.
        QTest::newRow("valid with a key 512 levels deep") << withNestedKey(509) << QStringList{u"/m"_s} << true;
        QTest::newRow("a key 513 levels deep") << withNestedKey(510) << QStringList() << false;
        QTest::newRow("a key 60000 levels deep") << withNestedKey(60000) << QStringList() << false;
    }
    void damagedFileIsReadAsEmptyAndReplaced() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, keptFolders);
        QFETCH(bool, hasRecord);
        QVERIFY(writeAll(_file, text));

        const Json all = cache().getCachedInfo();
        QVERIFY(all.is_object());
        QCOMPARE(keysOf(all), keptFolders);
        for (const auto& [folder, records] : all.items()) {
            for (const auto& [name, record] : records.items()) QVERIFY(CachedRecord::fromJson(record));
        }
        const std::optional<FolderRecords> records = cache().readFolderRecords(u"/m"_s);
        QCOMPARE(records && records->contains(u"a.mp3"_s), hasRecord);
        if (records && keptFolders.contains(u"/m"_s) && text.contains("b.mp3")) QVERIFY(records->contains(u"b.mp3"_s));

        QVERIFY(cache().writeFolderRecords({record(u"/new/t.mp3"_s, u"t"_s)}, u"/new"_s));
        const Json rewritten = Json::parse(readAll(_file).toStdString());
        QCOMPARE(keysOf(rewritten), keptFolders + QStringList{u"/new"_s});
        QVERIFY(cache().writeFolderRecords({{u"t.mp3"_s, CachedRecord{.duration = 9}}}, u"/new"_s));
        QCOMPARE(keysOf(Json::parse(readAll(_file).toStdString())), keptFolders + QStringList{u"/new"_s});
        QCOMPARE(cache().readFolderRecords(u"/new"_s)->value(u"t.mp3"_s).duration, qint64(9));
    }

    // The reader's own parser answers what nlohmann's does, order and duplicate keys included,
    // also for objects large enough to be indexed.
    void parsesLikeNlohmann() {
        QByteArray text = "{\"/m\":{";
        for (int i = 0; i < 40; ++i) text += "\"f" + QByteArray::number(i % 37) + ".mp3\":" + recordWith("duration", QByteArray::number(i)) + ",";
        text += "\"nested\":" + recordWith("title", "\"x\"") + "},\"/n\":{},\"/m\":{\"z\":" + recordWith("year", "\"1\"") + "}}";
        const Json expected = Json::parse(text.toStdString());
        QVERIFY(CacheConfig::parseCachedInfo(text) == expected);
        QVERIFY(writeAll(_file, text));
        QCOMPARE(cache().readFolderRecords(u"/m"_s)->keys(), QStringList{u"z"_s}); // the later "/m" wins

        text.replace("\"/n\":{},\"/m\":{\"z\"", "\"/n\":{},\"/o\":{\"z\"");
        const Json all = CacheConfig::parseCachedInfo(text);
        QVERIFY(all == Json::parse(text.toStdString()));
        QCOMPARE(all["/m"].size(), size_t(38));
        QVERIFY(all["/m"]["f0.mp3"]["duration"] == 37); // the last of the duplicates, in the first one's place
        QVERIFY(all["/m"].begin().key() == "f0.mp3");
        QVERIFY(writeAll(_file, text));
        const FolderRecords records = *cache().readFolderRecords(u"/m"_s);
        QCOMPARE(records.size(), 38);
        QCOMPARE(records.value(u"f0.mp3"_s).duration, qint64(37));
        QCOMPARE(records.value(u"nested"_s).tags.title(), u"x"_s);
    }

    // Records are written in the folder's place among five folders at most, a later record of a
    // name in the first one's place, texts that are not valid UTF-8 replaced.
    void recordsAreWrittenInTheirFoldersPlace() {
        QByteArray existing = "{";
        for (int i = 0; i < 5; ++i) existing += "\"/f" + QByteArray::number(i) + "\":{\"x.mp3\":" + recordWith("year", "\"" + QByteArray::number(i) + "\"") + "},";
        existing += "\"/m\":{}}";
        QVERIFY(writeAll(_file, existing));
        QVERIFY(cache().writeFolderRecords({record(u"/m/b.mp3"_s, u"B"_s, 3), record(u"/m/a.mp3"_s, QString::fromUtf8("A\xff")),
                                            record(u"/m/b.mp3"_s, u"B2"_s, 5)},
                                           u"/m"_s));
        const QByteArray written = readAll(_file);
        QCOMPARE(keysOf(Json::parse(written.toStdString())), (QStringList{u"/f1"_s, u"/f2"_s, u"/f3"_s, u"/f4"_s, u"/m"_s}));
        const qsizetype at = written.indexOf("\"/m\":");
        QCOMPARE(written.mid(at),
                 QByteArray(R"("/m":{"b.mp3":{"title":"B2","artist":"Artist","album":null,"year":null,"track":null,)"
                            R"("genre":null,"duration":5,"hasPicture":false,"extension":".mp3"},)"
                            R"("a.mp3":{"title":"A)" "\xef\xbf\xbd" R"(","artist":"Artist","album":null,"year":null,"track":null,)"
                            R"("genre":null,"duration":0,"hasPicture":false,"extension":".mp3"}}})"));
    }

    // The scan names its records by the tracks' paths: they are written under the file names, and
    // a later path of the same name wins in the first one's place.
    void recordNamedByAPathIsWrittenUnderItsFileName() {
        const auto record = [](const QString& title) {
            return CachedRecord{.tags = Tags{.title = title}, .duration = 1, .extension = u".mp3"_s};
        };
        QVERIFY(cache().writeFolderRecords({NamedRecord{u"/m/a.mp3"_s, record(u"A"_s)}, NamedRecord{u"b.mp3"_s, record(u"B"_s)},
                                            NamedRecord{u"/m/a.mp3"_s, record(u"A2"_s)}},
                                           u"/m"_s));
        const Json all = cache().getCachedInfo();
        QCOMPARE(keysOf(all["/m"]), (QStringList{u"a.mp3"_s, u"b.mp3"_s}));
        QVERIFY(all["/m"]["a.mp3"]["title"] == "A2");
    }

    // The scan's reader answers what the whole-file reader does, record for record, whatever the
    // texts hold: escapes, multi-byte UTF-8, spacing, numbers at their bounds, other folders with
    // values of every kind, repeated names.
    void folderReaderAgreesWithTheWholeFileReader_data() {
        QTest::addColumn<QByteArray>("text");
        const QByteArray stamped = "{\"title\":\"T\",\"artist\":null,\"album\":\"Al\",\"year\":\"1999\",\"track\":\"3/12\","
                                   "\"genre\":\"Rock\",\"duration\":0,\"hasPicture\":true,\"extension\":\".m4a\",\"size\":0,\"modified\":-5}";
        // recordWith re-dumps the value: the escapes go into the text after it.
        QByteArray escaped = "{\"/m\":{\"a.mp3\":" + recordWith("title", "\"@\"") + "}}";
        escaped.replace("@", "q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u0000\\u20AC");
        QTest::newRow("escapes") << escaped;
        QByteArray pair = "{\"/m\":{\"a.mp3\":" + recordWith("title", "\"@\"") + "}}";
        pair.replace("@", "\\ud834\\udd1e");
        QTest::newRow("surrogate pair escape") << pair;
        QTest::newRow("multi-byte UTF-8") << ("{\"/m\":{\"é 𝄞.mp3\":" + recordWith("artist", "\"Björk 𝄞 €\"") + "}}");
        QTest::newRow("escaped name and folder") << QByteArray("{\"\\/m\":{\"a\\u002emp3\":" + recordWith("year", "\"1\"") + "}}");
        QTest::newRow("spaces everywhere")
            << QByteArray::fromStdString(Json::parse("{\"/m\":{\"a.mp3\":" + recordWith("genre", "\"G\"").toStdString() + "}}").dump(2));
        QTest::newRow("stamp and bounds") << ("{\"/m\":{\"a.mp3\":" + stamped + ",\"b.mp3\":" +
                                              recordWith("duration", "9223372036854") + "}}");
        QTest::newRow("other folders of every kind")
            << ("{\"/x\":{\"k\":[1.5e3,-0.25,true,null,{\"a\":\"\\ud800\\udc00\"}],\"n\":18446744073709551615},\"/m\":{\"a.mp3\":" +
                recordWith("title", "\"T\"") + "},\"/y\":\"s\"}");
        QTest::newRow("escaped field keys") << recordWith("album", "\"A\"").replace("\"album\"", "\"\\u0061lbum\"")
                                                         .replace("\"extension\"", "\"ext\\u0065nsion\"")
                                                         .prepend("{\"/m\":{\"a.mp3\":").append("}}");
        // Texts many records share are made once: the same bytes, escaped or not, and texts that differ.
        QByteArray shared = "{\"/m\":{\"a.mp3\":" + recordWith("artist", "\"Ab\"") + ",\"b.mp3\":" + recordWith("artist", "\"@\"") +
                            ",\"c.mp3\":" + recordWith("artist", "\"Ab\"") + ",\"d.mp3\":" + recordWith("artist", "\"Abc\"") +
                            ",\"e.mp3\":" + recordWith("year", "\"Ab\"") + "}}";
        shared.replace("@", "\\u0041b");
        QTest::newRow("shared texts") << shared;
        // Large enough to be read in pieces: texts that look like the ends of members, a name
        // repeated far apart, a bad record, an escaped name, between many plain records.
        QByteArray large = "{\"/x\":{},\"/m\":{\"dup.mp3\":" + recordWith("title", "\"first\"");
        for (int i = 0; i < 3000; ++i) {
            const QByteArray name = "\"f" + QByteArray::number(i) + (i % 500 == 7 ? "\\u00e9" : "") + ".mp3\"";
            QByteArray record = recordWith("title", "\"T " + QByteArray::number(i) + "\"");
            if (i % 97 == 0) record = recordWith("extra", "[\"a,}\\\"b\",{\"c\":[1,{}]},\"]\"]");
            if (i == 1500) record = recordWith("duration", "\"x\"");
            large += "," + name + (i % 3 ? ":" : " :\n ") + record;
        }
        large += ",\"dup.mp3\":" + recordWith("title", "\"last\"") + "},\"/y\":[1]}";
        QTest::newRow("large folder") << large;
        QTest::newRow("a float in a key of its own") << ("{\"/m\":{\"a.mp3\":" + recordWith("extra", "1.5") + "}}");
        QTest::newRow("a later name wins") << ("{\"/m\":{\"a.mp3\":" + recordWith("title", "\"first\"") + ",\"b.mp3\":" +
                                               recordWith("title", "\"B\"") + ",\"a.mp3\":" + recordWith("title", "\"second\"") + "}}");
        QTest::newRow("bad records among good ones")
            << ("{\"/m\":{\"a.mp3\":" + recordWith("duration", "-1") + ",\"b.mp3\":" + recordWith("title", "\"B\"") +
                ",\"c.mp3\":[],\"d.mp3\":" + recordWith("hasPicture", "0") + "}}");
    }
    void folderReaderAgreesWithTheWholeFileReader() {
        QFETCH(QByteArray, text);
        QVERIFY(writeAll(_file, text));
        const Json all = cache().getCachedInfo();
        const std::optional<FolderRecords> records = cache().readFolderRecords(u"/m"_s);
        QVERIFY(records);
        QVERIFY(all.contains("/m"));
        QStringList names;
        for (const auto& [name, json] : all["/m"].items()) {
            names << QString::fromStdString(name);
            const std::optional<CachedRecord> expected = CachedRecord::fromJson(json);
            QVERIFY(expected);
            QVERIFY2(records->value(names.last()).toJson() == expected->toJson(), qPrintable(names.last()));
        }
        QStringList keys = records->keys();
        keys.sort();
        names.sort();
        QCOMPARE(keys, names);
        // The pieces the scan looks its records up in say the same.
        const std::optional<FolderRecordPieces> pieces = cache().readFolderRecordPieces(u"/m"_s);
        QVERIFY(pieces);
        QCOMPARE(pieces->count, names.size());
        for (const QString& name : names) {
            const CachedRecord* const record = pieces->find(name);
            QVERIFY2(record && record->toJson() == records->value(name).toJson(), qPrintable(name));
        }
        QVERIFY(!pieces->find(u"absent.mp3"_s));
    }

    // A record keeps each of its tags as it was, an empty text apart from a missing one: read from
    // the file and written back, the folder's entry comes out byte for byte.
    void recordTagsReadAndWriteBackAsTheyWere() {
        const QByteArray entry =
            R"({"a.mp3":{"title":"","artist":null,"album":"Al","year":"","track":null,"genre":"G","duration":3,"hasPicture":true,"extension":".mp3"},)"
            R"("b.m4a":{"title":null,"artist":"","album":null,"year":"1999","track":"","genre":null,"duration":0,"hasPicture":false,"extension":".m4a","size":9,"modified":5},)"
            R"("c.mp3":{"title":"T","artist":"A","album":"","year":null,"track":"3/12","genre":"","duration":7,"hasPicture":false,"extension":".mp3"}})";
        QVERIFY(writeAll(_file, "{\"/m\":" + entry + "}"));
        const std::optional<FolderRecords> read = cache().readFolderRecords(u"/m"_s);
        QVERIFY(read);
        QCOMPARE(read->value(u"a.mp3"_s).tags.title(), std::optional<QString>(u""_s));
        QCOMPARE(read->value(u"b.m4a"_s).tags.title(), std::nullopt);
        QVERIFY(read->value(u"a.mp3"_s).tags != read->value(u"b.m4a"_s).tags);
        RecordList records;
        for (const char* name : {"a.mp3", "b.m4a", "c.mp3"}) records.append(NamedRecord{QString::fromLatin1(name), read->value(QString::fromLatin1(name))});
        QVERIFY(cache().writeFolderRecords(records, u"/m"_s));
        QCOMPARE(readAll(_file), "{\"/m\":" + entry + "}");
        // Tags to a record and back lose nothing but the picture.
        const Tags tags{.title = QString(), .artist = u"A"_s, .year = u""_s, .genre = u"G"_s, .picture = PictureTag{u"image/png"_s, "p"}};
        Tags back = RecordTags(tags).toTags();
        QVERIFY(!back.picture && back.title && back.title->isEmpty() && !back.album && !back.track);
        back.picture = tags.picture;
        QVERIFY(back == tags);
    }

    // The stamp follows the nine keys and reads back; a record without one (or with a damaged one)
    // reads with none, and both readers agree.
    void stampFollowsTheNineKeys_data() {
        QTest::addColumn<QByteArray>("stampKeys");
        QTest::addColumn<bool>("isStamped");
        QTest::newRow("stamped") << QByteArray(R"(,"size":1234,"modified":1700000000123)") << true;
        QTest::newRow("written before stamps") << QByteArray() << false;
        QTest::newRow("size only") << QByteArray(R"(,"size":1234)") << false;
        QTest::newRow("size not a number") << QByteArray(R"(,"size":"1234","modified":1700000000123)") << false;
        QTest::newRow("negative size") << QByteArray(R"(,"size":-1,"modified":1700000000123)") << false;
    }
    void stampFollowsTheNineKeys() {
        QFETCH(QByteArray, stampKeys);
        QFETCH(bool, isStamped);
        QByteArray record = recordWith("duration", "7");
        record.insert(record.size() - 1, stampKeys);
        QVERIFY(writeAll(_file, "{\"/m\":{\"a.mp3\":" + record + "}}"));
        const CachedRecord read = cache().readFolderRecords(u"/m"_s)->value(u"a.mp3"_s);
        const std::optional<CachedRecord> parsed = CachedRecord::fromJson(cache().getCachedInfo()["/m"]["a.mp3"]);
        QVERIFY(parsed);
        QCOMPARE(read.duration, qint64(7));
        QCOMPARE(read.stamp.has_value(), isStamped);
        QVERIFY(parsed->stamp == read.stamp);
        if (isStamped) QVERIFY(*read.stamp == (FileStamp{1234, 1700000000123}));

        QVERIFY(cache().writeFolderRecords({NamedRecord{u"a.mp3"_s, read}}, u"/m"_s));
        const Json written = Json::parse(readAll(_file).toStdString());
        QStringList keys{u"title"_s, u"artist"_s, u"album"_s, u"year"_s, u"track"_s, u"genre"_s, u"duration"_s, u"hasPicture"_s, u"extension"_s};
        if (isStamped) keys << u"size"_s << u"modified"_s;
        QCOMPARE(keysOf(written["/m"]["a.mp3"]), keys);
    }

    // A measured length follows the stamp, to the millisecond and with its origin, and reads back
    // through both folder readers; a length whose whole seconds an older build has changed since,
    // or that no file's length can have, reads as none.
    void measuredLengthFollowsTheStamp_data() {
        QTest::addColumn<QByteArray>("lengthKeys");
        QTest::addColumn<QString>("expected"); // as lengthText() gives it
        QTest::addColumn<int>("seconds");       // the record's "duration"
        const QByteArray stamp = R"(,"size":1234,"modified":1700000000123)";
        QTest::newRow("walked frames") << stamp + R"(,"lengthMs":7654,"lengthFrom":"frames")" << u"7654 frames"_s << 7;
        QTest::newRow("headers") << stamp + R"(,"lengthMs":7001,"lengthFrom":"headers")" << u"7001 headers"_s << 7;
        QTest::newRow("the player, no stamp") << QByteArray(R"(,"lengthMs":7999,"lengthFrom":"player")") << u"7999 player"_s << 7;
        QTest::newRow("written before lengths") << stamp << u"none"_s << 7;
        QTest::newRow("seconds changed by an older build") << stamp + R"(,"lengthMs":9654,"lengthFrom":"frames")" << u"none"_s << 7;
        QTest::newRow("where the audio ended") << stamp + R"(,"lengthMs":7654,"lengthFrom":"played")" << u"7654 played"_s << 7;
        QTest::newRow("an origin of no kind") << stamp + R"(,"lengthMs":7654,"lengthFrom":"guess")" << u"none"_s << 7;
        QTest::newRow("milliseconds as text") << stamp + R"(,"lengthMs":"7654","lengthFrom":"frames")" << u"none"_s << 7;
        // A file that played no audio: zero, only as where its audio ended.
        QTest::newRow("played no audio") << stamp + R"(,"lengthMs":0,"lengthFrom":"played")" << u"0 played"_s << 0;
        QTest::newRow("zero headers") << stamp + R"(,"lengthMs":0,"lengthFrom":"headers")" << u"none"_s << 0;
        QTest::newRow("the origin missing") << stamp + R"(,"lengthMs":7654)" << u"none"_s << 7;
    }
    void measuredLengthFollowsTheStamp() {
        QFETCH(QByteArray, lengthKeys);
        QFETCH(QString, expected);
        QFETCH(int, seconds);
        QByteArray record = recordWith("duration", QByteArray::number(seconds));
        record.insert(record.size() - 1, lengthKeys);
        // A byte-order mark leaves the file to the event reader; without one the fast reader reads it.
        for (const QByteArray& start : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
            QVERIFY(writeAll(_file, start + "{\"/m\":{\"a.mp3\":" + record + "}}"));
            const std::optional<FolderRecords> records = cache().readFolderRecords(u"/m"_s);
            QVERIFY(records && records->contains(u"a.mp3"_s));
            const CachedRecord read = records->value(u"a.mp3"_s);
            QCOMPARE(read.duration, qint64(seconds));
            QCOMPARE(lengthText(read.length), expected);
            const std::optional<CachedRecord> parsed = CachedRecord::fromJson(cache().getCachedInfo()["/m"]["a.mp3"]);
            QVERIFY(parsed);
            QCOMPARE(lengthText(parsed->length), expected);
        }

        QVERIFY(cache().writeFolderRecords({NamedRecord{u"a.mp3"_s, CachedRecord::fromJson(Json::parse(record.toStdString())).value()}}, u"/m"_s));
        const Json written = Json::parse(readAll(_file).toStdString());
        QStringList keys = keysOf(written["/m"]["a.mp3"]);
        QCOMPARE(keys.mid(0, 9), (QStringList{u"title"_s, u"artist"_s, u"album"_s, u"year"_s, u"track"_s, u"genre"_s,
                                              u"duration"_s, u"hasPicture"_s, u"extension"_s}));
        if (expected != u"none"_s) {
            QCOMPARE(keys.mid(keys.size() - 2), (QStringList{u"lengthMs"_s, u"lengthFrom"_s}));
            QCOMPARE(QString::number(written["/m"]["a.mp3"]["lengthMs"].get<qint64>()), expected.section(u' ', 0, 0));
        } else {
            QVERIFY(!keys.contains(u"lengthMs"_s) && !keys.contains(u"lengthFrom"_s));
        }
    }

    // The writer writes on its own thread; updates that arrive while it writes are coalesced, the
    // last one winning; destroying it writes what is pending.
    void writerCoalescesOffThisThread() {
        QSemaphore release;
        std::atomic<int> writes{0};
        std::atomic<bool> onOtherThread{true};
        std::atomic<quint64> heldUpTo{0}; // the last schedule a write told it holds
        QThread* const self = QThread::currentThread();
        const auto recordsWith = [](qint64 duration) {
            return RecordList{NamedRecord{u"a.mp3"_s, CachedRecord{.tags = Tags{.title = u"a"_s}, .duration = duration, .extension = u".mp3"_s}}};
        };
        {
            CacheWriter writer(cache());
            QObject::connect(&writer, &CacheWriter::written, &writer, [&](const QString&, bool ok, quint64 upTo) {
                QVERIFY(ok);
                heldUpTo = upTo;
                onOtherThread = onOtherThread && QThread::currentThread() != self;
                if (writes++ == 0) release.acquire(); // holds the first write until the test lets it go
            }, Qt::DirectConnection);
            const quint64 first = writer.schedule(u"/m"_s, recordsWith(1));
            QTRY_COMPARE_WITH_TIMEOUT(writes.load(), 1, 5000);
            QCOMPARE(heldUpTo.load(), first);
            quint64 last = first;
            for (qint64 d = 2; d <= 50; ++d) last = writer.schedule(u"/m"_s, recordsWith(d));
            QCOMPARE(last, first + 49);
            QCOMPARE(cache().readFolderRecords(u"/m"_s)->value(u"a.mp3"_s).duration, qint64(1));
            release.release();
            QTRY_COMPARE_WITH_TIMEOUT(writes.load(), 2, 5000);
            QCOMPARE(heldUpTo.load(), last); // one write holds them all
            QCOMPARE(cache().readFolderRecords(u"/m"_s)->value(u"a.mp3"_s).duration, qint64(50));

            release.release(100); // nothing holds the writer any more
            writer.schedule(u"/m"_s, recordsWith(77));
            writer.schedule(u"/n"_s, recordsWith(78));
        } // quitting writes what is pending
        QVERIFY(onOtherThread);
        QVERIFY(writes <= 4);
        QCOMPARE(cache().readFolderRecords(u"/m"_s)->value(u"a.mp3"_s).duration, qint64(77));
        QCOMPARE(cache().readFolderRecords(u"/n"_s)->value(u"a.mp3"_s).duration, qint64(78));
    }

    // Clearing the cache drops the writes still pending and waits for the one under way, so the
    // deleted file is not written back.
    void discardedWritesNeverReachTheFile() {
        QSemaphore release;
        std::atomic<int> writes{0};
        const auto recordsWith = [](qint64 duration) {
            return RecordList{NamedRecord{u"a.mp3"_s, CachedRecord{.tags = Tags{.title = u"a"_s}, .duration = duration, .extension = u".mp3"_s}}};
        };
        {
            CacheWriter writer(cache());
            QObject::connect(&writer, &CacheWriter::written, &writer, [&](const QString&, bool) {
                if (writes++ == 0) release.acquire();
            }, Qt::DirectConnection);
            writer.schedule(u"/m"_s, recordsWith(1));
            QTRY_COMPARE_WITH_TIMEOUT(writes.load(), 1, 5000); // written, and held inside its batch
            writer.schedule(u"/m"_s, recordsWith(2));
            const pid_t testThread = gettid();
            std::thread letGo([&] {
                // Only once this thread waits inside discardPending(), so the pending write is dropped.
                const QDeadlineTimer deadline(30'000);
                while (!isWaiting(testThread) && !deadline.hasExpired()) QThread::msleep(1);
                release.release();
            });
            writer.discardPending(); // returns only once the held batch has ended
            letGo.join();
            QVERIFY(QFile::remove(cache().filepath()));
        } // nothing pending is left to write at quitting
        QCOMPARE(writes.load(), 1);
        QVERIFY(!QFile::exists(cache().filepath()));
    }
};

QTEST_GUILESS_MAIN(TestCache)
#include "tst_cache.moc"
