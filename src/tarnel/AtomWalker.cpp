#include "tarnel/AtomWalker.h"

#include "tarnel/M4aException.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace tarnel {

namespace {

[[noreturn]] void failRead(const QIODevice& file) {
    throw M4aException(QStringLiteral("Can't read the file: ") + file.errorString());
}

// The header at the start of `bytes` for an atom at `offset` of a parent that ends at `parentEnd`.
// A size of 1 means that a 64-bit size follows the name; a size of 0 that the atom runs to the end
// of the parent. None when the bytes hold no whole header or the size is below its header or runs
// past the parent.
std::optional<AtomHeader> decodeAtomHeader(QByteArrayView bytes, qint64 offset, qint64 parentEnd) {
    if (bytes.size() < 8 || offset < 0 || offset > parentEnd - 8) return std::nullopt;
    const auto* raw = reinterpret_cast<const uchar*>(bytes.data());
    AtomHeader header{.name = bytes.sliced(4, 4).toByteArray(), .offset = offset};
    const quint32 size = qFromBigEndian<quint32>(raw);
    if (size == 1) {
        if (bytes.size() < 16) return std::nullopt;
        const quint64 large = qFromBigEndian<quint64>(raw + 8);
        if (large > quint64(std::numeric_limits<qint64>::max())) return std::nullopt;
        header.headerSize = 16;
        header.size = qint64(large);
    } else if (size == 0) {
        header.size = parentEnd - offset;
    } else {
        header.size = size;
    }
    if (header.size < header.headerSize || header.size > parentEnd - offset) return std::nullopt;
    return header;
}

// The walk of the top level from the file's start up to the first atom `isWanted` takes: its header,
// or none when the walk ends before one, at the end of the file (`isAtEnd`) or at an atom whose size
// is below its header or past the end.
struct TopLevelWalk {
    std::optional<AtomHeader> found;
    bool isAtEnd = false;
};
template <typename Wanted>
TopLevelWalk walkTopLevel(QIODevice& file, const Wanted& isWanted) {
    const qint64 fileSize = file.size();
    qint64 pos = 0;
    for (; pos <= fileSize - 8;) {
        if (!file.seek(pos)) failRead(file);
        const QByteArray bytes = file.read(16);
        if (bytes.size() < 8) failRead(file);
        const std::optional<AtomHeader> header = decodeAtomHeader(bytes, pos, fileSize);
        if (!header) return {};
        if (isWanted(*header)) return {.found = header};
        pos = header->end();
    }
    return {.found = std::nullopt, .isAtEnd = pos == fileSize};
}

} // namespace

std::optional<AtomHeader> findTopLevelAtom(QIODevice& file, QByteArrayView name) {
    return walkTopLevel(file, [name](const AtomHeader& header) { return header.name == name; }).found;
}

bool hasMediaData(QIODevice& file) {
    const TopLevelWalk walk = walkTopLevel(file, [](const AtomHeader& header) { return header.name == "mdat" && header.contentSize() > 0; });
    // A walk that stops early may have stopped at media data cut short.
    return walk.found || !walk.isAtEnd;
}

QByteArray readTopLevelAtom(QIODevice& file, QByteArrayView name, qint64 maxSize) {
    const std::optional<AtomHeader> header = findTopLevelAtom(file, name);
    const QString quoted = QLatin1Char('"') + QString::fromLatin1(name) + QLatin1Char('"');
    if (!header) throw M4aException(QStringLiteral("No %1 atom").arg(quoted));
    const qint64 contentSize = header->contentSize();
    // The rewritten header holds a 32-bit size.
    if (contentSize > std::min<qint64>(maxSize, std::numeric_limits<quint32>::max()) - 8)
        throw M4aException(QStringLiteral("The %1 atom of %2 bytes is too large").arg(quoted).arg(header->size));
    QByteArray atom(8, '\0');
    qToBigEndian(quint32(8 + contentSize), atom.data());
    atom.replace(4, 4, name.toByteArray());
    if (!file.seek(header->contentOffset())) failRead(file);
    atom += file.read(contentSize);
    if (atom.size() != 8 + contentSize) failRead(file);
    return atom;
}

} // namespace tarnel
