#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <optional>

// The top level of an MP4 file walked atom by atom from its headers, without reading the content
// in between: the media data of a large file is never touched.
namespace tarnel {

// The header of one atom as it stands in its parent.
struct AtomHeader {
    QByteArray name;        // the four name bytes
    qint64 offset = 0;      // of the header in the parent
    qint64 headerSize = 8;  // 16 when a 64-bit size follows the name
    qint64 size = 0;        // header and content

    qint64 contentOffset() const { return offset + headerSize; }
    qint64 contentSize() const { return size - headerSize; }
    qint64 end() const { return offset + size; }
};

// The first top-level atom named `name` of a file (a random-access device), found by walking the
// top level from its start. A size of 1 means that a 64-bit size follows the name, a size of 0 that
// the atom runs to the end of the file. None when the walk ends (at the end of the file or at the
// first atom whose size is below its header or past the end) before one. Throws M4aException when
// the device cannot be read.
std::optional<AtomHeader> findTopLevelAtom(QIODevice& file, QByteArrayView name);

// Whether the file holds media data: a top-level "mdat" atom with content, also one cut short by the
// end of the file. False only when the walk of the top level reaches the end of the file without
// one. Throws M4aException when the device cannot be read.
bool hasMediaData(QIODevice& file);

// The top-level atom of `name` read whole, with an 8-byte header whatever size form the file used,
// so Tarnel parses it as the first child of its root. Throws M4aException when the file holds no
// such atom, when it is larger than `maxSize`, or when the device cannot be read.
QByteArray readTopLevelAtom(QIODevice& file, QByteArrayView name, qint64 maxSize);

} // namespace tarnel
