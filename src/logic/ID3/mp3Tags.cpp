#include "logic/ID3/mp3Tags.h"

#include "logic/Exception.h"
#include "logic/ID3/ID3TagsV1.h"
#include "logic/ID3/ID3TagsV2.h"
#include "logic/async.h"
#include "logic/Logger.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>

namespace {

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    return bytes;
}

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

Tags getId3V1Tags(const QString& path) {
    // The block is the file's last 128 bytes: only they are read.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    if (file.size() < ID3TagsV1::blockSize) {
        throw AppException(QStringLiteral("Unexpected exception while reading music file ") +
                           QStringLiteral("the file is shorter than an ID3v1 block"));
    }
    QByteArray block;
    if (file.seek(file.size() - ID3TagsV1::blockSize)) block = file.read(ID3TagsV1::blockSize);
    if (block.size() != ID3TagsV1::blockSize || file.error() != QFileDevice::NoError) {
        throw AppException(QStringLiteral("FileSystemException while reading music file"));
    }
    if (const auto v1 = ID3TagsV1::fromFileBytes(block)) return v1->tags();
    gLogger().warn(QStringLiteral("No ID3v1 metadata for: ") + path);
    return Tags{.title = fileName(path)};
}

std::optional<PictureTag> readMp3Picture(const QString& path) { return pictureOf(ID3TagsV2(path)); }

Tags readMp3Tags(const QString& path) {
    // The tag is read once, for the texts and the picture.
    const ID3TagsV2 v2(path);
    Tags tags = v2.getTags();
    if (!tags.title || !tags.artist || !tags.album || !tags.genre) tags = joinTags(tags, getId3V1Tags(path));
    tags.picture = pictureOf(v2);
    if (!tags.title) tags.title = fileName(path);
    return tags;
}

std::chrono::microseconds mp3DurationFromBytes(const QByteArray& bytes) {
    TagLib::ByteVectorStream stream(TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size())));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true,
                            TagLib::AudioProperties::Accurate);
    const auto* properties = file.isValid() ? file.audioProperties() : nullptr;
    if (!properties || properties->lengthInMilliseconds() <= 0) {
        throw AppException(QStringLiteral("no MPEG audio frames found"));
    }
    return std::chrono::milliseconds(properties->lengthInMilliseconds());
}

QCoro::Task<std::chrono::microseconds> readMp3DurationAsync(QString path) {
    // Not inside the co_await: GCC 12 destroys a temporary argument of a coroutine called there twice.
    auto task = runOnWorker([path = std::move(path)] { return mp3DurationFromBytes(readWholeFile(path)); });
    co_return co_await std::move(task);
}
