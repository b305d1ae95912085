#include "logic/ID3/ID3TagsV2.h"

#include "logic/Exception.h"
#include "logic/ID3/genres.h"
#include "logic/Logger.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>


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

// The frame as plain values; none for a picture without image bytes. `raw` is the frame's body
// as stored when no flag transforms it, so a UTF-8 text that TagLib refuses is read here with
// replacement characters.
std::optional<Id3v2Frame> toPlainFrame(TagLib::ID3v2::Frame* frame, const std::optional<QByteArray>& raw, QStringList& problems) {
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
        if (raw && raw->startsWith('\x03')) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = utf8(QByteArrayView(*raw).sliced(1));
            if (utf8.hasError()) {
                problems << QStringLiteral("ID3v2 frame \"%1\" is not valid UTF-8: its bad bytes read as U+FFFD").arg(printableId(out.id));
                out.texts = decoded.split(QChar(0));
                if (out.texts.size() > 1 && out.texts.back().isEmpty()) out.texts.removeLast();
            }
        }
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

QList<Id3v2Frame> parseId3v2Frames(const QByteArray& bytes, QStringList* problems) {
    const auto header = readId3v2Header(bytes);
    if (!header || header->majorVersion < 2 || header->majorVersion > 4) return {};
    const QByteArray area = frameArea(*header, bytes.mid(headerSize, std::min<qint64>(header->size, bytes.size() - headerSize)));

    // The header TagLib's factory reads the frames by: unsynchronisation is undone already for
    // v2.2 and v2.3 (v2.4 marks it per frame), and there is no extended header left.
    const quint8 flags = header->flags & quint8(header->majorVersion <= 3 ? ~(flagUnsync | flagExtendedHeader) : ~flagExtendedHeader);
    QByteArray tagHeaderBytes = QByteArrayLiteral("ID3");
    tagHeaderBytes.append(char(header->majorVersion)).append(char(header->revision)).append(char(flags));
    tagHeaderBytes.append(syncSafeBytes(quint32(area.size())));
    const TagLib::ID3v2::Header tagHeader(toByteVector(tagHeaderBytes));

    // TagLib stops at the first frame it cannot read; here such a frame is skipped by its size, so
    // the frames after it are still read.
    QStringList found;
    TagLib::ID3v2::Tag collected; // owns the frames
    collected.header()->setMajorVersion(uint(header->majorVersion));
    QHash<const TagLib::ID3v2::Frame*, QByteArray> stored; // the bodies that no flag transforms
    const int frameHeaderSize = header->majorVersion == 2 ? 6 : 10;
    for (qsizetype pos = 0; pos + frameHeaderSize < area.size() && area[pos] != '\0';) { // a zero byte starts the padding
        const FrameAccess::Header frameHeader(toByteVector(area.mid(pos, frameHeaderSize)), uint(header->majorVersion));
        const QByteArray id = toQByteArray(frameHeader.frameID());
        const qint64 end = pos + frameHeaderSize + qint64(frameHeader.frameSize());
        if (end > area.size()) {
            found << QStringLiteral("Skipped the ID3v2 frame \"%1\" at byte %2: it runs past the end of the tag").arg(printableId(id)).arg(pos);
            break;
        }
        TagLib::ID3v2::Frame* frame = frameHeader.frameSize() > 0
                                          ? rawGenreFactory().createFrame(toByteVector(area.mid(pos, end - pos)), &tagHeader)
                                          : nullptr;
        if (frame) {
            collected.addFrame(frame);
            const bool isStored = !frameHeader.compression() && !frameHeader.encryption() && !frameHeader.unsynchronisation() &&
                                  !frameHeader.dataLengthIndicator() && !tagHeader.unsynchronisation();
            if (isStored) stored.insert(frame, area.mid(pos + frameHeaderSize, end - pos - frameHeaderSize));
        } else {
            found << QStringLiteral("Skipped the unreadable ID3v2 frame \"%1\" at byte %2").arg(printableId(id)).arg(pos);
        }
        pos = end;
    }
    // A v2.3 date spread over TYER and TDAT becomes one TDRC, as TagLib's own reading does.
    rawGenreFactory().rebuildAggregateFrames(&collected);

    QList<Id3v2Frame> frames;
    for (TagLib::ID3v2::Frame* frame : collected.frameList()) {
        const auto raw = stored.constFind(frame);
        auto plain = toPlainFrame(frame, raw != stored.constEnd() ? std::optional(*raw) : std::nullopt, found);
        if (plain) frames.append(std::move(*plain));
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

void ID3TagsV2::read(const QByteArray& bytes, const QString& where) {
    _header = readId3v2Header(bytes);
    QStringList problems;
    _frames = parseId3v2Frames(bytes, &problems);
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
