/*
 * Turns values into texts for the screen, the log, file names and script source, and converts to
 * and from Base64. The functions keep no state between calls beyond constant tables built on first
 * use. Two groups share private helpers: file names are escaped first and then shortened by their
 * UTF-8 size, and both script escapers pass each character through one common step before their
 * own rules. Cutting code works in UTF-16 units or UTF-8 bytes and takes care not to split a
 * character. The Base64 pair reports bad input by throwing AppException.
 */
#include "logic/utils.h"

#include "logic/Exception.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>

// Both divisions truncate, so a started second is not counted: 59'999'999 gives "0:59". For
// 4'503'000'000 there are 75 whole minutes and 4503 - 4500 = 3 seconds, hence "75:03".
QString formatDuration(qint64 microseconds) {
    const qint64 minutes = microseconds / 60'000'000;
    const qint64 seconds = microseconds / 1'000'000 - 60 * minutes;
    return QString::number(minutes) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
}

QString durationText(std::chrono::microseconds duration) {
    // The sign is split off first, because each quotient and remainder below would otherwise carry
    // its own minus. 3'723'000'004 becomes "1:02:03.000004".
    const qint64 us = duration.count();
    const qint64 magnitude = us < 0 ? -us : us;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(us < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 3'600'000'000)
        .arg(magnitude / 60'000'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude / 1'000'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 1'000'000, 6, 10, QLatin1Char('0'));
}

// "0:00" is what formatDuration() gives for zero and anything else under one second; the separator
// is then dropped together with the time.
QString formatBottomLine(const QString& time, const QString& text) {
    return time == QLatin1String("0:00") ? text : time + QStringLiteral(" · ") + text;
}

QString formatBytes(qint64 bytes) {
    if (bytes == 0) return QStringLiteral("0 Bytes");
    static const std::array<const char*, 5> units = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    size_t index = 0;
    // Stops at the last unit, so sizes past 1024 TB stay in TB with a growing number. Below 1024
    // the loop does not run: 5 gives "5.00 B".
    while (value >= 1024 && index < units.size() - 1) {
        value /= 1024;
        ++index;
    }
    return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(units[index]);
}

namespace {
// The longest prefix of `text` that fits in `maxBytes` of UTF-8, never splitting a surrogate pair.
QString truncateUtf8(const QString& text, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        // A lone surrogate keeps its own value (0xD800 to 0xDFFF) and is therefore counted as
        // three bytes.
        const char32_t cp = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const int width = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // Whole characters only: with a limit of 4, "a€b" counts 1, then 4, and "b" would make 5,
        // so "a€" is returned.
        if (bytes + width > maxBytes) break;
        bytes += width;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

// The name's extension with its dot, when it looks like one: short, after a non-empty stem, no spaces.
QString shortExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension, since the stem before it would be empty, and a final dot
    // has nothing after it.
    if (dot <= 0 || dot == name.size() - 1) return {};
    const QString ext = name.mid(dot);
    // The 16 bytes include the dot. A longer tail, or one with a space as in "Vol. 2 live", is
    // treated as part of the title, which may be cut.
    if (ext.toUtf8().size() > 16 || ext.contains(QLatin1Char(' '))) return {};
    return ext;
}
} // namespace

QString escapeFilename(const QString& name, int maxBytes) {
    static const std::array<std::pair<QChar, const char*>, 9> table = {{
        {u'|', "[pipe]"},
        {u'\\', "[backslash]"},
        {u'?', "[question_mark]"},
        {u'*', "[asterisk]"},
        {u'<', "[less_than]"},
        {u'>', "[more_than]"},
        {u'"', "[double_quotes]"},
        {u':', "[colon]"},
        {u'/', "[slash]"},
    }};
    QString result = name;
    // The order of the table does not matter: no replacement word contains a character of the
    // table, so nothing is escaped twice. "AC/DC" becomes "AC[slash]DC".
    for (const auto& [ch, word] : table) result.replace(ch, QLatin1String(word));
    // NUL ends a path for the operating system; line breaks and other controls make names unusable.
    for (QChar& ch : result)
        if (ch.category() == QChar::Other_Control) ch = QLatin1Char('_');
    // No step above removes characters, so this is reached for an empty input only.
    if (result.isEmpty()) return QStringLiteral("_");
    if (result == QLatin1String(".") || result == QLatin1String(".."))
        return result.replace(QLatin1Char('.'), QStringLiteral("[dot]"));

    // Measured after escaping, because the bracketed words make the name longer than the title
    // was.
    if (result.toUtf8().size() <= maxBytes) return result;
    QString ext = shortExtension(result);
    // The extension is paid for first: with a limit of 255 and ".flac" the stem gets 250 bytes.
    qsizetype budget = maxBytes - ext.toUtf8().size();
    // An extension has at most 16 bytes, so this happens only for very small limits. The whole
    // name, extension included, is then cut as one piece.
    if (budget < 1) {
        ext.clear();
        budget = qMax(maxBytes, 1);
    }
    QString stem = truncateUtf8(result.chopped(ext.size()), budget);
    // The stem is empty when its first character alone is wider than the budget; "_" takes one
    // byte and so still fits.
    if (stem.isEmpty()) stem = QStringLiteral("_");
    return stem + ext;
}

std::optional<QString> extensionFromMime(const QString& mime) {
    if (mime == QLatin1String("image/png")) return QStringLiteral("png");
    if (mime == QLatin1String("image/jpeg")) return QStringLiteral("jpeg");
    return std::nullopt;
}

// Two spellings lead to "image/jpeg", while extensionFromMime() gives back "jpeg", so ".jpg" does
// not survive a round trip.
std::optional<QString> mimeFromPath(const QString& path) {
    if (path.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
    if (path.endsWith(QLatin1String(".jpeg")) || path.endsWith(QLatin1String(".jpg"))) return QStringLiteral("image/jpeg");
    return std::nullopt;
}

// The default replaces an absent MIME type only; a present but empty one would be kept, so callers
// pass none for "unknown".
PictureTag bytesToPictureTag(const QByteArray& bytes, const std::optional<QString>& mime) {
    return PictureTag{mime.value_or(QStringLiteral("image/jpeg")), bytes};
}

QString listText(const QStringList& list) { return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']'); }

// Looks for "\n" alone; a lone "\r" does not count as a line break here.
bool checkAnyHasNewline(const QStringList& list) {
    for (const QString& s : list)
        if (s.contains(QLatin1Char('\n'))) return true;
    return false;
}

QStringList prefixOrNotFilenames(const QStringList& names, const QString& folder) {
    QStringList result;
    result.reserve(names.size());
    for (const QString& name : names) {
        // An empty folder must leave the name alone: joining would turn "a.mp3" into "/a.mp3", an
        // absolute path. With the folder "/m" the result is "/m/a.mp3", and an empty name stands
        // for the folder itself.
        if (name.startsWith(QLatin1Char('/')) || folder.isEmpty())
            result.append(name);
        else if (name.isEmpty())
            result.append(folder);
        else
            result.append(folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name);
    }
    return result;
}

namespace {
QString unicodeEscape(char16_t unit) {
    return QStringLiteral("\\u%1").arg(uint(unit), 4, 16, QLatin1Char('0'));
}

bool isLoneSurrogate(const QString& text, qsizetype i) {
    const QChar ch = text.at(i);
    // Only the direct neighbour decides: in high, high, low the first unit is lone and the other
    // two form a pair.
    if (ch.isHighSurrogate()) return !(i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
    if (ch.isLowSurrogate()) return !(i > 0 && text.at(i - 1).isHighSurrogate());
    return false;
}

// Escapes shared by both literal kinds. Line breaks are written as escapes: a raw one ends a
// single-quoted literal, and a template literal turns a raw "\r" or "\r\n" into "\n". NUL would
// end the snippet wherever it passes as a C string; lone surrogates would not survive the trip
// through UTF-8 source text.
bool appendCommonEscape(QString& out, const QString& text, qsizetype i) {
    // Returns true when it has written the character, so the caller must then skip its own rules.
    // Otherwise nothing was appended.
    const QChar ch = text.at(i);
    switch (ch.unicode()) {
    case u'\\': out += QStringLiteral("\\\\"); return true;
    case u'\n': out += QStringLiteral("\\n"); return true;
    case u'\r': out += QStringLiteral("\\r"); return true;
    // The two-digit form has a fixed length, so a digit that follows in the text cannot be read as
    // part of the escape, as it could after "\0".
    case u'\0': out += QStringLiteral("\\x00"); return true;
    default: break;
    }
    if (isLoneSurrogate(text, i)) {
        out += unicodeEscape(ch.unicode());
        return true;
    }
    return false;
}
} // namespace

// Each input character is looked at once, so the backslashes added here are not escaped again. The
// line and paragraph separators are escaped too, since older script engines end a quoted literal
// at them.
QString sanitize(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (appendCommonEscape(out, text, i)) continue;
        const QChar ch = text.at(i);
        if (ch == u'\'')
            out += QStringLiteral("\\'");
        else if (ch == QChar(0x2028) || ch == QChar(0x2029))
            out += unicodeEscape(ch.unicode());
        else
            out += ch;
    }
    return out;
}

QString sanitizeWithTicks(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (appendCommonEscape(out, text, i)) continue;
        const QChar ch = text.at(i);
        // A dollar sign opens a substitution only in front of "{", so "$5" stays as it is and
        // "${a}" becomes "\${a}".
        if (ch == u'`')
            out += QStringLiteral("\\`");
        else if (ch == u'$' && i + 1 < text.size() && text.at(i + 1) == u'{')
            out += QStringLiteral("\\$");
        else
            out += ch;
    }
    return out;
}

QString btoa(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        // Checked before the narrowing to char, which would silently drop the upper byte. U+00E9
        // passes as the byte E9 and gives "6Q==".
        if (ch.unicode() > 0xFF)
            throw AppException(QStringLiteral("btoa: character U+") +
                               QString::number(ch.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                               QStringLiteral(" is outside the range 0 to 255"));
        bytes.append(char(ch.unicode()));
    }
    return QString::fromLatin1(bytes.toBase64());
}

QString atob(const QString& text) {
    const QString invalid = QStringLiteral("atob: the text is not valid Base64");
    for (const QChar ch : text)
        if (ch.unicode() > 0x7F) throw AppException(invalid);
    // Padding may be left out, as browsers allow; a lone last character encodes no byte.
    qsizetype dataLength = text.size();
    while (dataLength > 0 && text.at(dataLength - 1) == u'=') --dataLength;
    if (dataLength % 4 == 1) throw AppException(invalid);
    // Without the abort option Qt skips characters outside the alphabet; with it they end in an
    // error, spaces and line breaks included.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) throw AppException(invalid);
    return QString::fromLatin1(decoded.decoded);
}

// Takes off one slash at most: "a//" becomes "a/", and "/" becomes an empty text.
QString removeTrailingSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

// A root ("/" or a letter with a colon) must be followed by at least one listed character, so "/"
// and "C:" alone fail. Characters not listed, such as a comma or "&", make the path invalid.
bool isValidAbsolutePath(const QString& path) {
    // \w is ASCII-only here on purpose: letters of other scripts come in through \p{L}.
    // \A and \z: PCRE's "$" would also match before a final line break.
    static const QRegularExpression re(QStringLiteral("\\A(\\/|\\p{L}:)[\\p{L}A-Za-z0-9_\\- \\/.\\\\()'\"]+\\z"));
    return re.match(path).hasMatch();
}

QString cutText(const QString& text, qsizetype maxLength) {
    if (text.size() <= maxLength) return text;
    const QChar ellipsis(0x2026);
    // One unit is reserved for the ellipsis: a limit of 5 turns "abcdefg" into "abcd…". The lower
    // bound matters because left() returns the whole text for a negative count.
    qsizetype kept = std::max<qsizetype>(maxLength - 1, 0);
    // The low half of this pair would be cut off, so the high half goes too and the result is one
    // unit shorter.
    if (kept > 0 && text.at(kept - 1).isHighSurrogate()) --kept;
    return text.left(kept) + ellipsis;
}

QString oneLine(const QString& text) {
    const auto isBreak = [](QChar c) {
        switch (c.unicode()) {
        case u'\n':
        case u'\v':
        case u'\f':
        case u'\r':
        case 0x0085:
        case 0x2028:
        case 0x2029: return true;
        default: return false;
        }
    };
    if (std::none_of(text.begin(), text.end(), isBreak)) return text;
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isBreak(c)) {
            line += c;
            continue;
        }
        // Steps over the LF so that CR LF gives one space; LF followed by CR gives two.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
        line += u' ';
    }
    return line;
}

qsizetype utf8PrefixFor(const char* bytes, qsizetype size, qsizetype maxLength) {
    // A code unit takes at most three bytes; one more than maxLength units tells the text is longer,
    // and one more again covers a character cut at the end.
    const qsizetype enough = (maxLength + 2) * 3;
    if (size <= enough) return size;
    // Here size is greater than enough, so bytes[end] can be read. Stepping back to the first byte
    // of a character loses at most three bytes of valid UTF-8: for 4096 units, 12294 - 3 bytes
    // still hold at least 4097 units, so cutText() sees that the text is too long.
    qsizetype end = enough;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
    return end;
}
