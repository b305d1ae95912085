/*
 * Measures MP3 bytes held in memory and builds variants of them for length tests. Two wrappers put
 * the bytes in a QBuffer, so that the readers see an open device. The other functions edit streams
 * frame by frame: one swaps the first frame for a larger one with a LAME tag, the other cuts
 * frames off the end. Both answer an empty array for input they can't follow.
 */
#include "id3/id3_length_helpers.h"

#include <QBuffer>
#include <QtEndian>

Mp3Length mp3LengthOfBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readMp3Length(buffer);
}

Mp3PlayedSlack mp3PlayedSlackOfBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readMp3PlayedSlack(buffer);
}

namespace {
// The CRC-16 (polynomial 0x8005, reflected) a LAME tag ends with.
quint16 lameCrc(QByteArrayView bytes) {
    // Starts at zero and takes the low bit first; 0xA001 is 0x8005 with its bits reversed. The
    // single byte 0x01 gives 0xC0C1.
    quint16 crc = 0;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}
} // namespace

QByteArray withLameTag(const QByteArray& mp3, int delay, int padding) {
    constexpr qsizetype xing = 4 + 9; // after the header and the side information of a mono frame
    // The mask 0xEE skips the bit that tells MPEG-2 from 2.5 and the protection bit; what remains
    // must be sync and layer III. The top bits of the fourth byte, both set, mean mono.
    const bool isHalfRate = mp3.size() > xing + 120 && quint8(mp3[0]) == 0xFF && (quint8(mp3[1]) & 0xEE) == 0xE2 &&
                            (quint8(mp3[3]) >> 6) == 3;
    if (!isHalfRate || mp3.mid(xing, 4) != "Xing" || (qFromBigEndian<quint32>(mp3.constData() + xing + 4) & 7) != 7) return {};
    constexpr int kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    constexpr int rates[2][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}}; // MPEG-2.5, MPEG-2
    const int rateIndex = (quint8(mp3[2]) >> 2) & 3, bitrateIndex = quint8(mp3[2]) >> 4;
    // These indexes have no usable rate, and 3 and 15 would read past the tables.
    if (rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) return {};
    const int rate = rates[(quint8(mp3[1]) >> 4) & 1][rateIndex];
    const qsizetype firstLength = 72 * kbps[bitrateIndex] * 1000 / rate + ((quint8(mp3[2]) >> 1) & 1);
    // At 24000 Hz, the highest rate, this is 192 bytes, the shortest case; the tag ends at byte
    // 169, so it fits.
    const qsizetype length = 72 * 64000 / rate;
    const QByteArray rest = mp3.mid(firstLength);

    QByteArray frame(length, '\0');
    frame[0] = mp3[0];
    frame[1] = mp3[1];
    frame[2] = char(8 << 4 | rateIndex << 2); // 64 kbit/s, no padding
    frame[3] = mp3[3];
    const auto put32 = [&frame](qsizetype at, quint32 value) { qToBigEndian(value, frame.data() + at); };
    frame.replace(xing, 4, "Xing");
    put32(xing + 4, 0xF); // frames, bytes, table of contents, quality
    put32(xing + 8, qFromBigEndian<quint32>(mp3.constData() + xing + 8));
    put32(xing + 12, quint32(length + rest.size()));
    frame.replace(xing + 16, 100, mp3.mid(xing + 16, 100));
    put32(xing + 116, 50);
    const qsizetype lame = xing + 120;
    frame.replace(lame, 9, "LAME3.100");
    frame[lame + 9] = '\x24'; // tag revision 2, VBR
    frame[lame + 10] = char(50);
    // Twelve bits each, so both values must lie within 0 to 4095. Delay 576 and padding 1000 give
    // 0x2403E8, stored as 24 03 E8.
    const quint32 gap = quint32(delay) << 12 | quint32(padding);
    frame[lame + 21] = char(gap >> 16);
    frame[lame + 22] = char(gap >> 8);
    frame[lame + 23] = char(gap);
    put32(lame + 28, quint32(length + rest.size()));
    // Has to come last: the checksum covers every byte of the frame before it.
    qToBigEndian(lameCrc(QByteArrayView(frame).first(lame + 34)), frame.data() + lame + 34);
    return frame + rest;
}

QByteArray withoutLastFrames(const QByteArray& mp3, std::chrono::milliseconds cut) {
    QList<std::pair<qsizetype, MpegFrameHeader>> frames;
    for (qsizetype pos = 0; pos + 4 <= mp3.size();) {
        const auto header = MpegFrameHeader::parse(reinterpret_cast<const uchar*>(mp3.constData()) + pos);
        if (!header) return {};
        frames.append({pos, *header});
        pos += header->frameLength;
    }
    qint64 samples = 0;
    qsizetype end = mp3.size();
    // Multiplied out to avoid rounding. For 50 ms at 24000 Hz with 576 samples a frame, two frames
    // give 1152000 of 1200000, so a third goes too. A cut longer than the stream leaves nothing.
    while (!frames.isEmpty() && samples * 1000 < cut.count() * frames.last().second.sampleRate) {
        samples += frames.last().second.samplesPerFrame;
        end = frames.takeLast().first;
    }
    return mp3.first(end);
}
