/*
 * Tests the text helpers with Qt Test: cutting and joining lines, formatting, file names, MIME
 * lookups, JavaScript escaping, base64 and path checks. Most tests are pairs in which the `_data`
 * slot fills a table and the slot of the same name runs once per row. Expected values are written
 * out by hand, except for the escapes, which are proved by running the escaped text through a real
 * QuickJS engine. The tests share no state, so rows can be added or reordered freely.
 */
#include "logic/Exception.h"
#include "logic/utils.h"

#include <QTest>

#include <optional>
#include <vector>

extern "C" {
#include <quickjs.h>
}

using namespace Qt::StringLiterals;

namespace {
// Evaluates `source` in a fresh engine and gives the code units of the resulting string, joined by
// ",", so lone surrogates and NUL compare exactly; an exception gives "exception: <message>".
QString evalToCodeUnits(const QString& source) {
    JSRuntime* rt = JS_NewRuntime();
    // Caps the engine's stack at 1 MiB, so runaway recursion in a script comes back as an
    // exception and not as a crash.
    JS_SetMaxStackSize(rt, 1024 * 1024);
    JSContext* ctx = JS_NewContext(rt);
    // The source is pasted in as the argument of a function expression, so it must be one
    // JavaScript expression. A literal that is not closed properly becomes a syntax error. A lone
    // surrogate does not survive `toUtf8`, so it arrives intact only if the source spells it as an
    // escape.
    const QByteArray script = "(function (s) { const u = []; for (let i = 0; i < s.length; i++) u.push(s.charCodeAt(i));"
                              " return u.join(','); })(" + source.toUtf8() + ")";
    // The length is passed separately, so a NUL inside the script does not end it. QuickJS also
    // wants a zero byte after the last character, which `constData` provides.
    JSValue value = JS_Eval(ctx, script.constData(), size_t(script.size()), "<test>", JS_EVAL_TYPE_GLOBAL);
    QString result;
    if (JS_IsException(value)) {
        // Takes the pending exception out of the context; the caller owns it from here and has to
        // free it.
        JSValue ex = JS_GetException(ctx);
        // The conversion can itself throw and return null, hence the fallback to an empty string
        // below.
        const char* s = JS_ToCString(ctx, ex);
        result = QStringLiteral("exception: ") + QString::fromUtf8(s ? s : "");
        JS_FreeCString(ctx, s);
        JS_FreeValue(ctx, ex);
    } else {
        const char* s = JS_ToCString(ctx, value);
        result = QString::fromUtf8(s ? s : "");
        JS_FreeCString(ctx, s);
    }
    // Values must be freed before their context, and the context before its runtime. For an
    // exception marker this call does nothing, as the marker holds no reference.
    JS_FreeValue(ctx, value);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
    return result;
}

// Builds the same format on the C++ side: decimal UTF-16 units joined by commas, so "aЖ" gives
// "97,1046". Empty text gives an empty string, just as joining an empty array does in the engine.
QString codeUnits(const QString& text) {
    QStringList units;
    for (const QChar ch : text) units.append(QString::number(ch.unicode()));
    return units.join(QLatin1Char(','));
}

// Repeats a whole piece, which may hold several code units, as "[slash]" or an emoji does; zero
// times gives an empty string.
QString repeated(const QString& piece, int times) {
    QString s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}
} // namespace

// Private slots are found and run by Qt Test through the meta-object. A column name and type given
// to `addColumn` must match the `QFETCH` that reads it, or the test fails at run time.
class TestUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A text past the bound keeps its start and ends in "…", never in half a surrogate pair.
    void cutsLongTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString ellipsis(QChar(0x2026));
        // Stored as a high and a low surrogate, so a cut counted in code units can fall between
        // them.
        const QString clef = QString::fromUcs4(U"\U0001D11E");  // two code units
        QTest::newRow("short") << u"abcd"_s << u"abcd"_s;
        QTest::newRow("exactly the bound") << u"abcde"_s << u"abcde"_s;
        // The ellipsis counts towards the bound of 5: four units are kept and the fifth is "…".
        QTest::newRow("one over") << u"abcdef"_s << u"abcd"_s + ellipsis;
        // Keeping four units would end on the high half of the clef, so the whole pair goes and
        // the result is only four units long.
        QTest::newRow("pair at the cut") << u"abc"_s + clef + u"xyz"_s << u"abc"_s + ellipsis;
        // Here the pair fills units three and four, so it fits whole and the result uses all five
        // units.
        QTest::newRow("pair before the cut") << u"ab"_s + clef + u"xyz"_s << u"ab"_s + clef + ellipsis;
    }
    void cutsLongTexts() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(cutText(text, 5), expected);
        // Converting only the prefix of its UTF-8 gives the same cut text.
        const QByteArray bytes = text.toUtf8();
        // `utf8PrefixFor` lets a caller avoid converting a huge buffer. Its prefix has to decode
        // to enough text for `cutText` to still see whether the bound was passed; otherwise the
        // ellipsis would be lost.
        QCOMPARE(cutText(QString::fromUtf8(bytes.constData(), utf8PrefixFor(bytes.constData(), bytes.size(), 5)), 5), expected);
    }
    void prefixEndsOnACharacter() {
        const QByteArray bytes = QString(100, QChar(0x00E9)).toUtf8();  // two bytes each
        const qsizetype prefix = utf8PrefixFor(bytes.constData(), bytes.size(), 10);
        // The buffer holds 200 bytes, so the prefix must be shorter than that. An even length
        // means that no two-byte letter was split.
        QVERIFY(prefix < bytes.size() && prefix % 2 == 0);
        // More than 10 units are needed: a prefix that decoded to exactly 10 would look like a
        // text that fits, and `cutText` would add no ellipsis.
        QVERIFY(QString::fromUtf8(bytes.constData(), prefix).size() > 10);
    }

    // Every kind of line break becomes one space; a CR LF pair is one break.
    void oneLineJoinsLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no break") << u"a b"_s << u"a b"_s;
        QTest::newRow("LF") << u"a\nb"_s << u"a b"_s;
        QTest::newRow("CR LF") << u"a\r\nb"_s << u"a b"_s;
        // Only CR followed by LF is a pair. In the reverse order they are two breaks, which gives
        // two spaces between b and c.
        QTest::newRow("CR, then LF CR") << u"a\rb\n\rc"_s << u"a b  c"_s;
        // Breaks at the ends also turn into spaces; nothing is trimmed.
        QTest::newRow("breaks at the ends") << u"\na\n"_s << u" a "_s;
        QTest::newRow("line and paragraph separators") << u"a\u2028b\u2029c"_s << u"a b c"_s;
        QTest::newRow("next line, vertical tab, form feed") << u"a\u0085b\vc\fd"_s << u"a b c d"_s;
    }
    void oneLineJoinsLines() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(oneLine(text), expected);
    }

    void formatsDurations_data() {
        QTest::addColumn<qint64>("microseconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "0:00";
        // Part seconds are dropped, not rounded, so 59.9 s does not jump to "1:00".
        QTest::newRow("59.9 s") << qint64(59'900'000) << "0:59";
        QTest::newRow("60 s") << qint64(60'000'000) << "1:00";
        QTest::newRow("3 min 5 s") << qint64(185'000'000) << "3:05";
        QTest::newRow("an hour has no hour field") << qint64(3'600'000'000) << "60:00";
        // 4503 s is 75 × 60 + 3. Minutes grow past 59 without carrying, and seconds are padded to
        // two digits.
        QTest::newRow("75 min 3 s") << qint64(4'503'000'000) << "75:03";
    }
    void formatsDurations() {
        QFETCH(qint64, microseconds);
        QFETCH(QString, expected);
        QCOMPARE(formatDuration(microseconds), expected);
    }

    void formatsBottomLine() {
        // A duration of "0:00" is treated as unknown, and it is left out together with the
        // separator.
        QCOMPARE(formatBottomLine(QStringLiteral("0:00"), QStringLiteral("Artist")), QStringLiteral("Artist"));
        QCOMPARE(formatBottomLine(QStringLiteral("3:05"), QStringLiteral("Artist")), QStringLiteral("3:05 · Artist"));
        // An empty artist does not remove the separator, so the line ends in "· " with its
        // trailing space.
        QCOMPARE(formatBottomLine(QStringLiteral("0:01"), QString()), QStringLiteral("0:01 · "));
    }

    void formatsBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        // Zero has its own wording, without decimals and with "Bytes" in place of "B".
        QTest::newRow("zero") << qint64(0) << "0 Bytes";
        QTest::newRow("one") << qint64(1) << "1.00 B";
        QTest::newRow("1023") << qint64(1023) << "1023.00 B";
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB";
        QTest::newRow("MiB") << qint64(1) * 1024 * 1024 << "1.00 MB";
        // 3 × 512 MiB is 1536 MiB, which is 1.5 times 1024 MiB. Units step by 1024 although they
        // are written KB, MB and GB.
        QTest::newRow("GiB and a half") << qint64(3) * 512 * 1024 * 1024 << "1.50 GB";
        // There is no unit above TB here, so the number itself grows to 1024. The shift starts
        // from a `qint64` because 2^50 does not fit in an `int`.
        QTest::newRow("2^50 stays in TB") << (qint64(1) << 50) << "1024.00 TB";
    }
    void formatsBytes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(formatBytes(bytes), expected);
    }

    void escapesFilenames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("slash and colon") << "a/b:c" << "a[slash]b[colon]c";
        QTest::newRow("every forbidden character")
            << "|\\?*<>\":/" << "[pipe][backslash][question_mark][asterisk][less_than][more_than][double_quotes][colon][slash]";
        QTest::newRow("plain title") << "Song (Live) - 2001.mp3" << "Song (Live) - 2001.mp3";
        // Control characters are replaced one by one, so CR and tab side by side give two
        // underscores.
        QTest::newRow("line breaks and tabs") << "a\nb\r\tc" << "a_b__c";
        QTest::newRow("NUL and DEL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0x7F) << "a_b_";
        QTest::newRow("C1 control") << QStringLiteral("a") + QChar(0x85) << "a_";
        // A file name cannot be empty, so one underscore stands in.
        QTest::newRow("empty") << "" << "_";
        // "." and ".." mean directories to the file system, so their dots are spelled out. Three
        // dots are an ordinary name and stay as they are.
        QTest::newRow("dot") << "." << "[dot]";
        QTest::newRow("dot dot") << ".." << "[dot][dot]";
        QTest::newRow("three dots are a name") << "..." << "...";
        QTest::newRow("non-ASCII kept") << "Кино – Группа крови" << "Кино – Группа крови";
    }
    void escapesFilenames() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(escapeFilename(name), expected);
    }

    void shortensLongFilenames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("expected");
        // The limit covers the extension: 255 less the 4 bytes of ".mp3" leaves 251 letters.
        QTest::newRow("ASCII keeps extension") << repeated(QStringLiteral("a"), 300) + ".mp3" << 255
                                               << repeated(QStringLiteral("a"), 251) + ".mp3";
        QTest::newRow("exactly 255 stays") << repeated(QStringLiteral("b"), 255) << 255 << repeated(QStringLiteral("b"), 255);
        // The extension leaves 251 bytes, which hold 125 letters of two bytes each. The result is
        // 254 bytes, since one more byte would be half a letter.
        QTest::newRow("two-byte letters are not split") << repeated(QStringLiteral("я"), 200) + ".m4a" << 255
                                                        << repeated(QStringLiteral("я"), 125) + ".m4a";
        // An emoji takes four bytes in UTF-8, so 63 of them use 252 bytes and the three left over
        // stay unused.
        QTest::newRow("surrogate pairs are not split") << repeated(QStringLiteral("🎵"), 70) << 255
                                                       << repeated(QStringLiteral("🎵"), 63);
        QTest::newRow("room for an extension the caller adds") << repeated(QStringLiteral("c"), 300) << 251
                                                               << repeated(QStringLiteral("c"), 251);
        // The limit applies after escaping: 40 slashes grow to 280 bytes. 36 whole tags take 252
        // and the last three bytes are "[sl", so a tag may be cut in the middle.
        QTest::newRow("escapes count") << repeated(QStringLiteral("/"), 40) << 255 << repeated(QStringLiteral("[slash]"), 36) + "[sl";
        // The text after the dot is too long to be kept as an extension, so the name is simply cut
        // at 255 bytes: 250 letters and the five characters ". a l".
        QTest::newRow("a long dotted tail is no extension")
            << repeated(QStringLiteral("d"), 250) + ". a long remark after a dot" << 255
            << repeated(QStringLiteral("d"), 250) + ". a l";
    }
    void shortensLongFilenames() {
        QFETCH(QString, name);
        QFETCH(int, maxBytes);
        QFETCH(QString, expected);
        const QString result = escapeFilename(name, maxBytes);
        QCOMPARE(result, expected);
        // The limit is in UTF-8 bytes, not code units, because file systems commonly limit names
        // to 255 bytes.
        QVERIFY(result.toUtf8().size() <= maxBytes);
    }

    void mimeTables_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::newRow("png") << "/c/a.png" << std::optional<QString>(QStringLiteral("image/png"));
        QTest::newRow("jpeg") << "a.jpeg" << std::optional<QString>(QStringLiteral("image/jpeg"));
        QTest::newRow("jpg") << "a.jpg" << std::optional<QString>(QStringLiteral("image/jpeg"));
        // The match is case-sensitive and looks only at the end of the path; anything else gives
        // an empty optional, not a default type.
        QTest::newRow("upper case PNG") << "a.PNG" << std::optional<QString>();
        QTest::newRow("gif") << "a.gif" << std::optional<QString>();
        QTest::newRow("png inside the name") << "a.png.txt" << std::optional<QString>();
    }
    void mimeTables() {
        QFETCH(QString, path);
        QFETCH(std::optional<QString>, mime);
        QCOMPARE(mimeFromPath(path), mime);
    }

    void extensionsFromMime() {
        QCOMPARE(extensionFromMime(QStringLiteral("image/png")), std::optional<QString>(QStringLiteral("png")));
        // The lookups are not exact inverses: "a.jpg" gives "image/jpeg", which leads back to
        // "jpeg" and not "jpg".
        QCOMPARE(extensionFromMime(QStringLiteral("image/jpeg")), std::optional<QString>(QStringLiteral("jpeg")));
        QCOMPARE(extensionFromMime(QStringLiteral("image/JPEG")), std::nullopt);
        QCOMPARE(extensionFromMime(QStringLiteral("image/webp")), std::nullopt);
        // Without a MIME type the picture is labelled as JPEG, whatever its bytes are; a given
        // type is kept.
        QCOMPARE(bytesToPictureTag("xy", std::nullopt), (PictureTag{QStringLiteral("image/jpeg"), "xy"}));
        QCOMPARE(bytesToPictureTag("xy", QStringLiteral("image/png")), (PictureTag{QStringLiteral("image/png"), "xy"}));
    }

    void listTests() {
        // Only a line feed counts as a newline here, so a lone CR passes unnoticed.
        QVERIFY(!checkAnyHasNewline({QStringLiteral("a"), QStringLiteral("b\r")}));
        QVERIFY(checkAnyHasNewline({QStringLiteral("a"), QStringLiteral("b\nc")}));
        QVERIFY(!checkAnyHasNewline({}));
        // An empty list has no missing entry, so the answer is true.
        QVERIFY(checkEveryNotNull(std::vector<std::optional<QString>>{}));
        // A null `QString` is still a value inside the optional; only `std::nullopt` counts as
        // missing.
        QVERIFY(checkEveryNotNull(std::vector<std::optional<QString>>{QString(), QStringLiteral("x")}));
        QVERIFY(!checkEveryNotNull(std::vector<std::optional<QString>>{QStringLiteral("x"), std::nullopt}));
        QCOMPARE(listText({QStringLiteral("a"), QStringLiteral("b c")}), QStringLiteral("[a, b c]"));
        QCOMPARE(listText({}), QStringLiteral("[]"));
    }

    void prefixesRelativeNames() {
        const QStringList names{QStringLiteral("/abs/a.mp3"), QStringLiteral("rel.mp3"), QStringLiteral("sub/b.mp3"),
                                QStringLiteral("C:\\x.mp3")};
        const QStringList expected{QStringLiteral("/abs/a.mp3"), QStringLiteral("/music/rel.mp3"),
                                   QStringLiteral("/music/sub/b.mp3"), QStringLiteral("/music/C:\\x.mp3")};
        QCOMPARE(prefixOrNotFilenames(names, QStringLiteral("/music")), expected);
        // The folder may end in a slash or not; the result has a single slash either way.
        QCOMPARE(prefixOrNotFilenames(names, QStringLiteral("/music/")), expected);
        QCOMPARE(prefixOrNotFilenames({}, QStringLiteral("/music")), QStringList());
    }

    void sanitizeWithTicksPrefixesEachSpecial() {
        // A dollar sign is escaped only in front of "{", where a template literal would start a
        // substitution. The lone "$" before "e" stays.
        QCOMPARE(sanitizeWithTicks(QStringLiteral("a\\b`c${d}$e")), QStringLiteral("a\\\\b\\`c\\${d}$e"));
        QCOMPARE(sanitize(QStringLiteral("it's a\\b")), QStringLiteral("it\\'s a\\\\b"));
    }

    // Both escapes must make the engine read back exactly the text that went in.
    void sanitizedTextReadsBack_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "hello";
        QTest::newRow("empty") << "";
        QTest::newRow("single quote") << "it's";
        QTest::newRow("backslashes") << "a\\b\\\\c\\";
        // These hold a backslash and letters, not the characters they resemble. If the backslash
        // were left single, the engine would read "\x41" as "A".
        QTest::newRow("escape lookalikes") << "\\n \\x41 \\u0041 \\'";
        // A raw line break is not allowed inside a quoted literal, and a template literal turns
        // raw CR and CRLF into LF, so the CR rows need an escape in both forms.
        QTest::newRow("line feed") << "first\nsecond";
        QTest::newRow("carriage return") << "first\rsecond";
        QTest::newRow("CRLF") << "first\r\nsecond\r\n";
        QTest::newRow("backticks") << "`tick` ``";
        QTest::newRow("substitution") << "${1+1} $ {x} $${y} \\${z}";
        QTest::newRow("line and paragraph separators") << QStringLiteral("a") + QChar(0x2028) + "b" + QChar(0x2029);
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + "b";
        QTest::newRow("lone surrogates") << QStringLiteral("a") + QChar(0xD800) + "b" + QChar(0xDC00);
        QTest::newRow("non-ASCII") << "Ёлка 🎵 ü";
        // If the quote ended the literal early, the `throw` would run and the result would be the
        // "exception: " text instead of the code units.
        QTest::newRow("quote breakout") << "'); throw new Error('x'); ('";
        QTest::newRow("template breakout") << "`); throw new Error(`x`); (`";
    }
    void sanitizedTextReadsBack() {
        QFETCH(QString, text);
        // The escapes do not add the surrounding quotes, so the test puts them on. All rows go
        // through both forms, whichever quote they were written for.
        QCOMPARE(evalToCodeUnits(QLatin1Char('\'') + sanitize(text) + QLatin1Char('\'')), codeUnits(text));
        QCOMPARE(evalToCodeUnits(QLatin1Char('`') + sanitizeWithTicks(text) + QLatin1Char('`')), codeUnits(text));
    }

    void base64_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("base64");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("hello") << "hello" << "aGVsbG8=";
        // Characters map to bytes by code: FF 00 splits into the six-bit groups 63, 48 and 0,
        // which are "/", "w" and "A", plus one pad.
        QTest::newRow("high Latin-1 and NUL") << QStringLiteral("\u00FF") + QChar(0) << "/wA=";
        QTest::newRow("two pads") << "a" << "YQ==";
    }
    void base64() {
        QFETCH(QString, text);
        QFETCH(QString, base64);
        QCOMPARE(btoa(text), base64);
        QCOMPARE(atob(base64), text);
    }

    void base64RoundTripsEveryByte() {
        QString all;
        // Covers NUL, the control characters and the upper half of Latin-1. 256 bytes leave one
        // over after groups of three, so the padded ending is checked too.
        for (int i = 0; i < 256; ++i) all += QChar(i);
        QCOMPARE(atob(btoa(all)), all);
    }

    void atobAcceptsMissingPadding() { QCOMPARE(atob(QStringLiteral("aGVsbG8")), QStringLiteral("hello")); }

    void btoaRejectsCodeUnitsAbove255() {
        QVERIFY_THROWS_EXCEPTION(AppException, btoa(QStringLiteral("abc Ж")));
        // Both surrogates of the emoji are above 255, so it is refused and not squeezed into
        // bytes.
        QVERIFY_THROWS_EXCEPTION(AppException, btoa(QStringLiteral("🎵")));
    }

    void atobRejectsInvalidText_data() {
        QTest::addColumn<QString>("text");
        // One character carries only six bits, too few for a byte. The five-character row fails
        // likewise, with one left over after a full group of four.
        QTest::newRow("lone character") << "a";
        QTest::newRow("five characters") << "aGVsb";
        QTest::newRow("outside the alphabet") << "@@@@";
        QTest::newRow("url-safe alphabet") << "-_-_";
        // Whitespace is not skipped, unlike in the browser function of the same name.
        QTest::newRow("space inside") << "aGVs bG8=";
        QTest::newRow("data after padding") << "aGVsbG8=x";
        QTest::newRow("too much padding") << "a===";
        QTest::newRow("non-ASCII") << "aGVsbG8я";
    }
    void atobRejectsInvalidText() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(AppException, atob(text));
    }

    void removesOneTrailingSlash() {
        QCOMPARE(removeTrailingSlash(QString()), QString());
        QCOMPARE(removeTrailingSlash(QStringLiteral("/a/")), QStringLiteral("/a"));
        QCOMPARE(removeTrailingSlash(QStringLiteral("/a//")), QStringLiteral("/a/"));
        // Only a forward slash is removed, so a Windows path keeps its final backslash.
        QCOMPARE(removeTrailingSlash(QStringLiteral("C:\\a\\")), QStringLiteral("C:\\a\\"));
        // The root loses its only character, so callers must expect an empty string.
        QCOMPARE(removeTrailingSlash(QStringLiteral("/")), QString());
    }

    void validatesAbsolutePaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("unix") << "/home/user/Music" << true;
        QTest::newRow("drive with parentheses") << "D:\\Music (old)" << true;
        QTest::newRow("other scripts") << "/home/юзер/Музыка" << true;
        QTest::newRow("quotes") << "/it's \"here\"" << true;
        QTest::newRow("dots and dashes") << "/a.b-c_d/e f" << true;
        QTest::newRow("ampersand") << "D:\\Rock & Roll" << false;
        QTest::newRow("relative") << "Music" << false;
        // A root or a drive alone is not enough; something has to follow it.
        QTest::newRow("root alone") << "/" << false;
        QTest::newRow("drive alone") << "C:" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("comma") << "/a,b" << false;
        QTest::newRow("brackets") << "/a[1]" << false;
        QTest::newRow("tilde") << "/a~" << false;
        QTest::newRow("emoji") << "/music/🎵" << false;
        // In Perl-style patterns "$" also matches before a final line feed, so a check built on
        // one could let this row through.
        QTest::newRow("final line break") << "/music\n" << false;
        QTest::newRow("inner line break") << "/mu\nsic" << false;
        QTest::newRow("two-letter drive") << "CD:\\x" << false;
    }
    void validatesAbsolutePaths() {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QCOMPARE(isValidAbsolutePath(path), valid);
    }
};

// Creates no application object, so tests added here cannot rely on an event loop or on fonts.
QTEST_APPLESS_MAIN(TestUtils)
#include "tst_utils.moc"
