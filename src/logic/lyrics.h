#pragma once

#include <QFont>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// How lyrics lines are laid out; line heights are measured with it.
struct LyricsStyle {
    QFont font;
    double lineHeight = 1.5;  // a factor of the font's natural line height

    // 20 px, regular weight, letter spacing 0.5, line height 1.5 in the given family.
    static LyricsStyle styleDefault(const QString& family = {});
};

// One timed line of synced lyrics.
struct LyricsLine {
    std::chrono::milliseconds time{0};
    QString text;         // trimmed; empty for an instrumental break
    double height = 0;    // the pixels the line takes in the panel

    bool operator==(const LyricsLine& other) const = default;

    // The line of one LRC text line: the first time tag counts, the rest of the line is the text.
    // None for a line without a time tag, a metadata tag ([ar:x], [offset:+100]) or a tag whose
    // number groups are empty or too long to be a time.
    static std::optional<LyricsLine> lyricsLineOrNull(const QString& line, const LyricsStyle& style, double maxWidth);
};

// The timed lines of an LRC text in the order of the text (not sorted by time). Never throws.
QList<LyricsLine> parseLyrics(const QString& text, const LyricsStyle& style, double maxWidth);

// The line playing at `ms`: the first i with t[i] <= ms < t[i + 1], else the last line once its
// time has come; -1 with fewer than 2 lines, before the first line, or when the lines are out of
// order and no pair brackets the position.
int currLyricsLineIdx(const QList<LyricsLine>& lines, qint64 ms);

// The scroll offset that puts line `current` third from the top: the heights of the lines
// before the two that stand above it.
double lyricsScrollTarget(const QList<LyricsLine>& lines, int current);
