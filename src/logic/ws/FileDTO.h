#pragma once

#include "logic/Exception.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The kinds of file LAN sync moves.
namespace syncKind {
inline const QString mp3 = QStringLiteral(".mp3");
inline const QString m4a = QStringLiteral(".m4a");
inline const QString m3u = QStringLiteral(".m3u");
bool isKnown(const QString& kind);
} // namespace syncKind

// A name that may travel and be written straight into a folder: not empty, no "/", "\" or
// control character, at most 255 bytes of UTF-8, ending in one of the three kinds with a stem
// before it. Answers that kind, or nothing for any other name.
std::optional<QString> bareNameKind(const QString& name);
bool isBareName(const QString& name, const QString& kind);

// Reading a file to send failed.
class FileReadException : public AppException {
public:
    enum class Kind { accessDenied, notFound, other };
    FileReadException(Kind kind, const QString& text) : AppException(text), _kind(kind) {}
    Kind kind() const noexcept { return _kind; }

private:
    Kind _kind;
};

// The body of a "FILE" message: L (one byte), L bytes of UTF-8 name, then the content.
struct FileDTO {
    QString filename; // without any folder part
    QByteArray bContents;

    // Throws AppException when the name's UTF-8 form is longer than 255 bytes.
    QByteArray toBytes() const;
    // Throws AppException on an empty body, a name past the end or not in strict UTF-8, or a name
    // that is not bare.
    static FileDTO fromBytes(const QByteArray& bytes);
    // The file at `path`, read whole. Throws FileReadException (logged) when it cannot be read or
    // is larger than `cap` bytes; a file above the cap is not read.
    static FileDTO fromFile(const QString& path, qint64 cap);

    // The length byte and the name: what precedes the content, for bodies sent in pieces.
    static QByteArray prefixFor(const QString& filename);
    struct Prefix {
        QString filename;
        qsizetype size; // bytes before the content
    };
    // The name at the start of a body: nothing while `start` holds fewer bytes than the name;
    // throws as fromBytes does on an empty body or a bad name.
    static std::optional<Prefix> readPrefix(QByteArrayView start, bool atEnd);

    // "FileDTO: (filename: …)", for log lines.
    QString toString() const;
};
