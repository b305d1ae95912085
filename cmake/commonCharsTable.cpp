// Writes the table of the characters that the national character sets of China, Japan, Taiwan and
// Korea hold among their common ones, decoded by the platform's converters, as a C++ source: a
// bit per code point of the basic plane. Run at build time (cmake/CommonChars.cmake).
//
// Each set gives the rows before its ideographs (symbols, full-width forms, kana, alphabets, box
// drawing) and its first level: GB2312 rows 1-9 and 16-55, JIS X 0208 rows 1-8 and 16-47, Big5
// A140-A3BF and A440-C67E, KS X 1001 rows 1-12 and its Hangul, rows 16-40.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <bitset>
#include <cstdio>
#include <memory>

namespace {

using Table = std::bitset<0x10000>;

// Two-byte codes from `first` to `last` (lead byte, then trail byte), of trail bytes `minTrail` to `maxTrail`.
struct Range {
    int first, last;
    int minTrail = 0xA1, maxTrail = 0xFE;
};

// Decodes every two-byte code of the ranges; counts the ideographs and syllables of `counted` rows.
// False when the converter is missing.
bool addCodes(Table& table, const char* codec, std::initializer_list<Range> ranges, const Range& counted, int& countedFound) {
    QStringDecoder decode(codec, QStringDecoder::Flag::Stateless);
    if (!decode.isValid()) return false;
    for (const Range& r : ranges) {
        for (int lead = r.first >> 8; lead <= r.last >> 8; ++lead) {
            for (int trail = r.minTrail; trail <= r.maxTrail; ++trail) {
                const int code = lead << 8 | trail;
                if (code < r.first || code > r.last || (trail > 0x7E && trail < 0xA1)) continue; // Big5 has no trail bytes 7F-A0
                const char bytes[2] = {char(lead), char(trail)};
                const QString text = decode(QByteArrayView(bytes, 2));
                // A code the set leaves free reads as U+FFFD (the converter's error mark stays set).
                if (text.size() != 1) continue;
                const QChar c = text.at(0);
                if (c.category() == QChar::Other_PrivateUse || c.category() == QChar::Other_NotAssigned || c == QChar::ReplacementCharacter) continue;
                table.set(c.unicode());
                const bool isCounted = code >= counted.first && code <= counted.last;
                if (isCounted && (c.script() == QChar::Script_Han || c.script() == QChar::Script_Hangul)) ++countedFound;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    auto table = std::make_unique<Table>();
    struct Set {
        const char* name;
        const char* codec;
        std::initializer_list<Range> ranges;
        Range firstLevel;
        int expected; // the first level's size as the standard gives it
    };
    const Set sets[] = {
        {"GB2312", "GB2312", {{0xA1A1, 0xA9FE}, {0xB0A1, 0xD7FE}}, {0xB0A1, 0xD7FE}, 3755},
        {"JIS X 0208", "EUC-JP", {{0xA1A1, 0xA8FE}, {0xB0A1, 0xCFFE}}, {0xB0A1, 0xCFFE}, 2965},
        {"Big5", "Big5", {{0xA140, 0xA3BF, 0x40}, {0xA440, 0xC67E, 0x40}}, {0xA440, 0xC67E}, 5401},
        {"KS X 1001", "EUC-KR", {{0xA1A1, 0xACFE}, {0xB0A1, 0xC8FE}}, {0xB0A1, 0xC8FE}, 2350},
    };
    for (const Set& set : sets) {
        int found = 0;
        if (!addCodes(*table, set.codec, set.ranges, set.firstLevel, found)) {
            std::fprintf(stderr, "The platform has no %s converter (%s)\n", set.name, set.codec);
            return 1;
        }
        if (found != set.expected) {
            std::fprintf(stderr, "The %s converter gives %d characters of the first level, not %d\n", set.name, found, set.expected);
            return 1;
        }
    }

    QByteArray out = "// Made at build time by cmake/commonCharsTable.cpp from the platform's converters.\n"
                     "#include \"logic/ID3/commonChars.h\"\n\n"
                     "namespace {\n"
                     "const unsigned long long bits[1024] = {\n";
    for (int word = 0; word < 1024; ++word) {
        unsigned long long value = 0;
        for (int bit = 0; bit < 64; ++bit) value |= (unsigned long long)(*table)[size_t(word * 64 + bit)] << bit;
        out += QByteArray("0x") + QByteArray::number(value, 16) + (word % 8 == 7 ? ",\n" : ", ");
    }
    out += "};\n"
           "} // namespace\n\n"
           "bool isNationalCommonChar(char32_t c) { return c < 0x10000 && (bits[c >> 6] >> (c & 63) & 1); }\n";
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
        std::fprintf(stderr, "Can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
