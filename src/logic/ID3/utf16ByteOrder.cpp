#include "logic/ID3/utf16ByteOrder.h"

#include "logic/ID3/commonChars.h"

#include <QChar>
#include <QList>

#include <algorithm>
#include <utility>

// Text read in the wrong byte order is made of code points that land anywhere: both readings may
// be letters, so counting letters tells nothing. What real text gives and misread bytes seldom do:
// surrogates that pair up, characters among the common ones of the national character sets and
// the alphabets, neighbours of scripts that are written together, and no code point that no text
// holds (unassigned, private use, controls, a surrogate alone).

namespace {

using Blocks = std::initializer_list<std::pair<char32_t, char32_t>>;

bool isIn(char32_t c, Blocks blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [c](const auto& b) { return c >= b.first && c <= b.second; });
}

bool isLetterOfWord(char32_t c) { return QChar::isLetter(c) || QChar::isMark(c) || QChar::category(c) == QChar::Number_DecimalDigit; }

// A letter of the alphabets most text beyond ASCII is written in (the national sets hold kana,
// Greek and Cyrillic too).
bool isMajorAlphabetLetter(char32_t c) {
    static const Blocks blocks = {
        {0x00C0, 0x02AF}, // Latin-1's letters, Latin Extended-A and -B, IPA (African alphabets)
        {0x0370, 0x03FF}, // Greek
        {0x0400, 0x04FF}, // Cyrillic
        {0x0530, 0x06FF}, // Armenian, Hebrew, Arabic
        {0x0900, 0x0DFF}, // the Indic scripts, Sinhala
        {0x0E00, 0x0EFF}, // Thai, Lao
        {0x10A0, 0x10FF}, // Georgian
        {0x1E00, 0x1EFF}, // Latin Extended Additional (Vietnamese)
    };
    return isIn(c, blocks) && isLetterOfWord(c);
}

// A letter of any other alphabet or syllabary: all of them but CJK and Hangul (which the national
// sets judge) lie below U+2000 and in a few blocks above.
bool isOtherAlphabetLetter(char32_t c) {
    static const Blocks blocks = {
        {0x02B0, 0x1CFF}, // from the modifier letters to Vedic signs
        {0x1F00, 0x1FFF}, // Greek Extended
        {0x2C00, 0x2DFF}, // Glagolitic, Latin Extended-C, Coptic, Georgian Supplement, Tifinagh, Ethiopic and Cyrillic Extended
        {0xA000, 0xABFF}, // Yi, Lisu, Vai, Cyrillic Extended-B, Bamum, Latin Extended-D and the scripts of South-East Asia
        {0xFB00, 0xFDFF}, // Latin, Armenian and Hebrew ligatures, Arabic presentation forms
        {0xFE70, 0xFEFF},
    };
    return isIn(c, blocks) && isLetterOfWord(c);
}

// The symbols titles hold beyond the national sets: punctuation, currency, letterlike signs, number
// forms, arrows, mathematical and technical signs, enclosed numbers, shapes, dingbats, full- and
// half-width forms.
bool isCommonSymbol(char32_t c) {
    static const Blocks blocks = {{0x2010, 0x2027}, {0x2030, 0x205E}, {0x20A0, 0x20CF}, {0x2100, 0x23FF}, {0x2460, 0x27BF}, {0xFF01, 0xFFEE}};
    return isIn(c, blocks) && QChar::category(c) != QChar::Other_NotAssigned;
}

// A code point no text holds. A pair of surrogates beyond Qt's Unicode data (a newer emoji) is not
// one: the pairing is evidence enough.
bool isNoText(char32_t c, bool isPaired) {
    if (c == '\t' || c == '\n' || c == '\r') return false;
    switch (QChar::category(c)) {
    case QChar::Other_NotAssigned: return !isPaired || QChar::isNonCharacter(c);
    case QChar::Other_PrivateUse:
    case QChar::Other_Surrogate: // alone: a pair was joined before
    case QChar::Other_Control: return true;
    default: return QChar::isNonCharacter(c);
    }
}

// Scripts written together in one word count as one; digits, punctuation, symbols and marks go
// with any (0).
int scriptGroup(char32_t c) {
    const QChar::Script script = QChar::script(c);
    switch (script) {
    case QChar::Script_Common:
    case QChar::Script_Inherited: return 0;
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo: return QChar::Script_Han;
    default: return script;
    }
}

bool isHangulSyllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }
// The letters of the national sets' row of Hangul jamo standing alone: modern ones are written so
// ("ㅋㅋ"), beside a syllable they are not.
bool isCompatibilityJamo(char32_t c) { return c >= 0x3131 && c <= 0x318E; }
bool isArchaicJamo(char32_t c) { return c >= 0x3165 && c <= 0x318E; }
// An ideograph, a kana or a Hangul syllable: the letters CJK words are made of.
bool isCjkLetter(char32_t c) { return isHangulSyllable(c) || (QChar::isLetter(c) && scriptGroup(c) == QChar::Script_Han); }

// Code points real text seldom holds though they are assigned: the archaic jamo, the spaces of
// typesetting (U+2000-U+200A) and the format characters but the joiners and the direction marks.
bool isRareInText(char32_t c) {
    if (isArchaicJamo(c) || (c >= 0x2000 && c <= 0x200A)) return true;
    return QChar::category(c) == QChar::Other_Format && !(c >= 0x200C && c <= 0x200F);
}

// How much one character says for the reading it is part of: a letter (or digit) of the national
// sets or of a major alphabet more than a sign or a letter of a script few write in; beyond the
// basic plane (emoji, musical symbols, rare ideographs) a character comes only from a pair of
// surrogates, which misread bytes seldom make.
int commonWeight(char32_t c, bool isPaired) {
    if (isPaired) return QChar::isPrint(c) ? 4 : 0;
    if (isRareInText(c)) return -2;
    // An ideograph whose low byte is zero is one in 256 of them, while the same bytes the other way
    // round are a character of Latin-1, which most text holds: Hangul does not count here, as its
    // syllables of a zero low byte (가, 대, 저) are among the commonest.
    if (QChar::script(c) == QChar::Script_Han && (c & 0xFF) == 0) return isNationalCommonChar(c) ? 1 : -1;
    // The signs of the national sets beyond Latin-1 (…, ™, ★, the ideographic space) are as common in
    // titles as letters.
    if (c >= 0x2000 && isNationalCommonChar(c)) return 2;
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF) || isNationalCommonChar(c)) return QChar::isLetterOrNumber(c) ? 2 : 1;
    if (isMajorAlphabetLetter(c)) return 2;
    return isOtherAlphabetLetter(c) || isCommonSymbol(c) ? 1 : 0;
}

// What two neighbours say: two scripts that are not written together against the reading, less when
// one is Latin (names and brands stand in any text as they are), and a jamo beside a syllable; the
// ideographic space beside CJK letters, as a space beside Latin ones, and letters of one block of
// 256 (an alphabet's word) for it; one script for it where its letters are common ones.
int neighbourWeight(char32_t before, char32_t c) {
    if (before == 0) return 0;
    if ((isCompatibilityJamo(before) && isHangulSyllable(c)) || (isHangulSyllable(before) && isCompatibilityJamo(c))) return -4;
    if ((before == 0x3000 && isCjkLetter(c)) || (c == 0x3000 && isCjkLetter(before))) return 2;
    const int group = scriptGroup(c), groupBefore = scriptGroup(before);
    if (group != 0 && groupBefore != 0 && group != groupBefore) return group == QChar::Script_Latin || groupBefore == QChar::Script_Latin ? -2 : -4;
    const bool isSameScript = group != 0 && QChar::script(c) == QChar::script(before) && commonWeight(c, false) >= 2;
    return isSameScript + (c < 0x10000 && before >> 8 == c >> 8);
}

// A sign or a space of typesetting, not a letter, digit or plain space.
bool isSign(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return c != ' ' && (category == QChar::Separator_Space || (category >= QChar::Punctuation_Connector && category <= QChar::Symbol_Other));
}

struct Unit {
    char32_t c;
    bool isPaired;
};

// A Hangul syllable without a CJK letter beside it, and beside a sign or a jamo: Korean words are
// made of several, and a title of one stands alone. (An ideograph amid signs is written: "★彡".)
bool isLoneHangulSyllable(const QList<Unit>& string, qsizetype at) {
    const char32_t c = string[at].c;
    if (!isHangulSyllable(c)) return false;
    bool isBesideSign = false;
    for (const qsizetype next : {at - 1, at + 1}) {
        if (next < 0 || next >= string.size()) continue;
        const char32_t n = string[next].c;
        if (isCjkLetter(n) || n == 0x3000) return false;
        isBesideSign = isBesideSign || isSign(n) || isCompatibilityJamo(n);
    }
    return isBesideSign;
}

struct Reading {
    int evidence = 0; // for: common characters; against: code points of no text, scripts that do not meet in a word
    int latin1 = 0;   // characters below U+0100
};

constexpr int noText = -4;

// A string of which every character has a zero low byte and the other way round is printable ASCII:
// punctuation, digits and Latin text misread give letterlike signs, arrows, mathematical signs, box
// drawing, ideographs ending in 00, which real text seldom holds all alone. Each of its characters
// counts against the reading as a rare one, whatever it is: "!!!" misread is "℀℀℀", common signs.
bool isMisreadAscii(const QList<Unit>& string) {
    return !string.isEmpty() && std::all_of(string.begin(), string.end(), [](const Unit& u) {
        return !u.isPaired && (u.c & 0xFF) == 0 && u.c >= 0x2000 && u.c < 0x7F00;
    });
}

constexpr int misreadAscii = -2;

void addString(const QList<Unit>& string, Reading& reading) {
    if (isMisreadAscii(string)) {
        reading.evidence += misreadAscii * int(string.size());
        return;
    }
    for (qsizetype at = 0; at < string.size(); ++at) {
        const auto [c, isPaired] = string[at];
        reading.latin1 += c < 0x100;
        reading.evidence += isNoText(c, isPaired) ? noText : commonWeight(c, isPaired) - 2 * isLoneHangulSyllable(string, at);
        reading.evidence += neighbourWeight(at > 0 ? string[at - 1].c : 0, c);
    }
}

Reading read(QByteArrayView units, bool isBigEndian) {
    const auto unit = [&](qsizetype at) {
        const quint8 first = quint8(units[at]), second = quint8(units[at + 1]);
        return char16_t(isBigEndian ? first << 8 | second : second << 8 | first);
    };
    Reading reading;
    QList<Unit> string;
    bool isMarked = false;
    for (qsizetype at = 0; at + 1 < units.size(); at += 2) {
        char32_t c = unit(at);
        if (c == 0) {
            addString(string, reading);
            string.clear();
            isMarked = false;
            continue;
        }
        if (string.isEmpty() && !isMarked) isMarked = c == bigEndianMark || c == littleEndianMark;
        if (isMarked) continue;
        const bool isPaired = QChar::isHighSurrogate(c) && at + 3 < units.size() && QChar::isLowSurrogate(unit(at + 2));
        if (isPaired) {
            c = QChar::surrogateToUcs4(char16_t(c), unit(at + 2));
            at += 2;
        }
        string.append({c, isPaired});
    }
    addString(string, reading);
    return reading;
}

} // namespace

bool isBigEndianUtf16(QByteArrayView units) {
    const Reading bigEndian = read(units, true), littleEndian = read(units, false);
    if (bigEndian.evidence != littleEndian.evidence) return bigEndian.evidence > littleEndian.evidence;
    return bigEndian.latin1 > littleEndian.latin1;
}
