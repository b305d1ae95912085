/*
 * Builds, reads and edits M3U playlists as text. Tracks become entry paths, then records, then one
 * text; on the way back the bytes are decoded, split into lines, reduced to entries and resolved,
 * so that paths can be compared as plain strings. Removal cuts pieces out of the original text by
 * offsets, which keeps the other lines and their breaks, while the prefix functions rebuild the
 * text line by line. File edits load the whole playlist, change it in memory and write it back
 * only when a record went.
 */
#include "logic/fs/m3u.h"

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/files.h"
#include "logic/lang/Lang.h"
#include "logic/utils.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {
Logger& logger() {
    thread_local Logger l;
    return l;
}

const QString header = QStringLiteral("#EXTM3U");

// The quotes keep a comma or hyphen inside a part apart from the ", " and " - " that separate the
// parts: "A-B" becomes "'A-B'".
QString quoted(const QString& part) {
    static const QRegularExpression special(QStringLiteral("[#,\\-]"));
    return part.contains(special) ? QLatin1Char('\'') + part + QLatin1Char('\'') : part;
}

QString readUtf8File(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppException(file.errorString() + QStringLiteral(": ") + path);
    return decodeM3u(file.readAll(), path);
}

// A line of a text with where it starts and where its line break ends.
struct LineSpan {
    // The line is [start, end) and its break [end, next), so next is where the following line
    // starts. An empty line has start == end; a last line without a break has end == next.
    qsizetype start, end, next;
};

QList<LineSpan> lineSpans(const QString& text) {
    QList<LineSpan> spans;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
        // "\r\n" is one break, not two: in "a\r\nb" the break at 1 gives next = 3. Counting it
        // twice would add an empty line after every Windows line.
        const qsizetype next = (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ? i + 2 : i + 1;
        spans.append({start, i, next});
        start = next;
        // The loop's ++i then lands on next, past the "\n" of a "\r\n".
        i = next - 1;
    }
    // Adds the last line when no break ends it: "a\nb" gives two spans, "a\n" one and an empty
    // text none.
    if (start < text.size()) spans.append({start, text.size(), text.size()});
    return spans;
}

// Expects a line trimmed already: with a space before its "#", a comment would count as an entry.
bool isEntryLine(QStringView trimmed) { return !trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')); }

// The length of the line break `text` ends with: 2 for "\r\n", 1 for "\n" or "\r", else 0.
qsizetype breakLengthAtEnd(const QString& text) {
    if (text.endsWith(QStringLiteral("\r\n"))) return 2;
    return text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')) ? 1 : 0;
}

} // namespace

// One pass, each entry resolved once: a playlist that loses many entries takes time in proportion
// to its size.
std::optional<QString> m3uWithoutEntries(const QString& text, const QSet<QString>& targets, const QString& dir, int occurrence) {
    const QList<LineSpan> spans = lineSpans(text);
    const auto lineAt = [&](qsizetype i) { return QStringView(text).mid(spans[i].start, spans[i].end - spans[i].start).trimmed(); };
    QHash<QString, int> seen; // entries met so far of each target
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0; // text before this is settled: copied to `out` or dropped
    bool dropped = false;
    for (qsizetype i = 1; i < spans.size(); ++i) {
        const QStringView line = lineAt(i);
        if (!isEntryLine(line)) continue;
        const QString target = canonicalM3uPath(line.toString(), dir);
        if (!targets.contains(target)) continue;
        // The count goes up for kept entries too. With occurrence 1 and the entries a, b, a, the
        // first a compares 0 and stays, the second compares 1 and goes. Each target has its own
        // count.
        if (occurrence >= 0 && seen[target]++ != occurrence) continue;
        qsizetype first = i;
        if (first > 1 && lineAt(first - 1).startsWith(QStringLiteral("#EXTINF:"))) --first;
        out += QStringView(text).mid(copied, spans[first].start - copied);
        // As the player writes a record: the previous line's break (ending a blank line, or the
        // header when the record was appended to a new playlist), its lines and its own break.
        // Any other record (bare lines, a file from elsewhere) loses only its lines with their
        // breaks: every other line stays as it stands, so none joins the next or loses its break.
        const bool blankOrEndFollows = i + 1 >= spans.size() || spans[i + 1].end == spans[i + 1].start;
        const bool blankBefore = spans[first - 1].end == spans[first - 1].start;
        const bool appendedAfterHeader = first == 1 && first < i;
        // From "#EXTM3U\n\n#EXTINF:1, A - B\na.mp3\n" the text kept so far is "#EXTM3U\n\n";
        // losing one break leaves "#EXTM3U\n", as before the record was added. When a blank line
        // follows instead, its own break ends the line before.
        if (blankOrEndFollows && (blankBefore || appendedAfterHeader)) out.chop(breakLengthAtEnd(out));
        copied = spans[i].next;
        dropped = true;
    }
    // Tells callers that nothing changed, so they can leave the file unwritten.
    if (!dropped) return std::nullopt;
    out += QStringView(text).mid(copied);
    return out;
}

namespace {
using Rewrite = QString (*)(const QString& line, const QString& prefix);

// Gives either the new text and no error, or an empty text and the error. Lines are trimmed and
// each ends in "\n" afterwards, whatever break it had. `where` names the calling function in the
// log.
std::pair<QString, std::optional<QString>> rewriteEntries(const QString& text, const QString& prefix, Rewrite rewrite,
                                                          const char* where) {
    const QStringList lines = splitM3uLines(text);
    // Only an empty text has no lines; a lone "\n" has one empty line and fails the header check
    // instead.
    if (lines.isEmpty()) {
        const QString failure = QStringLiteral("Bad state: No element");
        logger().error(QLatin1String(where) + QStringLiteral("(): ") + failure);
        return {QString(), QStringLiteral("Unexpected Exception: ") + failure};
    }
    if (lines.first() != header) return {QString(), QStringLiteral("Bad m3uHeader")};
    QString result;
    for (const QString& raw : lines) {
        QString line = raw.trimmed();
        // Comments, blank lines and absolute paths pass with nothing but their trimming.
        if (isEntryLine(line) && QDir::isRelativePath(line)) line = rewrite(line, prefix);
        result += line + QLatin1Char('\n');
    }
    return {result, std::nullopt};
}
} // namespace

QString fmtPlaylistPath(const QString& name, const QString& dir) {
    return dir + QLatin1Char('/') + name + QStringLiteral(".m3u");
}

// removeFromM3uFile searches a playlist for exactly this text, so after a change of the format,
// records stored earlier are found only through their entry path.
QString formatM3uRecord(const QString& path, const std::optional<QString>& duration, const std::optional<QString>& artist,
                        const std::optional<QString>& title) {
    const QList<std::optional<QString>> parts{duration, artist, title};
    QStringList present;
    for (const auto& p : parts)
        if (p) present.append(*p);
    // A line break inside a tag would cut the "#EXTINF" line in two, and the rest could be read as
    // an entry. The dereferences below also need all three parts.
    if (!checkEveryNotNull(parts) || checkAnyHasNewline(present))
        return QLatin1Char('\n') + path + QLatin1Char('\n');
    return QStringLiteral("\n#EXTINF:") + quoted(*duration) + QStringLiteral(", ") + quoted(*artist) +
           QStringLiteral(" - ") + quoted(*title) + QLatin1Char('\n') + path + QLatin1Char('\n');
}

QString m3uEntryPath(const MusicItem& track, const QString& playlistsDir) {
    if (!track.filepath) throw AppException(QStringLiteral("A playlist track needs a file path: ") + track.id);
    // The added slash makes the folder match as a whole name: with "/p", "/p/x/a.mp3" becomes
    // "x/a.mp3", while "/p2/a.mp3" stays as it is.
    const QString folder = playlistsDir + QLatin1Char('/');
    const qsizetype at = track.filepath->indexOf(folder);
    return at < 0 ? *track.filepath : track.filepath->mid(at + folder.size());
}

// The texts for missing tags follow the current language, so the same track can give a different
// record after a language change.
QString m3uRecordOf(const MusicItem& track, const QString& playlistsDir) {
    return formatM3uRecord(m3uEntryPath(track, playlistsDir), QString::number(track.durationInSeconds()),
                           track.tags.artist.value_or(lang().Unknown_artist), track.tags.title.value_or(lang().Unknown_Title));
}

// The pointers must not be null. One track without a file path makes the whole call throw.
QString toM3u(const QList<std::shared_ptr<MusicItem>>& tracks, const QString& playlistsDir) {
    QString text = header + QLatin1Char('\n');
    for (const auto& track : tracks) text += m3uRecordOf(*track, playlistsDir);
    return text;
}

QStringList splitM3uLines(const QString& text) {
    QStringList lines;
    for (const LineSpan& span : lineSpans(text)) lines.append(text.mid(span.start, span.end - span.start));
    return lines;
}

// The header must be the exact first line, without spaces around it. It starts with "#" itself, so
// the loop skips it. Repeated entries are all kept.
QStringList filesFromM3uLines(const QStringList& lines) {
    QStringList entries;
    if (lines.isEmpty() || lines.first() != header) return entries;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (isEntryLine(trimmed)) entries.append(trimmed);
    }
    return entries;
}

QString canonicalM3uPath(const QString& entryOrPath, const QString& dir) {
    const QString resolved = prefixOrNotFilenames({entryOrPath}, dir).first();
    // A path still relative here is taken from the working directory. cleanPath works on the text
    // alone: "/m/x/../a.mp3" becomes "/m/a.mp3" without a look at the disk.
    QString canonical = QDir::cleanPath(QDir::isRelativePath(resolved) ? QDir::current().absoluteFilePath(resolved) : resolved);
#ifdef Q_OS_WIN
    // Windows file names ignore case, so both sides of a comparison are lower-cased.
    canonical = QDir::toNativeSeparators(canonical).toLower();
#endif
    return canonical;
}

QString decodeM3u(const QByteArray& bytes, const QString& path) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder converts only when its result is turned into a QString. With `auto` here,
    // hasError() would be asked before any byte was decoded.
    QString text = decoder(bytes);
    // Text with replacement characters must not get through: an edit would write it back over the
    // original bytes.
    if (decoder.hasError()) throw AppException(QStringLiteral("Not UTF-8: ") + path);
    return text;
}

QStringList m3uEntriesCanonical(const QString& text, const QString& dir) {
    QStringList entries = filesFromM3uLines(splitM3uLines(text));
    for (QString& entry : entries) entry = canonicalM3uPath(entry, dir);
    return entries;
}

// Failures to open and to decode are both logged here and then passed on unchanged to the caller.
QStringList getPlaylistFilepathsCanonical(const QString& name, const QString& dir) {
    QString text;
    try {
        text = readUtf8File(fmtPlaylistPath(name, dir));
    } catch (const AppException& e) {
        logger().error(QStringLiteral("Exception while reading: ") + e.text() + QLatin1Char('\n'));
        throw;
    }
    return m3uEntriesCanonical(text, dir);
}

// Artist comes before duration here, but after it in formatM3uRecord. All of them are optional
// strings, so the compiler does not notice a swap.
bool removeFromM3uFile(const QString& filepath, const QString& path, const std::optional<QString>& artist,
                       const std::optional<QString>& duration, const std::optional<QString>& title) {
    try {
        QString text = readUtf8File(filepath);
        const QString record = formatM3uRecord(path, duration, artist, title);
        // The record starts and ends with "\n", so its path must fill a whole line: "a.mp3" does
        // not match inside "xa.mp3". A record with "\r\n" breaks is not found this way and takes
        // the other branch.
        const qsizetype at = text.indexOf(record);
        if (at >= 0) {
            text.remove(at, record.size());
        } else {
            const QString dir = QFileInfo(filepath).absolutePath();
            // Relative entries are resolved from the playlist's own folder, and occurrence 0 takes
            // just the first match.
            std::optional<QString> rest = m3uWithoutEntries(text, {canonicalM3uPath(path, dir)}, dir, 0);
            // A track that is not in the playlist counts as removed, and the file is not touched.
            if (!rest) return true;
            text = std::move(*rest);
        }
        if (!writeToFile(filepath, text)) throw AppException(QStringLiteral("write failed: ") + filepath);
        return true;
    } catch (const AppException& e) {
        logger().error(QStringLiteral("removeFromM3uFile(): ") + e.text());
        return false;
    }
}

bool removeM3uEntries(const QString& filepath, const QStringList& targets, int occurrence) {
    try {
        const QString text = readUtf8File(filepath);
        // The targets are compared as given, so callers must pass them through canonicalM3uPath
        // with this same folder first.
        const std::optional<QString> rest =
            m3uWithoutEntries(text, QSet<QString>(targets.begin(), targets.end()), QFileInfo(filepath).absolutePath(), occurrence);
        if (rest && !writeToFile(filepath, *rest)) throw AppException(QStringLiteral("write failed: ") + filepath);
        return true;
    } catch (const AppException& e) {
        logger().error(QStringLiteral("removeM3uEntries(): ") + e.text());
        return false;
    }
}

// Joins and then cleans the path: "./a.mp3" with the prefix "../x" becomes "../x/a.mp3".
std::pair<QString, std::optional<QString>> prefixM3uPaths(const QString& text, const QString& prefix) {
    return rewriteEntries(
        text, prefix, [](const QString& line, const QString& p) { return QDir::cleanPath(p + QLatin1Char('/') + line); },
        "prefixM3uPaths");
}

// The prefix is compared as plain text and no separator is removed with it: "x/" turns "x/a.mp3"
// into "a.mp3".
std::pair<QString, std::optional<QString>> unPrefixM3uPaths(const QString& text, const QString& prefix) {
    // Only a prefix at the very start is a base folder: "../x/a.mp3" keeps its "./".
    return rewriteEntries(
        text, prefix,
        [](const QString& line, const QString& p) { return !p.isEmpty() && line.startsWith(p) ? line.mid(p.size()) : line; },
        "unPrefixM3uPaths");
}

// Reports the first fault found, in the order of the checks; a long name with a "/" gives
// changesPath.
PlaylistNameFault playlistNameFault(const QString& name) {
    if (name.isEmpty()) return PlaylistNameFault::empty;
    // A separator would put the file elsewhere; a null character would end its path there.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(0))) return PlaylistNameFault::changesPath;
    // Counted in UTF-8 bytes, not characters. The extension takes 4 of the 255, which leaves 251:
    // 125 letters "é" of two bytes fit (254 in all), 126 do not (256).
    if ((name + QStringLiteral(".m3u")).toUtf8().size() > maxFileNameBytes) return PlaylistNameFault::tooLong;
    return PlaylistNameFault::none;
}

bool isValidPlaylistName(const QString& name) { return playlistNameFault(name) == PlaylistNameFault::none; }
