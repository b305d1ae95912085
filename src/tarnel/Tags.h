#pragma once

#include "logic/Tags.h"
#include "tarnel/AtomData.h"

#include <optional>

// The values of ilst items: the content of an item's "data" atom is a 32-bit type code,
// a 32-bit locale (0) and the value.
namespace tarnel {

inline constexpr quint32 typeUtf8 = 1;
inline constexpr quint32 typeJpeg = 13;
inline constexpr quint32 typePng = 14;

AtomData textItemData(const QString& value);
// 40 bytes, the number at offset 8; fails unless the text is a whole number that fits 32 bits.
AtomData trackItemData(const QString& track);
AtomData coverItemData(const PictureTag& picture);
// The picture of a "covr" data atom: JPEG or PNG by type code, none for any other code.
std::optional<PictureTag> pictureFromItemData(const AtomData& data);

} // namespace tarnel
