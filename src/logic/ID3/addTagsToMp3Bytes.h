#pragma once

#include "logic/Tags.h"

#include <QByteArray>
#include <QCoroTask>
#include <optional>

// At most the first 30 characters; "" for none.
QString truncate(const std::optional<QString>& text);

// The bytes of an MP3 file with both tags rewritten: a new ID3v2.4 tag in front (title, artist and
// album from `tags`, the other frames of the old tag kept, the picture when given) and a new ID3v1.1
// block at the end. The audio between them is kept byte for byte. Runs on the thread pool.
// Fails with "Byte array can't be null" for null bytes.
QCoro::Task<QByteArray> addTagsToMp3Bytes(QByteArray bytes, Tags tags, std::optional<PictureTag> picture);
// The same work, on the calling thread.
QByteArray addTagsToMp3BytesNow(const QByteArray& bytes, const Tags& tags, const std::optional<PictureTag>& picture);
