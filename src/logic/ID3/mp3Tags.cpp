#include "logic/ID3/mp3Tags.h"

#include "logic/Exception.h"
#include "logic/ID3/ID3TagsV1.h"
#include "logic/ID3/ID3TagsV2.h"
#include "logic/ID3/mp3Duration.h"
#include "logic/Logger.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// The first picture, with "image/jpg" held as "image/jpeg".
std::optional<PictureTag> pictureOf(const ID3TagsV2& v2) {
    auto picture = v2.getPicture();
    if (picture && picture->mime == QLatin1String("image/jpg")) picture->mime = QStringLiteral("image/jpeg");
    return picture;
}

} // namespace

Tags joinTags(Tags v2, const Tags& v1) {
    if (!v2.title) v2.title = v1.title;
    if (!v2.artist) v2.artist = v1.artist;
    if (!v2.album) v2.album = v1.album;
    if (!v2.year) v2.year = v1.year;
    if (!v2.track) v2.track = v1.track;
    if (!v2.genre) v2.genre = v1.genre;
    return v2;
}

namespace {

// Unbuffered: each read takes what it asks and no more.
void openMusicFile(QFile& file) {
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw AppException(QStringLiteral("Can't read ") + file.fileName() + QStringLiteral(": ") + file.errorString());
    }
}

Tags id3V1TagsOf(QIODevice& file, const QString& path) {
    // The block is the file's last 128 bytes: only they are read. A file shorter than a block has
    // none: its ID3v2 tag still counts.
    const qint64 size = file.size();
    if (size >= ID3TagsV1::blockSize) {
        QByteArray block;
        if (file.seek(size - ID3TagsV1::blockSize)) block = file.read(ID3TagsV1::blockSize);
        if (block.size() != ID3TagsV1::blockSize) throw AppException(QStringLiteral("FileSystemException while reading music file"));
        if (const auto v1 = ID3TagsV1::fromFileBytes(block)) return v1->tags();
    }
    gLogger().warn(QStringLiteral("No ID3v1 metadata for: ") + path);
    return Tags{.title = fileName(path)};
}

Tags mp3TagsOf(QIODevice& file, const QString& path) {
    // The tag is read once, for the texts and the picture.
    const ID3TagsV2 v2(file, path);
    Tags tags = v2.getTags();
    if (!tags.title || !tags.artist || !tags.album || !tags.genre) tags = joinTags(tags, id3V1TagsOf(file, path));
    tags.picture = pictureOf(v2);
    if (!tags.title) tags.title = fileName(path);
    return tags;
}

} // namespace

Tags getId3V1Tags(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    return id3V1TagsOf(file, path);
}

std::optional<PictureTag> readMp3Picture(const QString& path) { return pictureOf(ID3TagsV2(path)); }

Tags readMp3Tags(const QString& path) {
    QFile file(path);
    openMusicFile(file);
    return mp3TagsOf(file, path);
}

Mp3TagsAndDuration readMp3TagsAndDuration(const QString& path) {
    QFile file(path);
    openMusicFile(file);
    Mp3TagsAndDuration read{.tags = mp3TagsOf(file, path), .duration = std::nullopt};
    try {
        const Mp3Length length = readMp3Length(file);
        read.duration = length.duration;
        read.isWalked = length.isWalked;
        read.isWithoutAudio = length.isWithoutAudio;
    } catch (const AppException&) {
        // No MPEG audio frames: the tags still count.
    }
    return read;
}
