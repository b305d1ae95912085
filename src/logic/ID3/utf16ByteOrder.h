#pragma once

#include <QByteArrayView>

// A string's byte-order mark, U+FEFF, as its first two bytes read in big-endian order: FEFF when
// the string is big-endian, FFFE when it is little-endian.
inline constexpr char16_t bigEndianMark = 0xFEFF, littleEndianMark = 0xFFFE;

// The byte order of UTF-16 text written without a byte-order mark, judged by what each reading
// holds: `units` are the code units of one or more strings, parted by zero units (all the strings
// of a tag, which one program wrote); strings that start with a mark are left out of the judgement. True for big-endian. Where the readings tie,
// the one with more characters of Latin-1 wins (a zero byte first in its pairs: Latin text); else
// little-endian, which the taggers that leave the mark out write.
bool isBigEndianUtf16(QByteArrayView units);
