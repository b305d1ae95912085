#pragma once

#include "logic/ID3/mp3Duration.h"

#include <QByteArray>

// readMp3Length of bytes in memory, as if they were a file.
Mp3Length mp3LengthOfBytes(const QByteArray& bytes);

// readMp3PlayedSlack of bytes in memory.
Mp3PlayedSlack mp3PlayedSlackOfBytes(const QByteArray& bytes);

// A mono MPEG-2 or MPEG-2.5 layer III stream whose first frame is a Xing frame (frame count, byte
// count and table of contents), with that frame replaced by one of 64 kbit/s (room for a LAME tag)
// holding the same fields and then a LAME tag that gives the encoder's delay and padding, as LAME
// writes it (with its CRC). Empty for a stream of any other form.
QByteArray withLameTag(const QByteArray& mp3, int delay, int padding);

// The MP3 (frames only, no tags) without its last whole frames: as few as make at least `cut` of audio.
QByteArray withoutLastFrames(const QByteArray& mp3, std::chrono::milliseconds cut);
