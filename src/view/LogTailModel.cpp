/*
 * Reads the end of a log file into coloured lines and serves them as list rows. readLogTail cuts a
 * window of bytes from the file, splits it and passes each kept line to parseLogLine. The model
 * does no reading itself: it shows what setLines hands it and turns colour indexes into shades on
 * request.
 */
#include "view/LogTailModel.h"

#include "logic/Exception.h"
#include "logic/files.h"

#include <QFile>
#include <QRegularExpression>

QList<LogLine> readLogTail(const QString& path, int maxLines, qint64 maxBytes) {
    if (path.isEmpty()) throw AppException(QStringLiteral("No log file"));
    QFile file;
    const RegularOpen open = openRegularFile(file, path, QIODevice::ReadOnly);
    if (!open.failure.isEmpty()) throw AppException(path + QStringLiteral(": ") + open.failure);
    // The size is taken once, so text appended during the read is left out and the limit of
    // maxBytes holds.
    const qint64 size = file.size();
    // With the default limit of 1 MiB, a 3 MiB file is read from 2 MiB on and a smaller file from
    // 0.
    const qint64 start = std::max<qint64>(0, size - maxBytes);
    if (start > 0 && !file.seek(start)) throw AppException(path + QStringLiteral(": ") + file.errorString());
    QByteArray bytes = file.read(size - start);
    if (start > 0) {
        // The window may begin inside a line (or a character): that line is not shown.
        const qsizetype firstBreak = bytes.indexOf('\n');
        // Without any break the window lies inside one long line, and nothing is shown.
        bytes = firstBreak < 0 ? QByteArray() : bytes.mid(firstBreak + 1);
    }
    QList<QByteArray> raw = bytes.split('\n');
    // The break that ends the last line leaves an empty piece after it, which is no line. An empty
    // file gives just that piece and so no lines.
    if (!raw.isEmpty() && raw.constLast().isEmpty()) raw.removeLast();
    // For 800 lines and a limit of 500 this is 300, so the oldest 300 are skipped.
    const qsizetype from = std::max<qsizetype>(0, raw.size() - maxLines);
    QList<LogLine> lines;
    lines.reserve(raw.size() - from);
    for (qsizetype i = from; i < raw.size(); ++i) {
        QByteArray& line = raw[i];
        if (line.endsWith('\r')) line.chop(1);
        lines.append(parseLogLine(QString::fromUtf8(line)));
    }
    return lines;
}

LogLine parseLogLine(const QString& raw) {
    static const QRegularExpression anySequence(QStringLiteral("\x1b\\[[0-9;]*m"));
    LogLine line;
    for (int i = 0; i < 8; ++i) {
        if (raw.contains(QStringLiteral("\x1b[%1m").arg(30 + i))) {
            line.color = i;
            break;
        }
    }
    line.text = raw;
    line.text.remove(anySequence);
    return line;
}

QColor logLineColor(int color) {
    static const QRgb shades[] = {0xFF000000, 0xFFF44336, 0xFF4CAF50, 0xFFFFEB3B, 0xFF2196F3, 0xFF9C27B0, 0xFF00BCD4, 0xFFFFFFFF};
    // An index outside 0 to 7, such as -1 for no colour, gives an invalid QColor.
    return color >= 0 && color < 8 ? QColor::fromRgba(shades[color]) : QColor();
}

QVariant LogTailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _lines.size()) return {};
    const LogLine& line = _lines.at(index.row());
    if (role == TextRole) return line.text;
    if (role == ColorRole) return logLineColor(line.color);
    return {};
}

QHash<int, QByteArray> LogTailModel::roleNames() const { return {{TextRole, "text"}, {ColorRole, "color"}}; }

void LogTailModel::setLines(QList<LogLine> lines) {
    beginResetModel();
    _lines = std::move(lines);
    endResetModel();
}
