#pragma once

#include <QByteArray>
#include <QString>

// MP3 files whose ID3v2 tags make a reader hold far more than the file: compressed frames that
// inflate to zeros, and tags of very many frames. Small on disk, made in a moment.

// An ID3v2.4 text frame (UTF-8).
QByteArray id3TextFrame24(const QByteArray& id, const QString& text);
// An ID3v2.4 tag of `frames`, without padding.
QByteArray id3Tag24(const QByteArray& frames);
// An ID3v2.3 frame (its size a plain 32-bit number, no flags) and tag (without padding).
QByteArray id3Frame23(const QByteArray& id, const QByteArray& body);
QByteArray id3Tag23(const QByteArray& frames);
// UTF-16 text without a byte-order mark, as some Windows taggers write it.
QByteArray utf16WithoutMark(const QString& text, bool isBigEndian);

// The zlib stream of `prefix` followed by `zeroMiB` MiB of zero bytes: about 1 KB per MiB.
QByteArray zlibOfZeros(const QByteArray& prefix, int zeroMiB);

// An ID3v2.4 frame compressed with zlib, with the data length indicator `declared`.
QByteArray compressedFrame24(const QByteArray& id, const QByteArray& stream, quint32 declared);
// An ID3v2.3 frame compressed with zlib, with its decompressed size `declared`.
QByteArray compressedFrame23(const QByteArray& id, const QByteArray& stream, quint32 declared);

// The start of an APIC body: UTF-8 description, "image/png", front cover, no description.
QByteArray pictureBodyPrefix();

// An MP3 file: a v2.4 tag of title `title`, the compressed cover frame that declares `declaredMiB`
// MiB and inflates to `inflatedMiB` MiB, and artist "After the cover"; then the audio of a fixture.
QByteArray mp3WithCompressedCover(const QString& title, int declaredMiB, int inflatedMiB);
// An MP3 file: a v2.4 tag of title `title` and `count` small text frames of 13 bytes each.
QByteArray mp3WithManyFrames(const QString& title, int count);

// Peak memory held since the last reset, for bounds on what a step holds: the resident size (Linux),
// and in a sanitizer build the heap the code holds, as its allocator keeps every block freed
// lately and pads every block, so the resident size there grows with churn alone.
struct PeakRss {
    PeakRss(); // resets the peak to the current size
    // Kilobytes the peak rose over the size at construction; -1 when it could not be reset or told.
    qint64 growthKb() const;

private:
    qint64 _startKb;
};
