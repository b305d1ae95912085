// Durations read from headers: the MP3 reader (Xing/Info, VBRI, a stream of one bitrate, the frame
// walk) and the MP4 movie header, against what GStreamer decodes from the same files.
#include "logic/Exception.h"
#include "audio/encode_helpers.h"
#include "id3/id3_length_helpers.h"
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

// MPEG-1 layer III frames of these bitrates (kbit/s) at `rate` Hz, their payload zeros. A
// constant-bitrate encoder pads a frame whenever the fractions of a byte it left out add up to
// one, from where it starts (`phase`, 0 to 1); VBR encoders never pad (no phase).
QByteArray mpegFrames(const QList<int>& kbps, int rate, std::optional<double> phase) {
    static const QList<int> bitrates{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const int rateIndex = rate == 44100 ? 0 : rate == 48000 ? 1 : 2;
    QByteArray bytes;
    qint64 left = qint64(phase.value_or(0) * rate);
    for (const int rateKbps : kbps) {
        const qint64 bitsBy = 144 * rateKbps * 1000; // bytes times the sample rate
        bool padded = false;
        if (phase) {
            left += bitsBy % rate;
            padded = left >= rate;
            if (padded) left -= rate;
        }
        const qsizetype length = qsizetype(bitsBy / rate) + (padded ? 1 : 0);
        QByteArray frame(length, '\0');
        frame[0] = char(0xFF);
        frame[1] = char(0xFB);
        frame[2] = char(bitrates.indexOf(rateKbps) << 4 | rateIndex << 2 | (padded ? 2 : 0));
        bytes += frame;
    }
    return bytes;
}

// `count` frames of `kbps`, with `other` at every `every`-th frame from `from`.
QList<int> runsOf(int kbps, int count, int other = 0, int from = 0, int every = 0) {
    QList<int> frames(count, kbps);
    for (int i = from; other && i < count; i += every ? every : count) frames[i] = other;
    return frames;
}

// The frames with those from `from` on, `count` of them, of `kbps`.
QList<int> withStretch(QList<int> frames, int from, int count, int kbps) {
    for (int i = from; i < from + count; ++i) frames[i] = kbps;
    return frames;
}

// A WAV file of mono silence, `seconds` long at `rate` Hz, with one burst of noise of `level`
// (0 to 1) from `start` for `length` seconds; the noise is the seed's.
QByteArray silenceWithBurst(int rate, int seconds, double start, double length, double level, quint32 seed) {
    QByteArray pcm(qsizetype(rate) * seconds * 2, '\0');
    QRandomGenerator random(seed);
    const int amplitude = int(32767 * level);
    const qint64 end = std::min<qint64>(qint64((start + length) * rate), pcm.size() / 2);
    for (qint64 i = qint64(start * rate); i < end; ++i)
        qToLittleEndian<qint16>(qint16(random.bounded(-amplitude, amplitude + 1)), pcm.data() + 2 * i);
    const auto le16 = [](quint16 value) {
        QByteArray bytes(2, '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    return "RIFF" + le32(quint32(36 + pcm.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(quint32(rate)) +
           le32(quint32(rate * 2)) + le16(2) + le16(16) + "data" + le32(quint32(pcm.size())) + pcm;
}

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
            name.endsWith(u".mp3"_s) ? std::optional(readMp3Length(path).duration) : m4aDuration(path);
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
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(readMp3Length(path).duration).count(), qint64(60'000));
    }

    // Without a stream header, a length comes from the headers only when every frame sampled
    // through the stream stands where constant bitrate puts it; any other stream is walked. Either
    // way the length is its frames' to the microsecond, where size over bitrate misses it.
    void oneBitrateIsProvenOrWalked_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("isWalked");
        QTest::addColumn<int>("cut"); // bytes cut off the last frame
        const auto row = [](const char* name, const QList<int>& kbps, int rate, std::optional<double> phase, bool isWalked,
                            int cut = 0) {
            QTest::newRow(name) << mpegFrames(kbps, rate, phase) << qint64(kbps.size()) << rate << isWalked << cut;
        };
        row("CBR, padded", runsOf(128, 6000), 44100, 0.0, false);
        row("CBR, padded from another phase", runsOf(128, 6000), 44100, 0.7, false);
        // At 48 and 32 kHz every frame is whole bytes: nothing tells one bitrate from runs of others.
        row("CBR at 48 kHz, never padded", runsOf(160, 6000), 48000, 0.0, true);
        row("CBR at 32 kHz, short", runsOf(64, 5), 32000, 0.3, true);
        row("48 kHz: 32 kbit/s, four frames of 64 between two sampled places", withStretch(runsOf(32, 20000), 10100, 4, 64),
            48000, std::nullopt, true);
        row("32 kHz: 32 kbit/s, four frames of 64 between two sampled places", withStretch(runsOf(32, 20000), 10100, 4, 64),
            32000, std::nullopt, true);
        row("one bitrate, never padded (as VBR encoders write)", runsOf(32, 6000), 44100, std::nullopt, true);
        row("long runs of one bitrate, another every 700 frames", runsOf(32, 20000, 40, 350, 700), 48000, std::nullopt, true);
        row("one frame of another bitrate", runsOf(128, 6000, 160, 1234), 44100, 0.0, true);
        // Each 256 kbit/s frame takes the bytes and the padding of two of 128: the first and the
        // last run and the end stand on the grid, only the places sampled between them do not.
        row("a stretch of frames of twice the bitrate in the middle", withStretch(runsOf(128, 6000), 2000, 300, 256), 44100,
            0.0, true);
        row("the last frame cut short", runsOf(128, 6000), 44100, 0.0, true, 100);
    }
    void oneBitrateIsProvenOrWalked() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, frames);
        QFETCH(int, rate);
        QFETCH(bool, isWalked);
        QFETCH(int, cut);
        if (cut > 0) {
            bytes.chop(cut);
            --frames;
        }
        const Mp3Length length = mp3LengthOfBytes(bytes);
        QCOMPARE(length.isWalked, isWalked);
        QCOMPARE(length.duration.count(), frames * 1152 * 1'000'000 / rate);
    }

    // Quiet audio (ticks in silence) that an encoder writes as VBR without a header: long runs of
    // its lowest bitrate with a few frames of others between them. Such a file is walked and
    // its length is what GStreamer decodes; a CBR file from the same encoder at 44.1 kHz is not
    // walked.
    void headerlessFilesAsEncoded_data() {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("buffers"); // of 1024 samples at 44.1 kHz
        QTest::addColumn<bool>("isWalked");
        QTest::newRow("VBR, stereo, 7:44") << u"lamemp3enc"_s << 2 << 20000 << true;
        QTest::newRow("VBR, mono, 6:21") << u"lamemp3enc"_s << 1 << 15000 << true;
        QTest::newRow("CBR, stereo") << u"lamemp3enc target=bitrate cbr=true bitrate=128"_s << 2 << 6000 << false;
        // The encoder makes 32 kHz of it: frames of whole bytes, which only a walk proves.
        QTest::newRow("CBR, stereo, 96 kbit/s") << u"lamemp3enc target=bitrate cbr=true bitrate=96"_s << 2 << 6000 << true;
    }
    void headerlessFilesAsEncoded() {
        QFETCH(QString, encoder);
        QFETCH(int, channels);
        QFETCH(int, buffers);
        QFETCH(bool, isWalked);
        const QString path = _dir.filePath(u"ticks_%1_%2.mp3"_s.arg(channels).arg(buffers));
        QVERIFY(gstRun(u"audiotestsrc wave=ticks num-buffers=%1 ! audio/x-raw,rate=44100,channels=%2 ! %3 ! id3v2mux ! "
                       "filesink location=%4"_s.arg(buffers).arg(channels).arg(encoder, path)));
        const std::optional<std::chrono::microseconds> decoded = gstDecodedLength(path);
        QVERIFY(decoded);
        const Mp3Length length = readMp3Length(path);
        QCOMPARE(length.isWalked, isWalked);
        // Within one frame (26 ms).
        QVERIFY2(std::chrono::abs(length.duration - *decoded) < 27ms,
                 qPrintable(text(length.duration) + u" against GStreamer's "_s + text(*decoded)));
    }

    // Headerless VBR as an encoder writes a minute of silence with a short burst of noise at 48
    // or 32 kHz: the silence in 32 kbit/s frames of whole bytes, the burst in frames whose bytes
    // make whole frames of 32 between two of the places sampled, so that every later frame stands
    // where one bitrate puts it. Such a file is walked and as long as GStreamer decodes it.
    void headerlessBurstsAsEncoded_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("level");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("48 kHz, 0.18 s of noise at 27.6 s") << 48000 << 27.63 << 0.18 << 0.17 << quint32(20);
        QTest::newRow("32 kHz, 0.18 s of noise at 30.5 s") << 32000 << 30.49 << 0.18 << 0.14 << quint32(104);
    }
    void headerlessBurstsAsEncoded() {
        QFETCH(int, rate);
        QFETCH(double, start);
        QFETCH(double, length);
        QFETCH(double, level);
        QFETCH(quint32, seed);
        const QString wav = _dir.filePath(u"burst_%1.wav"_s.arg(QTest::currentDataTag()));
        const QString path = _dir.filePath(u"burst_%1.mp3"_s.arg(QTest::currentDataTag()));
        QVERIFY(writeAll(wav, silenceWithBurst(rate, 60, start, length, level, seed)));
        QVERIFY(gstRun(u"filesrc location=\"%1\" ! wavparse ! audioconvert ! lamemp3enc ! filesink location=\"%2\""_s.arg(wav, path)));
        const std::optional<std::chrono::microseconds> decoded = gstDecodedLength(path);
        QVERIFY(decoded);
        const Mp3Length mp3 = readMp3Length(path);
        QVERIFY(mp3.isWalked);
        // Within one frame.
        QVERIFY2(std::chrono::abs(mp3.duration - *decoded) < std::chrono::microseconds(1152 * 1'000'000 / rate),
                 qPrintable(text(mp3.duration) + u" against GStreamer's "_s + text(*decoded)));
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
        QCOMPARE(mp3LengthOfBytes(bytes).duration.count(), micros);
    }

    // A file that holds a stream header and no audio frame after it (a download cut right after
    // it) has no length, whatever frame count the header gives; one audio frame is audio.
    void headerWithoutAudioIsNoLength_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("isWithoutAudio");
        const QByteArray vbr = fixture(u"durations/vbr.mp3"_s);
        const auto second = MpegFrameHeader::parse(reinterpret_cast<const uchar*>(vbr.constData()) + firstFrameLength);
        QVERIFY(second);
        QTest::newRow("Xing frame only") << vbr.first(firstFrameLength) << true;
        QTest::newRow("VBRI frame only") << asVbri(vbr).first(firstFrameLength) << true;
        QTest::newRow("Xing frame only, between tags") << betweenTags(vbr.first(firstFrameLength)) << true;
        QTest::newRow("Xing frame and one audio frame") << vbr.first(firstFrameLength + second->frameLength) << false;
        QTest::newRow("Xing frame and its audio") << vbr << false;
    }
    void headerWithoutAudioIsNoLength() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, isWithoutAudio);
        const Mp3Length length = mp3LengthOfBytes(bytes);
        QCOMPARE(length.isWithoutAudio, isWithoutAudio);
        QCOMPARE(length.duration.count(), isWithoutAudio ? 0 : qint64(xingFrames(bytes)) * 36'000);
        QVERIFY(!length.isWalked);
    }

    // A stream without a header is walked frame by frame through a bounded window: a file of
    // 3 GiB (its audio first, zeros after) is never asked for more than 64 KiB at once.
    void walkReadsThroughABoundedWindow() {
        const QByteArray bare = withoutHeader(fixture(u"durations/vbr.mp3"_s));
        LargeFile file(bare, qint64(3) << 30);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QCOMPARE(readMp3Length(file).duration, mp3LengthOfBytes(bare).duration);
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
                    QVERIFY(mp3LengthOfBytes(bytes).duration.count() >= 0);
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
        QVERIFY_THROWS_EXCEPTION(AppException, mp3LengthOfBytes(bytes));
        QVERIFY_THROWS_EXCEPTION(AppException, mp3PlayedSlackOfBytes(bytes));
    }

    // How much shorter than its frames a whole file may play: the delay and padding its LAME tag
    // gives, and two frames more; four frames of its own rate without one. Counted from the length
    // its first frame's frame count gives, none without one. Only the first frame is read, behind
    // a tag too.
    void playedSlackIsTheFilesOwn_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("fromMicros"); // -1: none
        const QByteArray vbr = fixture(u"durations/vbr.mp3"_s); // 16 kHz, 576 samples a frame
        const qint64 vbrLength = mp3LengthOfBytes(vbr).duration.count();
        QTest::newRow("no LAME tag, 16 kHz") << vbr << qint64(4 * 576) * 1'000'000 / 16'000 << vbrLength;
        QTest::newRow("no stream header, 16 kHz") << withoutHeader(vbr) << qint64(4 * 576) * 1'000'000 / 16'000 << qint64(-1);
        QTest::newRow("no LAME tag, 8 kHz") << fixture(u"durations/cbr.mp3"_s) << qint64(4 * 576) * 1'000'000 / 8'000 << qint64(-1);
        QTest::newRow("LAME tag") << withLameTag(vbr, 576, 1776) << qint64(576 + 1776 + 2 * 576) * 1'000'000 / 16'000 << vbrLength;
        QTest::newRow("LAME tag without padding") << withLameTag(vbr, 1105, 0) << qint64(1105 + 2 * 576) * 1'000'000 / 16'000
                                                  << vbrLength;
        QTest::newRow("LAME tag, between tags") << betweenTags(withLameTag(vbr, 576, 1776))
                                                << qint64(576 + 1776 + 2 * 576) * 1'000'000 / 16'000 << vbrLength;
    }
    void playedSlackIsTheFilesOwn() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, micros);
        QFETCH(qint64, fromMicros);
        QVERIFY(!bytes.isEmpty());
        const Mp3PlayedSlack slack = mp3PlayedSlackOfBytes(bytes);
        QCOMPARE(slack.slack.count(), micros);
        QCOMPARE(slack.from.value_or(std::chrono::microseconds(-1)).count(), fromMicros);
    }
};

QTEST_GUILESS_MAIN(TestDurations)
#include "tst_durations.moc"
