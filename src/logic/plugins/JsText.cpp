/*
 * Converts text between Qt's UTF-16, WTF-8 bytes and JSON values, and writes values as JavaScript
 * source. toWtf8() and fromWtf8() carry unpaired surrogates as three-byte sequences, so a text
 * stored by jsonText() comes back from textOf() unchanged. jsLiteral() and appendJson() call each
 * other to write source in plain ASCII. parseScriptJson() goes the other way, from JSON text to a
 * value, and puts U+FFFD in place of surrogate escapes that have no partner. No state is kept
 * between calls.
 */
#include "logic/plugins/JsText.h"

#include "logic/Exception.h"
#include "logic/plugins/Utf8Codec.h"

#include <cstring>
#include <optional>

namespace {
// Surrogates are not refused: U+D800 takes the three-byte branch and becomes ED A0 80.
void appendCodePoint(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

// One code point from `p`, or -1 for a malformed sequence (then one byte is skipped).
int decodeOne(const unsigned char*& p, const unsigned char* end) {
    // Only the lead byte is consumed up front; p moves past the continuation bytes on success
    // alone. After a bad sequence the next call therefore starts right behind the lead: E2 82 at
    // the end of the input gives -1 twice.
    const unsigned char lead = *p++;
    if (lead < 0x80) return lead;
    int length = 0;
    char32_t c = 0;
    // C0 and C1 could only begin overlong forms of ASCII, and leads above F4 only values past
    // U+10FFFF, so they fall through to -1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3;
        c = lead & 0x07;
    } else {
        return -1;
    }
    if (end - p < length) return -1;
    for (int i = 0; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        c = (c << 6) | (p[i] & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Catches what the lead byte can't show: E0 80 80 gives 0, below the three-byte minimum of
    // 0x800, and F4 90 80 80 gives 0x110000. Surrogates pass this check.
    if (c < minimum[length] || c > 0x10FFFF) return -1;
    p += length;
    return int(c);
}

void appendEscaped(QString& out, char16_t unit) {
    switch (unit) {
    case u'"': out += QStringLiteral("\\\""); return;
    case u'\\': out += QStringLiteral("\\\\"); return;
    case u'\n': out += QStringLiteral("\\n"); return;
    case u'\r': out += QStringLiteral("\\r"); return;
    case u'\t': out += QStringLiteral("\\t"); return;
    case u'\b': out += QStringLiteral("\\b"); return;
    case u'\f': out += QStringLiteral("\\f"); return;
    default: break;
    }
    if (unit >= 0x20 && unit < 0x7F) {
        out += QChar(unit);
        return;
    }
    // Controls, DEL and everything beyond ASCII (line separators, lone surrogates included).
    out += QStringLiteral("\\u") + QString::number(unit, 16).rightJustified(4, u'0');
}

// JSON text in plain ASCII: strings escaped unit by unit, so lone surrogates survive.
void appendJson(QString& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        // Strings don't go through dump(), which throws on the bytes of a lone surrogate because
        // they are not valid UTF-8.
        out += jsLiteral(textOf(value));
        return;
    case Json::value_t::array: {
        out += u'[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += u',';
            first = false;
            appendJson(out, element);
        }
        out += u']';
        return;
    }
    case Json::value_t::object: {
        out += u'{';
        bool first = true;
        for (const auto& [key, element] : value.items()) {
            if (!first) out += u',';
            first = false;
            out += jsLiteral(fromWtf8(key.data(), qsizetype(key.size())));
            out += u':';
            appendJson(out, element);
        }
        out += u'}';
        return;
    }
    // Bytes become an array of numbers, as JSON has no binary type: 01 FF is written as [1,255].
    case Json::value_t::binary: {
        out += u'[';
        bool first = true;
        for (const auto byte : value.get_binary()) {
            if (!first) out += u',';
            first = false;
            out += QString::number(byte);
        }
        out += u']';
        return;
    }
    // dump() would write a discarded value as <discarded>, which is not JSON.
    case Json::value_t::discarded:
        out += QStringLiteral("null");
        return;
    default:
        // null, booleans and numbers (NaN and infinities dump as null).
        out += QString::fromStdString(value.dump());
        return;
    }
}
std::optional<char16_t> escapedUnit(const std::string& text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    char16_t unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        unit = char16_t(unit * 16 + digit);
    }
    return unit;
}
} // namespace

// Takes the text by value because it is changed in place before parsing. Json::parse throws on an
// escaped surrogate without its partner, so those escapes are replaced first; other malformed JSON
// is left for the parser to reject.
Json parseScriptJson(std::string text) {
    replaceSurrogates(reinterpret_cast<uint8_t*>(text.data()), text.size());
    // A surrogate's escape and that of U+FFFD are as long: the escapes are mended in place.
    static constexpr char replacement[] = "\\ufffd";
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            inString = !inString;
            continue;
        }
        if (!inString || text[i] != '\\') continue;
        const std::optional<char16_t> unit = escapedUnit(text, i);
        if (!unit) {
            ++i;  // a one-letter escape: its letter is no quote
            continue;
        }
        if (QChar::isHighSurrogate(*unit)) {
            const std::optional<char16_t> next = escapedUnit(text, i + 6);
            if (next && QChar::isLowSurrogate(*next)) {
                i += 11;
                continue;
            }
        }
        if (QChar::isSurrogate(*unit)) std::memcpy(text.data() + i, replacement, 6);
        i += 5;
    }
    return Json::parse(text);
}

QByteArray toWtf8(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        // A pair must be joined into one code point, or it would be written as two three-byte
        // sequences instead of one of four: D83D DE00 becomes F0 9F 98 80. A high surrogate at the
        // end of the text or before another unit is written alone.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            appendCodePoint(out, QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else {
            appendCodePoint(out, unit);
        }
    }
    return out;
}

QString fromWtf8(const char* bytes, qsizetype size) {
    QString out;
    out.reserve(size);
    auto p = reinterpret_cast<const unsigned char*>(bytes);
    const auto end = p + size;
    while (p < end) {
        const int c = decodeOne(p, end);
        // One replacement character stands for each byte skipped, not for each broken sequence.
        if (c < 0)
            out += QChar(QChar::ReplacementCharacter);
        else if (c >= 0x10000)
            out += QChar::fromUcs4(char32_t(c));
        else
            out += QChar(char16_t(c));
    }
    return out;
}

Json jsonText(const QString& text) {
    const QByteArray bytes = toWtf8(text);
    return Json(std::string(bytes.constData(), size_t(bytes.size())));
}

QString textOf(const Json& value, const QString& what) {
    if (!value.is_string()) throw AppException(what + QStringLiteral(" must be a text"));
    const auto& text = value.get_ref<const std::string&>();
    return fromWtf8(text.data(), qsizetype(text.size()));
}

QString shownTextOf(const Json& value, const QString& what, qsizetype maxLength) {
    if (!value.is_string()) throw AppException(what + QStringLiteral(" must be a text"));
    const auto& text = value.get_ref<const std::string&>();
    // Only the leading bytes that utf8PrefixFor() gives for maxLength are decoded, so a huge text
    // isn't converted whole just to be shortened; cutText() then applies the limit itself.
    return cutText(fromWtf8(text.data(), utf8PrefixFor(text.data(), qsizetype(text.size()), maxLength)), maxLength);
}

QString jsLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar ch : text) appendEscaped(out, ch.unicode());
    out += u'"';
    return out;
}

// Gives an expression to place in script source. Arrays and objects are written as JSON and then
// escaped again as a string: {"a":1} becomes JSON.parse("{\"a\":1}"). Parsing makes a "__proto__"
// key an ordinary property, where an object literal would set the prototype.
QString jsLiteral(const Json& value) {
    if (!value.is_structured() && !value.is_binary()) {
        QString out;
        appendJson(out, value);
        return out;
    }
    QString json;
    appendJson(json, value);
    // A list of byte numbers needs no parsing and already is a valid array literal.
    if (value.is_binary()) return json;
    return QStringLiteral("JSON.parse(") + jsLiteral(json) + u')';
}
