#include "logic/ID3/ID3TagsV2.h"

#include "logic/Exception.h"
#include "logic/ID3/genres.h"

#include <QFile>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>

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

// A TagLib file over bytes in memory that only serves the tag reader.
class TagBytesFile : public TagLib::File {
public:
    explicit TagBytesFile(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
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

// The tag rewritten so that TagLib reads it whole. TagLib sizes a v2.3 extended header as v2.4 does
// and then finds no frame, so that header (after undoing the tag's unsynchronisation, which covers
// it) is dropped here. It also takes a footer's 10 bytes off the frames, so the footer flag goes too.
QByteArray normalisedTag(const Id3v2Header& header, QByteArray body) {
    quint8 flags = header.flags;
    if (header.majorVersion == 3 && (flags & flagExtendedHeader)) {
        if (flags & flagUnsync) {
            body.replace(QByteArray("\xff\x00", 2), QByteArray("\xff", 1));
            flags &= quint8(~flagUnsync);
        }
        const qint64 extendedSize = body.size() >= 4 ? qint64(bigEndianValue(body, 0)) : -1;
        body = extendedSize >= 0 && extendedSize <= body.size() - 4 ? body.mid(4 + extendedSize) : QByteArray();
        flags &= quint8(~flagExtendedHeader);
    }
    flags &= quint8(~flagFooter);
    QByteArray tag = QByteArrayLiteral("ID3");
    tag.append(char(header.majorVersion)).append(char(header.revision)).append(char(flags));
    tag.append(syncSafeBytes(quint32(body.size()))).append(body);
    return tag;
}

Id3v2Frame toPlainFrame(TagLib::ID3v2::Frame* frame) {
    Id3v2Frame out;
    out.id = toQByteArray(frame->frameID());
    if (out.id == rawGenreId) out.id = QByteArrayLiteral("TCON");
    const auto* header = FrameAccess::headerOf(frame);
    out.discardOnWrite = header->tagAlterPreservation() || header->encryption() || out.id.size() != 4;

    if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
        out.kind = Id3v2Frame::Kind::picture;
        out.picture = PictureTag{toQString(picture->mimeType()), toQByteArray(picture->picture())};
        out.pictureType = quint8(picture->type());
        out.description = toQString(picture->description());
    } else if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame);
               text && !dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
        out.kind = Id3v2Frame::Kind::text;
        for (const auto& field : text->fieldList()) out.texts.append(toQString(field));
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

QList<Id3v2Frame> parseId3v2Frames(const QByteArray& bytes) {
    const auto header = readId3v2Header(bytes);
    if (!header || header->majorVersion < 2 || header->majorVersion > 4) return {};
    const QByteArray tag = normalisedTag(*header, bytes.mid(headerSize, std::min<qint64>(header->size, bytes.size() - headerSize)));
    // TagLib's frame loop needs at least one frame header and a byte of body to stay in bounds.
    const int frameHeaderSize = header->majorVersion == 2 ? 6 : 10;
    if (tag.size() - headerSize <= frameHeaderSize) return {};

    TagLib::ByteVectorStream stream(toByteVector(tag));
    TagBytesFile file(&stream);
    TagLib::ID3v2::Tag parsed(&file, 0, &rawGenreFactory());
    QList<Id3v2Frame> frames;
    for (TagLib::ID3v2::Frame* frame : parsed.frameList()) frames.append(toPlainFrame(frame));
    return frames;
}

ID3TagsV2::ID3TagsV2(const QString& filepath) {
    QFile file(filepath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("Can't read ") + filepath + QStringLiteral(": ") + file.errorString());
    }
    QByteArray bytes = file.read(headerSize);
    if (const auto header = readId3v2Header(bytes)) {
        bytes += file.read(std::min<qint64>(header->size, file.size() - headerSize));
    }
    if (file.error() != QFileDevice::NoError) {
        throw AppException(QStringLiteral("Can't read ") + filepath + QStringLiteral(": ") + file.errorString());
    }
    read(bytes);
}

ID3TagsV2 ID3TagsV2::fromBytes(const QByteArray& bytes) {
    ID3TagsV2 tags;
    tags.read(bytes);
    return tags;
}

void ID3TagsV2::read(const QByteArray& bytes) {
    _header = readId3v2Header(bytes);
    _frames = parseId3v2Frames(bytes);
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
