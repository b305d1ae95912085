// Durations read from headers: the MP3 reader (Xing/Info, VBRI, CBR size and bitrate, the frame
// walk) and the MP4 movie header, against what GStreamer decodes from the same files.
#include "logic/Exception.h"
#include "logic/ID3/mp3Duration.h"
#include "tarnel/AtomWalker.h"
#include "tarnel/M4a.h"
#include "testutil.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtEndian>

#include <cstring>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QByteArray fixture(const QString& name) { return readAll(fixturePath(name)); }

QByteArray be32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray le32(quint32 value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The first frame of vbr.mp3 (MPEG-2 layer III, 32 kbit/s, 16 kHz, mono): 144 bytes, its Xing
// header after 9 bytes of side information.
constexpr qsizetype xingAt = 4 + 9;
constexpr qsizetype firstFrameLength = 144;

quint32 xingFrames(const QByteArray& mp3) { return qFromBigEndian<quint32>(mp3.constData() + xingAt + 8); }

QByteArray withXingFrames(QByteArray mp3, quint32 frames) {
    mp3.replace(xingAt + 8, 4, be32(frames));
    return mp3;
}

// The Xing frame turned into a VBRI frame (Fraunhofer's header, 32 bytes after the frame header).
QByteArray asVbri(QByteArray mp3, std::optional<quint32> frames = std::nullopt) {
    const quint32 count = frames.value_or(xingFrames(mp3));
    QByteArray vbri = "VBRI" + QByteArray("\x00\x01\x04\x60\x00\x4b", 6) + be32(quint32(mp3.size())) + be32(count) +
                      QByteArray("\x00\x00\x00\x01\x00\x02\x00\x01", 8);
    mp3.replace(4, firstFrameLength - 4, QByteArray(firstFrameLength - 4, '\0'));
    mp3.replace(36, vbri.size(), vbri);
    return mp3;
}

// The Xing magic wiped: the stream has no header left and its frames' bitrates vary.
QByteArray withoutHeader(QByteArray mp3) {
    mp3.replace(xingAt, 4, QByteArray(4, '\0'));
    return mp3;
}

// The audio between the tags a tagger leaves: an ID3v2.4 tag with 16 KiB of padding in front, an
// APEv2 tag (header, a 4 KiB cover item, footer) and an ID3v1 block behind. At 8 kbit/s each tag
// counted as audio would add seconds.
QByteArray betweenTags(const QByteArray& mp3) {
    const QByteArray title = QByteArray("TIT2") + QByteArray("\x00\x00\x00\x06\x00\x00\x03Tone", 11) + "!";
    const qsizetype padding = 16 * 1024;
    const qsizetype tagSize = title.size() + padding;
    QByteArray id3v2 = QByteArray("ID3\x04\x00\x00", 6);
    for (int shift : {21, 14, 7, 0}) id3v2 += char((tagSize >> shift) & 0x7f);
    id3v2 += title + QByteArray(padding, '\0');

    const QByteArray cover(4096, '\x55');
    const QByteArray item = le32(quint32(cover.size())) + le32(2) + "Cover Art (Front)" + '\0' + cover;
    const auto apeHeader = [&](quint32 flags) {
        return "APETAGEX" + le32(2000) + le32(quint32(item.size() + 32)) + le32(1) + le32(flags) + QByteArray(8, '\0');
    };
    const QByteArray ape = apeHeader(0xA0000000u) + item + apeHeader(0x80000000u);
    const QByteArray id3v1 = "TAG" + QByteArray(125, '\0');
    return id3v2 + mp3 + ape + id3v1;
}

// A file as large as `size` whose first bytes are `head`, the rest zeros; it records the largest
// read asked of it.
class LargeFile : public QIODevice {
public:
    LargeFile(QByteArray head, qint64 size) : _head(std::move(head)), _size(size) {}
    qint64 size() const override { return _size; }
    bool isSequential() const override { return false; }
    qint64 largestRead = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        largestRead = std::max(largestRead, maxSize);
        const qint64 n = std::min(maxSize, _size - pos());
        const qint64 fromHead = std::clamp<qint64>(_head.size() - pos(), 0, n);
        if (fromHead > 0) std::memcpy(data, _head.constData() + pos(), size_t(fromHead));
        std::memset(data + fromHead, 0, size_t(n - fromHead));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray _head;
    qint64 _size;
};

std::optional<std::chrono::microseconds> m4aDuration(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return Tarnel(tarnel::readTopLevelAtom(file, "moov", 1 << 20)).getDuration();
}

QString text(std::chrono::microseconds d) { return QString::number(double(d.count()) / 1e6, 'f', 3) + u" s"_s; }

} // namespace

class TestDurations : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    // Each file's duration is what GStreamer decodes from it, to within a second. The VBR file's
    // frames run from 8 to over 64 kbit/s: any single frame's bitrate misses its length by more.
    void matchesGStreamer_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray vbr = fixture(u"durations/vbr.mp3"_s);
        QTest::newRow("CBR") << u"cbr.mp3"_s << fixture(u"durations/cbr.mp3"_s);
        QTest::newRow("CBR between ID3v2 padding, APEv2 and ID3v1") << u"tagged.mp3"_s << betweenTags(fixture(u"durations/cbr.mp3"_s));
        QTest::newRow("CBR, 64 kbit/s at 44.1 kHz") << u"tone.mp3"_s << fixture(u"audio/tone.mp3"_s);
        QTest::newRow("Xing VBR") << u"xing.mp3"_s << vbr;
        QTest::newRow("Xing VBR between tags") << u"xing_tagged.mp3"_s << betweenTags(vbr);
        QTest::newRow("VBRI") << u"vbri.mp3"_s << asVbri(vbr);
        QTest::newRow("VBR without a header") << u"bare.mp3"_s << withoutHeader(vbr);
        QTest::newRow("VBR without a header, under a second") << u"short.mp3"_s << fixture(u"audio/vbr_under_second.mp3"_s);
        QTest::newRow("M4A, moov first") << u"first.m4a"_s << fixture(u"m4a/moov_first.m4a"_s);
        QTest::newRow("M4A, moov last") << u"last.m4a"_s << fixture(u"m4a/moov_last.m4a"_s);
        QTest::newRow("M4A, one second") << u"tone.m4a"_s << fixture(u"audio/tone.m4a"_s);
    }
    void matchesGStreamer() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = _dir.filePath(name);
        QVERIFY(writeAll(path, bytes));
        const std::optional<std::chrono::microseconds> decoded = gstDecodedLength(path);
        QVERIFY2(decoded, "GStreamer did not play the file to its end");
        const std::optional<std::chrono::microseconds> ours =
            name.endsWith(u".mp3"_s) ? std::optional(readMp3Duration(path)) : m4aDuration(path);
        QVERIFY(ours);
        QVERIFY2(std::chrono::abs(*ours - *decoded) < 1s, qPrintable(text(*ours) + u" against GStreamer's "_s + text(*decoded)));
    }

    // The window tests' tracks last a minute to the millisecond, as GStreamer plays them and as
    // their frames tell: the length their fake player reports.
    void windowTestsToneLastsAMinute() {
        const QString path = fixturePath(u"audio/tone_minute.mp3"_s);
        const std::optional<std::chrono::microseconds> decoded = gstDecodedLength(path);
        QVERIFY(decoded);
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(*decoded).count(), qint64(60'000));
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(readMp3Duration(path)).count(), qint64(60'000));
    }

    // A stream header's frame count is taken as it stands: nothing else gives these lengths.
    void frameCountOfTheHeaderIsUsed_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("micros");
        const QByteArray vbr = fixture(u"durations/vbr.mp3"_s);
        // 576 samples a frame at 16 kHz: 36 ms.
        QTest::newRow("Xing, 1000 frames") << withXingFrames(vbr, 1000) << qint64(36'000'000);
        QTest::newRow("Xing, as encoded") << vbr << qint64(xingFrames(vbr)) * 36'000;
        QTest::newRow("VBRI, 2500 frames") << asVbri(vbr, 2500) << qint64(90'000'000);
    }
    void frameCountOfTheHeaderIsUsed() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, micros);
        QCOMPARE(mp3DurationFromBytes(bytes).count(), micros);
    }

    // A stream without a header is walked frame by frame through a bounded window: a file of
    // 3 GiB (its audio first, zeros after) is never asked for more than 64 KiB at once.
    void walkReadsThroughABoundedWindow() {
        const QByteArray bare = withoutHeader(fixture(u"durations/vbr.mp3"_s));
        LargeFile file(bare, qint64(3) << 30);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QCOMPARE(readMp3Duration(file), mp3DurationFromBytes(bare));
        QVERIFY2(file.largestRead <= 64 * 1024, qPrintable(QString::number(file.largestRead)));
    }

    // Random damage never takes a read out of the bytes: it answers a length or fails cleanly.
    void damagedStreamsNeverCrash() {
        QRandomGenerator random(99);
        for (const QByteArray& original : {fixture(u"durations/vbr.mp3"_s), withoutHeader(fixture(u"durations/vbr.mp3"_s)),
                                           asVbri(fixture(u"durations/vbr.mp3"_s)), betweenTags(fixture(u"durations/cbr.mp3"_s))}) {
            for (int round = 0; round < 300; ++round) {
                QByteArray bytes = original;
                for (int n = 0; n < 8; ++n) bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
                if (round % 3 == 0) bytes.truncate(random.bounded(int(bytes.size()) + 1));
                try {
                    QVERIFY(mp3DurationFromBytes(bytes).count() >= 0);
                } catch (const AppException&) {
                }
            }
        }
    }

    void noFramesNoDuration_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("no audio here ").repeated(100);
        QTest::newRow("a tag only") << betweenTags({});
        QTest::newRow("sync bytes, never two frames in a row") << QByteArray("\xff\xf3\x48\xc4", 4).leftJustified(100, 'x').repeated(10);
    }
    void noFramesNoDuration() {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(AppException, mp3DurationFromBytes(bytes));
    }
};

QTEST_GUILESS_MAIN(TestDurations)
#include "tst_durations.moc"
