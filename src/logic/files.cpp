#include "logic/files.h"

#include "logic/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {
Logger& logger() {
    thread_local Logger l;
    return l;
}

// Printable ASCII as it is, every other byte (and the backslash and the quote) as \xHH.
QString escapedBytes(const QByteArray& bytes) {
    QString out;
    for (const char c : bytes) {
        const auto byte = uchar(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') out += QLatin1Char(c);
        else out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out;
}
} // namespace

bool writeToFileAsBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return true;
    logger().error(QStringLiteral("Error while writing to file.\n\tError: ") + file.errorString() +
                   QStringLiteral(" (") + path + QLatin1Char(')'));
    return false;
}

bool writeToFile(const QString& path, const QString& text) {
    return writeToFileAsBytes(path, text.toUtf8());
}

bool appendToFile(const QString& path, const QString& text) {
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

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString getExtension(const QString& path) {
#ifdef Q_OS_WIN
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const int slash = path.lastIndexOf(QLatin1Char('/'));
#endif
    const QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    return name.mid(dot);
}

QFileInfoList fetchFilesFromDirByExt(const QString& dir, const QString& ext) {
    namespace fs = std::filesystem;
    QStringList names;
    std::error_code ec;
    // std::filesystem tells why a listing failed; QDir only answers an empty list.
    for (fs::directory_iterator it(fs::path(QFile::encodeName(dir).toStdString()), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue; // follows links; a dangling link is no file
        const QByteArray stored = QByteArray::fromStdString(it->path().filename().string());
        const QString name = QFile::decodeName(stored);
        if (getExtension(name) != ext) continue;
        // A name that does not come back as its bytes would be listed under a path that does not exist.
        if (QFile::encodeName(name) != stored) {
            logger().warn(QStringLiteral("Left out a file whose name is not valid text, in folder %1: \"%2\"")
                              .arg(dir, escapedBytes(stored)));
            continue;
        }
        names.append(name);
    }
    if (ec) {
        const QString failure = QStringLiteral("Directory listing failed, path = '%1' (%2)")
                                    .arg(dir, QString::fromStdString(ec.message()));
        logger().error(QStringLiteral("-------\nExeption in fetchFilesFromDir(): ") + failure);
        throw FetchDirectoryFilesException(failure);
    }
    std::sort(names.begin(), names.end());
    QFileInfoList files;
    const QDir folder(dir);
    for (const QString& name : names) files.append(QFileInfo(folder.filePath(name)));
    return files;
}

QFileInfoList fetchMusicFiles(const QString& dir) {
    return fetchFilesFromDirByExt(dir, QStringLiteral(".mp3")) + fetchFilesFromDirByExt(dir, QStringLiteral(".m4a"));
}

QStringList fetchPlaylistBasenames(const QString& dir) {
    QStringList names;
    for (const QFileInfo& file : fetchFilesFromDirByExt(dir, QStringLiteral(".m3u")))
        names.append(file.completeBaseName());
    return names;
}
