/*
 * Checks the lists of .mp3, .m4a and .m3u files that two sides exchange: how a list is built from
 * folders, turned into bytes and read back, and compared with the other side's. Qt Test runs
 * initTestCase first to fill a temporary music folder, which listing and leftOutNamesAreLogged
 * then read. playlistInTransit makes a fresh folder for every row, and the remaining tests work on
 * lists in memory. Each _data method supplies the rows for the test that shares its name. Small
 * helpers turn lists into strings and back, so a failed comparison shows readable text.
 */
#include "logic/Logger.h"
#include "logic/files.h"
#include "logic/ws/FileDTO.h"
#include "logic/ws/FileListInfoDTO.h"
#include "logic/ws/syncListing.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {
// SHA-256 as lower-case hex, the same form that describe() gives a hash, so expected rows can be
// built by joining strings.
QString sha(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// "name size digest-hex" per entry.
QStringList describe(const FileInfoList& list) {
    QStringList rows;
    // An audio entry has an empty hash, so its row ends in a space: "a.mp3 -1 ". Expected values
    // must keep that space.
    for (const FileInfo& info : list.list)
        rows.append(info.filename + ' ' + QString::number(info.size) + ' ' + info.hash.toHex());
    return rows;
}

// Entries written "name" (audio) or "name:size:tag" (a playlist whose hash is 32 bytes of tag).
FileInfoList listOf(const QStringList& entries) {
    FileInfoList list;
    for (const QString& entry : entries) {
        // "p.m3u:3:a" becomes size 3 with a hash of 32 bytes 0x61. An entry with a colon needs all
        // three parts and a tag that is not empty, because parts[2].at(0) is read without a check.
        const QStringList parts = entry.split(':');
        if (parts.size() == 1)
            list.list.append({entry, -1, {}});
        else
            list.list.append({parts[0], parts[1].toLongLong(), QByteArray(32, parts[2].at(0).toLatin1())});
    }
    return list;
}

QStringList names(const FileInfoList& list) {
    QStringList result;
    for (const FileInfo& info : list.list) result.append(info.filename);
    return result;
}

// Goes through the POSIX calls because the name must reach the disk byte for byte. A QString could
// not carry a lone 0xff byte through to the file name.
void writeRawName(const QString& dir, const QByteArray& name, const QByteArray& content) {
    const QByteArray path = QFile::encodeName(dir) + '/' + name;
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
}
} // namespace

// Own listings, partner lists, differences, the conflict check and playlists in transit.
class TestWsLists : public QObject {
    Q_OBJECT

    QTemporaryDir _root;
    // Set once in initTestCase. Later tests read this folder without changing it, so their order
    // does not matter.
    QString _music;

private Q_SLOTS:
    // Builds one folder that holds names to be listed next to names to be left out. Adding a file
    // here changes the expected rows in listing_data.
    void initTestCase() {
        _music = _root.path() + "/music";
        QDir().mkpath(_music + "/sub");
        // Of these, the .mp3 listing keeps a.mp3 and b.mp3. C.MP3 fails the case-sensitive
        // extension, sub/d.mp3 lies in a subfolder, a\b.mp3 holds a backslash and .mp3 has nothing
        // before its extension.
        for (const char* name : {"b.mp3", "a.mp3", "C.MP3", "x.m4a", "sub/d.mp3", "notes.txt", "a\\b.mp3", ".mp3"})
            QVERIFY(writeAll(_music + '/' + name, "audio"));
        // A link to a file is expected in the listing under its own name, next to its target.
        QVERIFY(QFile::link(_music + "/a.mp3", _music + "/link.mp3"));
        writeRawName(_music, "bad\xff.mp3", "audio"); // a name that is not UTF-8
        writeRawName(_music, "tab\t.mp3", "audio");
        // p1 and p2 hold the same playlist with different line ends, padding and final line break.
        // Both must convert to the same text, so listing_data expects one size and one digest for
        // the two.
        QVERIFY(writeAll(_music + "/p1.m3u", "#EXTM3U\r\n  a.mp3  \r\n\r\n#EXTINF:1, A - B\r\nsub/d.mp3"));
        QVERIFY(writeAll(_music + "/p2.m3u", "#EXTM3U\na.mp3\n\n#EXTINF:1, A - B\nsub/d.mp3\n"));
        QVERIFY(writeAll(_music + "/noheader.m3u", "a.mp3\n"));
        QVERIFY(writeAll(_music + "/abs.m3u", "#EXTM3U\n/elsewhere/a.mp3\n./a.mp3\n"));
        // Kept apart from the music folder because a single playlist that is not UTF-8 fails the
        // whole .m3u listing, which would spoil the row that expects four playlists.
        QDir().mkpath(_root.path() + "/badlists");
        QVERIFY(writeAll(_root.path() + "/badlists/fine.m3u", "#EXTM3U\na.mp3\n"));
        QVERIFY(writeAll(_root.path() + "/badlists/latin1.m3u", "#EXTM3U\nd\xe9j\xe0.mp3\n"));
    }

    void listing_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("folder"); // under the temp root; "" for an unset folder
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("failure"); // "", "folder" or "other"
        // The converted form of p1 and p2: lines of 8, 6, 1, 17 and 10 bytes with their line
        // feeds, 42 in all. The blank line in the middle is kept.
        const QString twoLines = sha("#EXTM3U\na.mp3\n\n#EXTINF:1, A - B\nsub/d.mp3\n");
        QTest::newRow("mp3: exact extension, no subfolders, bare names")
            << ".mp3" << "music" << QStringList{"a.mp3 -1 ", "b.mp3 -1 ", "link.mp3 -1 "} << "";
        QTest::newRow("m4a") << ".m4a" << "music" << QStringList{"x.m4a -1 "} << "";
        // Sizes are those of the converted text, not of the file on disk. In abs.m3u "./a.mp3"
        // shrinks to "a.mp3", giving 8 + 17 + 6 = 31 bytes. A playlist without the header line
        // stays in the list with size 0 and the digest of no bytes.
        QTest::newRow("m3u: converted text sized and digested")
            << ".m3u" << "music"
            << QStringList{"abs.m3u 31 " + sha("#EXTM3U\n/elsewhere/a.mp3\na.mp3\n"), "noheader.m3u 0 " + sha(""),
                           "p1.m3u 42 " + twoLines, "p2.m3u 42 " + twoLines}
            << "";
        // fine.m3u in the same folder does not rescue the listing: there is no partial result.
        QTest::newRow("m3u not UTF-8 fails the listing") << ".m3u" << "badlists" << QStringList() << "other";
        QTest::newRow("unset folder") << ".mp3" << "" << QStringList() << "folder";
        QTest::newRow("missing folder") << ".m4a" << "nowhere" << QStringList() << "folder";
        QTest::newRow("other extension") << ".json" << "music" << QStringList() << "other";
        QTest::newRow("capital extension") << ".MP3" << "music" << QStringList() << "other";
    }
    // Each row either returns a list, which must match in content and order, or throws. A row that
    // expects a failure but gets a list stops at the QVERIFY2.
    void listing() {
        QFETCH(QString, extension);
        QFETCH(QString, folder);
        QFETCH(QStringList, expected);
        QFETCH(QString, failure);
        // The unset folder must stay an empty string. Joined to the root it would name a folder
        // that exists, and the row would test something else.
        const QString dir = folder.isEmpty() ? QString() : _root.path() + '/' + folder;
        // Music and playlists share one folder here, so relative entries such as sub/d.mp3 need no
        // rewriting.
        const SyncFolders folders{dir, dir};
        try {
            const FileInfoList list = fetchFileInfoList(extension, folders);
            QVERIFY2(failure.isEmpty(), "the listing should have failed");
            QCOMPARE(describe(list), expected);
        } catch (const FetchDirectoryFilesException&) {
            QCOMPARE(failure, QStringLiteral("folder"));
        } catch (const AppException&) {
            QCOMPARE(failure, QStringLiteral("other"));
        }
    }

    // Names that cannot be listed must leave a trace in the log. The capture has to exist before
    // the call, and the returned list is ignored because listing() already checks it.
    void leftOutNamesAreLogged() {
        StdoutCapture out;
        fetchFileInfoList(".mp3", {_music, _music});
        const QString log = QString::fromUtf8(out.take());
        // The raw 0xff byte shows up in the log as U+FFFD, the replacement character, while the
        // tab and the backslash are printed as they are.
        for (const QString& name : {QStringLiteral("a\\b.mp3"), QStringLiteral("tab\t.mp3"), QStringLiteral("bad\uFFFD.mp3")})
            QVERIFY2(log.contains("Left out of the .mp3 list: " + name), qPrintable(log));
    }

    void playlistInTransit_data() {
        QTest::addColumn<QString>("playlists"); // relative to the music folder
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("travelling");
        QTest::addColumn<QByteArray>("storedBack");
        QTest::newRow("one folder") << "." << QByteArray("#EXTM3U\r\n ./a.mp3 \r\nsub/b.mp3")
                                    << QByteArray("#EXTM3U\na.mp3\nsub/b.mp3\n") << QByteArray("#EXTM3U\na.mp3\nsub/b.mp3\n");
        // Entries travel relative to the music folder. Seen from lists/, "../a.mp3" is the music
        // folder's a.mp3, so it travels as "a.mp3" and gets its "../" back when stored. The
        // absolute path passes through unchanged both ways.
        QTest::newRow("playlists below the music") << "lists" << QByteArray("#EXTM3U\n../a.mp3\n/abs/c.mp3\n")
                                                   << QByteArray("#EXTM3U\na.mp3\n/abs/c.mp3\n")
                                                   << QByteArray("#EXTM3U\n../a.mp3\n/abs/c.mp3\n");
        QTest::newRow("no header travels empty") << "." << QByteArray("a.mp3\n") << QByteArray() << QByteArray();
    }
    // Follows one playlist through the whole trip: read for sending, converted back for storing,
    // then listed. Storing starts from the expected travelling text, so a fault in one direction
    // cannot hide one in the other.
    void playlistInTransit() {
        QFETCH(QString, playlists);
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, travelling);
        QFETCH(QByteArray, storedBack);
        QTemporaryDir root;
        // cleanPath drops the "/." of the "." rows, so both folders are then the same string.
        const SyncFolders folders{root.path(), QDir::cleanPath(root.path() + '/' + playlists)};
        QDir().mkpath(folders.playlistsDir);
        QVERIFY(writeAll(folders.playlistsDir + "/p.m3u", stored));
        const PlaylistForSending sent = readPlaylistForSending(folders.playlistsDir + "/p.m3u", folders);
        QCOMPARE(sent.bytes, travelling);
        // An error is reported exactly when nothing travels, which here is the playlist without a
        // header.
        QCOMPARE(sent.error.has_value(), travelling.isEmpty());
        const auto [text, error] = playlistForStoring(QString::fromUtf8(travelling), folders);
        QCOMPARE(text.toUtf8(), storedBack);
        // What is listed is what is sent.
        const FileInfoList listed = fetchFileInfoList(".m3u", folders);
        // The count is checked first because the next lines index entry 0.
        QCOMPARE(listed.list.size(), 1);
        QCOMPARE(listed.list[0].size, qint64(travelling.size()));
        QCOMPARE(listed.list[0].hash, QCryptographicHash::hash(travelling, QCryptographicHash::Sha256));
    }

    void partnerLists_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected"); // names kept; "<fails>" when the body is refused
        // Both arrays have 32 numbers, so their length is right. They differ in the last one: 255
        // still fits a byte and 256 does not.
        const QByteArray h32 = "[" + QByteArray("7,").repeated(31) + "255]";
        const QByteArray h32Big = "[" + QByteArray("7,").repeated(31) + "256]";
        // One bad entry is dropped without losing the rest. The faults are a bare number, a
        // missing hash, a text or fractional size, a hash on audio, a foreign extension, a path, a
        // NUL, a repeated name and a numeric name. An unknown extra key is tolerated, so i.mp3
        // stays.
        QTest::newRow("audio entries, bad ones dropped")
            << ".mp3"
            << QByteArray(R"([{"filename":"a.mp3","size":-1,"hash":[]}, 1, {"filename":"b.mp3","size":-1},)"
                          R"({"filename":"c.mp3","size":"1","hash":[]}, {"filename":"d.mp3","size":1.5,"hash":[]},)"
                          R"({"filename":"e.mp3","size":-1,"hash":[1]}, {"filename":"f.m4a","size":-1,"hash":[]},)"
                          R"({"filename":"../g.mp3","size":-1,"hash":[]}, {"filename":"h\u0000.mp3","size":-1,"hash":[]},)"
                          R"({"filename":"a.mp3","size":-1,"hash":[]}, {"filename":7,"size":-1,"hash":[]},)"
                          R"({"filename":"i.mp3","size":-1,"hash":[],"extra":true}])")
            << QStringList{"a.mp3", "i.mp3"};
        // Playlists follow the opposite rule to audio: they need a 32-byte hash. The audio form
        // with size -1 and an empty hash is therefore dropped under .m3u.
        QTest::newRow("playlist digests") << ".m3u"
                                          << "[{\"filename\":\"p.m3u\",\"size\":3,\"hash\":" + h32 +
                                                 "},{\"filename\":\"short.m3u\",\"size\":3,\"hash\":[1,2]},"
                                                 "{\"filename\":\"big.m3u\",\"size\":3,\"hash\":" +
                                                 h32Big +
                                                 "},{\"filename\":\"audio.m3u\",\"size\":-1,\"hash\":[]}]"
                                          << QStringList{"p.m3u"};
        // -1 and 31 zeros make 32 numbers, so the range of the first one is the sole reason for
        // dropping the entry.
        QTest::newRow("negative hash byte") << ".m3u"
                                            << "[{\"filename\":\"p.m3u\",\"size\":3,\"hash\":[-1" +
                                                   QByteArray(",0").repeated(31) + "]}]"
                                            << QStringList();
        QTest::newRow("empty") << ".m4a" << QByteArray("[]") << QStringList();
        // From here on the body as a whole is unusable, or the kind is unknown, and decoding
        // throws. That differs from an empty list, which is a valid answer.
        QTest::newRow("an object") << ".mp3" << QByteArray(R"({"filename":"a.mp3"})") << QStringList{"<fails>"};
        QTest::newRow("not JSON") << ".mp3" << QByteArray("[{") << QStringList{"<fails>"};
        QTest::newRow("not UTF-8") << ".mp3" << QByteArray("[{\"filename\":\"\xff.mp3\",\"size\":-1,\"hash\":[]}]")
                                   << QStringList{"<fails>"};
        QTest::newRow("unknown kind") << ".json" << QByteArray("[]") << QStringList{"<fails>"};
    }
    void partnerLists() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        if (expected == QStringList{"<fails>"}) {
            QVERIFY_THROWS_EXCEPTION(AppException, FileInfoList::fromBytes(body, kind));
            return;
        }
        const FileInfoList list = FileInfoList::fromBytes(body, kind);
        QCOMPARE(names(list), expected);
        // What was kept must survive encoding and decoding unchanged, hashes and sizes included,
        // which the comparison of names alone would not show.
        QCOMPARE(FileInfoList::fromBytes(list.toBytes(), kind), list);
    }

    // Pins the exact bytes: no spaces, Cyrillic letters unescaped, and hash bytes written as
    // unsigned numbers, so 0xff becomes 255 and not -1.
    void listBytes() {
        FileInfoList list = listOf({"Песня.mp3"});
        list.list.append({"p.m3u", 2, QByteArray(31, '\0') + '\xff'});
        QCOMPARE(list.toBytes(), QByteArray(R"([{"filename":"Песня.mp3","size":-1,"hash":[]},{"filename":"p.m3u","size":2,"hash":[)") +
                                     QByteArray("0,").repeated(31) + "255]}]");
        QCOMPARE(list.list[1].toString(), "(p.m3u,\n\tsize: 2,\n\thash: [" + QString("0, ").repeated(31) + "255])");
    }

    // Each operation returns the entries of the first list that the second lacks or, in some
    // cases, holds with other content. The operation text is split at spaces: "download .m3u
    // partner" gives the name, the kind and the priority.
    void differences_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("a"); // for "download": the partner's list; for "clean": the own list
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("by name, order kept") << "filename" << QStringList{"c.mp3", "a.mp3", "b.mp3", "d.mp3"}
                                             << QStringList{"a.mp3", "x.mp3"} << QStringList{"c.mp3", "b.mp3", "d.mp3"};
        QTest::newRow("by name ignores content") << "filename" << QStringList{"p.m3u:3:a"} << QStringList{"p.m3u:4:b"}
                                                 << QStringList();
        // s differs in size, h in digest, e is equal and n is missing on the other side. The
        // second list is in another order, so entries have to be matched by name and not by
        // position.
        QTest::newRow("full: size or digest differ") << "full"
                                                     << QStringList{"s.m3u:3:a", "h.m3u:3:a", "e.m3u:3:a", "n.m3u:3:a"}
                                                     << QStringList{"e.m3u:3:a", "h.m3u:3:b", "s.m3u:4:a"}
                                                     << QStringList{"s.m3u:3:a", "h.m3u:3:a", "n.m3u:3:a"};
        QTest::newRow("full: names compare exactly") << "full" << QStringList{"A.m3u:3:a"} << QStringList{"a.m3u:3:a"}
                                                     << QStringList{"A.m3u:3:a"};
        QTest::newRow("download audio never by content") << "download .mp3 partner" << QStringList{"x.mp3", "y.mp3"}
                                                         << QStringList{"x.mp3"} << QStringList{"y.mp3"};
        // With priority "partner" a playlist that exists on both sides but differs is fetched
        // again, so p is in the result beside the missing q.
        QTest::newRow("download m3u partner") << "download .m3u partner" << QStringList{"p.m3u:3:a", "q.m3u:3:a"}
                                              << QStringList{"p.m3u:3:b"} << QStringList{"p.m3u", "q.m3u"};
        // Under the other three priorities the own copy of p stays as it is, and q alone is
        // fetched.
        for (const char* priority : {"self", "asIs", "none"})
            QTest::newRow(qPrintable(QStringLiteral("download m3u %1").arg(priority)))
                << QStringLiteral("download .m3u %1").arg(priority) << QStringList{"p.m3u:3:a", "q.m3u:3:a"}
                << QStringList{"p.m3u:3:b"} << QStringList{"q.m3u"};
        QTest::newRow("clean") << "clean" << QStringList{"a.mp3", "b.mp3", "c.mp3"} << QStringList{"b.mp3"}
                               << QStringList{"a.mp3", "c.mp3"};
        // With nothing on the other side every own entry counts as surplus, so an empty list here
        // means all of them are returned.
        QTest::newRow("clean against an empty list") << "clean" << QStringList{"a.m4a", "b.m4a"} << QStringList()
                                                     << QStringList{"a.m4a", "b.m4a"};
    }
    void differences() {
        QFETCH(QString, operation);
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        QFETCH(QStringList, expected);
        const QStringList op = operation.split(' ');
        FileInfoList result;
        if (op[0] == "filename") result = FileInfoList::filenameDifference(listOf(a), listOf(b));
        if (op[0] == "full") result = FileInfoList::fullDifference(listOf(a), listOf(b));
        if (op[0] == "download") result = downloadDifference(op[1], listOf(a), listOf(b), op[2]);
        if (op[0] == "clean") result = cleanDifference(listOf(a), listOf(b));
        QStringList got = names(result);
        QStringList want;
        // Expected entries may be written in the long form, but names alone are compared:
        // "s.m3u:3:a" becomes "s.m3u".
        for (const QString& e : expected) want.append(e.section(':', 0, 0));
        QCOMPARE(got, want);
    }

    void conflicts_data() {
        QTest::addColumn<QStringList>("partner");
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QString>("line"); // the blue line's start; empty: no conflict
        QTest::newRow("equal copies") << QStringList{"p.m3u:3:a"} << QStringList{"p.m3u:3:a"} << "";
        QTest::newRow("only on one side") << QStringList{"p.m3u:3:a"} << QStringList{"q.m3u:4:b"} << "";
        QTest::newRow("empty partner list") << QStringList() << QStringList{"p.m3u:3:a"} << "";
        // same.m3u is equal and passed over, although it stands at another position in the own
        // list. p.m3u then differs, 3 against 5.
        QTest::newRow("size differs") << QStringList{"same.m3u:3:a", "p.m3u:3:a"} << QStringList{"p.m3u:5:a", "same.m3u:3:a"}
                                      << "size diff - gotDto: (p.m3u,\n\tsize: 3,";
        QTest::newRow("digest differs") << QStringList{"p.m3u:3:a"} << QStringList{"p.m3u:3:b"}
                                        << "hash diff - gotDto: (p.m3u,\n\tsize: 3,";
        // s.m3u differs too, but h.m3u comes first in the partner's list, so the line is about
        // h.m3u.
        QTest::newRow("first difference in partner order") << QStringList{"h.m3u:3:a", "s.m3u:3:a"}
                                                           << QStringList{"s.m3u:4:a", "h.m3u:3:b"}
                                                           << "hash diff - gotDto: (h.m3u,";
    }
    // The returned flag and the log must agree: a conflict gives one blue line that shows both
    // copies, and no conflict gives no such line.
    void conflicts() {
        QFETCH(QStringList, partner);
        QFETCH(QStringList, own);
        QFETCH(QString, line);
        Logger logger(QStringLiteral("test:"));
        StdoutCapture out;
        const bool conflict = checkPlaylistsConfilcts(listOf(partner), listOf(own), logger);
        const QString log = QString::fromUtf8(out.take());
        QCOMPARE(conflict, !line.isEmpty());
        if (line.isEmpty()) {
            QVERIFY(!log.contains("diff - gotDto"));
            return;
        }
        QVERIFY2(log.contains(Logger::colorSequence("blue")), qPrintable(log));
        QVERIFY2(log.contains(line), qPrintable(log));
        // Takes the name out of the expected start: the text after "(" up to the first comma, here
        // "p.m3u", must also follow "; myDto (". This shows that the own copy of the same playlist
        // is printed.
        QVERIFY2(log.contains("; myDto (" + line.section('(', 1).section(',', 0, 0)), qPrintable(log));
        // The check stops at the first difference, so a second conflicting playlist adds no line.
        QCOMPARE(log.count("diff - gotDto"), 1);
    }
};

// The test needs no window system, so its main() creates a QCoreApplication. The moc output has to
// be included after it because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestWsLists)
#include "tst_ws_lists.moc"
