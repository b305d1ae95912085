/*
 * Packs and unpacks the body that carries one file: a length byte, the name, then the raw content.
 * Both directions keep to the same 255-byte limit, and a name that arrives must also pass
 * bareNameKind before it is returned. Unpacking goes through readPrefix, which takes a whole body
 * or just its first bytes while the rest is still coming.
 */
#include "logic/ws/FileDTO.h"

#include "logic/Logger.h"
#include "logic/files.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace syncKind {
bool isKnown(const QString& kind) { return kind == mp3 || kind == m4a || kind == m3u; }
} // namespace syncKind

std::optional<QString> bareNameKind(const QString& name) {
    // The limit counts UTF-8 bytes, not characters: 126 times "é" plus ".mp3" is 130 characters
    // but 252 + 4 = 256 bytes, so it is refused.
    if (name.isEmpty() || name.toUtf8().size() > 255) return std::nullopt;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) return std::nullopt;
    // The stem must not be empty: ".mp3" is a hidden file the listing never shows.
    const QString kind = getExtension(name);
    if (!syncKind::isKnown(kind)) return std::nullopt;
    return kind;
}

// An empty optional equals no string, so a name that is not bare gives false for every kind.
bool isBareName(const QString& name, const QString& kind) { return bareNameKind(name) == kind; }

QByteArray FileDTO::prefixFor(const QString& name) {
    const QByteArray bytes = name.toUtf8();
    if (bytes.size() > 255)
        throw AppException(QStringLiteral("File name longer than 255 bytes: ") + name);
    // One byte holds 0 to 255, hence the throw above: a length of 256 would wrap to 0.
    return char(quint8(bytes.size())) + bytes;
}

QByteArray FileDTO::toBytes() const { return prefixFor(filename) + bContents; }

std::optional<FileDTO::Prefix> FileDTO::readPrefix(QByteArrayView start, bool atEnd) {
    if (start.isEmpty()) {
        if (atEnd) throw AppException(QStringLiteral("FILE body is empty"));
        return std::nullopt;
    }
    // Through quint8, as a plain char may be signed: the byte 0xC8 must read as 200, not -56.
    const qsizetype length = quint8(start[0]);
    if (start.size() < 1 + length) {
        if (atEnd) throw AppException(QStringLiteral("FILE name runs past the end"));
        return std::nullopt;
    }
    // An initial byte order mark is part of the name, not skipped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString name = decoder(start.sliced(1, length));
    if (decoder.hasError()) throw AppException(QStringLiteral("FILE name is not UTF-8"));
    if (!bareNameKind(name)) throw AppException(QStringLiteral("FILE name is not a bare file name: ") + name);
    // For "a.mp3" the length is 5, so the content starts at offset 6.
    return Prefix{name, 1 + length};
}

FileDTO FileDTO::fromBytes(const QByteArray& bytes) {
    // With atEnd true, readPrefix returns a prefix or throws, so the optional holds a value here.
    const Prefix prefix = *readPrefix(bytes, true);
    return FileDTO{prefix.filename, bytes.sliced(prefix.size)};
}

FileDTO FileDTO::fromFile(const QString& path, qint64 cap) {
    const QFileInfo info(path);
    QFile file(path);
    // Each failing branch fills this, so logging and throwing happen in one place at the end.
    std::optional<FileReadException> failure;
    if (!info.exists()) {
        failure.emplace(FileReadException::Kind::notFound, QStringLiteral("No such file: ") + path);
    } else if (!info.isFile()) {
        failure.emplace(FileReadException::Kind::other, QStringLiteral("Not a file: ") + path);
    } else if (info.size() > cap) {
        failure.emplace(FileReadException::Kind::other, QStringLiteral("File larger than %1 bytes: %2").arg(cap).arg(path));
    } else if (!file.open(QIODevice::ReadOnly)) {
        failure.emplace(info.isReadable() ? FileReadException::Kind::other : FileReadException::Kind::accessDenied,
                        file.errorString() + QStringLiteral(": ") + path);
    } else {
        QByteArray contents = file.readAll();
        if (file.error() == QFileDevice::NoError) return FileDTO{info.fileName(), std::move(contents)};
        failure.emplace(FileReadException::Kind::other, file.errorString() + QStringLiteral(": ") + path);
    }
    gLogger().error(QStringLiteral("Error in FileDTO.fromFile(): ") + failure->text());
    throw *failure;
}

QString FileDTO::toString() const { return QStringLiteral("FileDTO: (filename: ") + filename + QLatin1Char(')'); }
