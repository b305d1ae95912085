/*
 * Decodes the block in one forward pass: the constructor's order of calls is the field layout, and
 * a skipped field must still advance _position.
 */
#include "logic/ID3/ID3TagsV1.h"

#include "logic/ID3/genres.h"

#include <algorithm>

ID3TagsV1::ID3TagsV1(QByteArray bytes) : _bytes(std::move(bytes)) {
    _tags.title = next(30);
    _tags.artist = next(30);
    _tags.album = next(30);
    _tags.year = next(4);
    _position += 28; // comment
    _position += 1;  // the ID3v1.1 zero byte before the track
    if (const auto track = nextNumber()) _tags.track = QString::number(*track);
    if (const auto genre = nextNumber()) _tags.genre = toGenreName(*genre);
}

std::optional<QString> ID3TagsV1::next(int n) {
    const QString text = listAsString(_bytes, _position, _position + n);
    _position += n;
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString ID3TagsV1::listAsString(const QByteArray& bytes, int from, int to) {
    // Both ends are clamped, so a field cut off by the end keeps what is there: with 80 bytes the
    // album, [60, 90), reads [60, 80).
    from = std::clamp(from, 0, int(bytes.size()));
    to = std::clamp(to, from, int(bytes.size()));
    QString text;
    text.reserve(to - from);
    for (int i = from; i < to; ++i) {
        const auto b = quint8(bytes[i]);
        if (b != 0 && b != 255) text.append(QChar(b));
    }
    return text;
}

std::optional<int> ID3TagsV1::nextNumber() {
    // The position moves even when nothing is returned, so an unset track does not shift the
    // genre: they stand at 123 and 124.
    const int at = _position++;
    if (at >= _bytes.size()) return std::nullopt;
    const int value = quint8(_bytes[at]);
    if (value == 0 || value == 255) return std::nullopt;
    return value;
}

std::optional<QString> ID3TagsV1::toGenreName(int genreByte) {
    if (genreByte == 0 || genreByte == 255) return std::nullopt;
    return id3GenreName(genreByte);
}

std::optional<ID3TagsV1> ID3TagsV1::fromFileBytes(const QByteArray& fileBytes) {
    if (fileBytes.size() < blockSize) return std::nullopt;
    const QByteArray block = fileBytes.right(blockSize);
    if (!block.startsWith("TAG")) return std::nullopt;
    // Dropping "TAG" makes position 0 the title's first byte.
    return ID3TagsV1(block.mid(3));
}
