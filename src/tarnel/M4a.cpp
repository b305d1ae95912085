/*
 * Parses the bytes of an M4A file into a tree of atoms, reads tags, cover and duration from it,
 * and writes new tags into it. The constructor builds the tree, whose leaves are views of the
 * input buffer; the getters find atoms by path, and setTags edits the tree in place. Edits reach a
 * file's bytes only through build2, so it has to be called after setTags. Tag items live under
 * moov.udta.meta.ilst. When moov stands before mdat, a udta that changes size moves the media
 * data, and setTags shifts the chunk offsets to match.
 */
#include "tarnel/M4a.h"

#include "logic/Logger.h"
#include "tarnel/Tags.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

Logger& logger() {
    // One logger per thread, so threads never share the object.
    thread_local Logger l(QStringLiteral("Tarnel: "));
    return l;
}

[[noreturn]] void fail(const QString& message) {
    logger().error(message);
    throw M4aException(message);
}

bool isNameChar(uchar c) {
    return c == 0xA9 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isAtomName(const uchar* name) {
    return isNameChar(name[0]) && isNameChar(name[1]) && isNameChar(name[2]) && isNameChar(name[3]);
}

// Parses buffer[begin, end) into the children of `atom`. Containers share the one buffer: leaves
// and tails are views into it.
void parseInto(Atom& atom, const QByteArray& buffer, qsizetype begin, qsizetype end, int depth) {
    // Keeps bytes that form no atom. With no child parsed so far they make the atom a leaf; after
    // a child they become its tail. An empty range leaves an atom without data, which can still
    // take children.
    const auto keepRest = [&](qsizetype from) {
        if (from == end) return;
        AtomData rest(buffer, from, end - from);
        if (atom.children().empty()) atom.data = std::move(rest);
        else atom.tail = std::move(rest);
    };
    // "sbgp" holds grouping entries, never atoms.
    if (atom.name() == QLatin1String("sbgp") || depth >= Tarnel::maxDepth) return keepRest(begin);

    // Any name makes an item of the item list: taggers and stores write freeform items ("----"),
    // "xid " or four zero bytes before the cover, and the items after them must still be found.
    const bool isItemList = atom.name() == QLatin1String("ilst");
    const auto* bytes = reinterpret_cast<const uchar*>(buffer.constData());
    qsizetype pos = begin;
    while (pos < end) {
        const qsizetype left = end - pos;
        // Fewer than 8 bytes can't hold a size and a name.
        if (left < 8) return keepRest(pos);
        const quint32 size = qFromBigEndian<quint32>(bytes + pos);
        const uchar* nameBytes = bytes + pos + 4;
        // Comparing with the bytes left keeps a child inside its parent. A size that is too large
        // marks the bytes as content, not as an error.
        const bool isHeader = (isItemList || isAtomName(nameBytes)) && qsizetype(size) <= left;
        if (!isHeader) return keepRest(pos);

        const QString name = QString::fromLatin1(reinterpret_cast<const char*>(nameBytes), 4);
        // An item is never a "meta" box: its bytes are written back as they were.
        const int skip = name == QLatin1String("meta") && !isItemList ? 4 : 0;
        // The size must cover the header and skip bytes, at least 8, or 12 for "meta". This also
        // guarantees that pos advances on each round.
        if (size < quint32(8 + skip)) {
            // Inside an atom such bytes are content (a handler's "\0\0\0\0mhlr" looks like a
            // header of size 0); only a top-level atom must be well-formed.
            if (depth > 0) return keepRest(pos);
            const QString tag = QStringLiteral("Tag \"%1\" [%2]").arg(name).arg(size);
            fail((size <= 1 ? QStringLiteral("0 and 1 length not supported. ") : QStringLiteral("Erorr in mpeg encoding. ")) + tag);
        }

        Atom& child = atom.addChild(name);
        child.skip = skip;
        // For a "meta" of size 60 at position 100 the children are parsed from [112, 160).
        parseInto(child, buffer, pos + 8 + skip, pos + size, depth + 1);
        pos += size;
    }
}

// Writes the content of `atom` at `out`; answers the bytes written.
qint64 writeContent(const Atom& atom, char* out) {
    // `out` must have room for contentLength() bytes, since nothing here checks the bounds. The
    // order of children, then tail, matches the order in which they were parsed.
    if (atom.data) {
        const QByteArrayView content = atom.data->view();
        if (!content.isEmpty()) std::memcpy(out, content.data(), size_t(content.size()));
        return content.size();
    }
    char* at = out;
    for (const auto& child : atom.children()) {
        const qint64 header = 8 + child->skip;
        // The content is written first, behind a gap for the header, because its return value
        // gives the size that goes into that header.
        const qint64 size = header + writeContent(*child, at + header);
        if (size > std::numeric_limits<quint32>::max())
            fail(QStringLiteral("Atom \"%1\" is too large for a 32-bit size").arg(child->name()));
        qToBigEndian(quint32(size), at);
        // Names were read as Latin-1, so the low byte of each character restores the original
        // byte.
        for (int i = 0; i < 4; ++i) at[4 + i] = char(child->name().at(i).unicode() & 0xFF);
        // The skip bytes (version and flags of "meta") stay zero.
        at += size;
    }
    if (atom.tail) {
        const QByteArrayView tail = atom.tail->view();
        std::memcpy(at, tail.data(), size_t(tail.size()));
        at += tail.size();
    }
    return at - out;
}

Atom* findPath(const Atom* from, std::initializer_list<const char*> names) {
    // The cast lets const getters and setTags share this lookup; the const callers take the result
    // as a pointer to const.
    Atom* atom = const_cast<Atom*>(from);
    for (const char* name : names) {
        if (!atom) return nullptr;
        atom = atom->findChild(QLatin1String(name));
    }
    return atom;
}

} // namespace

Tarnel::Tarnel(const QByteArray& bytes) : data(bytes), root(std::make_unique<Atom>(QStringLiteral("root"))) {
    // Depth 0 marks the file's top level, where a malformed size throws instead of being kept as
    // raw bytes.
    parseInto(*root, bytes, 0, bytes.size(), 0);
}

AtomData Tarnel::build2() const {
    // The root has no header: its content is the file.
    QByteArray out(root->contentLength(), '\0');
    [[maybe_unused]] const qint64 written = writeContent(*root, out.data());
    Q_ASSERT(written == out.size());
    return AtomData(out);
}

std::optional<AtomData> Tarnel::getDataAtom(const Atom& parent, const QString& itemName) {
    const Atom* item = parent.findChild(itemName);
    // An item without children holds no value atom and counts as missing.
    if (!item || item->children().empty()) return std::nullopt;
    // Freeform items carry "mean" and "name" atoms before "data", so the name is tried first and
    // the first child is only a fallback.
    const Atom* value = item->findChild(QStringLiteral("data"));
    if (!value) value = item->children().front().get();
    if (!value->data) throw M4aException(QStringLiteral("Item \"%1\" has no data").arg(itemName));
    return value->data;
}

const Atom* Tarnel::findIlst() const {
    return findPath(root.get(), {"moov", "udta", "meta", "ilst"});
}

namespace {

// The content of an item, or none when the item is missing or cannot be read (logged and skipped,
// so one damaged item leaves the others readable).
std::optional<AtomData> readableItem(const Atom* ilst, const QString& item) {
    if (!ilst) return std::nullopt;
    try {
        auto value = Tarnel::getDataAtom(*ilst, item);
        // The text starts at offset 8, after type and locale. A value of exactly 8 bytes is
        // accepted and reads as empty.
        if (value && value->lengthInBytes() < 8) throw M4aException(QStringLiteral("Item \"%1\" is shorter than its type and locale").arg(item));
        return value;
    } catch (const M4aException& e) {
        logger().warn(QStringLiteral("Skipped the unreadable item \"%1\": %2").arg(item, e.text()));
        return std::nullopt;
    }
}

} // namespace

Tags Tarnel::getCommonTags() const {
    const Atom* ilst = findIlst();
    const auto text = [&](const QString& item) -> QString {
        const auto value = readableItem(ilst, item);
        // A missing or unreadable item gives a null string, and the other tags are still read.
        if (!value) return {};
        bool isValid = true;
        QString decoded = value->getUtfStringOfContent(&isValid);
        if (!isValid) logger().warn(QStringLiteral("Item \"%1\" is not valid UTF-8: its bad bytes read as U+FFFD").arg(item));
        return decoded;
    };
    Tags tags;
    tags.title = text(QStringLiteral("©nam"));
    tags.artist = text(QStringLiteral("©ART"));
    tags.album = text(QStringLiteral("©alb"));
    tags.year = text(QStringLiteral("©day"));
    tags.genre = text(QStringLiteral("©gen"));
    tags.picture = getPicture();
    return tags;
}

std::optional<PictureTag> Tarnel::getPicture() const {
    const auto value = readableItem(findIlst(), QStringLiteral("covr"));
    return value ? tarnel::pictureFromItemData(*value) : std::nullopt;
}

namespace {

// The duration of an mvhd or mdhd atom (version 0: 32-bit times, version 1: 64-bit times).
std::optional<std::chrono::microseconds> headerDuration(const Atom* atom) {
    if (!atom || !atom->data) return std::nullopt;
    const QByteArrayView content = atom->data->view();
    const auto* bytes = reinterpret_cast<const uchar*>(content.data());
    if (content.isEmpty()) return std::nullopt;
    const bool isLong = bytes[0] == 1;
    // Version 0 has 4 bytes of version and flags and two 4-byte times before the timescale, 4 + 8
    // = 12; version 1 has two 8-byte times, 4 + 16 = 20.
    const qsizetype timescaleAt = isLong ? 20 : 12;
    // The timescale takes 4 bytes and the duration 4 or 8, so version 0 needs 20 bytes in all and
    // version 1 needs 32.
    if (content.size() < timescaleAt + (isLong ? 12 : 8)) return std::nullopt;
    const quint32 timescale = qFromBigEndian<quint32>(bytes + timescaleAt);
    const quint64 units = isLong ? qFromBigEndian<quint64>(bytes + timescaleAt + 4) : qFromBigEndian<quint32>(bytes + timescaleAt + 4);
    // A duration with all bits set means that it is unknown.
    const quint64 unknown = isLong ? std::numeric_limits<quint64>::max() : std::numeric_limits<quint32>::max();
    if (timescale == 0 || units == 0 || units == unknown) return std::nullopt;
    using Wide = unsigned __int128;
    // 441000 units at a timescale of 44100 give 10000000 microseconds. The 128-bit product can't
    // overflow, even for the largest 64-bit duration.
    const Wide micros = Wide(units) * 1'000'000u / timescale;
    if (micros > Wide(std::numeric_limits<qint64>::max())) return std::nullopt;
    return std::chrono::microseconds(qint64(micros));
}

bool isSoundTrack(const Atom* trak) {
    const Atom* hdlr = findPath(trak, {"mdia", "hdlr"});
    // Version and flags, pre-defined, then the handler type.
    return hdlr && hdlr->data && hdlr->data->view().size() >= 12 && hdlr->data->view().sliced(8, 4) == "soun";
}

} // namespace

std::optional<std::chrono::microseconds> Tarnel::getDuration() const {
    const Atom* moov = root->findChild(QStringLiteral("moov"));
    if (!moov) return std::nullopt;
    // The movie header comes first. If it gives no usable duration, the media header of the first
    // sound track decides, even when that one gives none either.
    if (auto duration = headerDuration(moov->findChild(QStringLiteral("mvhd")))) return duration;
    for (const Atom* trak : moov->getChildren(QStringLiteral("trak")))
        if (isSoundTrack(trak)) return headerDuration(findPath(trak, {"mdia", "mdhd"}));
    return std::nullopt;
}

namespace {

void setItem(Atom& ilst, const QString& item, AtomData content) {
    // Reuses the first item of that name and its "data" atom, so setting a tag again replaces the
    // value and adds no second item.
    ilst.ensureChild(item).ensureChild(QStringLiteral("data")).setData(std::move(content));
}

void setTextItem(Atom& ilst, const QString& item, const std::optional<QString>& value) {
    // An unset or empty value leaves an item already in the file as it is.
    if (!value || value->isEmpty()) return;
    logger().log(QStringLiteral("Adding data atom: %1 with value \"%2\"").arg(item, *value));
    setItem(ilst, item, tarnel::textItemData(*value));
}

// The chunk offset tables of every trak; each must be a 32-bit table.
QList<Atom*> chunkOffsetTables(const Atom& moov) {
    QList<Atom*> tables;
    for (Atom* trak : moov.getChildren(QStringLiteral("trak"))) {
        Atom* stco = findPath(trak, {"mdia", "minf", "stbl", "stco"});
        // One trak without such a table, for instance with a 64-bit "co64", refuses the whole
        // edit.
        if (!stco || !stco->data) fail(QStringLiteral("No 32-bit chunk offset table (stco) in a trak"));
        tables.append(stco);
    }
    return tables;
}

} // namespace

Tarnel& Tarnel::setTags(const Tags& tags) {
    logger().log(QStringLiteral("setTags()"));
    const int moovIdx = root->getChildIdx(QStringLiteral("moov"));
    if (moovIdx < 0) fail(QStringLiteral("No moov atom"));
    Atom& moov = *root->children()[size_t(moovIdx)];
    const int mdatIdx = root->getChildIdx(QStringLiteral("mdat"));
    // Chunk offsets count from the start of the file, so they need a change only when the media
    // data comes after moov. The table pointers collected next stay valid while udta grows,
    // because atoms never move in memory.
    const bool moovBeforeMdat = mdatIdx >= 0 && moovIdx < mdatIdx;
    // Checked before anything changes: a file whose offsets can't be moved is not touched.
    const QList<Atom*> offsetTables = moovBeforeMdat ? chunkOffsetTables(moov) : QList<Atom*>();
    const Atom* oldUdta = moov.findChild(QStringLiteral("udta"));
    // Measured before the edits below; a missing udta counts as 0, so a new one shifts the media
    // by its full length.
    const qint64 udtaLength = oldUdta ? oldUdta->getByteLength() : 0;

    // Handler "mdir", reserved word "appl", empty name.
    AtomData hdlr = AtomData::zeros(25);
    hdlr.setBytes(8, "mdirappl");
    moov.ensureChild(QStringLiteral("udta.meta.hdlr")).setData(std::move(hdlr));
    moov.ensureChild(QStringLiteral("udta.meta")).skip = 4;
    Atom& ilst = moov.ensureChild(QStringLiteral("udta.meta.ilst"));

    if (tags.track && !tags.track->isEmpty()) {
        logger().log(QStringLiteral("Adding data atom: trkn with value \"%1\"").arg(*tags.track));
        setItem(ilst, QStringLiteral("trkn"), tarnel::trackItemData(*tags.track));
    }
    setTextItem(ilst, QStringLiteral("©nam"), tags.title);
    setTextItem(ilst, QStringLiteral("©ART"), tags.artist);
    setTextItem(ilst, QStringLiteral("©day"), tags.year);
    setTextItem(ilst, QStringLiteral("©alb"), tags.album);
    setTextItem(ilst, QStringLiteral("©gen"), tags.genre);
    if (tags.picture) {
        logger().log(QStringLiteral("Adding cover art"));
        setItem(ilst, QStringLiteral("covr"), tarnel::coverItemData(*tags.picture));
    }

    if (moovBeforeMdat) {
        // The tag edits all lie under udta, so its growth is the whole shift. From 200 to 5200
        // bytes, delta is 5000 and a chunk offset of 48000 becomes 53000.
        const qint64 delta = moov.getChild(QStringLiteral("udta")).getByteLength() - udtaLength;
        for (Atom* stco : offsetTables) {
            const AtomData& table = *stco->data;
            // Entries start at 8, after version and flags and the entry count. This first pass
            // only checks, so no table is left partly shifted when an offset doesn't fit in 32
            // bits.
            for (qsizetype pos = 8; pos + 4 <= table.lengthInBytes(); pos += 4) {
                const qint64 moved = qint64(table.getUint32(pos)) + delta;
                if (moved < 0 || moved > std::numeric_limits<quint32>::max())
                    fail(QStringLiteral("Chunk offset %1 can't move by %2 bytes").arg(table.getUint32(pos)).arg(delta));
            }
        }
        for (Atom* stco : offsetTables) {
            AtomData& table = *stco->data;
            for (qsizetype pos = 8; pos + 4 <= table.lengthInBytes(); pos += 4) {
                logger().log(QStringLiteral("Offsetting stco [pos: %1] data by %2 bytes.").arg(pos).arg(delta));
                // The first write gives the table its own bytes, so the input buffer stays
                // unchanged.
                table.setUint32(pos, quint32(qint64(table.getUint32(pos)) + delta));
            }
        }
    }
    return *this;
}
