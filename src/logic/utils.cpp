#include "logic/utils.h"

#include <QRegularExpression>

QString formatDuration(qint64 microseconds) {
    const qint64 minutes = microseconds / 60'000'000;
    const qint64 seconds = microseconds / 1'000'000 - 60 * minutes;
    return QString::number(minutes) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
}

QString formatBottomLine(const QString& time, const QString& text) {
    return time == QLatin1String("0:00") ? text : time + QStringLiteral(" · ") + text;
}

QString removeTrailingSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

bool isValidAbsolutePath(const QString& path) {
    // \w is ASCII-only here on purpose: letters of other scripts come in through \p{L}.
    static const QRegularExpression re(QStringLiteral("^(\\/|\\p{L}:)[\\p{L}A-Za-z0-9_\\- \\/.\\\\()'\"]+$"));
    return re.match(path).hasMatch();
}
