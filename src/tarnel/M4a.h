#pragma once

#include "logic/Tags.h"
#include "tarnel/Atom.h"
#include "tarnel/AtomData.h"
#include "tarnel/M4aException.h"

#include <chrono>
#include <memory>
#include <optional>

// An MP4 file parsed in memory into a tree of atoms: reads the common tags and the cover from
// moov/udta/meta/ilst, writes tags into the tree and serialises it back into file bytes.
// Works on untrusted bytes: reads are bounded, nesting is capped, failures are M4aException.
class Tarnel {
public:
    // Containers nested deeper than this are kept as raw bytes.
    static constexpr int maxDepth = 32;

    explicit Tarnel(const QByteArray& bytes);
    Tarnel(const Tarnel&) = delete;
    Tarnel& operator=(const Tarnel&) = delete;

    // The whole file as given.
    const AtomData data;
    // Named "root", without a header of its own; its children are the top-level atoms.
    const std::unique_ptr<Atom> root;

    // Title, artist, album, year and genre ("" when an item is missing), no track, and the cover.
    Tags getCommonTags() const;
    std::optional<PictureTag> getPicture() const;
    // The length of the media: from moov/mvhd (its duration over its timescale), else from the
    // mdhd of the first sound track; none when neither knows it (zero, "unknown", no such atom).
    std::optional<std::chrono::microseconds> getDuration() const;
    // Writes every present field into moov/udta/meta/ilst and moves the chunk offsets when
    // moov precedes mdat. Fails without a moov, on a track that is no whole number, on a trak
    // without "stco" and on an offset that would leave 32 bits.
    Tarnel& setTags(const Tags& tags);
    // The bytes of the whole file.
    AtomData build2() const;

    // The content of item `itemName` of `parent`: its "data" child, else its first child.
    static std::optional<AtomData> getDataAtom(const Atom& parent, const QString& itemName);

private:
    const Atom* findIlst() const;
};
