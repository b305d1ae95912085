/*
 * Checks, writes, appends to and deletes single files through Qt, and cuts the extension from a
 * path. Text is turned into UTF-8 before it is written. Each thread logs through its own Logger; a
 * missing file is answered with false but without a log line.
 */
#include "logic/fs/files.h"

#include "logic/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
Logger& logger() {
    thread_local Logger l;
    return l;
}
} // namespace

bool writeToFileAsBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // The order matters: after a failed open or a short write commit() is skipped, and QSaveFile
    // then drops its temporary file.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    logger().error(QStringLiteral("Error while writing to file.\n\tError: ") + file.errorString() +
                   QStringLiteral(" (") + path + QLatin1Char(')'));
    return false;
}

bool writeToFile(const QString& path, const QString& text) {
    return writeToFileAsBytes(path, text.toUtf8());
}

bool appendToFile(const QString& path, const QString& text) {
    // Opening for appending would create a missing file, so that case ends here.
    if (!QFileInfo(path).isFile()) return false;
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size()) return true;
    logger().error(QStringLiteral("Error while appending to file.\n\tError: ") + file.errorString());
    return false;
}

bool existsFile(const QString& path) {
    return QFileInfo(path).isFile();
}

bool deleteFile(const QString& path) {
    if (!existsFile(path)) return false;
    QFile file(path);
    if (file.remove()) return true;
    logger().exception(QStringLiteral("deleteFile"), file.errorString() + QStringLiteral(": ") + path);
    return false;
}

QString getExtension(const QString& path) {
#ifdef Q_OS_WIN
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const int slash = path.lastIndexOf(QLatin1Char('/'));
#endif
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot gives -1 and a leading one 0; "a.tar.gz" gives ".gz".
    if (dot <= 0) return {};
    return name.mid(dot);
}
