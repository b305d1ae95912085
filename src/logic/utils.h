#pragma once

#include "logic/Tags.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <QStringList>

#include <optional>

// Pure text helpers shared by the whole system.
// "m:ss" from microseconds; minutes are not capped at an hour ("75:03").
QString formatDuration(qint64 microseconds);
// "h:mm:ss.uuuuuu", the log form of a duration ("-" in front when negative).
QString durationText(std::chrono::microseconds duration);
// The text alone when the time is "0:00", else "<time> · <text>".
QString formatBottomLine(const QString& time, const QString& text);
// "0 Bytes", else two decimals and B, KB, MB, GB or TB (1536 gives "1.50 KB").
QString formatBytes(qint64 bytes);

// A file name from a title: the characters Windows forbids become bracketed words ("/" gives
// "[slash]"), control characters become "_". Never "", "." or "..". A name longer than `maxBytes`
// in UTF-8 is shortened, keeping its extension; a caller that appends an extension afterwards
// passes 255 minus that extension's length.
QString escapeFilename(const QString& name, int maxBytes = 255);

// Picture MIME tables; comparisons are case-sensitive.
std::optional<QString> extensionFromMime(const QString& mime);
std::optional<QString> mimeFromPath(const QString& path);
// The picture with `mime`, "image/jpeg" when none is known.
PictureTag bytesToPictureTag(const QByteArray& bytes, const std::optional<QString>& mime);

// The most of an outside text (a plugin's title, subtitle, message or error) the interface shows,
// in UTF-16 code units: a longer one is cut, so no screen lays out megabytes.
inline constexpr qsizetype maxShownTextLength = 4096;
// `text` when it has at most `maxLength` code units, otherwise its start and "…", `maxLength`
// units in all, never splitting a surrogate pair.
QString cutText(const QString& text, qsizetype maxLength = maxShownTextLength);
// How many of the UTF-8 (or WTF-8) `bytes` hold more than `maxLength` code units, ending on a
// character: converting only those and then cutText() gives the cut text without converting the rest.
qsizetype utf8PrefixFor(const char* bytes, qsizetype size, qsizetype maxLength);

// The text as one line of a screen: every line break (CR LF, CR, LF, vertical tab, form feed,
// next line, line and paragraph separators) becomes one space.
QString oneLine(const QString& text);

// "[a, b]": the log form of a list of texts.
QString listText(const QStringList& list);

bool checkAnyHasNewline(const QStringList& list);
// True when no element is null or empty (optionals, pointers); true for an empty list.
template <class List> bool checkEveryNotNull(const List& list) {
    for (const auto& element : list)
        if (!element) return false;
    return true;
}
// Names starting with "/" stay as they are; the others are joined to `folder`.
QStringList prefixOrNotFilenames(const QStringList& names, const QString& folder);

// Escapes text for a single-quoted script literal so that the literal reads back exactly.
QString sanitize(const QString& text);
// Escapes text for a script template literal so that the literal reads back exactly.
QString sanitizeWithTicks(const QString& text);

// Base64 of the text's code units taken as bytes; throws AppException on a code unit above 255.
QString btoa(const QString& text);
// One character per decoded byte; throws AppException on text that is not Base64.
QString atob(const QString& text);

QString removeTrailingSlash(const QString& path);
bool isValidAbsolutePath(const QString& path);
