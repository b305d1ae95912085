#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>

// Puts something that is no regular file at `path`: "fifo", "folder" (holding "inner"), "link loop"
// (a link to itself) or "dangling link" (to a missing file beside it). Answers whether it worked.
inline bool placeNonRegular(const QString& path, const QString& kind) {
    if (kind == QLatin1String("fifo")) return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == QLatin1String("folder")) return QDir().mkpath(path + QStringLiteral("/inner"));
    if (kind == QLatin1String("link loop")) return QFile::link(path, path);
    if (kind == QLatin1String("dangling link")) return QFile::link(path + QStringLiteral(".gone"), path);
    return false;
}
