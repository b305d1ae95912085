#include "logic/ID3/ID3TagsV2.h"

#include "logic/Exception.h"
#include "logic/ID3/genres.h"
#include "logic/ID3/utf16ByteOrder.h"
#include "logic/Logger.h"

#include <QFile>
#include <QStringDecoder>

#include <functional>
#include <memory>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include <zlib.h>

namespace {

constexpr int headerSize = 10;
constexpr quint8 flagUnsync = 0x80;
constexpr quint8 flagExtendedHeader = 0x40;
constexpr quint8 flagFooter = 0x10;

// Stand-in id for TCON frames inside TagLib; '#' can never come from a file (ids are A-Z, 0-9).
const QByteArray rawGenreId = QByteArrayLiteral("TCO#");

TagLib::ByteVector toByteVector(const QByteArray& bytes) {
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

QByteArray toQByteArray(const TagLib::ByteVector& bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QString toQString(const TagLib::String& text) { return QString::fromUtf8(text.toCString(true)); }

quint32 syncSafeValue(const QByteArray& bytes, int at) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 7) | (quint8(bytes[at + i]) & 0x7f);
    return v;
}

quint32 bigEndianValue(const QByteArray& bytes, int at) {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

QByteArray syncSafeBytes(quint32 value) {
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(value & 0x7f);
        value >>= 7;
    }
    return out;
}

// TagLib keeps a frame's header protected; a pointer to the inherited member reaches it legally.
struct FrameAccess : TagLib::ID3v2::Frame {
    using Header = TagLib::ID3v2::Frame::Header;
    static Header* headerOf(const TagLib::ID3v2::Frame* frame) {
        constexpr auto member = &FrameAccess::header;
        return (frame->*member)();
    }
};

// TagLib's factory rewrites TCON while creating the frame ("(17)" becomes "17", "(200)" vanishes).
// Renaming the frame before that step keeps the stored text; the id is restored afterwards.
class RawGenreFrameFactory : public TagLib::ID3v2::FrameFactory {
protected:
    bool updateFrame(FrameAccess::Header* header) const override {
        if (!FrameFactory::updateFrame(header)) return false;
        if (header->frameID() == "TCON") header->setFrameID(toByteVector(rawGenreId));
        return true;
    }
};

const RawGenreFrameFactory& rawGenreFactory() {
    static const RawGenreFrameFactory factory;
    return factory;
}

// A frame id as text for a log line; bytes that no id holds are shown in hex.
QString printableId(const QByteArray& id) {
    const bool isPlain = std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    return isPlain ? QString::fromLatin1(id) : QStringLiteral("0x") + QString::fromLatin1(id.toHex());
}

// The frames of a tag: its body after undoing a v2.2 or v2.3 tag's unsynchronisation and dropping
// an extended header (TagLib sizes a v2.3 one as v2.4 does and then finds no frame). Empty when the
// extended header does not fit.
QByteArray frameArea(const Id3v2Header& header, QByteArray body) {
    if (header.majorVersion <= 3 && (header.flags & flagUnsync)) {
        body = toQByteArray(TagLib::ID3v2::SynchData::decode(toByteVector(body)));
    }
    if (header.flags & flagExtendedHeader) {
        // v2.3 counts the size bytes apart, v2.4 with them; in v2.2 the flag means a compressed tag.
        if (header.majorVersion == 2 || body.size() < 4) return {};
        const qint64 extended = header.majorVersion == 3 ? 4 + qint64(bigEndianValue(body, 0)) : qint64(syncSafeValue(body, 0));
        if (extended > body.size()) return {};
        body = body.mid(extended);
    }
    return body;
}

// A frame's body as the tag holds it, when no flag transforms it (a compressed one once inflated).
struct StoredBody {
    QByteArray id; // as the tag names it (v2.2 ids have three characters)
    QByteArray body;
    quint8 formatFlags = 0; // as ID3v2.4 has them: the grouping a body starts with
};

// The frame as plain values; none for a picture without image bytes. With the stored body, a UTF-8
// text that TagLib refuses is read here with replacement characters, and any other frame whose id
// needs no conversion keeps its body exactly: TagLib's rendering loses parts of some frames (the
// description of a comment without text).
std::optional<Id3v2Frame> toPlainFrame(TagLib::ID3v2::Frame* frame, const std::optional<StoredBody>& stored, QStringList& problems) {
    Id3v2Frame out;
    out.id = toQByteArray(frame->frameID());
    if (out.id == rawGenreId) out.id = QByteArrayLiteral("TCON");
    const auto* header = FrameAccess::headerOf(frame);
    out.discardOnWrite = header->tagAlterPreservation() || header->encryption() || out.id.size() != 4;

    if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
        if (picture->picture().isEmpty()) {
            problems << QStringLiteral("Skipped the ID3v2 picture frame \"%1\": it holds no image").arg(printableId(out.id));
            return std::nullopt;
        }
        out.kind = Id3v2Frame::Kind::picture;
        out.picture = PictureTag{toQString(picture->mimeType()), toQByteArray(picture->picture())};
        out.pictureType = quint8(picture->type());
        out.description = toQString(picture->description());
    } else if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame);
               text && !dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
        out.kind = Id3v2Frame::Kind::text;
        for (const auto& field : text->fieldList()) out.texts.append(toQString(field));
        if (stored && stored->body.startsWith('\x03')) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = utf8(QByteArrayView(stored->body).sliced(1));
            if (utf8.hasError()) {
                problems << QStringLiteral("ID3v2 frame \"%1\" is not valid UTF-8: its bad bytes read as U+FFFD").arg(printableId(out.id));
                out.texts = decoded.split(QChar(0));
                if (out.texts.size() > 1 && out.texts.back().isEmpty()) out.texts.removeLast();
            }
        }
    } else if (!out.discardOnWrite && stored && stored->id == out.id) {
        out.body = stored->body;
        out.formatFlags = stored->formatFlags;
    } else if (!out.discardOnWrite) {
        FrameAccess::headerOf(frame)->setVersion(4);
        out.body = toQByteArray(frame->render()).mid(headerSize);
    }
    return out;
}

} // namespace

std::optional<Id3v2Header> readId3v2Header(const QByteArray& bytes) {
    if (bytes.size() < headerSize || !bytes.startsWith("ID3")) return std::nullopt;
    Id3v2Header h;
    h.majorVersion = quint8(bytes[3]);
    h.revision = quint8(bytes[4]);
    h.flags = quint8(bytes[5]);
    h.size = syncSafeValue(bytes, 6);
    h.hasFooter = h.majorVersion >= 4 && (h.flags & flagFooter);
    return h;
}

qint64 leadingId3v2Length(const QByteArray& bytes) {
    const auto header = readId3v2Header(bytes);
    return header ? std::min<qint64>(header->totalSize(), bytes.size()) : 0;
}

namespace {

enum class Inflation { done, pastLimit, damaged };

// Inflates the zlib `stream` into `out`, never past `limit` bytes: a stream that holds more stops
// one byte past it.
Inflation inflateAtMost(QByteArrayView stream, qint64 limit, QByteArray& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Inflation::damaged;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size()); // a tag holds less than 256 MiB
    out.clear();
    constexpr qint64 step = 64 * 1024;
    Inflation result = Inflation::damaged;
    while (out.size() <= limit) {
        const qsizetype had = out.size();
        out.resize(qsizetype(std::min<qint64>(had + step, limit + 1)));
        z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
        z.avail_out = uInt(out.size() - had);
        const int status = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - qsizetype(z.avail_out));
        if (status == Z_STREAM_END) {
            result = out.size() <= limit ? Inflation::done : Inflation::pastLimit;
            break;
        }
        if (status != Z_OK) break;
        if (out.size() > limit) result = Inflation::pastLimit;
    }
    inflateEnd(&z);
    return result;
}

bool isPictureId(const QByteArray& id) { return id == "APIC" || id.startsWith("PIC"); }

// The frame header with its size field set to `size`: sync-safe in v2.4, plain in v2.3 (four bytes)
// and v2.2 (three).
QByteArray withFrameSize(QByteArray header, quint32 size, int majorVersion) {
    if (majorVersion >= 4) return header.replace(4, 4, syncSafeBytes(size));
    const int at = majorVersion == 2 ? 3 : 4, width = majorVersion == 2 ? 3 : 4;
    for (int i = 0; i < width; ++i) header[at + i] = char(size >> (8 * (width - 1 - i)));
    return header;
}

// The UTF-16 strings of a text frame that take the order judged for the tag: those before its first
// string with a byte-order mark (the strings after it take its mark), each ended by a zero unit.
QByteArray stringsWithoutMark(const QByteArray& frame, int frameHeaderSize) {
    const QByteArrayView body = QByteArrayView(frame).sliced(frameHeaderSize);
    if (body.size() < 3 || body[0] != '\x01') return {};
    QByteArray out;
    bool isStringStart = true;
    for (qsizetype at = 1; at + 1 < body.size(); at += 2) {
        const quint16 u = quint16(quint8(body[at]) << 8 | quint8(body[at + 1]));
        if (isStringStart && (u == bigEndianMark || u == littleEndianMark)) break;
        isStringStart = u == 0;
        out += body.sliced(at, 2);
    }
    return out + QByteArray(2, '\0');
}

// A UTF-16 string (encoding 1) must start with a byte-order mark; some taggers write none, and TagLib
// then reads the text as empty. The text frame's strings that lack one get the mark of the string
// before them, else that of `isBigEndian`, the order the tag's strings without a mark read in.
QByteArray withByteOrderMarks(const QByteArray& frame, int frameHeaderSize, int majorVersion, bool isBigEndian) {
    const QByteArrayView body = QByteArrayView(frame).sliced(frameHeaderSize);
    if (body.size() < 3 || body[0] != '\x01') return frame;
    const auto unit = [&](qsizetype at) { return quint16(quint8(body[at]) << 8 | quint8(body[at + 1])); };
    QByteArray mark = isBigEndian ? QByteArrayLiteral("\xFE\xFF") : QByteArrayLiteral("\xFF\xFE");
    QByteArray out = frame.left(frameHeaderSize + 1);
    bool isStringStart = true;
    qsizetype at = 1;
    for (; at + 1 < body.size(); at += 2) {
        const quint16 u = unit(at);
        if (isStringStart && (u == bigEndianMark || u == littleEndianMark)) mark = body.sliced(at, 2).toByteArray();
        else if (isStringStart && u != 0) out += mark;
        isStringStart = u == 0;
        out += body.sliced(at, 2);
    }
    out += body.sliced(at);
    if (out.size() == frame.size()) return frame;
    return withFrameSize(out.left(frameHeaderSize), quint32(out.size() - frameHeaderSize), majorVersion) + out.mid(frameHeaderSize);
}

// Walks the frames of one tag, undoing compression itself, within the bounds of what a tag may make
// the reader hold: TagLib would inflate a frame whatever it grows to.
class FrameWalker {
public:
    // Each frame TagLib made, in tag order, with its body when no flag transforms it.
    using Take = std::function<void(std::unique_ptr<TagLib::ID3v2::Frame>, std::optional<StoredBody> stored)>;
    // A frame handed on as the tag holds it, unread.
    using Keep = std::function<void(Id3v2Frame)>;

    // With `keep`, the frames are walked to be written back: a picture is read whatever its size,
    // and a compressed frame that is not inflated (past a bound, or damaged) is kept as stored.
    FrameWalker(const Id3v2Header& header, QStringList& problems, Keep keep = {})
        : _header(header), _problems(problems), _keep(std::move(keep)) {}

    void walk(const QByteArray& bytes, const Take& take) {
        const QByteArray area = frameArea(_header, bytes.mid(headerSize, std::min<qint64>(_header.size, bytes.size() - headerSize)));
        // One program wrote the tag: its UTF-16 strings without a mark are in one byte order, judged
        // by the text of them all, so digits or Latin text in one frame tell it for the others.
        QByteArray withoutMark;
        QStringList scoutProblems; // told by the walk that reads the frames
        FrameWalker(_header, scoutProblems).eachFrame(area, true, [&](QByteArray frameBytes, const TagLib::ID3v2::Header*, bool isStored, qsizetype) {
            if (isStored) withoutMark += stringsWithoutMark(frameBytes, frameHeaderSize());
        });
        const bool isBigEndian = isBigEndianUtf16(withoutMark);
        eachFrame(area, false, [&](QByteArray frameBytes, const TagLib::ID3v2::Header* frameTagHeader, bool isStored, qsizetype at) {
            const FrameAccess::Header frameHeader(toByteVector(frameBytes.left(frameHeaderSize())), uint(_header.majorVersion));
            const QByteArray id = toQByteArray(frameHeader.frameID());
            std::optional<StoredBody> stored;
            if (isStored) {
                stored = StoredBody{id, frameBytes.mid(frameHeaderSize()), quint8(frameHeader.groupingIdentity() ? 0x40 : 0)};
                if (id.startsWith('T')) frameBytes = withByteOrderMarks(frameBytes, frameHeaderSize(), _header.majorVersion, isBigEndian);
            }
            std::unique_ptr<TagLib::ID3v2::Frame> frame(
                frameHeader.frameSize() > 0 ? rawGenreFactory().createFrame(toByteVector(frameBytes), frameTagHeader) : nullptr);
            if (!frame) {
                _problems << QStringLiteral("Skipped the unreadable ID3v2 frame %1").arg(where(id, at));
                return;
            }
            frameBytes = {};
            take(std::move(frame), std::move(stored));
        });
    }

private:
    int frameHeaderSize() const { return _header.majorVersion == 2 ? 6 : 10; }

    // Each frame of the tag's frame area that can be read, as TagLib's factory takes it, with the tag
    // header to read it by, whether it is as stored and where it starts: a compressed frame inflated, a v2.4 frame's
    // unsynchronisation undone. With `isTextOnly`, the other frames are passed over unread.
    template <typename Use>
    void eachFrame(const QByteArray& area, bool isTextOnly, const Use& use) {
        // The header TagLib's factory reads the frames by: unsynchronisation is undone already for
        // v2.2 and v2.3 (v2.4 marks it per frame), and there is no extended header left. A frame
        // undone here is read as stored.
        const quint8 flags = _header.flags & quint8(_header.majorVersion <= 3 ? ~(flagUnsync | flagExtendedHeader) : ~flagExtendedHeader);
        const TagLib::ID3v2::Header tagHeader(toByteVector(tagHeaderBytes(flags, area.size())));
        const TagLib::ID3v2::Header storedTagHeader(toByteVector(tagHeaderBytes(flags & quint8(~flagUnsync), area.size())));

        // TagLib stops at the first frame it cannot read; here such a frame is skipped by its size,
        // so the frames after it are still read.
        const int frameHeaderSize = this->frameHeaderSize();
        for (qsizetype pos = 0; pos + frameHeaderSize < area.size() && area[pos] != '\0';) { // a zero byte starts the padding
            const FrameAccess::Header frameHeader(toByteVector(area.mid(pos, frameHeaderSize)), uint(_header.majorVersion));
            const QByteArray id = toQByteArray(frameHeader.frameID());
            const qint64 end = pos + frameHeaderSize + qint64(frameHeader.frameSize());
            if (end > area.size()) {
                _problems << QStringLiteral("Skipped the ID3v2 frame \"%1\" at byte %2: it runs past the end of the tag").arg(printableId(id)).arg(pos);
                break;
            }
            const qsizetype at = pos;
            pos = end;
            if (isTextOnly && !id.startsWith('T')) continue;
            QByteArray frameBytes = area.mid(at, end - at);
            const bool isTransformed = frameHeader.compression() || frameHeader.encryption() || frameHeader.unsynchronisation() ||
                                       frameHeader.dataLengthIndicator() || tagHeader.unsynchronisation();
            if (frameHeader.compression() && !frameHeader.encryption()) {
                QStringList why;
                std::optional<QByteArray> inflated = inflatedFrame(frameBytes, frameHeader, id, where(id, at), tagHeader.unsynchronisation(), why);
                if (!inflated) {
                    std::optional<Id3v2Frame> kept = _keep ? compressedAsStored(frameBytes, frameHeader, id, tagHeader.unsynchronisation()) : std::nullopt;
                    if (kept) _keep(std::move(*kept));
                    else _problems += why;
                    continue;
                }
                use(std::move(*inflated), &storedTagHeader, true, at);
            } else if (!_keep && isPictureId(id) && frameHeader.frameSize() > maxId3v2PictureBytes) {
                _problems << QStringLiteral("Skipped the ID3v2 picture frame %1: its %2 bytes are more than a picture may hold (%3)")
                                 .arg(where(id, at)).arg(frameHeader.frameSize()).arg(maxId3v2PictureBytes);
            } else if (isTransformed && !frameHeader.encryption()) {
                std::optional<QByteArray> plain = resynchronisedFrame(frameBytes, frameHeader, tagHeader.unsynchronisation());
                if (plain) use(std::move(*plain), &storedTagHeader, true, at);
                else _problems << QStringLiteral("Skipped the unreadable ID3v2 frame %1").arg(where(id, at));
            } else {
                use(std::move(frameBytes), &tagHeader, !isTransformed, at);
            }
        }
    }

    // Named only for a problem: most frames have none.
    static QString where(const QByteArray& id, qsizetype at) { return QStringLiteral("\"%1\" at byte %2").arg(printableId(id)).arg(at); }

    // A v2.4 frame, neither compressed nor encrypted, as stored: its unsynchronisation undone and its
    // data length indicator dropped. None when the indicator does not fit.
    std::optional<QByteArray> resynchronisedFrame(const QByteArray& frameBytes, const FrameAccess::Header& frameHeader, bool isTagUnsynchronised) const {
        constexpr int frameHeaderSize = 10; // v2.2 and v2.3 frames carry neither flag
        QByteArray body = frameBytes.mid(frameHeaderSize);
        if (isTagUnsynchronised || frameHeader.unsynchronisation()) body = toQByteArray(TagLib::ID3v2::SynchData::decode(toByteVector(body)));
        if (frameHeader.dataLengthIndicator()) {
            const qsizetype group = frameHeader.groupingIdentity() ? 1 : 0; // the group comes before the indicator
            if (body.size() < group + 4) return std::nullopt;
            body.remove(group, 4);
        }
        QByteArray header = withFrameSize(frameBytes.left(frameHeaderSize), quint32(body.size()), _header.majorVersion);
        header[9] = char(quint8(header[9]) & ~0x03);
        return header + body;
    }

    QByteArray tagHeaderBytes(quint8 flags, qsizetype areaSize) const {
        QByteArray bytes = QByteArrayLiteral("ID3");
        bytes.append(char(_header.majorVersion)).append(char(_header.revision)).append(char(flags));
        return bytes + syncSafeBytes(quint32(areaSize));
    }

    // The frame as stored uncompressed: inflated no further than its declared length, a picture no
    // further than a picture may hold, and the tag's frames together no further than a tag may
    // inflate. None, with the reason in `why`, for a frame that would go past a bound or whose
    // compressed data is damaged.
    std::optional<QByteArray> inflatedFrame(const QByteArray& frameBytes, const FrameAccess::Header& frameHeader, const QByteArray& id,
                                            const QString& where, bool isTagUnsynchronised, QStringList& why) {
        constexpr int frameHeaderSize = 10; // v2.2 has no compressed frames
        QByteArray body = frameBytes.mid(frameHeaderSize);
        const bool isV24 = _header.majorVersion >= 4;
        if (isV24 && (isTagUnsynchronised || frameHeader.unsynchronisation()))
            body = toQByteArray(TagLib::ID3v2::SynchData::decode(toByteVector(body)));
        // v2.4 gives the length in a data length indicator (sync-safe), v2.3 as a plain number.
        if (body.size() < 4) {
            why << QStringLiteral("Skipped the ID3v2 frame %1: it holds no declared length").arg(where);
            return std::nullopt;
        }
        const qint64 declared = isV24 ? qint64(TagLib::ID3v2::SynchData::toUInt(toByteVector(body.left(4)))) : qint64(bigEndianValue(body, 0));
        if (isPictureId(id) && declared > maxId3v2PictureBytes) {
            why << QStringLiteral("Skipped the ID3v2 picture frame %1: its %2 bytes are more than a picture may hold (%3)")
                       .arg(where).arg(declared).arg(maxId3v2PictureBytes);
            return std::nullopt;
        }
        if (declared > _inflateAllowance) {
            why << QStringLiteral("Skipped the ID3v2 frame %1: its %2 bytes are more than the tag may still inflate (%3)")
                       .arg(where).arg(declared).arg(_inflateAllowance);
            return std::nullopt;
        }
        QByteArray inflated;
        switch (inflateAtMost(QByteArrayView(body).sliced(4), declared, inflated)) {
        case Inflation::done: break;
        case Inflation::pastLimit:
            why << QStringLiteral("Skipped the ID3v2 frame %1: it inflates past its declared length of %2 bytes").arg(where).arg(declared);
            return std::nullopt;
        case Inflation::damaged:
            why << QStringLiteral("Skipped the ID3v2 frame %1: its compressed data is damaged").arg(where);
            return std::nullopt;
        }
        _inflateAllowance -= inflated.size();
        // The same frame with its content stored: no compression, data length indicator or
        // unsynchronisation flag, and the size of the content.
        QByteArray header = withFrameSize(frameBytes.left(frameHeaderSize), quint32(inflated.size()), _header.majorVersion);
        header[9] = char(quint8(header[9]) & (isV24 ? ~0x0B : ~0x80));
        return header + inflated;
    }

    // A compressed frame as the tag holds it, as an ID3v2.4 frame: a v2.3 frame's decompressed size
    // becomes a data length indicator. None when v2.4 cannot say it (no size, or 256 MiB or more).
    std::optional<Id3v2Frame> compressedAsStored(const QByteArray& frameBytes, const FrameAccess::Header& frameHeader, const QByteArray& id,
                                                 bool isTagUnsynchronised) const {
        constexpr int frameHeaderSize = 10;
        Id3v2Frame out;
        out.id = id;
        out.body = frameBytes.mid(frameHeaderSize);
        if (_header.majorVersion >= 4) {
            // The new tag is not unsynchronised as a whole: each frame says it of itself.
            out.formatFlags = quint8((quint8(frameBytes[9]) & 0x4F) | (isTagUnsynchronised ? 0x02 : 0));
            return out;
        }
        if (out.body.size() < 4 || bigEndianValue(out.body, 0) >= 1u << 28) return std::nullopt;
        // v2.3 puts the group after the size, v2.4 before the data length indicator.
        const QByteArray group = frameHeader.groupingIdentity() ? out.body.mid(4, 1) : QByteArray();
        out.formatFlags = quint8(0x08 | 0x01 | (group.isEmpty() ? 0 : 0x40));
        out.body = group + syncSafeBytes(bigEndianValue(out.body, 0)) + out.body.mid(4 + group.size());
        return out;
    }

    const Id3v2Header& _header;
    QStringList& _problems;
    Keep _keep;
    qint64 _inflateAllowance = maxId3v2InflatedBytes;
};

} // namespace

QList<Id3v2Frame> parseId3v2Frames(const QByteArray& bytes, QStringList* problems) {
    const auto header = readId3v2Header(bytes);
    if (!header || header->majorVersion < 2 || header->majorVersion > 4) return {};

    // Each frame becomes plain values as soon as it is read, so the tag is never held twice, but for
    // the date frames of a v2.2 or v2.3 tag: a date spread over TYER (TDRC by now), TDAT and TIME
    // becomes one TDRC at the end, as TagLib's own reading does. It needs exactly one TDRC and one
    // TDAT, so two of each id are enough to hold.
    QStringList found;
    QList<Id3v2Frame> frames;
    TagLib::ID3v2::Tag dates; // owns the date frames held
    dates.header()->setMajorVersion(uint(header->majorVersion));
    struct HeldDate {
        qsizetype index; // among the frames before it
        TagLib::ID3v2::Frame* frame;
        std::optional<StoredBody> stored;
    };
    QList<HeldDate> held;
    const auto keep = [&frames](Id3v2Frame frame) { frames.append(std::move(frame)); };
    FrameWalker(*header, found, keep).walk(bytes, [&](std::unique_ptr<TagLib::ID3v2::Frame> frame, std::optional<StoredBody> stored) {
        const TagLib::ByteVector id = frame->frameID();
        if (header->majorVersion < 4 && (id == "TDRC" || id == "TDAT" || id == "TIME") && dates.frameList(id).size() < 2) {
            held.append({frames.size(), frame.get(), std::move(stored)});
            dates.addFrame(frame.release());
            return;
        }
        if (auto plain = toPlainFrame(frame.get(), stored, found)) frames.append(std::move(*plain));
    });
    rawGenreFactory().rebuildAggregateFrames(&dates);
    qsizetype inserted = 0;
    for (const HeldDate& date : held) {
        if (auto plain = toPlainFrame(date.frame, date.stored, found)) frames.insert(date.index + inserted++, std::move(*plain));
    }
    if (problems) *problems += found;
    return frames;
}

ID3TagsV2::ID3TagsV2(const QString& filepath) {
    QFile file(filepath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw AppException(QStringLiteral("Can't read ") + filepath + QStringLiteral(": ") + file.errorString());
    }
    *this = ID3TagsV2(file, filepath);
}

ID3TagsV2::ID3TagsV2(QIODevice& file, const QString& where) {
    QByteArray bytes;
    if (file.seek(0)) bytes = file.read(headerSize);
    if (const auto header = readId3v2Header(bytes)) {
        bytes += file.read(std::min<qint64>(header->size, file.size() - headerSize));
    }
    if (bytes.isEmpty() && file.size() > 0) {
        throw AppException(QStringLiteral("Can't read ") + where + QStringLiteral(": ") + file.errorString());
    }
    read(bytes, where);
}

ID3TagsV2 ID3TagsV2::fromBytes(const QByteArray& bytes) {
    ID3TagsV2 tags;
    tags.read(bytes, {});
    return tags;
}

namespace {
// The ids getTags reads.
const QByteArrayList tagTextIds{"TIT2", "TPE1", "TALB", "TRCK", "TCON"};
} // namespace

void ID3TagsV2::read(const QByteArray& bytes, const QString& where) {
    _header = readId3v2Header(bytes);
    QStringList problems;
    if (_header && _header->majorVersion >= 2 && _header->majorVersion <= 4) {
        bool hasPicture = false;
        FrameWalker(*_header, problems).walk(bytes, [&](std::unique_ptr<TagLib::ID3v2::Frame> frame, std::optional<StoredBody> stored) {
            QByteArray id = toQByteArray(frame->frameID());
            if (id == rawGenreId) id = QByteArrayLiteral("TCON");
            const bool isPicture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame.get()) != nullptr;
            const bool isWanted = isPicture ? !hasPicture : tagTextIds.contains(id) && !firstText(id);
            if (!isWanted) return;
            std::optional<Id3v2Frame> plain = toPlainFrame(frame.get(), stored, problems);
            if (!plain || plain->kind == Id3v2Frame::Kind::other) return;
            hasPicture = hasPicture || plain->kind == Id3v2Frame::Kind::picture;
            _frames.append(std::move(*plain));
        });
    }
    for (const QString& problem : problems) gLogger().warn(where.isEmpty() ? problem : problem + QStringLiteral(" in ") + where);
}

std::optional<QString> ID3TagsV2::firstText(const QByteArray& id) const {
    for (const auto& frame : _frames) {
        if (frame.id == id && frame.kind == Id3v2Frame::Kind::text) return frame.texts.join(QStringLiteral(" / "));
    }
    return std::nullopt;
}

Tags ID3TagsV2::getTags() const {
    Tags tags;
    tags.title = firstText("TIT2");
    tags.artist = firstText("TPE1");
    tags.album = firstText("TALB");
    tags.track = firstText("TRCK");
    tags.genre = toGenreName(firstText("TCON"));
    return tags;
}

std::optional<PictureTag> ID3TagsV2::getPicture() const {
    for (const auto& frame : _frames) {
        if (frame.kind == Id3v2Frame::Kind::picture) return frame.picture;
    }
    return std::nullopt;
}

std::optional<QString> ID3TagsV2::toGenreName(const std::optional<QString>& value) {
    if (!value || value->isEmpty()) return std::nullopt;
    const QString& v = *value;
    if (v.size() > 2 && v.startsWith(QLatin1Char('(')) && v.endsWith(QLatin1Char(')'))) {
        const QStringView inner = QStringView(v).mid(1, v.size() - 2);
        const bool digitsOnly = std::all_of(inner.begin(), inner.end(),
                                            [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        bool ok = false;
        const int index = digitsOnly ? inner.toInt(&ok) : -1;
        if (ok) {
            if (auto name = id3GenreName(index)) return name;
        }
    }
    return v;
}

QString ID3TagsV2::version() const {
    if (!_header) return QStringLiteral("2.0.0");
    return QStringLiteral("2.%1.%2").arg(_header->majorVersion).arg(_header->revision);
}
