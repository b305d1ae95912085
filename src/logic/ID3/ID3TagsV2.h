#pragma once

#include "logic/Tags.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One frame of an ID3v2 tag as read, in plain values (safe to copy across threads).
struct Id3v2Frame {
    enum class Kind { text, picture, other };

    QByteArray id;              // four characters; v2.2 and v2.3 ids come converted to v2.4 ones
    Kind kind = Kind::other;
    QStringList texts;          // text: the strings of the frame, in order (TCON exactly as stored)
    PictureTag picture;         // picture: MIME type as stored and the image bytes
    quint8 pictureType = 0;     // picture
    QString description;        // picture
    QByteArray body;            // other: the frame's body as an ID3v2.4 frame body, as the tag holds it where it can
    quint8 formatFlags = 0;     // other: the ID3v2.4 format flags the body is written with (a frame kept compressed)
    bool discardOnWrite = false; // the file asked to drop it on change, or it cannot be written back
};

// The header fields of a leading ID3v2 tag.
struct Id3v2Header {
    int majorVersion = 0;
    int revision = 0;
    quint8 flags = 0;
    qint64 size = 0;         // the sync-safe size: bytes after the header, footer excluded
    bool hasFooter = false;  // v2.4 only: 10 more bytes after the frames

    // Header, frames and footer.
    qint64 totalSize() const { return 10 + size + (hasFooter ? 10 : 0); }
};

// What one tag may make a reader hold beyond its own bytes. A picture frame (stored or compressed)
// larger than this is left out of what a reader shows; a real cover is a few MB.
inline constexpr qint64 maxId3v2PictureBytes = 16 << 20;
// The compressed frames of one tag inflate to at most this in all; each also no further than the
// length it declares.
inline constexpr qint64 maxId3v2InflatedBytes = 16 << 20;
// Neither bound limits what a rewritten tag keeps: a frame is written back as it was read.

// The header of the tag at the start of `bytes`, when they start with one.
std::optional<Id3v2Header> readId3v2Header(const QByteArray& bytes);
// Length of the leading tag, footer included, never more than bytes.size(); 0 without a tag.
qint64 leadingId3v2Length(const QByteArray& bytes);
// The frames of a leading tag in tag order, as a rewrite of the tag keeps them; `bytes` may hold more
// than the tag, or less (a truncated tag gives the frames that fit). A frame that cannot be read is
// skipped and the frames after it are still read; a UTF-8 text frame with invalid bytes reads them as
// U+FFFD; a frame other than text and pictures keeps its body as stored; a compressed frame comes
// inflated within the bounds above, and one that would go past them, or is damaged, comes as
// stored, still compressed. Pictures are read whatever their size. Each frame lost adds a line to
// `problems`, when given. Never throws on malformed input.
QList<Id3v2Frame> parseId3v2Frames(const QByteArray& bytes, QStringList* problems = nullptr);

// Reader of one file's ID3v2 tag: read once, then queried. It keeps only the frames it answers
// from, so a tag of very many frames costs little more than its bytes.
class ID3TagsV2 {
public:
    // Reads the leading tag of the file; a file without one gives an empty tag. Damaged frames
    // are logged as warnings naming the file. Throws AppException when the file cannot be read.
    explicit ID3TagsV2(const QString& filepath);
    // The same for an open file (read from its start); `where` names it in log lines and errors.
    ID3TagsV2(QIODevice& file, const QString& where);
    // The leading tag of bytes in memory.
    static ID3TagsV2 fromBytes(const QByteArray& bytes);

    // Title, artist, album, track and genre (through the genre rule); the year is not read.
    Tags getTags() const;
    // The first attached picture, MIME type as stored.
    std::optional<PictureTag> getPicture() const;
    // The joined text (TCON as stored) of the first text frame with that id, for the ids getTags
    // reads (TIT2, TPE1, TALB, TRCK, TCON); none when the tag has no such frame.
    std::optional<QString> firstText(const QByteArray& id) const;

    // "(17)" gives "Rock"; "(200)", "Indie" and every other text stay as they are; "" gives none.
    static std::optional<QString> toGenreName(const std::optional<QString>& value);

    // "2.<major>.<revision>", "2.0.0" without a tag.
    QString version() const;

private:
    ID3TagsV2() = default;
    // Logs each damaged frame, naming `where` when it is not empty.
    void read(const QByteArray& bytes, const QString& where);

    std::optional<Id3v2Header> _header;
    // The first text frame of each id getTags reads, and the first picture.
    QList<Id3v2Frame> _frames;
};
