/*
 * Checks the text format of playlists from both sides: the records written for tracks, and how
 * such text is read, edited and re-prefixed. Most slots are table driven: Qt Test calls the
 * function with the "_data" suffix first and then runs the slot once for each row, fetching
 * columns by name. The tests that read or edit a playlist write exact bytes into a fresh temporary
 * folder and, for edits, compare the whole file afterwards, so line breaks and blank lines count
 * as much as entries. No audio file is created, so paths are handled as text.
 */
#include "logic/MusicItem.h"
#include "logic/fs/m3u.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/Lang.h"
#include "logic/lang/RuLang.h"
#include "testutil.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The playlist text we write and how we read it back.
class TestM3u : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The slot writes each record for a playlist in the folder /m, so paths below that folder come
    // out relative and others stay absolute.
    void records_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("artist"); // "<none>" for a missing tag
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("expected");
        // 215.9 seconds become 215: the fraction is cut off, not rounded. Both parts are quoted
        // because one contains a hyphen and the other a comma, which would blur where artist and
        // title begin and end.
        QTest::newRow("quoted parts") << "/m/a.mp3" << "Jay-Z" << "Hello, world" << qint64(215'900'000) << false
                                      << "\n#EXTINF:215, 'Jay-Z' - 'Hello, world'\na.mp3\n";
        // Quoting is decided for each part separately: the artist with a hash is quoted and the
        // plain title is not.
        QTest::newRow("hash quoted") << "/m/a.mp3" << "#1" << "T" << qint64(0) << false << "\n#EXTINF:0, '#1' - T\na.mp3\n";
        // A line break in the title would split the "#EXTINF" line in two, so that line is left
        // out and only the path is written.
        QTest::newRow("newline in title") << "/m/a.mp3" << "A" << "two\nlines" << qint64(1'000'000) << false << "\na.mp3\n";
        // Missing tags are replaced with words of the current language.
        QTest::newRow("no tags english") << "/m/a.mp3" << "<none>" << "<none>" << qint64(61'000'000) << false
                                         << "\n#EXTINF:61, Unknown artist - Unknown Title\na.mp3\n";
        QTest::newRow("other folder") << "/other/a.mp3" << "A" << "T" << qint64(0) << false << "\n#EXTINF:0, A - T\n/other/a.mp3\n";
        // "/m2" starts with the same characters as "/m" but is another folder, so the path must
        // stay absolute.
        QTest::newRow("folder name prefix only") << "/m2/a.mp3" << "A" << "T" << qint64(0) << false
                                                 << "\n#EXTINF:0, A - T\n/m2/a.mp3\n";
        QTest::newRow("subfolder") << "/m/sub/a.mp3" << "A" << "T" << qint64(0) << false << "\n#EXTINF:0, A - T\nsub/a.mp3\n";
        // The expected text takes the phrase from RuLang itself, so rewording the translation does
        // not break this row.
        QTest::newRow("russian") << "/m/a.mp3" << "<none>" << "Песня" << qint64(0) << true
                                 << "\n#EXTINF:0, " + RuLang().Unknown_artist + " - Песня\na.mp3\n";
    }
    void records() {
        QFETCH(QString, path);
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(qint64, micros);
        QFETCH(bool, russian);
        QFETCH(QString, expected);
        // The language is global to the process, so the slot puts English back at its end for the
        // rows and slots that follow.
        if (russian) setCurrentLang(std::make_shared<RuLang>());
        // Turns the marker into a missing tag, which is not the same as an empty one.
        auto opt = [](const QString& s) { return s == "<none>" ? std::nullopt : std::optional<QString>(s); };
        const auto t = fileTrack(path, Tags{.title = opt(title), .artist = opt(artist)}, std::chrono::microseconds(micros));
        QCOMPARE(m3uRecordOf(*t, "/m"), expected);
        setCurrentLang(std::make_shared<EnLang>());
    }

    void wholePlaylistAndAppendedBytes() {
        const auto a = fileTrack("/m/a.mp3", Tags{.title = "One", .artist = "A"}, 10s);
        const auto b = fileTrack("/m/b.mp3", Tags{.title = "Two", .artist = "B"}, 20s);
        // A record starts and ends with a line feed, and here the header has its own as well,
        // which gives the blank line after it.
        QCOMPARE(toM3u({a, b}, "/m"), QStringLiteral("#EXTM3U\n\n#EXTINF:10, A - One\na.mp3\n\n#EXTINF:20, B - Two\nb.mp3\n"));
        // A new playlist is the bare header; appended records end it with their leading line feed.
        QCOMPARE(QStringLiteral("#EXTM3U") + m3uRecordOf(*a, "/m") + m3uRecordOf(*b, "/m"),
                 QStringLiteral("#EXTM3U\n#EXTINF:10, A - One\na.mp3\n\n#EXTINF:20, B - Two\nb.mp3\n"));
    }

    // "<d>" stands for the temporary folder, whose path is known only when the slot runs.
    void reading_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("header only") << QByteArray("#EXTM3U\n") << QStringList();
        QTest::newRow("empty") << QByteArray() << QStringList();
        // Text without the header reads as an empty playlist and not as an error.
        QTest::newRow("missing header") << QByteArray("a.mp3\n") << QStringList();
        // The header line must match exactly; with one trailing space the entries after it are
        // ignored.
        QTest::newRow("header with blank") << QByteArray("#EXTM3U \na.mp3\n") << QStringList();
        // Spaces around a path are trimmed, comment and blank lines are skipped, and an entry
        // listed twice is returned twice, in file order.
        QTest::newRow("comments, blanks, spaces, dups")
            << QByteArray("#EXTM3U\n\n#EXTINF:1, A - B\n  a.mp3  \n# note\n\na.mp3\n") << QStringList{"<d>/a.mp3", "<d>/a.mp3"};
        // The last entry counts even without a line break after it.
        QTest::newRow("crlf") << QByteArray("#EXTM3U\r\n#EXTINF:1, A - B\r\na.mp3\r\nb.mp3") << QStringList{"<d>/a.mp3", "<d>/b.mp3"};
        QTest::newRow("lone cr") << QByteArray("#EXTM3U\ra.mp3\rb.mp3\r") << QStringList{"<d>/a.mp3", "<d>/b.mp3"};
        // Paths are normalised as well as made absolute: "/x/y/../c.mp3" becomes "/x/c.mp3", and
        // the "./" and the doubled slash disappear.
        QTest::newRow("absolute and relative") << QByteArray("#EXTM3U\n/x/y/../c.mp3\n./sub//d.mp3\n")
                                               << QStringList{"/x/c.mp3", "<d>/sub/d.mp3"};
    }
    void reading() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(writeAll(fmtPlaylistPath("p", dir.path()), content));
        for (QString& e : expected) e.replace("<d>", dir.path());
        // None of the listed tracks exists on disk, so reading does not drop entries whose files
        // are missing.
        QCOMPARE(getPlaylistFilepathsCanonical("p", dir.path()), expected);
    }

    void unreadablePlaylistThrows() {
        QTemporaryDir dir;
        // A file that cannot be read is an error, unlike one that merely lacks the header, which
        // gives an empty list.
        QVERIFY_THROWS_EXCEPTION(std::exception, getPlaylistFilepathsCanonical("missing", dir.path()));
        // The bytes ff and fe cannot occur in UTF-8, so the text cannot be decoded; the reader
        // throws and does not return a damaged path.
        QVERIFY(writeAll(fmtPlaylistPath("bin", dir.path()), "#EXTM3U\n\xff\xfe.mp3\n"));
        QVERIFY_THROWS_EXCEPTION(std::exception, getPlaylistFilepathsCanonical("bin", dir.path()));
    }

    void removal_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("seconds"); // the track's duration now
        QTest::addColumn<QByteArray>("expected");
        // The form that results from appending to a bare header: no blank line after the header,
        // one between the records.
        const QByteArray two = "#EXTM3U\n#EXTINF:10, A - One\na.mp3\n\n#EXTINF:20, B - Two\nb.mp3\n";
        // The record goes together with the line feed in front of it, so "#EXTM3U" meets the line
        // feed that opens the second record.
        QTest::newRow("identical record") << two << qint64(10) << QByteArray("#EXTM3U\n#EXTINF:20, B - Two\nb.mp3\n");
        // The stored line says 10 and the caller now says 11, so the exact record is not found.
        // The entry must still be recognised by its path, and its outdated "#EXTINF" line goes
        // too.
        QTest::newRow("duration changed since the like")
            << two << qint64(11) << QByteArray("#EXTM3U\n#EXTINF:20, B - Two\nb.mp3\n");
        // One call removes one record, so the second copy stays.
        QTest::newRow("stored twice") << QByteArray("#EXTM3U\n#EXTINF:10, A - One\na.mp3\n\n#EXTINF:10, A - One\na.mp3\n")
                                      << qint64(10) << QByteArray("#EXTM3U\n#EXTINF:10, A - One\na.mp3\n");
        // An entry without "#EXTINF" goes with one of the blank lines around it, and the remaining
        // breaks stay CRLF.
        QTest::newRow("bare entry, crlf") << QByteArray("#EXTM3U\r\n\r\na.mp3\r\n\r\nb.mp3\r\n") << qint64(3)
                                          << QByteArray("#EXTM3U\r\n\r\nb.mp3\r\n");
        // Nothing to remove still counts as success, and the file keeps its bytes.
        QTest::newRow("absent") << QByteArray("#EXTM3U\nb.mp3\n") << qint64(10) << QByteArray("#EXTM3U\nb.mp3\n");
        // Written elsewhere without blank lines: the next entry must not join the header.
        QTest::newRow("no blank line after it") << QByteArray("#EXTM3U\n#EXTINF:9, A - One\na.mp3\nb.mp3\n") << qint64(10)
                                                << QByteArray("#EXTM3U\nb.mp3\n");
    }
    void removal() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, seconds);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        const QString file = fmtPlaylistPath("__favourites__", dir.path());
        QVERIFY(writeAll(file, content));
        // Takes the path as written in the playlist together with the parts of the record: artist,
        // whole seconds and title.
        QVERIFY(removeFromM3uFile(file, "a.mp3", "A", QString::number(seconds), "One"));
        QCOMPARE(readAll(file), expected);
    }

    // Many entries at once: every record of each target goes (or only the given occurrence of
    // each), its "#EXTINF" line with it, and every other line stays as it stands.
    void removingEntries_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("targets"); // names in the folder
        // Counted from zero, so 1 means the second record of a target; -1 means every one.
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray written = "#EXTM3U\n\n#EXTINF:1, A - a\na.mp3\n\n#EXTINF:1, B - b\nb.mp3\n\n#EXTINF:1, A - a\na.mp3\n"
                                   "\n#EXTINF:1, C - c\nc.mp3\n";
        QTest::newRow("every record of two targets")
            << written << QStringList{"a.mp3", "c.mp3"} << -1 << QByteArray("#EXTM3U\n\n#EXTINF:1, B - b\nb.mp3\n");
        // The second a.mp3 goes, while b.mp3 occurs only once, has no second record and therefore
        // stays.
        QTest::newRow("the second of each")
            << written << QStringList{"a.mp3", "b.mp3"} << 1
            << QByteArray("#EXTM3U\n\n#EXTINF:1, A - a\na.mp3\n\n#EXTINF:1, B - b\nb.mp3\n\n#EXTINF:1, C - c\nc.mp3\n");
        // "./a.mp3" names the same file as "a.mp3" once resolved, so it is removed as well. The
        // neighbours b.mp3 and d.mp3 keep their lines although no blank line separates them.
        QTest::newRow("records next to each other, no blank lines")
            << QByteArray("#EXTM3U\n#EXTINF:1, A - a\na.mp3\nb.mp3\n#EXTINF:1, C - c\nc.mp3\n./a.mp3\nd.mp3\n")
            << QStringList{"a.mp3", "c.mp3"} << -1 << QByteArray("#EXTM3U\nb.mp3\nd.mp3\n");
        // The blank lines in front of the removed records go with them, so the file ends right
        // after b.mp3.
        QTest::newRow("the last records, crlf")
            << QByteArray("#EXTM3U\r\n\r\nb.mp3\r\n\r\n#EXTINF:1, A - a\r\na.mp3\r\n\r\nc.mp3\r\n")
            << QStringList{"a.mp3", "c.mp3"} << -1 << QByteArray("#EXTM3U\r\n\r\nb.mp3\r\n");
        QTest::newRow("none of them there") << written << QStringList{"x.mp3"} << -1 << written;
        // Bare lines as other programs write them: only the entry's line goes, with its break.
        QTest::newRow("bare lines, the last") << QByteArray("#EXTM3U\nb.mp3\na.mp3\n") << QStringList{"a.mp3"} << -1
                                              << QByteArray("#EXTM3U\nb.mp3\n");
        QTest::newRow("bare lines, the only one") << QByteArray("#EXTM3U\na.mp3\n") << QStringList{"a.mp3"} << -1
                                                  << QByteArray("#EXTM3U\n");
        // The record's leading line feed also ended the header, so the bare header is left. That
        // is the form of a new playlist, and the next appended record fits onto it.
        QTest::newRow("the player's appended record, the only one")
            << QByteArray("#EXTM3U\n#EXTINF:1, A - a\na.mp3\n") << QStringList{"a.mp3"} << -1 << QByteArray("#EXTM3U");
    }
    void removingEntries() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, targets);
        QFETCH(int, occurrence);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        const QString file = fmtPlaylistPath("p", dir.path());
        QVERIFY(writeAll(file, content));
        // Targets are given in canonical form, the form entries are resolved to; a bare name from
        // the table would not match.
        for (QString& t : targets) t = canonicalM3uPath(t, dir.path());
        // No match is a success too, as the row with x.mp3 expects true and unchanged content.
        QVERIFY(removeM3uEntries(file, targets, occurrence));
        QCOMPARE(readAll(file), expected);
    }

    // A playlist of 100,000 entries that loses 25,000 of them: each is resolved once, so this ends
    // in a fraction of a second, where searching the text again for every one took hours.
    void removingManyEntriesOfALargePlaylist() {
        QTemporaryDir dir;
        const QString file = fmtPlaylistPath("big", dir.path());
        QByteArray content = "#EXTM3U\n", expected = content;
        QStringList targets;
        for (int i = 0; i < 100'000; ++i) {
            // Every fourth record gets a unique name and is a target: 7 gives "gone-7.mp3". The
            // others share six names, as 9 gives "song1.mp3", so the large remainder is full of
            // duplicates that must all survive.
            const QByteArray name = i % 4 == 3 ? "gone-" + QByteArray::number(i) + ".mp3" : "song" + QByteArray::number(i % 8) + ".mp3";
            const QByteArray record = "\n#EXTINF:1, A - T" + QByteArray::number(i) + "\n" + name + "\n";
            content += record;
            // The expected text is built alongside, from the kept records only, so any lost or
            // shifted byte shows in the comparison.
            if (i % 4 == 3) targets.append(canonicalM3uPath(QString::fromLatin1(name), dir.path()));
            else expected += record;
        }
        QVERIFY(writeAll(file, content));
        QVERIFY(removeM3uEntries(file, targets));
        QCOMPARE(readAll(file), expected);
    }

    void removalFailures() {
        QTemporaryDir dir;
        // A missing file is reported by the return value, where reading a missing playlist throws.
        QVERIFY(!removeFromM3uFile(dir.path() + "/missing.m3u", "a.mp3", "A", "1", "T"));
    }

    void prefixing_data() {
        // Selects the direction: true removes the prefix, false adds it.
        QTest::addColumn<bool>("un");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        // The result ends with a line feed even though the input did not.
        QTest::newRow("prefix") << false << "#EXTM3U\nsong.mp3" << "../Music" << "#EXTM3U\n../Music/song.mp3\n" << "";
        // Only the path line is trimmed and it gets no prefix, since it is absolute; the blank
        // line and the comment keep their places.
        QTest::newRow("absolute stays, crlf to lf, blanks kept")
            << false << "#EXTM3U\r\n\r\n#EXTINF:1, A - B\r\n /x/a.mp3 \r\n" << "../Music" << "#EXTM3U\n\n#EXTINF:1, A - B\n/x/a.mp3\n" << "";
        // A prefix of "." means the same folder, so names stay plain and do not become
        // "./song.mp3".
        QTest::newRow("prefix dot") << false << "#EXTM3U\nsong.mp3\n" << "." << "#EXTM3U\nsong.mp3\n" << "";
        // On an error the returned text is empty, so a caller must look at the error before using
        // the text.
        QTest::newRow("no header") << false << "#EXTINF:1, A - B\na.mp3\n" << "." << "" << "Bad m3uHeader";
        // Text with no lines at all has an error of its own, separate from that of a wrong header.
        QTest::newRow("empty") << false << "" << "." << "" << "Unexpected Exception: Bad state: No element";
        QTest::newRow("unprefix plain") << true << "#EXTM3U\nsong.mp3\n" << "./" << "#EXTM3U\nsong.mp3\n" << "";
        QTest::newRow("unprefix dot") << true << "#EXTM3U\n./song.mp3\n" << "./" << "#EXTM3U\nsong.mp3\n" << "";
        // "../x/a.mp3" contains "./" from its second character on, but the prefix is removed only
        // at the start of a path.
        QTest::newRow("unprefix only at start") << true << "#EXTM3U\n../x/a.mp3\n" << "./" << "#EXTM3U\n../x/a.mp3\n" << "";
        QTest::newRow("unprefix absolute") << true << "#EXTM3U\n/m/./a.mp3\n" << "./" << "#EXTM3U\n/m/./a.mp3\n" << "";
    }
    void prefixing() {
        QFETCH(bool, un);
        QFETCH(QString, text);
        QFETCH(QString, prefix);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        const auto [result, err] = un ? unPrefixM3uPaths(text, prefix) : prefixM3uPaths(text, prefix);
        QCOMPARE(result, expected);
        // No error is compared as an empty string, which is how the table writes success.
        QCOMPARE(err.value_or(QString()), error);
    }

    // A name is refused only for what a file name here cannot be: a separator or a null character
    // in it, or more than 255 bytes of UTF-8 with ".m3u". Another system's device names, trailing
    // dots and spaces and its reserved characters are fine.
    void playlistNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<PlaylistNameFault>("fault");
        using F = PlaylistNameFault;
        QTest::newRow("plain") << u"Road trip"_s << F::none;
        QTest::newRow("cyrillic") << u"Дорога"_s << F::none;
        QTest::newRow("favourites") << u"__favourites__"_s << F::none;
        // Harmless because the extension is added to the name: "." becomes "..m3u", an ordinary
        // file name and not the folder itself.
        QTest::newRow("dot") << u"."_s << F::none;
        QTest::newRow("dotdot") << u".."_s << F::none;
        QTest::newRow("backslash") << u"a\\b"_s << F::none;
        QTest::newRow("newline") << u"a\nb"_s << F::none;
        QTest::newRow("windows chars") << u"a:b?*<>|\""_s << F::none;
        QTest::newRow("trailing dot") << u"mix."_s << F::none;
        QTest::newRow("trailing space") << u"Summer "_s << F::none;
        QTest::newRow("device name") << u"con"_s << F::none;
        QTest::newRow("device name with ext") << u"LPT1.txt"_s << F::none;
        QTest::newRow("empty") << QString() << F::empty;
        QTest::newRow("slash") << u"a/b"_s << F::changesPath;
        // Refused for its separators; as the row above shows, the dots alone are no reason.
        QTest::newRow("escape") << u"../../etc/x"_s << F::changesPath;
        QTest::newRow("nul") << (u"a"_s + QChar(0) + u"b"_s) << F::changesPath;
        // 251 letters and the four bytes of ".m3u" make exactly 255, and one letter more is too
        // long.
        QTest::newRow("255 bytes") << QString(251, u'x') << F::none;
        QTest::newRow("256 bytes") << QString(252, u'x') << F::tooLong;
        // The limit counts bytes and not letters: 125 Cyrillic letters take 250 bytes, 254 with
        // the extension, while 126 reach 256.
        QTest::newRow("125 two-byte letters") << QString(125, u'ж') << F::none;
        QTest::newRow("126 two-byte letters") << QString(126, u'ж') << F::tooLong;
        QTest::newRow("130 two-byte letters") << QString(130, u'ж') << F::tooLong;
    }
    void playlistNames() {
        QFETCH(QString, name);
        QFETCH(PlaylistNameFault, fault);
        QCOMPARE(playlistNameFault(name), fault);
        // Keeps the two functions in step: a name is valid exactly when no fault is found, so an
        // empty name is invalid too.
        QCOMPARE(isValidPlaylistName(name), fault == PlaylistNameFault::none);
    }
};

// A QCoreApplication is enough here, as the slots need only text, files and the language objects.
QTEST_GUILESS_MAIN(TestM3u)
#include "tst_m3u.moc"
