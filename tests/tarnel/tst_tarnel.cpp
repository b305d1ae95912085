/*
 * Checks Tarnel, an M4A atom parser and tag writer, against byte arrays assembled in memory and
 * against fixture files. Small builders nest into each other to make the input: box frames any
 * atom, and meta, trak and udta wrap their content the way a file does. A test parses such bytes,
 * reads tags or sets them on the atom tree, then serialises with build2 and often parses the
 * output again. The last two tests also need outside programs, Python with mutagen and, for the
 * written files, GStreamer, to confirm that other software agrees.
 */
#include "tarnel/AtomWalker.h"
#include "tarnel/M4a.h"
#include "tarnel/Tags.h"
#include "testutil.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

// Integers in MP4 atoms are big-endian, so the builders must not append a native value directly.
// Sizes, flags, counts and 32-bit offsets all pass through here.
QByteArray u32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// One atom: size, name (Latin-1 bytes, so "\xA9nam"), content.
QByteArray box(const QByteArray& name, const QByteArray& content = {}) {
    // The size counts its own 8-byte header: box("abcd", "xyz") starts with 11, and an atom
    // without content has size 8.
    return u32(quint32(8 + content.size())) + name + content;
}

// A meta atom has four version and flag bytes between its header and its first child. Tests that
// need a meta without them call box("meta", ...) directly.
QByteArray meta(const QByteArray& content, quint32 versionAndFlags = 0) {
    return box("meta", u32(versionAndFlags) + content);
}

// The value starts 8 bytes into the content, after the type code and a zero locale. Type 1 marks
// UTF-8 text; 13 and 14 mark JPEG and PNG covers.
QByteArray dataAtom(quint32 type, const QByteArray& value) {
    return box("data", u32(type) + u32(0) + value);
}

QByteArray textItem(const QByteArray& name, const QString& value) {
    return box(name, dataAtom(1, value.toUtf8()));
}

// A freeform item as iTunes writes it: "----" with mean, name and data.
QByteArray freeformItem(const QByteArray& name, const QByteArray& value) {
    return box("----", box("mean", u32(0) + "com.apple.iTunes") + box("name", u32(0) + name) + dataAtom(1, value));
}

// The content is version and flags, the entry count, then one 32-bit file offset per chunk, so
// entry i sits at 8 + 4 * i. For stco({10, 20}) that is 16 bytes of content and an atom of 24.
// offsetsOf depends on this layout.
QByteArray stco(const QList<quint32>& offsets) {
    QByteArray content = u32(0) + u32(quint32(offsets.size()));
    for (quint32 offset : offsets) content += u32(offset);
    return box("stco", content);
}

// The parameter is a finished atom, stco or co64, placed at the path offsetsOf walks. The 12 zero
// bytes of stsz stand for version, sample size and sample count.
QByteArray trak(const QByteArray& offsetTable) {
    return box("trak", box("mdia", box("minf", box("stbl", box("stsz", QByteArray(12, '\0')) + offsetTable))));
}

// The item list content is taken as raw bytes, so a test can pass joined items, damaged ones or no
// atom at all.
QByteArray udta(const QByteArray& ilstContent) {
    return box("udta", meta(box("hdlr", QByteArray(25, '\0')) + box("ilst", ilstContent)));
}

QByteArray u64(quint64 value) {
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The content of an mvhd or mdhd atom: version 0 holds 32-bit times, version 1 64-bit ones.
QByteArray mediaHeader(int version, quint32 timescale, quint64 duration) {
    // The two times are non-zero, so a reader that uses the wrong field width picks up a wrong
    // timescale or duration instead of a harmless zero. Up to the end of the duration, version 0
    // takes 4 + 8 + 4 + 4 = 20 bytes and version 1 takes 4 + 16 + 4 + 8 = 32. Version 0 keeps only
    // the low 32 bits of the duration argument.
    const QByteArray times = version == 1 ? u64(1) + u64(2) : u32(1) + u32(2);
    return u32(quint32(version) << 24) + times + u32(timescale) + (version == 1 ? u64(duration) : u32(quint32(duration))) +
           QByteArray(80, '\0');
}

// Builds a track for the duration tests: it has no sample tables, just the timing and the handler
// type, which stands 8 bytes into the hdlr content and tells sound from video.
QByteArray mediaTrak(const QByteArray& handlerType, const QByteArray& mdhd) {
    const QByteArray hdlr = u32(0) + u32(0) + handlerType + QByteArray(13, '\0');
    return box("trak", box("mdia", box("mdhd", mdhd) + box("hdlr", hdlr)));
}

const QByteArray ftyp = box("ftyp", "M4A \0\0\0\0M4A mp42isom");
// Read as an atom size, the fill byte gives 0x55555555, far more than the 64 bytes present, so the
// content does not resemble nested atoms. Chunk offsets in the tests need not point into it, as
// only their change is checked.
const QByteArray mdat = box("mdat", QByteArray(64, '\x55'));

// Collects the offsets of the tracks in file order into one flat list, so a test can compare
// several tables at once. It is meant for files whose every trak holds an stco at the full path.
QList<quint32> offsetsOf(const Tarnel& file) {
    QList<quint32> offsets;
    const Atom& moov = file.root->getChild("moov");
    for (const Atom* t : moov.getChildren("trak")) {
        const AtomData& table = *t->getChild("mdia").getChild("minf").getChild("stbl").getChild("stco").data;
        // Entries begin after the version and count words. The loop runs to the end of the data
        // instead of using the stored count, so bytes added to or lost from the table show up as
        // well.
        for (qsizetype pos = 8; pos < table.lengthInBytes(); pos += 4) offsets.append(table.getUint32(pos));
    }
    return offsets;
}

// No tag is set between parsing and building, so any difference from the input comes from the
// parser or the serialiser.
QByteArray rebuilt(const QByteArray& bytes) {
    return Tarnel(bytes).build2().bytes();
}

// Turns an expected exception into text that QCOMPARE can show. Other exception types pass through
// to the caller. When nothing is thrown, the marker returned begins with "<", so it also fails the
// startsWith("M4aException: ") checks.
QString m4aExceptionText(const std::function<void()>& run) {
    try {
        run();
    } catch (const M4aException& e) {
        return e.text();
    }
    return QStringLiteral("<no M4aException>");
}

// Sets each field the tests write, with Cyrillic and "©" to exercise multi-byte UTF-8. The track
// is a bare number because setTags rejects a form such as "3/12".
Tags fullTags() {
    Tags tags;
    tags.title = QStringLiteral("Ночной поезд");
    tags.artist = QStringLiteral("Artist ©");
    tags.album = QStringLiteral("Album");
    tags.year = QStringLiteral("2021");
    tags.genre = QStringLiteral("Jazz");
    tags.track = QStringLiteral("5");
    // The length 15 is 14 visible bytes plus the literal's terminating zero, so the cover only
    // compares equal if it is handled as binary data and not as a C string.
    tags.picture = PictureTag{QStringLiteral("image/jpeg"), QByteArray("\xFF\xD8\xFF\xE0 fake jpeg", 15)};
    return tags;
}

// Runs a tool and answers its standard output; fails the test on a non-zero exit.
QByteArray run(const QString& program, const QStringList& args) {
    // A failed start, a run longer than 60 seconds or a non-zero exit is logged and gives an empty
    // array. The test itself fails when the caller checks what it got, so a new caller needs such
    // a check.
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning().noquote() << program << args << process.readAllStandardError();
        return {};
    }
    return process.readAllStandardOutput();
}

// If the script fails, its empty output parses to an empty object, whose missing keys read as
// empty strings and zeros. Callers should compare against non-empty expectations or test for
// emptiness first.
QJsonObject mutagenTags(const QString& path) {
    const QByteArray out = run(QStringLiteral("/usr/bin/python3"),
                               {QStringLiteral(CORVANE_SOURCE_DIR "/tests/tarnel/read_tags.py"), path});
    return QJsonDocument::fromJson(out).object();
}

// Decodes any input to 16-bit little-endian samples through a file, so that two files can be
// compared byte by byte whatever their container layout. Each "!" is an argument of its own
// because no shell splits the pipeline here.
QByteArray decodedPcm(const QString& path, const QString& outPath) {
    run(QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("filesrc"), QStringLiteral("location=") + path, QStringLiteral("!"),
         QStringLiteral("decodebin"), QStringLiteral("!"), QStringLiteral("audioconvert"), QStringLiteral("!"),
         QStringLiteral("audio/x-raw,format=S16LE"), QStringLiteral("!"), QStringLiteral("filesink"),
         QStringLiteral("location=") + outPath});
    return readAll(outPath);
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, that one
// runs first and the test repeats once per row; the column names and types there must match the
// QFETCH lines.
class TestTarnel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows with a header at the top level whose size cannot be right. The same sizes inside a
    // container are no error, which roundTripIsExact covers, so this strictness belongs to the top
    // level alone.
    void malformedSizesFail_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QByteArray head = ftyp + u32(0) + "free";
        QTest::newRow("size 0") << head << "M4aException: 0 and 1 length not supported. Tag \"free\" [0]";
        // Size 1 announces a 64-bit size after the name. Tarnel refuses that form, while
        // readTopLevelAtom accepts it.
        QTest::newRow("size 1") << QByteArray(ftyp + u32(1) + "free" + u32(0) + u32(64))
                                << "M4aException: 0 and 1 length not supported. Tag \"free\" [1]";
        QTest::newRow("size 5") << QByteArray(ftyp + u32(5) + "free")
                                << "M4aException: Erorr in mpeg encoding. Tag \"free\" [5]";
        // The atom is 8 + 2 = 10 bytes long, too short for a meta header with its four version
        // bytes, which needs 12.
        QTest::newRow("meta without version") << QByteArray(ftyp + box("meta", "ab"))
                                              << "M4aException: Erorr in mpeg encoding. Tag \"meta\" [10]";
    }
    void malformedSizesFail() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // Parsing happens in the constructor, so creating the object is enough to raise the error.
        // The whole message is compared, including the atom name and the size read from the
        // header.
        QCOMPARE(m4aExceptionText([&] { Tarnel file(bytes); }), text);
    }

    // Parsing and serialising without writing gives the same bytes.
    void roundTripIsExact_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray moov = box("moov", box("mvhd", QByteArray(100, '\1')) + trak(stco({200})));
        QTest::newRow("plain") << QByteArray(ftyp + moov + mdat);
        QTest::newRow("sbgp content looks like atoms") << QByteArray(ftyp + box("moov", box("sbgp", box("abcd", "xy"))) + mdat);
        QTest::newRow("freeform items in ilst")
            << QByteArray(ftyp + box("moov", udta(freeformItem("iTunSMPB", " 00000000 00000840") + textItem("\xA9nam", "T") +
                                                  box("----", box("mean", "com.x")) + textItem("\xA9" "ART", "A"))) + mdat);
        // Three bytes cannot hold an 8-byte header, so they are kept as a tail and written back.
        QTest::newRow("fewer than 8 trailing bytes") << QByteArray(ftyp + moov + mdat + "abc");
        // A size that runs past the end of the file is kept as trailing bytes, unlike sizes 0, 1
        // and 5, which throw at this level.
        QTest::newRow("trailing bytes failing the header test") << QByteArray(ftyp + mdat + u32(999) + "free");
        // Content whose first bytes pass for a header of size 0, 1 or 5 is kept as data.
        QTest::newRow("nested sizes 0, 1, 5")
            << QByteArray(ftyp + box("moov", box("hdlr", u32(0) + "mhlrsoun" + QByteArray(12, '\0')) +
                                                box("abcd", u32(1) + "trak" + u32(0) + u32(99)) +
                                                box("udta", box("abcd") + u32(5) + "free")) + mdat);
        QTest::newRow("nested meta without version") << QByteArray(box("moov", box("udta", box("meta", "ab"))));
        QTest::newRow("short leaf content") << QByteArray(ftyp + box("abcd", "xyz"));
        QTest::newRow("empty container") << QByteArray(ftyp + box("moov") + mdat);
        QTest::newRow("no header at all") << QByteArray("\1\2\3\4\5\6\7\10\11\12");
        // The nesting goes deeper than the parser descends; below the cap the remaining levels
        // stay plain bytes and must still come back unchanged. The input is 12 + 1000 * 8 = 8012
        // bytes.
        QByteArray deep = "leaf content";
        for (int i = 0; i < 1000; ++i) deep = box("deep", deep);
        QTest::newRow("1000 levels deep") << deep;
        for (const char* name : {"moov_first.m4a", "moov_last.m4a", "tagged.m4a", "freeform.m4a"})
            QTest::newRow(name) << readAll(fixturePath(QStringLiteral("m4a/") + name));
    }
    void roundTripIsExact() {
        QFETCH(QByteArray, bytes);
        // Empty input would equal empty output, so a fixture that could not be read must be caught
        // before the comparison.
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(rebuilt(bytes), bytes);
    }

    // The content is a well-formed 10-byte atom, which a parser that judges by the header alone
    // would split up. The name sbgp must prevent that, leaving the bytes in data and the children
    // empty.
    void sbgpIsNeverParsed() {
        Tarnel file(box("moov", box("sbgp", box("abcd", "xy"))));
        const Atom& sbgp = file.root->getChild("moov").getChild("sbgp");
        QVERIFY(sbgp.children().empty());
        QCOMPARE(sbgp.data->bytes(), box("abcd", "xy"));
    }

    // The handler's zero version word followed by "mhlr" reads like an atom of size 0. At the top
    // level that would throw; inside moov it has to end up as the data of hdlr.
    void headerLookalikeIsData() {
        const QByteArray handler = u32(0) + "mhlrsoun" + QByteArray(12, '\0');
        Tarnel file(box("moov", box("hdlr", handler)));
        const Atom& hdlr = file.root->getChild("moov").getChild("hdlr");
        QVERIFY(hdlr.children().empty());
        QCOMPARE(hdlr.data->bytes(), handler);
    }

    // Counts the steps from the root along the first children to the atom that has none. The 1000
    // levels must stay above maxDepth, otherwise the input would end the walk and not the cap.
    void nestingIsCapped() {
        QByteArray deep = "leaf content";
        for (int i = 0; i < 1000; ++i) deep = box("deep", deep);
        Tarnel file(deep);
        int depth = 0;
        for (const Atom* atom = file.root.get(); !atom->children().empty(); atom = atom->children().front().get()) ++depth;
        QCOMPARE(depth, Tarnel::maxDepth);
    }

    // Neither 3 bytes inside an atom nor 2 bytes after it can hold a header: the former become the
    // atom's data, the latter the tail of the root.
    void shortContentIsData() {
        Tarnel file(box("abcd", "xyz") + "12");
        const Atom& leaf = file.root->getChild("abcd");
        QCOMPARE(leaf.data->bytes(), QByteArray("xyz"));
        QCOMPARE(file.root->tail->bytes(), QByteArray("12"));
    }

    // The version and flags of meta are not kept but written as zero. The exact round trip
    // elsewhere therefore holds for a meta whose four bytes are zero to begin with. The title
    // check shows that the children are found behind a non-zero value too.
    void metaIsWrittenWithZeroVersion() {
        const QByteArray body = box("hdlr", QByteArray(25, '\0')) + box("ilst", textItem("\xA9nam", "T"));
        Tarnel file(ftyp + box("moov", box("udta", meta(body, 0x01020304))));
        QCOMPARE(file.build2().bytes(), ftyp + box("moov", box("udta", meta(body, 0))));
        QCOMPARE(file.getCommonTags().title, QStringLiteral("T"));
    }

    void readsCommonTags() {
        // The literals for ©ART and ©alb are split after \xA9 because A and a are hex digits and
        // would otherwise be taken into the escape. N and g are not, so "\xA9nam" and "\xA9gen"
        // can stay whole.
        const QByteArray ilst = textItem("\xA9nam", QStringLiteral("Título")) + textItem("\xA9" "ART", "Artist") +
                                textItem("\xA9" "alb", "Album") + textItem("\xA9gen", "Rock");
        Tarnel file(ftyp + box("moov", udta(ilst)) + mdat);
        const Tags tags = file.getCommonTags();
        QCOMPARE(tags.title, QStringLiteral("Título"));
        QCOMPARE(tags.artist, QStringLiteral("Artist"));
        QCOMPARE(tags.album, QStringLiteral("Album"));
        QCOMPARE(tags.genre, QStringLiteral("Rock"));
        QCOMPARE(tags.year, QString()); // no ©day
        // A missing text item is reported as an empty string that is present, whereas a missing
        // track or picture has no value. Code that tests has_value cannot tell from it whether the
        // file has a year.
        QVERIFY(tags.year.has_value());
        QVERIFY(!tags.track);
        QVERIFY(!tags.picture);
    }

    // Reading tolerates a file without moov and gives empty tags; setTags on such a file throws,
    // as setTagsFails checks.
    void readsNothingWithoutMoov() {
        const Tags tags = Tarnel(ftyp + mdat).getCommonTags();
        QCOMPARE(tags.title, QString());
        QCOMPARE(tags.genre, QString());
        QVERIFY(!tags.picture);
    }

    void coverByTypeCode_data() {
        QTest::addColumn<quint32>("type");
        QTest::addColumn<QString>("mime");
        QTest::newRow("13") << 13u << "image/jpeg";
        QTest::newRow("14") << 14u << "image/png";
        // An empty mime marks a type code for which no picture is expected at all, not one with an
        // empty type.
        QTest::newRow("27") << 27u << "";
    }
    void coverByTypeCode() {
        QFETCH(quint32, type);
        QFETCH(QString, mime);
        Tarnel file(ftyp + box("moov", udta(box("covr", dataAtom(type, "picture bytes")))));
        const auto picture = file.getPicture();
        QCOMPARE(picture.has_value(), !mime.isEmpty());
        if (picture) QCOMPARE(*picture, (PictureTag{mime, QByteArray("picture bytes")}));
    }

    // One damaged item is skipped (or its bad bytes read as U+FFFD) with a log line; the items
    // around it are still read.
    void damagedItemLosesOnlyItself_data() {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QByteArray>("logged");
        // 0xC3 opens a two-byte sequence but "(" cannot continue it, so the first becomes U+FFFD
        // and the bracket survives. 0xFF is never valid UTF-8 and gives the second U+FFFD.
        QTest::newRow("title not valid UTF-8") << box("\xA9nam", dataAtom(1, "Caf\xC3\x28 \xFF!")) << u"Caf\uFFFD( \uFFFD!"_s
                                               << QByteArray("Item \"©nam\" is not valid UTF-8");
        // The content is 4 bytes, but type and locale alone take 8.
        QTest::newRow("data shorter than type and locale") << box("\xA9nam", box("data", "abcd")) << QString()
                                                           << QByteArray("Skipped the unreadable item \"©nam\"");
        QTest::newRow("first child without data") << box("\xA9nam", box("abcd")) << QString()
                                                   << QByteArray("Skipped the unreadable item \"©nam\"");
        // The type code for JPEG is there and the locale is missing, so the code alone must not
        // produce a picture.
        QTest::newRow("cover shorter than type and locale") << box("covr", box("data", QByteArray("\0\0\0\x0d", 4))) << QString()
                                                            << QByteArray("Skipped the unreadable item \"covr\"");
    }
    void damagedItemLosesOnlyItself() {
        QFETCH(QByteArray, item);
        QFETCH(QString, title);
        QFETCH(QByteArray, logged);
        // The damaged item stands between two good ones, so the test notices if reading stops at
        // it or loses its place.
        const QByteArray ilst = textItem("\xA9" "ART", "Artist") + item + textItem("\xA9" "alb", "Album");
        Tarnel file(ftyp + box("moov", udta(ilst)) + mdat);
        // The capture has to exist before getCommonTags runs, since the log line is written while
        // the items are read.
        StdoutCapture out;
        const Tags tags = file.getCommonTags();
        QVERIFY2(out.take().contains(logged), logged.constData());
        QCOMPARE(tags.title, title);
        QCOMPARE(tags.artist, u"Artist"_s);
        QCOMPARE(tags.album, u"Album"_s);
        QVERIFY(!tags.picture);
    }

    // The top level is walked by headers of every size form; the atom comes back with an 8-byte
    // header, so Tarnel reads it.
    void topLevelAtomIsFound_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<bool>("found");
        // mp4mux's handler begins like an atom of size 0: inside moov it is content.
        const QByteArray content = box("hdlr", u32(0) + "mhlrsoun" + QByteArray(12, '\0')) + udta(textItem("\xA9nam", "T"));
        const QByteArray moov = box("moov", content);
        // The 64-bit size counts its 16-byte header: 16 + 64 = 80.
        const QByteArray mdat64 = u32(1) + "mdat" + u64(16 + 64) + QByteArray(64, '\x55');
        QTest::newRow("32-bit sizes") << QByteArray(ftyp + moov + mdat) << qint64(1024) << true;
        QTest::newRow("after a 64-bit mdat") << QByteArray(ftyp + mdat64 + moov) << qint64(1024) << true;
        QTest::newRow("moov with a 64-bit size") << QByteArray(ftyp + mdat + u32(1) + "moov" + u64(16 + content.size()) + content)
                                                 << qint64(1024) << true;
        QTest::newRow("moov to the end of the file") << QByteArray(ftyp + mdat + u32(0) + "moov" + content) << qint64(1024) << true;
        // An mdat of size 0 takes up the rest of the file, so the bytes of moov after it belong to
        // the media data and must not be found.
        QTest::newRow("behind an mdat to the end of the file") << QByteArray(ftyp + u32(0) + "mdat" + moov) << qint64(1024) << false;
        QTest::newRow("behind an atom of size 5") << QByteArray(ftyp + u32(5) + "free" + moov) << qint64(1024) << false;
        QTest::newRow("behind an atom past the end") << QByteArray(ftyp + u32(9999) + "free" + moov) << qint64(1024) << false;
        // A 64-bit size of 8 is less than the 16 bytes of header that carry it. Stepping by it
        // would land inside the header.
        QTest::newRow("behind a 64-bit size below its header") << QByteArray(ftyp + u32(1) + "free" + u64(8) + moov) << qint64(1024) << false;
        // The limit is one byte below the whole atom, header included.
        QTest::newRow("larger than allowed") << QByteArray(ftyp + moov + mdat) << qint64(moov.size() - 1) << false;
        QTest::newRow("no moov") << QByteArray(ftyp + mdat) << qint64(1024) << false;
    }
    void topLevelAtomIsFound() {
        QFETCH(QByteArray, file);
        QFETCH(qint64, maxSize);
        QFETCH(bool, found);
        QBuffer buffer(&file);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        if (!found) {
            QVERIFY(m4aExceptionText([&] { tarnel::readTopLevelAtom(buffer, "moov", maxSize); }).startsWith("M4aException: "));
            return;
        }
        const QByteArray moov = tarnel::readTopLevelAtom(buffer, "moov", maxSize);
        // This repeats the content built for the rows and must be changed together with it. For
        // the row with a 64-bit size, the expected atom is 8 bytes shorter than in the file
        // because its header is rewritten.
        const QByteArray content = box("hdlr", u32(0) + "mhlrsoun" + QByteArray(12, '\0')) + udta(textItem("\xA9nam", "T"));
        QCOMPARE(moov, box("moov", content));
        QCOMPARE(Tarnel(moov).getCommonTags().title, u"T"_s);
    }

    // The duration over the timescale of mvhd, else of the first sound track's mdhd.
    void durationFromTheMovieHeader_data() {
        QTest::addColumn<QByteArray>("moov");
        QTest::addColumn<qint64>("micros"); // -1: none
        // 96000 / 48000 gives 2 seconds, a value no mvhd row yields, so the result tells which
        // header was used.
        const QByteArray soundTrak = mediaTrak("soun", mediaHeader(0, 48000, 96000));
        QTest::newRow("mvhd") << box("mvhd", mediaHeader(0, 1000, 2500)) << qint64(2'500'000);
        // 44100 * 108000 is 4,762,800,000, beyond the 32-bit limit of 4,294,967,295, so a duration
        // cut to 32 bits fails here.
        QTest::newRow("mvhd with 64-bit times, 30 hours")
            << box("mvhd", mediaHeader(1, 44100, quint64(44100) * 108000)) << qint64(108000) * 1'000'000;
        // 300 / 600 is half a second. A usable mvhd wins even though the sound track says 2
        // seconds.
        QTest::newRow("mvhd before its tracks") << QByteArray(box("mvhd", mediaHeader(0, 600, 300)) + soundTrak) << qint64(500'000);
        // The video track comes first and would give 10 seconds; skipping it shows that the
        // handler type is checked and not just the order.
        QTest::newRow("mvhd zero: the sound track, not the video one")
            << QByteArray(box("mvhd", mediaHeader(0, 1000, 0)) + mediaTrak("vide", mediaHeader(0, 1, 10)) + soundTrak) << qint64(2'000'000);
        // All bits set means that the duration is unknown, so it must not be divided as if it were
        // a number.
        QTest::newRow("mvhd unknown: the sound track") << QByteArray(box("mvhd", mediaHeader(0, 1000, 0xFFFFFFFF)) + soundTrak)
                                                       << qint64(2'000'000);
        QTest::newRow("no mvhd") << soundTrak << qint64(2'000'000);
        // A zero timescale gives no duration instead of a division by zero.
        QTest::newRow("timescale 0") << box("mvhd", mediaHeader(0, 0, 2500)) << qint64(-1);
        // Version 1 needs 32 bytes up to the end of the duration. With 30, two bytes of that field
        // are missing, and the result is none rather than a partial value.
        QTest::newRow("mvhd cut short") << box("mvhd", mediaHeader(1, 1000, 2500).left(30)) << qint64(-1);
        QTest::newRow("only a video track") << mediaTrak("vide", mediaHeader(0, 1, 10)) << qint64(-1);
        QTest::newRow("nothing") << box("udta") << qint64(-1);
    }
    void durationFromTheMovieHeader() {
        QFETCH(QByteArray, moov);
        QFETCH(qint64, micros);
        const auto duration = Tarnel(ftyp + box("moov", moov) + mdat).getDuration();
        QCOMPARE(duration ? duration->count() : -1, micros);
    }

    // Every child of the item list that fits in it is an item, whatever its name (a freeform "----",
    // a store's "xid ", four zero bytes): the items after it are read; its own value is no tag.
    // Bytes that form no atom stay a tail.
    void itemsOfAnyNameHideNoItems_data() {
        QTest::addColumn<QByteArray>("ilst");
        // The rows carry the same five texts and the same cover, so one expected result serves
        // them all and only the position of the foreign items varies.
        const QByteArray texts = textItem("\xA9nam", "Title") + textItem("\xA9" "ART", "Artist") + textItem("\xA9" "alb", "Album") +
                                 textItem("\xA9" "day", "2020") + textItem("\xA9gen", "Jazz");
        const QByteArray cover = box("covr", dataAtom(14, "png bytes"));
        const QByteArray norm = freeformItem("iTunNORM", " 00000191 000001A4");
        const QByteArray smpb = freeformItem("iTunSMPB", " 00000000 00000840");
        QTest::newRow("before the cover") << QByteArray(texts + norm + smpb + cover);
        QTest::newRow("before the title") << QByteArray(norm + texts + cover);
        QTest::newRow("between the items") << QByteArray(textItem("\xA9nam", "Title") + norm + textItem("\xA9" "ART", "Artist") + smpb +
                                                         textItem("\xA9" "alb", "Album") + norm + textItem("\xA9" "day", "2020") +
                                                         smpb + textItem("\xA9gen", "Jazz") + norm + cover);
        const QByteArray storeId = textItem("xid ", "Label:isrc:USAB12345678");
        QTest::newRow("a store's id before the cover") << QByteArray(texts + storeId + cover);
        QTest::newRow("four zero bytes before the title") << QByteArray(box(QByteArray(4, '\0'), dataAtom(1, "x")) + texts + cover);
        // Read as a header, "plai" would be a huge size, so the item has no children and remains a
        // leaf with data.
        QTest::newRow("an unknown item holding no atoms") << QByteArray(box("\x01\x02\x03\x04", "plain bytes") + texts + cover);
        // Here meta is an item name, not the container with version bytes. Treating it as the
        // container would write its four 0xFF bytes back as zeros, which the rebuild check would
        // reveal.
        QTest::newRow("an item named meta") << QByteArray(box("meta", "\xff\xff\xff\xff" + dataAtom(1, "x")) + texts + cover);
        // The header claims 64 bytes but 13 are left, so these bytes form the tail of the list and
        // the cover before them is still read.
        QTest::newRow("a size past the list after the cover") << QByteArray(texts + cover + u32(64) + "xid " + "short");
        QTest::newRow("a size below a header after the cover") << QByteArray(texts + cover + u32(4) + "xid " + "more");
    }
    void itemsOfAnyNameHideNoItems() {
        QFETCH(QByteArray, ilst);
        const QByteArray bytes = ftyp + box("moov", udta(ilst)) + mdat;
        const Tags expected{.title = u"Title"_s, .artist = u"Artist"_s, .album = u"Album"_s, .year = u"2020"_s,
                            .genre = u"Jazz"_s, .picture = PictureTag{u"image/png"_s, "png bytes"}};
        QCOMPARE(Tarnel(bytes).getCommonTags(), expected);
        // Reading the known tags is not enough: the foreign items and the tail must also survive
        // serialisation unchanged.
        QCOMPARE(rebuilt(bytes), bytes);
    }

    // Writing replaces the items after an item of another name in place: each item is there once,
    // and the others stay as they were.
    void writingKeepsOneCopyOfEachItem_data() {
        // Both items of a row share a name and differ in content, so a writer that looks items up
        // by name would be caught merging or dropping one.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("freeform items") << freeformItem("iTunNORM", " 00000191 000001A4") << freeformItem("iTunSMPB", " 00000000 00000840");
        QTest::newRow("a store's ids") << textItem("xid ", "Label:isrc:USAB12345678") << textItem("xid ", "Label:upc:0123");
        QTest::newRow("four zero bytes") << box(QByteArray(4, '\0'), dataAtom(1, "a")) << box(QByteArray(4, '\0'), dataAtom(1, "b"));
    }
    void writingKeepsOneCopyOfEachItem() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        // Bytes 4 to 7 of an atom are its name. Latin-1 maps each byte to one character, so four
        // zero bytes become a name of four null characters that can still be compared.
        const QString name = QString::fromLatin1(first.mid(4, 4));
        const QByteArray ilst = first + textItem("\xA9nam", "Old title") + second + box("covr", dataAtom(14, "old png"));
        Tarnel file(ftyp + box("moov", udta(ilst)) + mdat);
        file.setTags(fullTags());
        const QByteArray built = file.build2().bytes();
        Tarnel back(built);
        QStringList items;
        for (const auto& item : back.root->getChild("moov").getChild("udta").getChild("meta").getChild("ilst").children())
            items << item->name();
        // Existing items keep their places, with ©nam and covr replaced where they stood. The tags
        // that were missing follow at the end in the writer's own order.
        QCOMPARE(items, (QStringList{name, "©nam", name, "covr", "trkn", "©ART", "©day", "©alb", "©gen"}));
        QVERIFY(built.contains(first));
        QVERIFY(built.contains(second));
        QVERIFY(!built.contains("Old title"));
        QVERIFY(!built.contains("old png"));
        Tags expected = fullTags();
        // getCommonTags does not report the track number, so it is dropped from the expectation.
        expected.track.reset();
        QCOMPARE(back.getCommonTags(), expected);
    }

    void setTagsMakesUdta() {
        const QByteArray moovBefore = ftyp + box("moov", box("mvhd", QByteArray(100, '\0')) + trak(stco({1000, 2000}))) + mdat;
        Tarnel file(moovBefore);
        file.setTags(fullTags());
        const QByteArray built = file.build2().bytes();
        Tarnel back(built);
        const Atom& meta = back.root->getChild("moov").getChild("udta").getChild("meta");
        // The new hdlr carries 8 + 8 + 9 = 25 bytes, the handler type "mdir" and the manufacturer
        // "appl" in the middle.
        QCOMPARE(meta.getChild("hdlr").data->bytes(), QByteArray(8, '\0') + "mdirappl" + QByteArray(9, '\0'));
        QStringList items;
        for (const auto& item : meta.getChild("ilst").children()) items << item->name();
        // With no list to edit, this is the plain order in which setTags adds items.
        QCOMPARE(items, (QStringList{"trkn", "©nam", "©ART", "©day", "©alb", "©gen", "covr"}));
        Tags expected = fullTags();
        expected.track.reset();
        QCOMPARE(back.getCommonTags(), expected);
        // moov precedes mdat: every chunk offset moves by the size of the new udta.
        const quint32 growth = quint32(built.size() - moovBefore.size());
        QCOMPARE(growth, quint32(back.root->getChild("moov").getChild("udta").getByteLength()));
        QCOMPARE(offsetsOf(back), (QList<quint32>{1000 + growth, 2000 + growth}));
    }

    void chunkOffsetsMoveOnlyWhenMoovPrecedesMdat_data() {
        QTest::addColumn<bool>("moovFirst");
        QTest::addColumn<bool>("hadUdta");
        QTest::newRow("moov first, new udta") << true << false;
        QTest::newRow("moov first, udta grows") << true << true;
        QTest::newRow("moov last") << false << true;
    }
    void chunkOffsetsMoveOnlyWhenMoovPrecedesMdat() {
        QFETCH(bool, moovFirst);
        QFETCH(bool, hadUdta);
        const QByteArray moov = box("moov", trak(stco({10, 20})) + trak(stco({30})) +
                                                (hadUdta ? udta(textItem("\xA9nam", "Old")) : QByteArray()));
        const QByteArray bytes = moovFirst ? ftyp + moov + mdat : ftyp + mdat + moov;
        Tarnel file(bytes);
        file.setTags(fullTags());
        const QByteArray built = file.build2().bytes();
        // With moov last, the media data stays where it was and the offsets must not change,
        // although the file grows.
        const quint32 shift = moovFirst ? quint32(built.size() - bytes.size()) : 0;
        // Without growth the expected shift would be zero and the rows with moov first would prove
        // nothing.
        QVERIFY(built.size() > bytes.size());
        QCOMPARE(offsetsOf(Tarnel(built)), (QList<quint32>{10 + shift, 20 + shift, 30 + shift}));
    }

    void setTagsFails_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("track");
        const QByteArray co64 = box("co64", u32(0) + u32(1) + u32(0) + u32(100));
        QTest::newRow("no moov") << QByteArray(ftyp + mdat) << "";
        QTest::newRow("co64, moov first") << QByteArray(ftyp + box("moov", trak(co64)) + mdat) << "";
        // 0xFFFFFFF0 leaves room for 15 more bytes, fewer than a new udta takes, so the moved
        // offset no longer fits in 32 bits.
        QTest::newRow("offset overflow") << QByteArray(ftyp + box("moov", trak(stco({0xFFFFFFF0u}))) + mdat) << "";
        QTest::newRow("track with total") << QByteArray(ftyp + box("moov") + mdat) << "3/12";
        // The list holds bytes that are no atoms, so there are no items to edit and setTags
        // refuses.
        QTest::newRow("ilst is raw bytes") << QByteArray(ftyp + box("moov", udta("raw bytes, no atom")) + mdat) << "";
    }
    void setTagsFails() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, track);
        Tarnel file(bytes);
        Tags tags;
        tags.title = QStringLiteral("T");
        if (!track.isEmpty()) tags.track = track;
        QVERIFY(m4aExceptionText([&] { file.setTags(tags); }).startsWith("M4aException: "));
    }

    // The counterpart to the failing co64 row: since no offset has to move, the kind of table does
    // not matter.
    void co64IsFineWhenMoovFollowsMdat() {
        const QByteArray co64 = box("co64", u32(0) + u32(1) + u32(0) + u32(100));
        Tarnel file(ftyp + mdat + box("moov", trak(co64)));
        Tags tags;
        tags.title = QStringLiteral("T");
        QCOMPARE(Tarnel(file.setTags(tags).build2().bytes()).getCommonTags().title, QStringLiteral("T"));
    }

    void trackNumberIs40Bytes() {
        Tarnel file(ftyp + box("moov") + mdat);
        Tags tags;
        tags.track = QStringLiteral("7");
        file.setTags(tags);
        const auto trkn = Tarnel::getDataAtom(file.root->getChild("moov").getChild("udta").getChild("meta").getChild("ilst"),
                                              QStringLiteral("trkn"));
        QByteArray expected(40, '\0');
        // The first 8 bytes are type and locale, both zero. In the value after them, the track
        // number is a 16-bit integer at bytes 2 and 3, so a small number lands in byte 8 + 3 = 11.
        expected[11] = 7;
        QCOMPARE(trkn->bytes(), expected);
    }

    void editsItemsInPlace() {
        const QByteArray ilst = textItem("\xA9" "ART", "Old artist") + textItem("\xA9nam", "Old title");
        Tarnel file(ftyp + box("moov", udta(ilst)) + mdat);
        Tags tags;
        tags.title = QStringLiteral("");
        tags.artist = QStringLiteral("New artist");
        tags.album = QStringLiteral("New album");
        file.setTags(tags);
        Tarnel back(file.build2().bytes());
        const Atom& items = back.root->getChild("moov").getChild("udta").getChild("meta").getChild("ilst");
        // Two old items plus the new album make three; the empty title neither adds nor removes
        // one.
        QCOMPARE(items.children().size(), size_t(3));
        QCOMPARE(items.getChildIdx("©ART"), 0);
        QCOMPARE(items.getChildIdx("©nam"), 1);
        QCOMPARE(items.getChildIdx("©alb"), 2);
        QCOMPARE(back.getCommonTags().title, QStringLiteral("Old title")); // empty title changes nothing
        QCOMPARE(back.getCommonTags().artist, QStringLiteral("New artist"));
    }

    void atomNamesHaveFourCharacters() {
        QCOMPARE(m4aExceptionText([] { Atom atom(QStringLiteral("abc")); }),
                 QStringLiteral("M4aException: Atoms must have name length of 4"));
        Atom root(QStringLiteral("root"));
        // Creates each missing atom along the dotted path and answers the last. The meta made this
        // way gets skip 4, the room for its version bytes, and asking for moov.udta again must
        // return the same atom, not a second one.
        Atom& ilst = root.ensureChild(QStringLiteral("moov.udta.meta.ilst"));
        QCOMPARE(ilst.parent()->name(), QStringLiteral("meta"));
        QCOMPARE(ilst.parent()->skip, 4);
        QCOMPARE(&root.ensureChild(QStringLiteral("moov.udta")), ilst.parent()->parent());
        QCOMPARE(root.getChildren(QStringLiteral("moov")).size(), qsizetype(1));
    }

    void readsTagsWrittenByMutagen_data() {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("text items and cover") << "tagged.m4a";
        QTest::newRow("freeform items before the cover") << "freeform.m4a";
        QTest::newRow("a store's id before the cover") << "store.m4a";
    }
    void readsTagsWrittenByMutagen() {
        QFETCH(QString, fixture);
        const QString path = fixturePath(QStringLiteral("m4a/") + fixture);
        const QJsonObject expected = mutagenTags(path);
        // An empty object would turn the comparisons below into checks against empty strings, so a
        // failed script has to stop the test here.
        QVERIFY(!expected.isEmpty());
        const Tags tags = Tarnel(readAll(path)).getCommonTags();
        QCOMPARE(tags.title, expected["title"].toString());
        QCOMPARE(tags.artist, expected["artist"].toString());
        QCOMPARE(tags.album, expected["album"].toString());
        QCOMPARE(tags.year, expected["year"].toString());
        QCOMPARE(tags.genre, expected["genre"].toString());
        QVERIFY(tags.picture);
        QCOMPARE(tags.picture->mime, QStringLiteral("image/png"));
        // The script reports the cover as a SHA-256 digest, so the bytes read here are hashed the
        // same way.
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(tags.picture->bytes, QCryptographicHash::Sha256).toHex()),
                 expected["cover"].toObject()["sha256"].toString());
    }

    // After writing, mutagen reads what was written and the audio decodes to the same samples.
    void writtenTagsReadBackElsewhere_data() {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("moov first") << "moov_first.m4a";
        QTest::newRow("moov last") << "moov_last.m4a";
        QTest::newRow("already tagged") << "tagged.m4a";
        QTest::newRow("freeform items before the cover") << "freeform.m4a";
        QTest::newRow("a store's id before the cover") << "store.m4a";
    }
    void writtenTagsReadBackElsewhere() {
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        const QString source = fixturePath(QStringLiteral("m4a/") + fixture);
        const QString target = dir.filePath(QStringLiteral("out.m4a"));
        Tarnel file(readAll(source));
        QVERIFY(writeAll(target, file.setTags(fullTags()).build2().bytes()));

        const QJsonObject read = mutagenTags(target);
        const Tags tags = fullTags();
        QCOMPARE(read["title"].toString(), *tags.title);
        QCOMPARE(read["artist"].toString(), *tags.artist);
        QCOMPARE(read["album"].toString(), *tags.album);
        QCOMPARE(read["year"].toString(), *tags.year);
        QCOMPARE(read["genre"].toString(), *tags.genre);
        QCOMPARE(read["track"].toInt(), 5);
        // For the fixtures that already had a cover, the new one must replace it instead of being
        // added.
        QCOMPARE(read["covers"].toInt(), 1);
        QCOMPARE(read["cover"].toObject()["format"].toInt(), 13);
        QCOMPARE(read["cover"].toObject()["sha256"].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(tags.picture->bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(read["length"].toDouble(), mutagenTags(source)["length"].toDouble());

        const QByteArray before = decodedPcm(source, dir.filePath(QStringLiteral("before.raw")));
        // Two failed decodes could compare equal, so the source must yield a real amount of audio
        // first.
        QVERIFY(before.size() > 20000);
        // Wrong chunk offsets leave the tags readable but make the decoder fetch other bytes,
        // which this comparison detects.
        QCOMPARE(decodedPcm(target, dir.filePath(QStringLiteral("after.raw"))), before);
    }
};

// Supplies a main with a QCoreApplication and no GUI, enough for QProcess. The moc include must
// follow the class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestTarnel)
#include "tst_tarnel.moc"
