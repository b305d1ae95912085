#pragma once

#include "logic/Tags.h"

#include <QByteArray>
#include <optional>

// Reader of one ID3v1 block (the last 128 bytes of an MP3 file, starting with "TAG").
// Fields in order: title 30, artist 30, album 30, year 4, comment 28 (skipped), the ID3v1.1 zero byte
// (skipped), track 1, genre 1. A shorter block simply leaves the missing fields absent.
class ID3TagsV1 {
public:
    static constexpr int blockSize = 128;

    // `bytes` are the 125 bytes that follow "TAG".
    explicit ID3TagsV1(QByteArray bytes);

    // The next n bytes as text (none when empty); the read position advances by n.
    std::optional<QString> next(int n);
    // The bytes of [from, to) without any 0 or 255 byte, each remaining byte taken as Latin-1.
    static QString listAsString(const QByteArray& bytes, int from, int to);
    // Genre name of a stored genre byte; 0, 255 and indexes past the table give none.
    static std::optional<QString> toGenreName(int genreByte);

    // The ID3v1 block of a whole file's bytes, when its last 128 bytes start with "TAG".
    static std::optional<ID3TagsV1> fromFileBytes(const QByteArray& fileBytes);

    const Tags& tags() const { return _tags; }

private:
    std::optional<int> nextNumber();

    QByteArray _bytes;
    Tags _tags;
    int _position = 0;
};
