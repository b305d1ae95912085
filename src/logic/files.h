#pragma once

#include "logic/Exception.h"

#include <QByteArray>
#include <QFileInfoList>
#include <QString>
#include <QStringList>

// Single-file helpers: failures are logged and answered with false, never thrown.
// Whole-file writes are atomic: a failed write leaves the old content in place.
bool writeToFile(const QString& path, const QString& text);
bool writeToFileAsBytes(const QString& path, const QByteArray& bytes);
bool appendToFile(const QString& path, const QString& text);
bool existsFile(const QString& path);
bool deleteFile(const QString& path);
// "b.mp3" for "a/b.mp3": the text after the last "/" (all of it without one).
QString fileNameOf(const QString& path);
// ".mp3" for "a/b.mp3"; empty without a dot or with only a leading one (".hidden").
QString getExtension(const QString& path);

// A folder that could not be listed.
class FetchDirectoryFilesException : public AppException {
public:
    explicit FetchDirectoryFilesException(const QString& message)
        : AppException(QStringLiteral("FetchDirectoryFilesException: ") + message), _message(message) {}
    const QString& message() const noexcept { return _message; }

private:
    QString _message;
};

// The files (links followed, not recursive) of `dir` whose extension is exactly `ext`, sorted by
// name. Throws FetchDirectoryFilesException when the folder can't be listed.
QFileInfoList fetchFilesFromDirByExt(const QString& dir, const QString& ext);
// The ".mp3" files, then the ".m4a" files.
QFileInfoList fetchMusicFiles(const QString& dir);
// Their paths (the folder, "/", the name); no file is looked at but links.
QStringList fetchMusicFilePaths(const QString& dir);
// The names without extension of the ".m3u" files.
QStringList fetchPlaylistBasenames(const QString& dir);
