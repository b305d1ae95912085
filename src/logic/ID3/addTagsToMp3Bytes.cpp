/*
 * Rebuilds an MP3 byte array with a fresh ID3v2.4 tag in front, the audio untouched in the middle
 * and a fresh ID3v1.1 block at the end. The old leading tag is parsed into frames, merged with the
 * new values in the old order, and serialized again; an old ID3v1 block is cut off, and nothing
 * from it is carried over. The worker-thread entry point only wraps the synchronous one, and the
 * helpers share no mutable state.
 */
#include "logic/ID3/addTagsToMp3Bytes.h"

#include "logic/Exception.h"
#include "logic/ID3/ID3TagsV1.h"
#include "logic/ID3/ID3TagsV2.h"
#include "logic/async.h"

#include <array>

namespace {

constexpr int v1FieldSize = 30;
constexpr quint32 syncSafeLimit = 1u << 28;
const QByteArray defaultPictureDescription = QByteArrayLiteral("default_description");

// Packs seven bits into each byte, lowest group last, leaving every top bit clear. 300 gives 00 00
// 02 2C: 300 & 0x7f is 0x2C, and 300 >> 7 is 2. Four such bytes hold 28 bits, hence the limit.
QByteArray syncSafeBytes(qint64 value) {
    if (value < 0 || value >= syncSafeLimit) throw AppException(QStringLiteral("ID3v2 tag too large"));
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(value & 0x7f);
        value >>= 7;
    }
    return out;
}

bool isV1Char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
           QStringView(u"().,;?").contains(c);
}

// Title, artist and album in the ID3v1 block: cut to 30 characters, then every character outside
// A-Z, a-z, 0-9 and "().,;?" becomes a space, so the field is plain ASCII.
QByteArray v1Field(const std::optional<QString>& value) {
    QString text = truncate(value);
    for (QChar& c : text) {
        if (!isV1Char(c)) c = QLatin1Char(' ');
    }
    QByteArray field = text.toLatin1();
    // The padding count cannot go negative: truncate caps the text at 30 and each remaining ASCII
    // character takes one byte.
    field.append(v1FieldSize - field.size(), '\0');
    return field;
}

// The parts must add up to 128 bytes: 3 + 3 * 30 + 4 + 28 + 3.
QByteArray id3v1Block(const Tags& tags) {
    QByteArray block = QByteArrayLiteral("TAG");
    block += v1Field(tags.title);
    block += v1Field(tags.artist);
    block += v1Field(tags.album);
    // The explicit length keeps the zero bytes, which would otherwise end the string after "0".
    block += QByteArray("0\0\0\0", 4); // year "0"
    block += QByteArray(28, '\0');    // comment
    block += '\0';                    // ID3v1.1 marker
    block += '\0';                    // track 0
    block += char(0xff);              // no genre
    return block;
}

// The size counts the body without the 10 header bytes, so a 5-byte body makes a 15-byte frame.
QByteArray frameBytes(const QByteArray& id, const QByteArray& body, quint8 formatFlags = 0) {
    return id + syncSafeBytes(body.size()) + '\0' + char(formatFlags) + body;
}

// The leading 3 marks UTF-8. Several strings are separated by a zero byte, with none after the
// last.
QByteArray textFrame(const QByteArray& id, const QStringList& texts) {
    return frameBytes(id, '\x03' + texts.join(QChar(0)).toUtf8());
}

QByteArray pictureFrame(const PictureTag& picture, quint8 type, const QByteArray& description) {
    QByteArray body;
    body += '\x03';
    body += picture.mime.toLatin1();
    body += '\0';
    body += char(type);
    body += description;
    body += '\0';
    body += picture.bytes;
    return frameBytes(QByteArrayLiteral("APIC"), body);
}

// Text and pictures are encoded anew as UTF-8, while other bodies are copied with their format
// flags, without which a still compressed body would be unreadable.
QByteArray keptFrame(const Id3v2Frame& frame) {
    switch (frame.kind) {
    case Id3v2Frame::Kind::text: return textFrame(frame.id, frame.texts);
    case Id3v2Frame::Kind::picture: return pictureFrame(frame.picture, frame.pictureType, frame.description.toUtf8());
    case Id3v2Frame::Kind::other: break;
    }
    return frameBytes(frame.id, frame.body, frame.formatFlags);
}

// The frames in the order of the old tag; title, artist and album (and the picture, when one is
// given) take the place of the first old frame of their kind, or come after the old frames in that
// order. Old frames that cannot be written back faithfully are dropped.
QByteArray id3v2Frames(const QList<Id3v2Frame>& oldFrames, const Tags& tags, const std::optional<PictureTag>& picture) {
    const std::array<std::pair<QByteArray, std::optional<QString>>, 3> texts = {{
        {QByteArrayLiteral("TIT2"), tags.title},
        {QByteArrayLiteral("TPE1"), tags.artist},
        {QByteArrayLiteral("TALB"), tags.album},
    }};
    std::array<bool, 3> textWritten{};
    bool pictureWritten = false;
    const auto newPicture = [&] { return pictureFrame(*picture, 0, defaultPictureDescription); };

    QByteArray out;
    for (const Id3v2Frame& frame : oldFrames) {
        // Checked before matching, so a discarded frame does not claim the place of a new value.
        if (frame.discardOnWrite) continue;
        const auto replaced = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == frame.id; });
        if (replaced != texts.end()) {
            const auto i = std::size_t(replaced - texts.begin());
            // Later duplicates write nothing. A missing value still replaces the old text, with an
            // empty string.
            if (!textWritten[i]) out += textFrame(replaced->first, {replaced->second.value_or(QString())});
            textWritten[i] = true;
        } else if (frame.id == "APIC" && picture) {
            // A new picture replaces all old ones, whatever their picture type; without one they
            // are all kept.
            if (!pictureWritten) out += newPicture();
            pictureWritten = true;
        } else {
            out += keptFrame(frame);
        }
    }
    // An old tag holding only TPE1 yields TPE1, TIT2, TALB.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!textWritten[i]) out += textFrame(texts[i].first, {texts[i].second.value_or(QString())});
    }
    if (picture && !pictureWritten) out += newPicture();
    return out;
}

} // namespace

QString truncate(const std::optional<QString>& text) {
    return text ? text->left(v1FieldSize) : QString();
}

QByteArray addTagsToMp3BytesNow(const QByteArray& bytes, const Tags& tags, const std::optional<PictureTag>& picture) {
    // An empty but non-null array passes and yields just the two tags.
    if (bytes.isNull()) throw AppException(QStringLiteral("Byte array can't be null"));

    const qint64 v2Length = leadingId3v2Length(bytes);
    const QList<Id3v2Frame> oldFrames = parseId3v2Frames(bytes.left(v2Length));
    // Measuring from the end of the ID3v2 tag keeps "TAG" inside it from matching, and keeps
    // audioEnd from falling below v2Length, which sliced requires.
    const bool hasV1 = bytes.size() - v2Length >= ID3TagsV1::blockSize &&
                       bytes.mid(bytes.size() - ID3TagsV1::blockSize, 3) == "TAG";
    const qint64 audioEnd = bytes.size() - (hasV1 ? ID3TagsV1::blockSize : 0);

    const QByteArray frames = id3v2Frames(oldFrames, tags, picture);
    QByteArray out;
    out.reserve(10 + frames.size() + (audioEnd - v2Length) + ID3TagsV1::blockSize);
    // Version 4, revision 0, no flags; the size that follows covers the frames only.
    out += QByteArray("ID3\x04\x00\x00", 6);
    out += syncSafeBytes(frames.size());
    out += frames;
    out += QByteArrayView(bytes).sliced(v2Length, audioEnd - v2Length);
    out += id3v1Block(tags);
    return out;
}

QCoro::Task<QByteArray> addTagsToMp3Bytes(QByteArray bytes, Tags tags, std::optional<PictureTag> picture) {
    // The task is made outside the co_await: GCC 12 destroys a temporary argument of a coroutine
    // called inside a co_await expression twice.
    auto task = runOnWorker([bytes = std::move(bytes), tags = std::move(tags), picture = std::move(picture)] {
        return addTagsToMp3BytesNow(bytes, tags, picture);
    });
    co_return co_await std::move(task);
}
