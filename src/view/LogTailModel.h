#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QString>

// One line of the log view: its text without escape sequences and the console colour of its first
// colour code (-1 for none; 0 black … 7 white, in the order of the codes 30 to 37).
struct LogLine {
    QString text;
    int color = -1;
    bool operator==(const LogLine&) const = default;
};

// The last lines of a log file, read from its end: at most `maxBytes` are read, so a log of tens of
// megabytes costs no more than a short one. A line cut by the start of that window is dropped.
// Invalid UTF-8 shows as replacement characters. Throws AppException when the file cannot be read.
QList<LogLine> readLogTail(const QString& path, int maxLines = 500, qint64 maxBytes = 1024 * 1024);
// The line without its escape sequences, coloured by the first console colour code it holds.
LogLine parseLogLine(const QString& raw);
// The shade a colour index is drawn in: Material primary shades for the bright colours.
QColor logLineColor(int color);

// The log view's rows (roles "text" and "color", an invalid colour for the default text colour).
class LogTailModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TextRole = Qt::UserRole + 1, ColorRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_lines.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setLines(QList<LogLine> lines);

private:
    QList<LogLine> _lines;
};
