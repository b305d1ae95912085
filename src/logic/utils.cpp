#include "logic/utils.h"

#include <QRegularExpression>

QString removeTrailingSlash(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

bool isValidAbsolutePath(const QString& path) {
    // \w is ASCII-only here on purpose: letters of other scripts come in through \p{L}.
    static const QRegularExpression re(QStringLiteral("^(\\/|\\p{L}:)[\\p{L}A-Za-z0-9_\\- \\/.\\\\()'\"]+$"));
    return re.match(path).hasMatch();
}
