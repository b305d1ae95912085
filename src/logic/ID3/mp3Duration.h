#pragma once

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

// The length of the audio, which lies between a leading ID3v2 tag and a trailing APEv2 tag and
// ID3v1 block: the frame count of the first frame's Xing, Info or VBRI header; without one, the
// frame count of a stream shown to be of one bitrate throughout (every frame sampled at the start,
// the end and many places between stands where constant bitrate puts it; only at 44.1 kHz and its
// halves and quarters, where frames are padded to stand there); otherwise a walk over every frame
// header. Reads through a bounded window: never the whole file at once. `isWalked`:
// the length took that walk, as nothing in the file tells it (a player can only guess it).
// `isWithoutAudio`: the file holds a Xing, Info or VBRI frame and no audio frame after it (a
// download cut right after it); its length is zero, whatever that frame tells.
// Throws AppException when no MPEG audio frames are found or the file cannot be opened or read.
struct Mp3Length {
    std::chrono::microseconds duration{0};
    bool isWalked = false;
    bool isWithoutAudio = false;
};
Mp3Length readMp3Length(QIODevice& file);
Mp3Length readMp3Length(const QString& path);
// readMp3Length on the thread pool.
QCoro::Task<Mp3Length> readMp3LengthAsync(QString path);

// How much shorter than that length a whole file's audio may play (`slack`): the encoder's delay
// and padding, which a decoder leaves out where a LAME tag gives them, and two frames more; four
// frames of the file's own rate where no such tag tells. `from`: that length where the first frame
// gives it (a Xing, Info or VBRI frame count), the one the slack is counted from, as a player's
// length may have left the delay and padding out already; none where only the frames tell it.
// Reads only up to the first frame; throws as readMp3Length does.
struct Mp3PlayedSlack {
    std::chrono::microseconds slack{0};
    std::optional<std::chrono::microseconds> from{};
};
Mp3PlayedSlack readMp3PlayedSlack(QIODevice& file);
Mp3PlayedSlack readMp3PlayedSlack(const QString& path);
// readMp3PlayedSlack on the thread pool.
QCoro::Task<Mp3PlayedSlack> readMp3PlayedSlackAsync(QString path);
