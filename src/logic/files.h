#pragma once

#include "logic/Exception.h"

#include <QByteArray>
#include <QFileDevice>
#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <optional>

class QFile;

// Single-file helpers: failures are logged and answered with false, never thrown.
// Whole-file writes are atomic: the bytes go to a temporary file beside the target, which replaces
// the target only once every step succeeded; after a failed step the old file stays as it was and
// the temporary file is removed.
bool writeToFile(const QString& path, const QString& text);
bool writeToFileAsBytes(const QString& path, const QByteArray& bytes);

// The steps of a whole-file write, in their order. A full disk may show at any of them: a small
// write is only buffered, and the file system may refuse the data at the flush or the sync.
enum class WriteStep { write, flush, fsync, commit };
// For tests: every whole-file write and every append from now on fails at `step` with the system
// error `error` (an errno value), as the system would fail it; none ends that. An append has no
// commit step.
void setWriteFault(std::optional<WriteStep> step, int error = 0);

// Why an operation on `file` failed: Qt's text where it names the cause, else the system's for
// `error` (the errno value the failed call left).
QString failureReason(const QFileDevice& file, int error);

// What stands at `path` when it is not a regular file or a link to one: "a FIFO", "a directory",
// "a symbolic link loop", "a symbolic link to a FIFO", …; none for a regular file and for nothing.
std::optional<QString> notRegularFileKind(const QString& path);

// Where a damaged state file is kept when defaults replace it: "<path>.bad-<yyMMdd_HHmmss>".
QString asidePath(const QString& path);
// Moves whatever stands at `path` (a file, a folder, a FIFO, a link as it is) to asidePath(path).
struct MovedAside {
    std::optional<QString> aside; // where it went; none when it could not be moved
    QString failure;              // the system's reason when it could not
};
MovedAside moveAside(const QString& path);

// Opens the regular file at `path` (or the file a link leads to) in `mode`, made when writing and
// nothing is there, without opening anything else in its place: opening a FIFO blocks until its
// other end comes, and a device may never end.
struct RegularOpen {
    QString failure;           // empty once open; else what is there, or the system's reason
    bool isMissing = false;    // nothing at all is there (not even a dangling link)
    bool isNotRegular = false; // something else is there, which `failure` names
};
RegularOpen openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode);

// A whole regular file (or a file a link leads to), read without opening anything else in its
// place: opening a FIFO blocks until a writer comes, and a device may never end.
struct FileRead {
    std::optional<QByteArray> bytes; // none when the file could not be read
    bool isMissing = false;          // nothing at all is there (not even a dangling link)
    bool isNotRegular = false;       // something else is there, which `failure` names
    QString failure;                 // why it could not be read: what is there, or the system's reason
};
FileRead readRegularFile(const QString& path);
// False when no file is there; else the text is appended and synced to the disk. A failed append
// (logged) leaves the file at its old size.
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
