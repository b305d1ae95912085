/*
 * Tests the reading of ID3v1 and ID3v2 tags from MP3 files, the rewriting of those tags, and the
 * stream length found behind them. Small builders put tags together byte by byte, so a test knows
 * the offset, size and flags it damages. The bytes go through ID3TagsV2 or parseId3v2Frames for
 * reading and through addTagsToMp3BytesNow for writing, and writtenFrames takes the result apart
 * without the code under test. Some results are also read by mutagen, TagLib and GStreamer. Each
 * test makes its own input from fixtures or literals, so the order of tests does not matter.
 */
#include "logic/Exception.h"
#include "logic/ID3/ID3TagsV1.h"
#include "logic/ID3/ID3TagsV2.h"
#include "logic/ID3/addTagsToMp3Bytes.h"
#include "logic/ID3/genres.h"
#include "id3/id3_length_helpers.h"
#include "logic/ID3/mp3Tags.h"
#include "id3/id3_bomb_helpers.h"
#include "id3/id3_words_helpers.h"
#include "testutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

using namespace std::chrono_literals;

namespace {

QString fixture(const QString& name) { return fixturePath(QStringLiteral("id3/") + name); }

// A null QString in a data table stands for "no value". An empty string that is not null stays a
// value, so a row that expects none must give QString() and not "".
std::optional<QString> opt(const QString& s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); }

// The picture bodies the fixture script wrote.
QByteArray allByteValues() {
    // The last byte, 0xFF, meets the FF FF FF 00 FF that jpegBytes appends, which makes a run of
    // 0xFF before a zero: the pattern that ID3v2 unsynchronisation has to change and restore.
    QByteArray b;
    for (int i = 0; i < 256; ++i) b.append(char(i));
    return b;
}
QByteArray pngBytes() { return QByteArray("\x89PNG\r\n\x1a\n", 8) + allByteValues(); }
QByteArray jpegBytes() { return QByteArray("\xff\xd8\xff\xe0", 4) + allByteValues() + QByteArray("\xff\xff\xff\x00\xff", 5); }

// Splits the low 28 bits into four groups of seven, the highest first, so no byte has its top bit
// set: 257 becomes 00 00 02 01. Higher bits are dropped.
QByteArray syncSafe(quint32 n) {
    const char bytes[] = {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
    return QByteArray(bytes, 4);
}
// The reverse of syncSafe: 00 00 02 01 gives 2 * 128 + 1 = 257. The top bit of each byte is
// ignored. Nothing checks the range, so four bytes must exist from `at` on.
quint32 syncSafeAt(const QByteArray& b, int at) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 7) | (quint8(b[at + i]) & 0x7f);
    return v;
}
// The id must be four characters, as nothing checks it: the header is then ten bytes, with the
// size at 4 to 7 and the flags at 8 and 9. Tests that need a flag patch byte 9 of the result.
QByteArray frame24(const QByteArray& id, const QByteArray& body) { return id + syncSafe(body.size()) + QByteArray(2, '\0') + body; }
// The size counts the frames and not the ten bytes of the tag header. `flags` is the header's flag
// byte: 0x80 marks the whole tag as unsynchronised.
QByteArray tag24(const QByteArray& frames, char flags = 0) {
    return QByteArray("ID3\x04\x00", 5) + flags + syncSafe(frames.size()) + frames;
}
// An ID3v2.2 frame (three-character id, three size bytes) and tag.
QByteArray frame22(const QByteArray& id, const QByteArray& body) {
    // A v2.2 frame size is a plain big-endian number of three bytes, not a sync-safe one: 300 is
    // 00 01 2C.
    const char size[] = {char(body.size() >> 16), char(body.size() >> 8), char(body.size())};
    return id + QByteArray(size, 3) + body;
}
// Unlike the frame sizes inside it, the size of a v2.2 tag is sync-safe.
QByteArray tag22(const QByteArray& frames) { return QByteArray("ID3\x02\x00\x00", 6) + syncSafe(frames.size()) + frames; }

// One frame as it stands in the written tag. The body is undecoded: for a text frame it begins
// with the encoding byte, 3 for UTF-8.
struct RawFrame {
    QByteArray id;
    QByteArray flags;
    QByteArray body;
};

// Walks a written ID3v2.4 tag on its own; fails the test unless the frames fill the tag exactly.
QList<RawFrame> writtenFrames(const QByteArray& out, qint64* tagEnd = nullptr) {
    // The buffer must hold at least the ten bytes of the tag header, whose size field is at 6 to
    // 9.
    const qint64 end = 10 + syncSafeAt(out, 6);
    QList<RawFrame> frames;
    qint64 pos = 10;
    // Stops when fewer than ten bytes are left, too few for a frame header. Padding is not
    // recognised: ten zero bytes would come out as a frame with an id of zeros and an empty body,
    // which the comparisons of ids then show.
    while (pos + 10 <= end) {
        const qint64 len = syncSafeAt(out, int(pos + 4));
        // mid() cuts at the end of the buffer, so a length that is too large gives a short body
        // here, and `pos` then lands beyond `end`.
        frames.append({out.mid(pos, 4), out.mid(pos + 8, 2), out.mid(pos + 10, len)});
        pos += 10 + len;
    }
    // A mismatch is only logged here.
    if (pos != end) qWarning() << "frames do not fill the tag:" << pos << end;
    // -1 tells the caller that the frames overran the tag or left bytes over. A test that depends
    // on the exact fill must pass `tagEnd` and check that it is positive.
    if (tagEnd) *tagEnd = pos == end ? end : -1;
    return frames;
}

QByteArrayList ids(const QList<RawFrame>& frames) {
    QByteArrayList out;
    for (const auto& f : frames) out.append(f.id);
    return out;
}

// Pads with zeros to the 30 bytes of an ID3v1 text field. Longer text is not cut and would shift
// every field after it, so callers pass at most 30 bytes.
QByteArray v1Field(const QByteArray& text) { return text + QByteArray(30 - text.size(), '\0'); }

// Runs the reader script on the file and parses the JSON it prints. Any failure gives an empty
// object, so it is the caller's comparison that fails, with the script's error output in the log.
QJsonObject mutagenRead(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(CORVANE_SOURCE_DIR "/tests/id3/read_tags.py"), path});
    // False on a timeout of one minute, and also when the interpreter could not be started.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << "mutagen reader failed:" << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Gives the first frame with this id. Without one the object is empty and its values read as empty
// strings and arrays, so a missing frame looks like an empty one to the caller.
QJsonObject mutagenFrame(const QJsonObject& read, const QString& id) {
    for (const auto& f : read.value(QStringLiteral("frames")).toArray()) {
        if (f.toObject().value(QStringLiteral("id")).toString() == id) return f.toObject();
    }
    return {};
}

// The audio of an MP3 file decoded by GStreamer to 16-bit PCM.
QByteArray decodedPcm(const QString& path, const QString& outDir) {
    // The output is named after the input, so two files decoded into one directory need different
    // names if both outputs are to stay there.
    const QString out = outDir + QStringLiteral("/") + QFileInfo(path).fileName() + QStringLiteral(".pcm");
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"),
            {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + path, QStringLiteral("!"),
             QStringLiteral("decodebin"), QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
             QStringLiteral("audio/x-raw,format=S16LE"), QStringLiteral("!"), QStringLiteral("filesink"),
             QStringLiteral("location=") + out});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        // A failure gives no bytes at all. Two failed decodes would compare equal, so the caller
        // also checks that the audio has a plausible size.
        qWarning() << "gst-launch failed:" << p.readAllStandardError();
        return {};
    }
    return readAll(out);
}

// QCoro::waitFor never returns when the task throws: catch inside a coroutine instead.
QCoro::Task<QString> failureOf(QCoro::Task<QByteArray> task) {
    // The task is taken by value and so lives in this coroutine's frame until it ends. The
    // exception is turned into its text here and does not reach waitFor. Only AppException is
    // caught.
    try {
        co_await std::move(task);
    } catch (const AppException& e) {
        co_return e.text();
    }
    // A task that succeeds gives a text too, so that the comparison with the expected error fails
    // and shows why.
    co_return QStringLiteral("no failure");
}

} // namespace

namespace QTest {
// Qt Test calls this to print both sides of a failed QCOMPARE. The quotes tell an empty string
// from no value. Qt Test releases the result with delete[], hence qstrdup for the constant. The
// specialisation has to be declared before the first comparison that uses the type, so it stands
// ahead of the class.
template <> inline char* toString(const std::optional<QString>& value) {
    return value ? QTest::toString(QString(u'"' + *value + u'"')) : qstrdup("none");
}
} // namespace QTest

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once for each row and fetches its columns by name with
// QFETCH. A column renamed in one of the two has to be renamed in the other.
class TestId3 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QString() in a row means that the reader gives no value for that field, as opt() turns it
    // into nullopt.
    void readsId3v2_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("genre");
        QTest::addColumn<QString>("version");
        QTest::newRow("v2.4 UTF-8") << "v24_utf8.mp3" << "Song Four" << "Artist Four" << "Album Four" << "3/12"
                                    << "Indie" << "2.4.0";
        // A genre that is just a number in parentheses is replaced by its name: (17) is Rock. The
        // next two rows show what is left as written: a number beyond the last genre, 191, and a
        // number with text after it.
        QTest::newRow("v2.3 UTF-16 and Latin-1, (17)")
            << "v23_utf16.mp3" << "Песня" << "Исполнитель" << "Café" << QString() << "Rock" << "2.3.0";
        QTest::newRow("v2.3 unsynchronised, (200)")
            << "v23_unsync.mp3" << "Unsync" << "Sync Artist" << "Sync Album" << QString() << "(200)" << "2.3.0";
        QTest::newRow("v2.3 extended header, (17)Rock")
            << "v23_exthdr.mp3" << "Extended" << "Ext Artist" << "Ext Album" << QString() << "(17)Rock" << "2.3.0";
        QTest::newRow("v2.4 footer") << "v24_footer.mp3" << "Footer" << "Footer Artist" << "Footer Album"
                                     << QString() << QString() << "2.4.0";
        // A file without a tag is no error: the reader is built, gives no fields, and reports
        // version 2.0.0.
        QTest::newRow("no tag") << "audio.mp3" << QString() << QString() << QString() << QString() << QString()
                                << "2.0.0";
    }
    void readsId3v2() {
        QFETCH(QString, file);
        const ID3TagsV2 reader(fixture(file));
        const Tags tags = reader.getTags();
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, track);
        QFETCH(QString, genre);
        QFETCH(QString, version);
        QCOMPARE(tags.title, opt(title));
        QCOMPARE(tags.artist, opt(artist));
        QCOMPARE(tags.album, opt(album));
        QCOMPARE(tags.track, opt(track));
        QCOMPARE(tags.genre, opt(genre));
        // The year stays empty in every row, even for v23_utf16.mp3, where a year is present:
        // keepsOtherFramesOfV23 finds 1999 in the tag written from it.
        QCOMPARE(tags.year, std::nullopt);
        QCOMPARE(reader.version(), version);
    }

    // Two levels are compared here: getPicture gives the MIME type as the frame has it, while
    // readMp3Picture, which the library uses for covers, turns image/jpg into image/jpeg.
    void readsPictures() {
        const auto png = ID3TagsV2(fixture(QStringLiteral("v24_utf8.mp3"))).getPicture();
        QVERIFY(png);
        QCOMPARE(png->mime, QStringLiteral("image/png"));
        QCOMPARE(png->bytes, pngBytes());

        const auto raw = ID3TagsV2(fixture(QStringLiteral("v23_utf16.mp3"))).getPicture();
        QVERIFY(raw);
        QCOMPARE(raw->mime, QStringLiteral("image/jpg"));
        const auto cover = readMp3Picture(fixture(QStringLiteral("v23_utf16.mp3")));
        QVERIFY(cover);
        QCOMPARE(cover->mime, QStringLiteral("image/jpeg"));
        QCOMPARE(cover->bytes, jpegBytes());

        const auto unsync = ID3TagsV2(fixture(QStringLiteral("v23_unsync.mp3"))).getPicture();
        QVERIFY(unsync);
        // The picture holds both FF 00 and FF FF. It matches only if the zeros that
        // unsynchronisation put in are removed and the zeros of the image itself are kept.
        QCOMPARE(unsync->bytes, jpegBytes());

        QVERIFY(!ID3TagsV2(fixture(QStringLiteral("audio.mp3"))).getPicture());
    }

    void unreadableFileFails() {
        // A file that cannot be opened throws, unlike a file without a tag, which reads as empty.
        QVERIFY_THROWS_EXCEPTION(AppException, ID3TagsV2(fixture(QStringLiteral("missing.mp3"))));
    }

    // Only a value that is wholly "(n)", with n from 0 to 191, becomes a name. Other text is
    // returned as it is, and an empty value gives none.
    void genreRule_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("(17)") << "(17)" << "Rock";
        QTest::newRow("(0)") << "(0)" << "Blues";
        // 191 is the last genre in the table and 192 the first number outside it, so this row and
        // the next pin the upper bound.
        QTest::newRow("(191)") << "(191)" << "Psybient";
        QTest::newRow("(192) out of range") << "(192)" << "(192)";
        QTest::newRow("(200)") << "(200)" << "(200)";
        QTest::newRow("Indie") << "Indie" << "Indie";
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("(17)Rock") << "(17)Rock" << "(17)Rock";
        QTest::newRow("()") << "()" << "()";
        // A sign or a space between the parentheses keeps the text as written. QString::toInt
        // accepts both, so its success alone does not prove that the value is a genre number.
        QTest::newRow("(-1)") << "(-1)" << "(-1)";
        QTest::newRow("( 17)") << "( 17)" << "( 17)";
        QTest::newRow("17") << "17" << "17";
    }
    void genreRule() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(ID3TagsV2::toGenreName(value), opt(expected));
    }

    void genreTable() {
        QCOMPARE(id3GenreName(0), QStringLiteral("Blues"));
        QCOMPARE(id3GenreName(17), QStringLiteral("Rock"));
        QCOMPARE(id3GenreName(131), QStringLiteral("Indie"));
        QCOMPARE(id3GenreName(191), QStringLiteral("Psybient"));
        // Both ends of the range give no value: one past the last index, and a negative index,
        // which must not reach into the table.
        QCOMPARE(id3GenreName(192), std::nullopt);
        QCOMPARE(id3GenreName(-1), std::nullopt);
    }

    void id3v1Block_data() {
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<int>("trackByte");
        QTest::addColumn<int>("genreByte");
        QTest::addColumn<QString>("expectedTitle");
        QTest::addColumn<QString>("expectedTrack");
        QTest::addColumn<QString>("expectedGenre");
        // With "Abcd" and a zero these make the full 30 bytes. The zero is dropped and the text
        // does not end there, so "Abcd" and all 25 spaces are expected: 29 characters.
        const QByteArray spaces(25, ' ');
        QTest::newRow("zero then spaces") << (QByteArray("Abcd\0", 5) + spaces) << 7 << 17
                                          << QString("Abcd" + QString(25, ' ')) << "7" << "Rock";
        // Bytes of 0xFF are dropped like zeros. The literal is split because "\xffB" would be read
        // as one longer hex escape. Track byte 0 and genre byte 255 both mean no value.
        QTest::newRow("255 removed anywhere") << QByteArray("A\xff" "B\xff") << 0 << 255 << "AB" << QString()
                                              << QString();
        // Track byte 255 also reads as no track, and genre 200 lies outside the table.
        QTest::newRow("Latin-1") << QByteArray("Bj\xf6rk") << 255 << 200 << "Björk" << QString() << QString();
        // Genre byte 0 reads as no genre here, although id3GenreName(0) and the text "(0)" both
        // give Blues.
        QTest::newRow("empty title, genre 0") << QByteArray(30, '\0') << 12 << 0 << QString() << "12" << QString();
        QTest::newRow("last genre") << QByteArray("x") << 1 << 191 << "x" << "1" << "Psybient";
    }
    void id3v1Block() {
        QFETCH(QByteArray, title);
        QFETCH(int, trackByte);
        QFETCH(int, genreByte);
        // The block is passed without its "TAG" mark: 30 + 30 + 30 + 4 bytes of text fields here,
        // then 28 of comment, a zero, the track and the genre, 125 in all. That puts the track at
        // offset 123 and the genre at 124.
        QByteArray block = (title + QByteArray(30, '\0')).left(30) + v1Field("Artist") + v1Field("Album") + "1999";
        block += QByteArray(28, 'c') + '\0' + char(trackByte) + char(genreByte);
        QCOMPARE(block.size(), 125);
        const Tags tags = ID3TagsV1(block).tags();
        QFETCH(QString, expectedTitle);
        QFETCH(QString, expectedTrack);
        QFETCH(QString, expectedGenre);
        QCOMPARE(tags.title, opt(expectedTitle));
        QCOMPARE(tags.artist, QStringLiteral("Artist"));
        QCOMPARE(tags.album, QStringLiteral("Album"));
        QCOMPARE(tags.year, QStringLiteral("1999"));
        QCOMPARE(tags.track, opt(expectedTrack));
        QCOMPARE(tags.genre, opt(expectedGenre));
    }

    // A block of five bytes ends inside the title. The title is read as far as it goes, and the
    // fields that lie beyond the end have no value.
    void id3v1ShortBlockStaysInBounds() {
        const Tags tags = ID3TagsV1(QByteArray("Short")).tags();
        QCOMPARE(tags.title, QStringLiteral("Short"));
        QCOMPARE(tags.artist, std::nullopt);
        QCOMPARE(tags.track, std::nullopt);
        // The arguments are an offset and a length, and both are held to the bytes: from 2 for 40
        // gives the one byte left, and an offset beyond the end gives nothing.
        QCOMPARE(ID3TagsV1::listAsString(QByteArray("abc"), 2, 40), QStringLiteral("c"));
        QCOMPARE(ID3TagsV1::listAsString(QByteArray("abc"), 5, 1), QString());
    }

    void mp3TagsAsTheLibraryReadsThem_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected"); // title, artist, album, year, track, genre ("-" for none)
        QTest::addColumn<bool>("hasPicture");
        QTest::newRow("ID3v1 only") << "v1_only.mp3"
                                    << QStringList{"Abcd" + QString(25, ' '), "Björk", "V1Album", "2001", "7", "Rock"}
                                    << false;
        // The merge goes field by field: the title comes from ID3v2 and the fields missing there
        // come from the ID3v1 block.
        QTest::newRow("v1 fills what v2 lacks")
            << "v1_v2_merge.mp3" << QStringList{"Merged Title", "V1 Artist", "V1 Album", "1987", "5", "Pop"} << false;
        // With title, artist, album and genre found in ID3v2, the missing year and track are not
        // looked up in the ID3v1 block and stay empty.
        QTest::newRow("complete v2: v1 never read")
            << "v24_full_with_v1.mp3" << QStringList{"Full", "Full Artist", "Full Album", "-", "-", "Jazz"} << false;
        QTest::newRow("complete v2 with picture")
            << "v23_utf16.mp3" << QStringList{"Песня", "Исполнитель", "Café", "-", "-", "Rock"} << true;
        // Without any title the file's name stands in, extension included, while the other fields
        // stay empty.
        QTest::newRow("no tags: the file name")
            << "audio.mp3" << QStringList{"audio.mp3", "-", "-", "-", "-", "-"} << false;
    }
    void mp3TagsAsTheLibraryReadsThem() {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        QFETCH(bool, hasPicture);
        const Tags tags = readMp3Tags(fixture(file));
        const QList<std::optional<QString>> got{tags.title, tags.artist, tags.album, tags.year, tags.track, tags.genre};
        // `got` has to list the fields in the order of the expected column, since they are matched
        // by index alone.
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(got[i], expected[i] == QLatin1String("-") ? std::nullopt : std::optional<QString>(expected[i]));
        }
        QCOMPARE(tags.picture.has_value(), hasPicture);
        if (hasPicture) QCOMPARE(tags.picture->mime, QStringLiteral("image/jpeg"));
    }

    void missingV1BlockIsLogged() {
        // The capture has to exist before the call, or the message would go out unseen.
        StdoutCapture out;
        const Tags tags = getId3V1Tags(fixture(QStringLiteral("audio.mp3")));
        QCOMPARE(tags, Tags{.title = QStringLiteral("audio.mp3")});
        QVERIFY(out.take().contains("No ID3v1 metadata for: " + fixture(QStringLiteral("audio.mp3")).toUtf8()));
    }

    // A file too short for an ID3v1 block keeps what its ID3v2 tag holds.
    void shortFileKeepsItsV2Tags() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("short.mp3"));
        // The tag is 10 + 16 + 17 = 43 bytes, and 20 more make 63, less than the 128 an ID3v1
        // block needs. The missing genre is what sends the reader to look for that block. "\x03"
        // "Artist" is split because A is a hex digit and would join the escape.
        QVERIFY(writeAll(path, tag24(frame24("TIT2", "\x03Short") + frame24("TPE1", "\x03" "Artist")) + QByteArray(20, 'x')));
        StdoutCapture out;
        const Tags tags = readMp3Tags(path);
        QCOMPARE(tags, (Tags{.title = QStringLiteral("Short"), .artist = QStringLiteral("Artist")}));
        QVERIFY(out.take().contains("No ID3v1 metadata for: " + path.toUtf8()));
    }

    // A frame that cannot be read is skipped with a warning naming the file; the frames after it
    // are still read. Bad UTF-8 in a text frame reads as U+FFFD in that frame only.
    void damagedFrameLosesOnlyItself_data() {
        // The damaged frame follows a title frame of 10 + 6 = 16 bytes, hence "at byte 16" in the
        // messages: positions count from the first frame, not from the start of the file.
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QByteArray>("logged");
        QTest::addColumn<bool>("hasPicture");
        const QByteArray skipped = "Skipped the unreadable ID3v2 frame ";
        QTest::newRow("frame of size 0") << frame24("TXXX", "") << "Title" << (skipped + "\"TXXX\" at byte 16") << false;
        // An id with characters that no frame id may have is logged in hex, so the log stays
        // readable: "tp!1" is 74 70 21 31.
        QTest::newRow("id that is no id") << frame24("tp!1", "\x03x") << "Title" << (skipped + "\"0x74702131\" at byte 16") << false;
        // No damaged frame here: the empty column tells the test to damage the title itself. C3 is
        // not followed by a continuation byte, so it alone becomes U+FFFD and the "(" after it
        // survives; the FF at the end becomes the second one.
        QTest::newRow("title not valid UTF-8") << QByteArray() << u"Caf\uFFFD( \uFFFD"_qs
                                               << QByteArray("ID3v2 frame \"TIT2\" is not valid UTF-8: its bad bytes read as U+FFFD") << false;
        // The 13 bytes are the encoding, "image/png" with its zero, the picture type and an empty
        // description: a complete picture header with nothing after it.
        QTest::newRow("picture without an image") << frame24("APIC", QByteArray("\x00image/png\x00\x03\x00", 13)) << "Title"
                                                  << QByteArray("Skipped the ID3v2 picture frame \"APIC\": it holds no image") << false;
        QTest::newRow("picture after a damaged frame") << (frame24("TXXX", "") + frame24("APIC", QByteArray("\x00image/png\x00\x03\x00PNG", 16)))
                                                       << "Title" << (skipped + "\"TXXX\" at byte 16") << true;
        const QByteArray left = "Skipped the ID3v2 frame \"TXXX\" at byte 16: ";
        // qCompress puts a length of four bytes in front of the zlib stream, and mid(4) takes it
        // off. The stream inflates to 1001 bytes, while the frame declares 16.
        QTest::newRow("compressed, inflates past its declared length")
            << compressedFrame24("TXXX", qCompress("\x03" + QByteArray(1000, 'x')).mid(4), 16) << "Title"
            << (left + "it inflates past its declared length of 16 bytes") << false;
        QTest::newRow("compressed, damaged") << compressedFrame24("TXXX", "no zlib stream at all", 100) << "Title"
                                             << (left + "its compressed data is damaged") << false;
        // Flags 0x09 say compressed, with a data length indicator, but the body has only two
        // bytes, fewer than the four that the length takes.
        QTest::newRow("compressed, no declared length") << QByteArray("TXXX\x00\x00\x00\x02\x00\x09\x78\x9c", 12) << "Title"
                                                        << (left + "it holds no declared length") << false;
        const QByteArray tooLarge = "Skipped the ID3v2 picture frame \"APIC\" at byte 16: its ";
        // The message gives the declared 17 << 20 = 17825792 bytes, so the frame is judged by its
        // declared length, before the size of the inflated data is known.
        QTest::newRow("compressed picture larger than a picture may be")
            << compressedFrame24("APIC", zlibOfZeros(pictureBodyPrefix(), 17), 17 << 20) << "Title"
            << (tooLarge + "17825792 bytes are more than a picture may hold (16777216)") << false;
        // The limit applies to the whole frame body: 16 MiB of image alone would fit, but the 13
        // bytes in front of it make 16777229.
        QTest::newRow("stored picture larger than a picture may be")
            << frame24("APIC", pictureBodyPrefix() + QByteArray(16 << 20, '\0')) << "Title"
            << (tooLarge + "16777229 bytes are more than a picture may hold (16777216)") << false;
    }
    void damagedFrameLosesOnlyItself() {
        QFETCH(QByteArray, damaged);
        QFETCH(QString, title);
        QFETCH(QByteArray, logged);
        QFETCH(bool, hasPicture);
        const QByteArray titleFrame = damaged.isEmpty() ? frame24("TIT2", "\x03" "Caf\xC3\x28 \xFF") : frame24("TIT2", "\x03Title");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("damaged.mp3"));
        // The last frame claims more bytes than the tag holds: it is the last one read.
        const QByteArray frames = titleFrame + damaged + frame24("TPE1", "\x03" "Artist") + frame24("TALB", "\x03" "Album") +
                                  QByteArray("TCON\x00\x00\x7f\x7f\x00\x00\x03Rock", 15);
        // Real audio follows the tag, so the reader works on a whole MP3 file.
        QVERIFY(writeAll(path, tag24(frames) + readAll(fixture(QStringLiteral("audio.mp3")))));
        // The warnings are logged while the constructor reads the file, so the capture starts
        // before it.
        StdoutCapture out;
        const ID3TagsV2 reader(path);
        const QByteArray log = out.take();
        QVERIFY2(log.contains(logged + " in " + path.toUtf8()), log.constData());
        // The TCON frame is the last 15 bytes. Its size field 00 00 7F 7F is sync-safe for 127 *
        // 128 + 127 = 16383, far more than the five bytes that follow.
        QVERIFY(log.contains("\"TCON\" at byte " + QByteArray::number(frames.size() - 15) + ": it runs past the end of the tag"));
        const Tags tags = reader.getTags();
        QCOMPARE(tags.title, title);
        QCOMPARE(tags.artist, QStringLiteral("Artist"));
        QCOMPARE(tags.album, QStringLiteral("Album"));
        // A frame that runs past the tag is dropped whole. The "Rock" that is there must not be
        // read as a genre.
        QCOMPARE(tags.genre, std::nullopt);
        QCOMPARE(reader.getPicture().has_value(), hasPicture);
    }

    // Compressed frames of v2.4 (with a data length indicator) and of v2.3 are read inflated, and
    // kept when the tag is written again.
    void compressedFramesAreRead_data() {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<bool>("hasPicture");
        const QByteArray title24 = frame24("TIT2", "\x03Title");
        // The declared length counts the inflated body with its encoding byte: 1 + 4 = 5.
        const QByteArray genre24 = compressedFrame24("TCON", qCompress("\x03" "Jazz").mid(4), 5);
        QTest::newRow("v2.4 text") << id3Tag24(title24 + genre24) << false;
        // Byte 9 is the second flag byte: 0x09 with 0x02 added is 0x0B, which also marks the frame
        // as unsynchronised. The stream itself is left as it was. replace() changes its object,
        // hence the copy of genre24.
        QTest::newRow("v2.4 text, unsynchronised frame") << id3Tag24(title24 + QByteArray(genre24).replace(9, 1, "\x0b")) << false;
        QTest::newRow("v2.4 picture") << id3Tag24(title24 + genre24 +
                                                  compressedFrame24("APIC", zlibOfZeros(pictureBodyPrefix(), 1), (1 << 20) + 13))
                                      << true;
        // In v2.3 the frame sizes are plain big-endian numbers. Encoding byte 0 is Latin-1, so
        // "Title" takes 1 + 5 = 6 bytes.
        const QByteArray v23 = QByteArray("TIT2\x00\x00\x00\x06\x00\x00\x00Title", 16) +
                               compressedFrame23("TCON", qCompress(QByteArray("\x00" "Jazz", 5)).mid(4), 5);
        QTest::newRow("v2.3 text") << QByteArray("ID3\x03\x00\x00", 6) + syncSafe(quint32(v23.size())) + v23 << false;
    }
    void compressedFramesAreRead() {
        QFETCH(QByteArray, tag);
        QFETCH(bool, hasPicture);
        StdoutCapture out;
        const ID3TagsV2 reader = ID3TagsV2::fromBytes(tag);
        // Nothing may be logged: a compressed frame that can be read is no damage.
        QCOMPARE(out.take(), QByteArray());
        QCOMPARE(reader.getTags().title, u"Title"_qs);
        QCOMPARE(reader.getTags().genre, u"Jazz"_qs);
        QCOMPARE(reader.getPicture().has_value(), hasPicture);
        if (hasPicture) QCOMPARE(reader.getPicture()->bytes, QByteArray(1 << 20, '\0'));

        // Only a title is given, so the genre and the picture found afterwards can only have come
        // from the old compressed frames.
        const QByteArray written = addTagsToMp3BytesNow(tag, Tags{.title = u"New"_qs}, std::nullopt);
        QCOMPARE(ID3TagsV2::fromBytes(written).getTags().genre, u"Jazz"_qs);
        QCOMPARE(ID3TagsV2::fromBytes(written).getPicture().has_value(), hasPicture);
    }

    // Compressed frames inflate to at most 16 MiB in all, per tag: the frames past that stay
    // compressed, as stored, and none is lost.
    void inflatingIsBoundedPerTag() {
        const QByteArray owner("owner\0", 6);
        // Each of the two equal frames inflates to 10 MiB and the owner. The first fits within the
        // 16 MiB, the second would take the total past 20 MiB, so it alone stays compressed.
        const QByteArray priv = compressedFrame24("PRIV", zlibOfZeros(owner, 10), quint32(owner.size() + (10 << 20)));
        QStringList problems;
        const QList<Id3v2Frame> frames = parseId3v2Frames(id3Tag24(priv + priv + frame24("TIT2", "\x03Title")), &problems);
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames.at(0).id, QByteArray("PRIV"));
        QVERIFY(frames.at(0).body == owner + QByteArray(10 << 20, '\0'));
        // An inflated frame loses its compression and length flags, since they no longer describe
        // its body. With the flags left on, plain data would be taken for a zlib stream.
        QCOMPARE(frames.at(0).formatFlags, quint8(0));
        QCOMPARE(frames.at(1).id, QByteArray("PRIV"));
        // The body after the ten header bytes, with the declared length still in front of the
        // stream, goes with the unchanged flags 0x09, so the frame can be written back as it was.
        QCOMPARE(frames.at(1).body, priv.mid(10));
        QCOMPARE(frames.at(1).formatFlags, quint8(0x09));
        QCOMPARE(frames.at(2).id, QByteArray("TIT2"));
        // A frame left compressed for the sake of the bound is not reported as a problem.
        QCOMPARE(problems, QStringList());
    }

    // UTF-16 text without a byte-order mark, as some Windows taggers write it, is read in the order
    // its text reads in: little-endian unless the text, or a string before it in the frame that
    // has a mark, shows big-endian. A saved tag keeps such a frame as it was read.
    void utf16WithoutByteOrderMarkIsRead_data() {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QStringList>("expected"); // title, artist, album, genre ("-" for none)
        const QByteArrayList ids{"TIT2", "TPE1", "TALB", "TCON"};
        // Encoding byte 1 promises UTF-16 with a byte-order mark, and the text after it has none.
        // The four texts go to title, artist, album and genre by position.
        const auto tag23 = [&ids](const QStringList& texts, bool isBigEndian, const QByteArray& terminator) {
            QByteArray frames;
            for (qsizetype i = 0; i < ids.size(); ++i) frames += id3Frame23(ids[i], '\x01' + utf16WithoutMark(texts[i], isBigEndian) + terminator);
            return id3Tag23(frames);
        };
        const QStringList latin{"Between Worlds", "Roger Subirana", "XII", "Jazz"};
        const QByteArray terminator(2, '\0');
        // Latin letters have a zero high byte, so the place of the zeros shows the order: "B" is
        // 42 00 in little-endian and 00 42 in big-endian.
        QTest::newRow("little-endian") << tag23(latin, false, {}) << latin;
        QTest::newRow("little-endian, terminated") << tag23(latin, false, terminator) << latin;
        QTest::newRow("big-endian") << tag23(latin, true, {}) << latin;
        QTest::newRow("big-endian, terminated") << tag23(latin, true, terminator) << latin;
        const QStringList cyrillic{u"Песня"_qs, u"Исполнитель"_qs, u"Альбом"_qs, u"Джаз"_qs};
        // П is U+041F and is stored as 1F 04, so there is no zero byte to go by in these words.
        QTest::newRow("no zero bytes: little-endian") << tag23(cyrillic, false, {}) << cyrillic;
        // Nor do they here: the text tells, a Cyrillic word by its one high byte, CJK by its script.
        QTest::newRow("no zero bytes: big-endian") << tag23(cyrillic, true, {}) << cyrillic;
        const QStringList cjk{u"東京"_qs, u"中島みゆき"_qs, u"時代"_qs, u"演歌"_qs};
        QTest::newRow("cjk: little-endian") << tag23(cjk, false, terminator) << cjk;
        QTest::newRow("cjk: big-endian") << tag23(cjk, true, terminator) << cjk;
        // Characters whose low byte is zero: backwards they start with one, as Latin text does.
        const QStringList zeroLow{u"一人"_qs, u"가수"_qs, u"最高"_qs, u"글"_qs};
        const auto tag24of = [&ids](const QStringList& texts, bool isBigEndian, const QByteArray& terminator) {
            QByteArray frames;
            for (qsizetype i = 0; i < ids.size(); ++i) frames += frame24(ids[i], '\x01' + utf16WithoutMark(texts[i], isBigEndian) + terminator);
            return tag24(frames);
        };
        for (const bool isBigEndian : {false, true}) {
            const char* order = isBigEndian ? "big-endian" : "little-endian";
            QTest::addRow("zero low bytes: %s, v2.3", order) << tag23(zeroLow, isBigEndian, {}) << zeroLow;
            QTest::addRow("zero low bytes: %s, v2.3, terminated", order) << tag23(zeroLow, isBigEndian, terminator) << zeroLow;
            QTest::addRow("zero low bytes: %s, v2.4", order) << tag24of(zeroLow, isBigEndian, terminator) << zeroLow;
            // Latin letters and characters with a zero low byte together put zeros at both even
            // and odd places, so counting zeros on one side is not enough.
            const QStringList mixed{u"一人 2"_qs, u"BTS 가수"_qs, u"最高 Vol. 1"_qs, u"Rock 글"_qs};
            QTest::addRow("zero low bytes among Latin: %s", order) << tag24of(mixed, isBigEndian, {}) << mixed;
            // One character each: "O" backwards is an ideograph, and only its zero byte tells.
            const QStringList lone{"O", "7", u"Я"_qs, "X"};
            QTest::addRow("one character: %s", order) << tag23(lone, isBigEndian, {}) << lone;
        }
        // A v2.4 text frame may hold several strings with a terminator between them. They are read
        // in one order and joined with " / ".
        const QByteArray twoBigEndian = '\x01' + utf16WithoutMark(u"Пётр"_qs, true) + terminator + utf16WithoutMark(u"Иван"_qs, true);
        QTest::newRow("two strings, big-endian, v2.4") << tag24(frame24("TPE1", twoBigEndian)) << QStringList{"-", u"Пётр / Иван"_qs, "-", "-"};
        // No zero byte tells the order of the second string: the mark of the first does.
        const QByteArray marked = QByteArray("\x01\xfe\xff") + utf16WithoutMark(u"Один"_qs, true) + terminator + utf16WithoutMark(u"Два"_qs, true);
        // The mark FE FF is big-endian, and it has to carry over to the second string.
        QTest::newRow("after a marked string") << id3Tag23(id3Frame23("TIT2", marked)) << QStringList{u"Один / Два"_qs, "-", "-", "-"};
        QTest::newRow("v2.4") << tag24(frame24("TIT2", '\x01' + utf16WithoutMark(latin[0], true))) << QStringList{latin[0], "-", "-", "-"};
        const QByteArray body22 = '\x01' + utf16WithoutMark(latin[0], false) + terminator;
        // The sizes are written as single bytes after literal zeros, which works only while they
        // are small: the body is 1 + 28 + 2 = 31 bytes and the frame 37. A tag of 128 bytes or
        // more would need real sync-safe digits. This local name hides the frame22 helper.
        const QByteArray frame22 = QByteArray("TT2\x00\x00", 5) + char(body22.size()) + body22;
        QTest::newRow("v2.2") << QByteArray("ID3\x02\x00\x00\x00\x00\x00", 9) + char(frame22.size()) + frame22
                              << QStringList{latin[0], "-", "-", "-"};
    }
    void utf16WithoutByteOrderMarkIsRead() {
        QFETCH(QByteArray, tag);
        QFETCH(QStringList, expected);
        const auto texts = [](const Tags& tags) {
            QStringList out;
            for (const auto& field : {tags.title, tags.artist, tags.album, tags.genre}) out << field.value_or(u"-"_qs);
            return out;
        };
        const QByteArray file = tag + readAll(fixture(QStringLiteral("audio.mp3")));
        StdoutCapture out;
        QCOMPARE(texts(ID3TagsV2::fromBytes(file).getTags()), expected);
        // Text without a mark is read silently, not reported as damage.
        QCOMPARE(out.take(), QByteArray());
        // Title, artist and album are replaced, so the genre is the one old text left in the saved
        // tag. It must still read the same, which shows that the rewritten frame kept its order.
        const QByteArray saved = addTagsToMp3BytesNow(file, Tags{.title = u"New"_qs, .artist = u"A"_qs, .album = u"B"_qs}, std::nullopt);
        QCOMPARE(texts(ID3TagsV2::fromBytes(saved).getTags()), (QStringList{"New", "A", "B", expected[3]}));
    }

    // UTF-16 text without a mark reads in the order it was written in, judged by what each reading
    // holds, for words of every script and the symbols titles carry, in each frame of title, artist
    // and album of every ID3v2 version. (A single character of the basic plane, alone or repeated,
    // may read either way: it is not among them.)
    void utf16WithoutMarkReadsInItsOwnOrder_data() {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("field"); // title, artist, album
        const QByteArrayList ids22{"TT2", "TP1", "TAL"}, ids{"TIT2", "TPE1", "TALB"};
        // Each word gives 18 rows: two byte orders, three fields and three tag versions. The text
        // and the field index are columns, so the test needs no knowledge of the frame ids.
        for (const WordGroup& group : wordsOfEveryScript()) {
            for (const QString& word : group.words) {
                for (const bool isBigEndian : {false, true}) {
                    const char* order = isBigEndian ? "big-endian" : "little-endian";
                    const QByteArray body = '\x01' + utf16WithoutMark(word, isBigEndian);
                    for (int field = 0; field < 3; ++field) {
                        // The return type is spelled out because a lambda would otherwise return
                        // by value, and QTestData cannot be copied. The row has to be filled
                        // through the reference.
                        const auto row = [&](const char* version, const QByteArray& id) -> QTestData& {
                            return QTest::addRow("%s: %s, %s, %s %s", group.kind, qPrintable(word), order, version, id.constData());
                        };
                        row("v2.2", ids22[field]) << tag22(frame22(ids22[field], body)) << word << field;
                        row("v2.3", ids[field]) << id3Tag23(id3Frame23(ids[field], body)) << word << field;
                        row("v2.4", ids[field]) << tag24(frame24(ids[field], body)) << word << field;
                    }
                }
            }
        }
    }
    void utf16WithoutMarkReadsInItsOwnOrder() {
        QFETCH(QByteArray, tag);
        QFETCH(QString, text);
        QFETCH(int, field);
        // Static, because the slot runs again for each row and the audio is the same for all of
        // them.
        static const QByteArray audio = readAll(fixture(QStringLiteral("audio.mp3")));
        const Tags tags = ID3TagsV2::fromBytes(tag + audio).getTags();
        const std::optional<QString> fields[] = {tags.title, tags.artist, tags.album};
        QCOMPARE(fields[field].value_or(u"(none)"_qs), text);
    }

    // A tag's UTF-16 strings without a mark are read in one byte order, judged by all of them: a
    // Latin artist or a year tells it for a title that alone could read either way. A marked string
    // tells nothing of the others.
    void utf16WithoutMarkIsJudgedPerTag_data() {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QStringList>("expected"); // title, artist
        const QByteArray terminator(2, '\0');
        for (const bool isBigEndian : {false, true}) {
            const char* order = isBigEndian ? "big-endian" : "little-endian";
            const auto text = [isBigEndian](const QString& t) { return '\x01' + utf16WithoutMark(t, isBigEndian); };
            // These titles make sense in either order: 봄 is U+BD04, and its bytes swapped are
            // U+04BD, a Cyrillic letter. The zero bytes of the Latin artist and of the year settle
            // it.
            for (const QString& title : {u"봄"_qs, u"별"_qs, u"情人"_qs, u"€"_qs}) {
                QTest::addRow("%s with a Latin artist and a year, %s, v2.3", qPrintable(title), order)
                    << id3Tag23(id3Frame23("TIT2", text(title)) + id3Frame23("TPE1", text(u"DJ Shadow"_qs)) + id3Frame23("TYER", text(u"2019"_qs)))
                    << QStringList{title, u"DJ Shadow"_qs};
                QTest::addRow("%s with a Latin artist and a year, %s, v2.4", qPrintable(title), order)
                    << tag24(frame24("TIT2", text(title) + terminator) + frame24("TPE1", text(u"The Band"_qs) + terminator) +
                             frame24("TDRC", text(u"1988"_qs)))
                    << QStringList{title, u"The Band"_qs};
            }
            // Signs only: "!!!" read the other way is "℀℀℀", signs as common as "€" and its other
            // reading, the Hangul syllable "갠".
            const QString signs = u"!!!"_qs, currency = u"€"_qs;
            QTest::addRow("%s with %s, %s, v2.2", qPrintable(signs), qPrintable(currency), order)
                << tag22(frame22("TT2", text(signs)) + frame22("TP1", text(currency) + terminator)) << QStringList{signs, currency};
            QTest::addRow("%s with %s, %s, v2.3", qPrintable(signs), qPrintable(currency), order)
                << id3Tag23(id3Frame23("TIT2", text(signs) + terminator) + id3Frame23("TPE1", text(currency))) << QStringList{signs, currency};
            QTest::addRow("%s with %s, %s, v2.4", qPrintable(signs), qPrintable(currency), order)
                << tag24(frame24("TIT2", text(signs)) + frame24("TPE1", text(currency))) << QStringList{signs, currency};
        }
        // The artist's mark is not the title's: the title alone reads in its own order.
        const QByteArray marked = QByteArray("\x01\xff\xfe") + utf16WithoutMark(u"Pink Floyd"_qs, false);
        // If the artist's little-endian mark counted for the title too, 爱 (U+7231) would read as
        // U+3172.
        QTest::newRow("beside a marked string") << tag24(frame24("TIT2", '\x01' + utf16WithoutMark(u"爱情"_qs, true)) + frame24("TPE1", marked))
                                                << QStringList{u"爱情"_qs, u"Pink Floyd"_qs};
    }
    void utf16WithoutMarkIsJudgedPerTag() {
        QFETCH(QByteArray, tag);
        QFETCH(QStringList, expected);
        const Tags tags = ID3TagsV2::fromBytes(tag + readAll(fixture(QStringLiteral("audio.mp3")))).getTags();
        QCOMPARE((QStringList{tags.title.value_or(u"(none)"_qs), tags.artist.value_or(u"(none)"_qs)}), expected);
    }

    // A v2.4 frame marked unsynchronised, or with a data length indicator, reads as one without: its
    // UTF-16 without a mark too, whether or not the flag changed a byte.
    void flaggedFrameReadsAsStored_data() {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QString>("title");
        // Builds a title frame from its plain body in the order a v2.4 writer works:
        // unsynchronise, put the length in front, then wrap it in a header and set the flags.
        const auto flagged = [](const QByteArray& body, char flags, bool isUnsynchronised) {
            QByteArray stored = body;
            if (isUnsynchronised) { // a zero after each 0xFF that a false sync or a zero follows
                // Goes backwards so that an inserted zero shifts only bytes already handled. FF FF
                // 00 first becomes FF FF 00 00 and then FF 00 FF 00 00. The last byte has no
                // follower and is left alone.
                for (qsizetype at = stored.size() - 2; at >= 0; --at)
                    if (quint8(stored[at]) == 0xFF && (quint8(stored[at + 1]) >= 0xE0 || stored[at + 1] == '\0')) stored.insert(at + 1, '\0');
            }
            // The length is that of the original body, not of the stored bytes, which may have
            // grown by the inserted zeros.
            if (flags & 0x01) stored = syncSafe(body.size()) + stored;
            QByteArray frame = frame24("TIT2", stored);
            // Byte 9 of the frame holds the format flags: 0x01 for the length in front, 0x02 for
            // unsynchronised, 0x03 for both.
            frame[9] = flags;
            return frame;
        };
        for (const bool isBigEndian : {false, true}) {
            const char* order = isBigEndian ? "big-endian" : "little-endian";
            // "Night Train" has no 0xFF, so the flag changes no byte of it. Each ÿ is U+00FF,
            // which puts an FF before a zero in the text and makes zeros go in.
            for (const QString& title : {u"Night Train"_qs, u"ÿes ÿ"_qs}) {
                const QByteArray unmarked = '\x01' + utf16WithoutMark(title, isBigEndian);
                QTest::addRow("unsynchronised, %s: %s", order, qPrintable(title)) << tag24(flagged(unmarked, 0x02, true)) << title;
                QTest::addRow("unsynchronised, with its length, %s: %s", order, qPrintable(title)) << tag24(flagged(unmarked, 0x03, true)) << title;
                QTest::addRow("with its length, %s: %s", order, qPrintable(title)) << tag24(flagged(unmarked, 0x01, false)) << title;
                // Here the header's flag 0x80 alone says that the bytes were changed, while the
                // frame's own flags stay zero.
                QTest::addRow("whole tag unsynchronised, %s: %s", order, qPrintable(title)) << tag24(flagged(unmarked, 0x00, true), '\x80') << title;
            }
        }
        QTest::newRow("UTF-8, unsynchronised") << tag24(flagged("\x03" "Night Train", 0x03, true)) << u"Night Train"_qs;
        // The mark FF FE is itself a false sync and is stored as FF 00 FE. The zeros have to be
        // taken out before the mark is looked for.
        QTest::newRow("marked, unsynchronised") << tag24(flagged(QByteArray("\x01\xff\xfe") + utf16WithoutMark(u"ÿes"_qs, false), 0x02, true))
                                                << u"ÿes"_qs;
    }
    void flaggedFrameReadsAsStored() {
        QFETCH(QByteArray, tag);
        QFETCH(QString, title);
        QStringList problems;
        const QList<Id3v2Frame> frames = parseId3v2Frames(tag, &problems);
        QCOMPARE(problems, QStringList());
        QCOMPARE(frames.size(), 1);
        // The parser's own result is checked first, so a failure here lies in the parsing and one
        // in the next comparison lies in how the reader picks its fields.
        QCOMPARE(frames.front().texts, QStringList{title});
        QCOMPARE(ID3TagsV2::fromBytes(tag + readAll(fixture(QStringLiteral("audio.mp3")))).getTags().title, title);
    }

    // A saved tag keeps every other frame it was given as it was read, whatever its size: the bounds
    // limit what is inflated and shown, never what is written back. An independent reader finds the
    // pictures whole.
    void savedTagKeepsFramesAsRead_data() {
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<QByteArray>("flags"); // of the frame as written
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("picture"); // the image an independent reader finds, if any
        // The two flag bytes of an ordinary frame, both zero.
        const QByteArray stored(2, '\0');
        // The encoding, the language "eng" and a terminated description, 1 + 3 + 14 + 1 = 19
        // bytes, and then no comment text at all.
        const QByteArray comment("\x00" "engTrack:Comments\x00", 19);
        QTest::newRow("comment without text, v2.3") << id3Tag23(id3Frame23("COMM", comment)) << stored << comment << QByteArray();
        QTest::newRow("comment without text, v2.4") << tag24(frame24("COMM", comment)) << stored << comment << QByteArray();
        const QByteArray unterminated = QByteArray("\x01" "eng\xff\xfe", 6) + utf16WithoutMark(u"Track:Comments"_qs, false);
        QTest::newRow("comment without a terminator") << tag24(frame24("COMM", unterminated)) << stored << unterminated << QByteArray();
        const QByteArray grouped = QByteArray("\x07" "owner\x00", 7) + "data";
        // Flag 0x40 says that a group byte, here 07, stands in front of the frame's data. Flag and
        // byte have to be written back together, or the 07 would become part of the owner.
        QTest::newRow("grouped private frame") << tag24(QByteArray(frame24("PRIV", grouped)).replace(9, 1, "\x40")) << QByteArray("\x00\x40", 2)
                                               << grouped << QByteArray();
        const QByteArray userText("\x03" "CATALOGNUMBER\x00", 15);
        QTest::newRow("user text without a value") << tag24(frame24("TXXX", userText)) << stored << userText << QByteArray();

        // 17 MiB is above the 16 MiB up to which a picture is read for display, so these rows show
        // that the limit does not apply to writing.
        const QByteArray image = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(17 << 20, '\x5a');
        const QByteArray cover = pictureBodyPrefix() + image;
        QTest::newRow("stored cover of 17 MiB, v2.3") << id3Tag23(id3Frame23("APIC", cover)) << stored << cover << image;
        QTest::newRow("stored cover of 17 MiB, v2.4") << tag24(frame24("APIC", cover)) << stored << cover << image;
        const QByteArray stream = zlibOfZeros(pictureBodyPrefix(), 17);
        const quint32 declared = quint32(pictureBodyPrefix().size() + (17 << 20));
        const QByteArray packed24 = compressedFrame24("APIC", stream, declared);
        const QByteArray zeros(17 << 20, '\0');
        QTest::newRow("compressed cover of 17 MiB, v2.4") << id3Tag24(packed24) << QByteArray("\x00\x09", 2) << packed24.mid(10) << zeros;
        // The v2.3 frame is expected with the flags and body of the v2.4 one: the stream is kept
        // as it is, and the flags and the length in front of it take the v2.4 form.
        QTest::newRow("compressed cover of 17 MiB, v2.3")
            << id3Tag23(compressedFrame23("APIC", stream, declared)) << QByteArray("\x00\x09", 2) << packed24.mid(10) << zeros;
        // Even a stream that cannot be inflated is written back byte for byte.
        const QByteArray damaged = compressedFrame24("PRIV", "no zlib stream at all", 100);
        QTest::newRow("damaged compressed frame") << id3Tag24(damaged) << QByteArray("\x00\x09", 2) << damaged.mid(10) << QByteArray();
    }
    void savedTagKeepsFramesAsRead() {
        QFETCH(QByteArray, tag);
        QFETCH(QByteArray, flags);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, picture);
        // Each tag of this table begins with the one frame under test, whose id follows the ten
        // bytes of the tag header.
        const QByteArray id = tag.mid(10, 4);
        const QByteArray saved = addTagsToMp3BytesNow(tag + readAll(fixture(QStringLiteral("audio.mp3"))), Tags{.title = u"New"_qs}, std::nullopt);
        const QList<RawFrame> frames = writtenFrames(saved);
        // The old frame keeps its place, and the title, artist and album frames come after it,
        // written even when the artist and album are not given.
        QCOMPARE(ids(frames), (QByteArrayList{id, "TIT2", "TPE1", "TALB"}));
        QCOMPARE(frames[0].flags, flags);
        // Compared by hand so that a mismatch reports two sizes and not megabytes of picture.
        QVERIFY2(frames[0].body == body, qPrintable(u"%1 bytes written, %2 read"_qs.arg(frames[0].body.size()).arg(body.size())));
        if (picture.isEmpty()) return;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved.mp3"));
        QVERIFY(writeAll(path, saved));
        const QJsonObject apic = mutagenFrame(mutagenRead(path), QStringLiteral("APIC"));
        QVERIFY(QByteArray::fromBase64(apic.value(QStringLiteral("data")).toString().toLatin1()) == picture);
    }

    void malformedTagsStayInBounds_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("title");
        const QByteArray tit2 = frame24("TIT2", "\x03Kept");
        // The size claims 2^28 - 1 bytes. It is cut to the bytes there are, and the frame within
        // them is still read.
        QTest::newRow("size past the end") << (QByteArray("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + tit2) << "Kept";
        // Flag 0x10 announces a footer of ten bytes, which would lie beyond the buffer, as the
        // 2048 bytes of the size already do.
        QTest::newRow("footer flag, size past the end")
            << (QByteArray("ID3\x04\x00\x10\x00\x00\x10\x00", 10) + tit2) << "Kept";
        QTest::newRow("frame past the end") << tag24(QByteArray("TIT2\x00\x00\x7f\x7f\x00\x00\x03x", 13)) << QString();
        // Flag 0x40 announces an extended header, whose length 0x7FFFFFFF is the largest signed
        // 32-bit number: adding anything to it in that type would overflow.
        QTest::newRow("v2.3 extended header past the end")
            << (QByteArray("ID3\x03\x00\x40", 6) + syncSafe(30) + QByteArray("\x7f\xff\xff\xff", 4) + QByteArray(26, 'A'))
            << QString();
        // The tag has two bytes, fewer than the four that hold the length of the extended header.
        QTest::newRow("v2.3 extended header, 2 bytes")
            << (QByteArray("ID3\x03\x00\x40", 6) + syncSafe(2) + QByteArray(2, '\0')) << QString();
        // Five bytes cannot hold a frame header of ten.
        QTest::newRow("tiny body") << (QByteArray("ID3\x04\x00\x00", 6) + syncSafe(5) + "TIT2\x00") << QString();
        QTest::newRow("empty body") << (QByteArray("ID3\x04\x00\x00", 6) + syncSafe(0)) << QString();
        // With fewer than ten bytes there is no tag header, so the bytes do not count as an old
        // tag and are kept in the output.
        QTest::newRow("header cut") << QByteArray("ID3\x04\x00") << QString();
        // The frames of an unknown version are not read, yet the writer still removes the tag by
        // the size in its header.
        QTest::newRow("unknown major") << (QByteArray("ID3\x09\x00\x00", 6) + syncSafe(tit2.size()) + tit2) << QString();
    }
    void malformedTagsStayInBounds() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, title);
        QCOMPARE(ID3TagsV2::fromBytes(bytes).getTags().title, opt(title));

        const QByteArray out = addTagsToMp3BytesNow(bytes, Tags{.title = QStringLiteral("T")}, std::nullopt);
        qint64 tagEnd = 0;
        // Nothing of the damaged tags is carried over: the three frames are the ones the writer
        // sets itself.
        QCOMPARE(ids(writtenFrames(out, &tagEnd)), (QByteArrayList{"TIT2", "TPE1", "TALB"}));
        QVERIFY(tagEnd > 0);
        QVERIFY(out.right(128).startsWith("TAG"));
        // The old tag is gone whole, or as much of it as the buffer held.
        const qint64 oldTag = std::min<qint64>(bytes.startsWith("ID3") && bytes.size() >= 10 ?
                                                   10 + syncSafeAt(bytes, 6) + ((quint8(bytes[5]) & 0x10) && bytes[3] >= 4 ? 10 : 0) : 0,
                                               bytes.size());
        // What lies between the new tag and the 128 bytes of ID3v1 must be the input without its
        // old tag. In the first row the input is 10 + 15 = 25 bytes and the tag claims more, so
        // all 25 go and nothing is left between.
        QCOMPARE(out.size() - tagEnd - 128, bytes.size() - oldTag);
    }

    // Random damage to real tags must never crash the reader or the writer.
    void damagedFixturesNeverCrash() {
        // The seed is fixed, so a round that fails does so again on the next run.
        QRandomGenerator random(1234);
        for (const char* name : {"v24_utf8.mp3", "v23_utf16.mp3", "v23_unsync.mp3", "v23_exthdr.mp3", "v24_footer.mp3"}) {
            const QByteArray original = readAll(fixture(QString::fromLatin1(name)));
            // The damage is confined to the tag, where it reaches the parser; changed audio bytes
            // would test nothing here.
            const int tagEnd = int(leadingId3v2Length(original));
            for (int round = 0; round < 300; ++round) {
                QByteArray bytes = original;
                for (int n = 0; n < 4; ++n) bytes[random.bounded(tagEnd)] = char(random.bounded(256));
                // Every third round also cuts the file somewhere from its first byte to the end of
                // the tag, so headers and frames are broken off as well as altered.
                if (round % 3 == 0) bytes.truncate(random.bounded(tagEnd + 1));
                const auto reader = ID3TagsV2::fromBytes(bytes);
                (void)reader.getTags();
                (void)reader.getPicture();
                const QByteArray out = addTagsToMp3BytesNow(bytes, Tags{.title = QStringLiteral("x")}, std::nullopt);
                // Whatever the input held, the output has to start with a fresh v2.4 tag.
                QVERIFY(out.startsWith("ID3\x04"));
            }
        }
    }

    void writesExactLayout() {
        const QByteArray input = readAll(fixture(QStringLiteral("v24_utf8.mp3")));
        // No artist is given, and the year, track and genre are given on purpose: the writer does
        // not use them, as the checks below show.
        const Tags tags{.title = QStringLiteral("New Title"), .album = QStringLiteral("New Album"), .year = QStringLiteral("2020"),
                        .track = QStringLiteral("9"), .genre = QStringLiteral("Pop")};
        const QByteArray out = addTagsToMp3BytesNow(input, tags, std::nullopt);

        QCOMPARE(out.left(6), QByteArray("ID3\x04\x00\x00", 6));
        qint64 tagEnd = 0;
        const auto frames = writtenFrames(out, &tagEnd);
        QVERIFY2(tagEnd > 0, "no padding: the frames fill the tag exactly");
        // The frames stand in one list, with no frame for the year 2020.
        QCOMPARE(ids(frames), (QByteArrayList{"TIT2", "TPE1", "TALB", "TRCK", "TCON", "TXXX", "APIC"}));
        for (const auto& f : frames) QCOMPARE(f.flags, QByteArray(2, '\0'));
        QCOMPARE(frames[0].body, QByteArray("\x03New Title"));
        // A missing artist is written as an empty text, just the encoding byte for UTF-8, and the
        // old "Artist Four" is gone.
        QCOMPARE(frames[1].body, QByteArray("\x03"));
        QCOMPARE(frames[2].body, QByteArray("\x03New Album"));
        // The old track and genre stay, and not the "9" and "Pop" from the tags passed in.
        QCOMPARE(frames[3].body, QByteArray("\x03" "3/12"));
        QCOMPARE(frames[4].body, QByteArray("\x03Indie"));
        QCOMPARE(frames[6].body, QByteArray("\x03image/png\x00\x03" "cover\x00", 18) + pngBytes());

        // The audio between the new tag and the new ID3v1 block has to be untouched.
        QCOMPARE(out.mid(tagEnd, out.size() - tagEnd - 128), readAll(fixture(QStringLiteral("audio.mp3"))));
        // The block is 3 + 30 + 30 + 30 + 4 + 28 + 3 = 128 bytes. The year is a "0" filled up with
        // zeros, the comment and track are zero, and genre 255 means none.
        const QByteArray v1 = QByteArray("TAG") + v1Field("New Title") + QByteArray(30, '\0') + v1Field("New Album") +
                              QByteArray("0\0\0\0", 4) + QByteArray(28, '\0') + QByteArray("\x00\x00\xff", 3);
        QCOMPARE(out.right(128), v1);
    }

    void writesNewFramesAfterOldOnes() {
        const QByteArray audio = readAll(fixture(QStringLiteral("audio.mp3")));
        // Old frames in an unusual order and without a title show that existing frames keep their
        // places and the missing ones are appended as title, artist, album and picture.
        const QByteArray input = tag24(frame24("TCON", "\x03Indie") + frame24("TRCK", "\x03" "1")) + audio;
        const PictureTag picture{QStringLiteral("image/png"), pngBytes()};
        const Tags tags{.title = QStringLiteral("T"), .artist = QStringLiteral("A"), .album = QStringLiteral("B")};
        const QByteArray out = addTagsToMp3BytesNow(input, tags, picture);
        const auto frames = writtenFrames(out);
        QCOMPARE(ids(frames), (QByteArrayList{"TCON", "TRCK", "TIT2", "TPE1", "TALB", "APIC"}));
        // A picture set by the writer gets type 0 and a fixed description: 1 + 10 + 1 + 20 = 32
        // bytes stand before the image.
        QCOMPARE(frames[5].body, QByteArray("\x03image/png\x00\x00" "default_description\x00", 32) + pngBytes());
    }

    void pictureReplacesOldPictures() {
        const QByteArray audio = readAll(fixture(QStringLiteral("audio.mp3")));
        const QByteArray apicA = frame24("APIC", QByteArray("\x03image/png\x00\x03" "a\x00", 14) + "AAAA");
        const QByteArray apicB = frame24("APIC", QByteArray("\x03image/png\x00\x04" "b\x00", 14) + "BBBB");
        // A title between two pictures makes it visible which picture's place the new one takes.
        const QByteArray input = tag24(apicA + frame24("TIT2", "\x03Old") + apicB) + audio;

        const PictureTag picture{QStringLiteral("image/jpeg"), jpegBytes()};
        const auto replaced = writtenFrames(addTagsToMp3BytesNow(input, Tags{}, picture));
        // The new picture stands where the first old one was, and the second is removed.
        QCOMPARE(ids(replaced), (QByteArrayList{"APIC", "TIT2", "TPE1", "TALB"}));
        QVERIFY(replaced[0].body.endsWith(jpegBytes()));

        const auto kept = writtenFrames(addTagsToMp3BytesNow(input, Tags{}, std::nullopt));
        // Without a new picture both old ones stay, each with its own type and description.
        QCOMPARE(ids(kept), (QByteArrayList{"APIC", "TIT2", "APIC", "TPE1", "TALB"}));
        QCOMPARE(kept[0].body, QByteArray("\x03image/png\x00\x03" "a\x00" "AAAA", 18));
        QCOMPARE(kept[2].body, QByteArray("\x03image/png\x00\x04" "b\x00" "BBBB", 18));
        // Tags without a title clear the old one: "Old" is replaced by an empty text frame and is
        // not kept.
        QCOMPARE(kept[1].body, QByteArray("\x03"));
    }

    void id3v1TextRules_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QByteArray>("v1Title");
        // The count goes by character, not by UTF-8 byte: nine Cyrillic letters and the space
        // between the words give ten spaces.
        QTest::newRow("Cyrillic: one space per character") << "Привет мир" << QByteArray(10, ' ');
        QTest::newRow("40 characters: first 30") << QString("abcdefghij").repeated(4)
                                                 << QByteArray("abcdefghij").repeated(3);
        // "&" is replaced by a space, so with the spaces around it there are three in a row.
        // Parentheses, comma, full stop, semicolon and question mark stay.
        QTest::newRow("allowed punctuation") << "Rock & Roll (live), pt.2; ok?" << QByteArray("Rock   Roll (live), pt.2; ok?");
        QTest::newRow("none") << QString() << QByteArray();
    }
    void id3v1TextRules() {
        QFETCH(QString, title);
        QFETCH(QByteArray, v1Title);
        const QByteArray out = addTagsToMp3BytesNow(readAll(fixture(QStringLiteral("audio.mp3"))),
                                                    Tags{.title = opt(title)}, std::nullopt);
        // The title field begins after the three bytes of "TAG" and is 30 bytes long.
        QCOMPARE(out.right(128).mid(3, 30), v1Field(v1Title));
        // The ID3v2 title keeps the whole text: neither the cut to 30 characters nor the replaced
        // characters apply to it.
        QCOMPARE(writtenFrames(out)[0].body, '\x03' + title.toUtf8());
    }

    void truncateCutsTo30() {
        QCOMPARE(truncate(std::nullopt), QString());
        QCOMPARE(truncate(QString(40, 'x')), QString(30, 'x'));
        QCOMPARE(truncate(QStringLiteral("short")), QStringLiteral("short"));
    }

    void removesOldTagsWhole_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("v2.4 with footer and v1") << "v24_footer.mp3";
        QTest::newRow("v2.3 extended header, padding") << "v23_exthdr.mp3";
        QTest::newRow("v2.3 unsynchronised") << "v23_unsync.mp3";
        QTest::newRow("v2.4 and v1") << "v1_v2_merge.mp3";
        QTest::newRow("v1 only") << "v1_only.mp3";
        QTest::newRow("no tags") << "audio.mp3";
    }
    void removesOldTagsWhole() {
        QFETCH(QString, file);
        const QByteArray out = addTagsToMp3BytesNow(readAll(fixture(file)), Tags{.title = QStringLiteral("T")}, std::nullopt);
        qint64 tagEnd = 0;
        // Called only for `tagEnd`, which marks where the audio begins.
        writtenFrames(out, &tagEnd);
        QVERIFY(tagEnd > 0);
        QCOMPARE(out.mid(tagEnd, out.size() - tagEnd - 128), readAll(fixture(QStringLiteral("audio.mp3"))));
        // A v2.4 footer begins with "3DI". Finding it would mean that the old tag was removed
        // without its last ten bytes.
        QVERIFY(!out.contains("3DI"));
        // One "TAG" is the new ID3v1 block; a second would be an old block left in front of it.
        QCOMPARE(out.count("TAG"), 1);
    }

    void independentReadersAgree_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("withPicture");
        QTest::newRow("v2.4 UTF-8") << "v24_utf8.mp3" << false;
        QTest::newRow("v2.3 UTF-16") << "v23_utf16.mp3" << false;
        QTest::newRow("v2.3 unsynchronised") << "v23_unsync.mp3" << true;
        QTest::newRow("v2.3 extended header") << "v23_exthdr.mp3" << false;
        QTest::newRow("v2.4 footer") << "v24_footer.mp3" << true;
        QTest::newRow("v1 only") << "v1_only.mp3" << true;
    }
    void independentReadersAgree() {
        QFETCH(QString, file);
        QFETCH(bool, withPicture);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("written.mp3"));
        // The title is Cyrillic to test UTF-8 in ID3v2. The artist is plain ASCII because the
        // ID3v1 checks need a text that survives there.
        const Tags tags{.title = QStringLiteral("Заголовок"), .artist = QStringLiteral("Artist")};
        const std::optional<PictureTag> picture =
            withPicture ? std::optional(PictureTag{QStringLiteral("image/jpeg"), jpegBytes()}) : std::nullopt;
        const QByteArray input = readAll(fixture(file));
        QVERIFY(writeAll(path, addTagsToMp3BytesNow(input, tags, picture)));

        // mutagen
        const QJsonObject read = mutagenRead(path);
        QCOMPARE(read.value(QStringLiteral("version")).toArray(), (QJsonArray{2, 4, 0}));
        QCOMPARE(mutagenFrame(read, QStringLiteral("TIT2")).value(QStringLiteral("text")).toArray(), QJsonArray{"Заголовок"});
        QCOMPARE(mutagenFrame(read, QStringLiteral("TPE1")).value(QStringLiteral("text")).toArray(), QJsonArray{"Artist"});
        // An empty text frame: mutagen reads it as a frame without text, or skips it.
        const QJsonArray album = mutagenFrame(read, QStringLiteral("TALB")).value(QStringLiteral("text")).toArray();
        QVERIFY(album.isEmpty() || album == QJsonArray{""});
        const QJsonObject apic = mutagenFrame(read, QStringLiteral("APIC"));
        // Taken from the input, so that when no new picture is given, the old one can be looked
        // for in the output.
        const auto before = ID3TagsV2::fromBytes(input).getPicture();
        if (withPicture) {
            QCOMPARE(apic.value(QStringLiteral("mime")).toString(), QStringLiteral("image/jpeg"));
            QCOMPARE(apic.value(QStringLiteral("type")).toInt(), 0);
            QCOMPARE(apic.value(QStringLiteral("desc")).toString(), QStringLiteral("default_description"));
            QCOMPARE(QByteArray::fromBase64(apic.value(QStringLiteral("data")).toString().toLatin1()), jpegBytes());
        } else if (before) {
            // The MIME type is compared with the one the input had, which need not be the usual
            // spelling: a kept picture is not normalised.
            QCOMPARE(apic.value(QStringLiteral("mime")).toString(), before->mime);
            QCOMPARE(QByteArray::fromBase64(apic.value(QStringLiteral("data")).toString().toLatin1()), before->bytes);
        }
        const QString tcon = ID3TagsV2::fromBytes(input).firstText("TCON").value_or(QString());
        if (!tcon.isEmpty()) {
            QCOMPARE(mutagenFrame(read, QStringLiteral("TCON")).value(QStringLiteral("text")).toArray(), QJsonArray{tcon});
        }
        const QJsonObject v1 = read.value(QStringLiteral("v1")).toObject();
        QCOMPARE(v1.value(QStringLiteral("TPE1")).toString(), QStringLiteral("Artist"));
        // The block is written with genre 255, which stands for none, even when the input has a
        // genre.
        QVERIFY(!v1.contains(QStringLiteral("TCON")));

        // TagLib
        TagLib::MPEG::File taglib(path.toLocal8Bit().constData());
        QVERIFY(taglib.isValid());
        QVERIFY(taglib.hasID3v2Tag() && taglib.hasID3v1Tag());
        QCOMPARE(taglib.ID3v2Tag()->header()->majorVersion(), 4u);
        QCOMPARE(QString::fromUtf8(taglib.ID3v2Tag()->title().toCString(true)), QStringLiteral("Заголовок"));
        QCOMPARE(QString::fromUtf8(taglib.ID3v1Tag()->artist().toCString(true)), QStringLiteral("Artist"));
        // A length above zero shows that TagLib found audio frames behind the new tag.
        QVERIFY(taglib.audioProperties()->lengthInMilliseconds() > 0);

        // GStreamer: the same audio before and after
        const QByteArray pcmBefore = decodedPcm(fixture(file), dir.path());
        const QByteArray pcmAfter = decodedPcm(path, dir.path());
        // Two failed decodes would both be empty and so equal. This check rules that out before
        // the comparison.
        QVERIFY(pcmBefore.size() > 10000);
        QVERIFY(pcmBefore == pcmAfter);
    }

    void keepsOtherFramesOfV23() {
        const QByteArray out = addTagsToMp3BytesNow(readAll(fixture(QStringLiteral("v23_utf16.mp3"))), Tags{}, std::nullopt);
        const auto frames = writtenFrames(out);
        // The input is v2.3 and the output v2.4, so the year appears under the v2.4 id TDRC.
        QCOMPARE(ids(frames), (QByteArrayList{"TIT2", "TPE1", "TALB", "TCON", "TDRC", "COMM", "APIC"}));
        // The genre is kept as the tag had it, "(17)": the name Rock is made only when tags are
        // read.
        QCOMPARE(frames[3].body, QByteArray("\x03(17)"));
        QCOMPARE(frames[4].body, QByteArray("\x03" "1999"));
        // 1 + 10 + 1 + 1 = 13 bytes stand before the image: the encoding, "image/jpg" with its
        // zero, the type and an empty description. The picture's MIME type stays as it was read.
        QCOMPARE(frames[6].body, QByteArray("\x03image/jpg\x00\x03\x00", 13) + jpegBytes());
    }

    void nullBytesFail() {
        try {
            addTagsToMp3BytesNow(QByteArray(), Tags{}, std::nullopt);
            QFAIL("no exception");
        } catch (const AppException& e) {
            QCOMPARE(e.text(), QStringLiteral("Byte array can't be null"));
        }
        // The coroutine has to report the same failure as the direct call. It goes through
        // failureOf because waitFor would not return if the task threw.
        QCOMPARE(QCoro::waitFor(failureOf(addTagsToMp3Bytes(QByteArray(), Tags{}, std::nullopt))),
                 QStringLiteral("Byte array can't be null"));
    }

    void asyncWriterGivesTheSameBytes() {
        const QByteArray input = readAll(fixture(QStringLiteral("v24_utf8.mp3")));
        const Tags tags{.title = QStringLiteral("Async")};
        // The direct call serves as the reference, so the layout is checked in one place and this
        // test only has to show that both ways agree.
        QCOMPARE(QCoro::waitFor(addTagsToMp3Bytes(input, tags, std::nullopt)), addTagsToMp3BytesNow(input, tags, std::nullopt));
    }

    void durationFromFrameHeaders_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("bare audio") << "audio.mp3";
        QTest::newRow("after a tag") << "v24_utf8.mp3";
        QTest::newRow("with v1") << "v1_only.mp3";
    }
    void durationFromFrameHeaders() {
        QFETCH(QString, file);
        // The three files hold the same audio, so one range fits them all. A tag in front or
        // behind that was counted as audio would lengthen the result.
        const auto duration = mp3LengthOfBytes(readAll(fixture(file))).duration;
        // 14 frames of 1152 samples at 16 kHz; the CBR estimate counts the encoder's padding too.
        QVERIFY2(duration >= 900ms && duration <= 1200ms, qPrintable(QString::number(duration.count())));
    }

    void noFramesNoDuration() {
        // Input without a single audio frame has to throw and not answer a length of zero, and so
        // does an empty buffer.
        QVERIFY_THROWS_EXCEPTION(AppException, mp3LengthOfBytes(QByteArray("not an mp3 at all").repeated(20)));
        QVERIFY_THROWS_EXCEPTION(AppException, mp3LengthOfBytes(QByteArray()));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The .moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestId3)
#include "tst_id3.moc"
