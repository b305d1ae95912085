#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QIODevice>
#include <QString>
#include <chrono>
#include <optional>

// The length of the MPEG audio in an MP3 file, read from frame headers.

// One MPEG audio frame header (MPEG 1, 2 and 2.5, layers I to III; free-format frames are not
// understood).
struct MpegFrameHeader {
    int version = 1;          // 1, 2, or 25 for MPEG 2.5
    int layer = 3;
    int bitrate = 0;          // bits per second
    int sampleRate = 0;       // Hz
    int samplesPerFrame = 0;
    int frameLength = 0;      // bytes, header included
    bool isMono = false;

    // The header in the four bytes at `bytes`; none when they hold no valid one.
    static std::optional<MpegFrameHeader> parse(const uchar* bytes);
    // Frames of one stream share version, layer and sample rate.
    bool isSameStream(const MpegFrameHeader& other) const;
};

// The audio lies between a leading ID3v2 tag and a trailing APEv2 tag and ID3v1 block. Its length
// is taken from the Xing/Info or VBRI header of the first frame; without one, from the audio's
// size and bitrate when frames sampled across the file share one bitrate (CBR); otherwise from a
// walk over every frame header. Reads through a bounded window: never the whole file.
// Throws AppException when no MPEG audio frames are found or the device cannot be read.
std::chrono::microseconds readMp3Duration(QIODevice& file);
// The same for a file; throws AppException when it cannot be opened.
std::chrono::microseconds readMp3Duration(const QString& path);
// The same for bytes in memory.
std::chrono::microseconds mp3DurationFromBytes(const QByteArray& bytes);
// readMp3Duration of a file, and whether it took a walk over every frame (no Xing or VBRI
// header, a varying bitrate): a length that a player can only guess from the first frames.
struct Mp3Length {
    std::chrono::microseconds duration{0};
    bool isWalked = false;
};
Mp3Length readMp3Length(QIODevice& file);
Mp3Length readMp3Length(const QString& path);
// readMp3Length on the thread pool.
QCoro::Task<Mp3Length> readMp3LengthAsync(QString path);
