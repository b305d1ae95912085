/*
 * Gives bounds-checked access to a range of a shared byte buffer. Reads go straight to the shared
 * bytes, while writes go through mutableData, which first makes them private to this object.
 * Offsets and the cursor count from the start of the view.
 */
#include "tarnel/AtomData.h"

#include "tarnel/M4aException.h"

#include <QStringDecoder>
#include <QtEndian>

#include <cstring>

AtomData::AtomData(QByteArray bytes) : _buffer(std::move(bytes)), _length(_buffer.size()) {}

AtomData::AtomData(QByteArray buffer, qsizetype offset, qsizetype length)
    : _buffer(std::move(buffer)), _offset(offset), _length(length) {
    // Subtracting the length from the size, instead of adding it to the offset, keeps huge values
    // from overflowing.
    if (offset < 0 || length < 0 || offset > _buffer.size() - length)
        throw M4aException(QStringLiteral("View [%1, +%2] outside of %3 bytes").arg(offset).arg(length).arg(_buffer.size()));
}

AtomData AtomData::zeros(qsizetype length) {
    return AtomData(QByteArray(length, '\0'));
}

QByteArray AtomData::bytes() const {
    if (_offset == 0 && _length == _buffer.size()) return _buffer;
    return QByteArray(_buffer.constData() + _offset, _length);
}

void AtomData::checkRange(qsizetype offset, qsizetype length) const {
    if (offset < 0 || length < 0 || offset > _length - length)
        throw M4aException(QStringLiteral("Access [%1, +%2] outside of %3 bytes").arg(offset).arg(length).arg(_length));
}

char* AtomData::mutableData() {
    if (_offset != 0 || _length != _buffer.size()) {
        // Copies only the viewed range, which then starts at 0. When the view covers the whole
        // buffer, data() itself detaches shared bytes.
        _buffer = QByteArray(_buffer.constData() + _offset, _length);
        _offset = 0;
    }
    return _buffer.data();
}

quint32 AtomData::getUint32(qsizetype offset) const {
    checkRange(offset, 4);
    return qFromBigEndian<quint32>(_buffer.constData() + _offset + offset);
}

void AtomData::setUint32(qsizetype offset, quint32 value) {
    checkRange(offset, 4);
    qToBigEndian(value, mutableData() + offset);
}

QByteArray AtomData::getBytesOfContent() const {
    // Exactly 8 bytes pass and give an empty result; fewer throw.
    checkRange(8, 0);
    return view().sliced(8).toByteArray();
}

QString AtomData::getUtfStringOfContent(bool* isValid) const {
    checkRange(8, 0);
    // Stateless makes a sequence cut off at the end count as an error, and ConvertInitialBom keeps
    // a leading byte order mark in the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(view().sliced(8));
    if (isValid) *isValid = !decoder.hasError();
    return text;
}

void AtomData::seek(qsizetype position) {
    checkRange(position, 0);
    _position = position;
}

void AtomData::writeBytes(QByteArrayView bytes) {
    // The check throws before the cursor moves, so a failed write leaves the position as it was.
    setBytes(_position, bytes);
    _position += bytes.size();
}

void AtomData::setBytes(qsizetype offset, QByteArrayView bytes) {
    checkRange(offset, bytes.size());
    if (!bytes.isEmpty()) std::memcpy(mutableData() + offset, bytes.data(), size_t(bytes.size()));
}

void AtomData::writeUint8(quint8 value) {
    checkRange(_position, 1);
    mutableData()[_position++] = char(value);
}
