/*
 * Turns LRC text into timed lines with their pixel heights, and finds the line that plays at a
 * position and the scroll offset for it. parseLyrics hands each text line to lyricsLineOrNull and
 * drops those that give none. The other two functions work on the finished list, so the heights
 * stay tied to the style and width used when parsing.
 */
#include "logic/lyrics.h"

#include "logic/Logger.h"

#include <QRegularExpression>
#include <QTextLayout>

namespace {
Logger& logger() {
    static Logger instance{QStringLiteral("Lyrics: ")};
    return instance;
}

// Longer groups are no time anybody wrote, and would overflow.
constexpr qsizetype maxGroupDigits = 9;

// With nine digits at most, even 999999999 minutes come to about 6e13 ms, which a qint64 holds
// easily.
std::optional<qint64> number(QStringView digits) {
    if (digits.isEmpty() || digits.size() > maxGroupDigits) return std::nullopt;
    return digits.toLongLong();
}

// The fraction is decimal: "5" is 500 ms, "123" is 123 ms; digits past the milliseconds are cut.
std::optional<qint64> fractionMs(QStringView digits) {
    if (digits.isEmpty() || digits.size() > maxGroupDigits) return std::nullopt;
    const QString ms = digits.left(3).toString().leftJustified(3, u'0');
    return ms.toLongLong();
}

double measure(const QString& text, const LyricsStyle& style, double maxWidth) {
    QTextLayout layout(text, style.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (maxWidth > 0) line.setLineWidth(maxWidth);
        height += line.height() * style.lineHeight;
    }
    layout.endLayout();
    return height;
}
} // namespace

LyricsStyle LyricsStyle::styleDefault(const QString& family) {
    QFont font;
    if (!family.isEmpty()) font.setFamily(family);
    font.setPixelSize(20);
    font.setWeight(QFont::Normal);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return {font, 1.5};
}

std::optional<LyricsLine> LyricsLine::lyricsLineOrNull(const QString& line, const LyricsStyle& style, double maxWidth) {
    // The pattern is not anchored, so text before the first tag is ignored, and a second tag stays
    // in the text.
    static const QRegularExpression pattern(QStringLiteral(R"(\[(\d*):(\d*)\.(\d*)\](.*))"));
    const auto match = pattern.match(line);
    if (!match.hasMatch()) return std::nullopt;
    const auto minutes = number(match.capturedView(1));
    const auto seconds = number(match.capturedView(2));
    const auto fraction = fractionMs(match.capturedView(3));
    if (!minutes || !seconds || !fraction) return std::nullopt;
    LyricsLine result;
    // "[01:02.5] Hi" gives (1 * 60 + 2) * 1000 + 500 = 62500 ms.
    result.time = std::chrono::milliseconds((*minutes * 60 + *seconds) * 1000 + *fraction);
    result.text = match.captured(4).trimmed();
    result.height = result.text.isEmpty() ? 40 : measure(result.text, style, maxWidth) + 10;
    return result;
}

QList<LyricsLine> parseLyrics(const QString& text, const LyricsStyle& style, double maxWidth) {
    logger().blue(QStringLiteral("parseLyrics"));
    QList<LyricsLine> lines;
    for (const QString& piece : text.split(u'\n')) {
        if (auto line = LyricsLine::lyricsLineOrNull(piece, style, maxWidth)) lines.append(std::move(*line));
    }
    return lines;
}

int currLyricsLineIdx(const QList<LyricsLine>& lines, qint64 ms) {
    const auto n = lines.size();
    if (n < 2) return -1;
    const std::chrono::milliseconds p(ms);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        // With times 0, 1000, 1000 and 2000, position 1000 gives index 2: the first of two equal
        // times spans nothing.
        if (lines[i].time <= p && p < lines[i + 1].time) return int(i);
    }
    return lines[n - 1].time <= p ? int(n - 1) : -1;
}

double lyricsScrollTarget(const QList<LyricsLine>& lines, int current) {
    double target = 0;
    for (int i = 0; i <= current - 3 && i < lines.size(); ++i) target += lines[i].height;
    return target;
}
