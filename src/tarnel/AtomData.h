#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A byte buffer with a cursor. Parsed atoms hold views into the one buffer of the whole file
// (QByteArray is shared, nothing is copied); the first write gives the view its own bytes.
// Every access is bounds-checked and fails with M4aException.
class AtomData {
public:
    AtomData() = default;
    explicit AtomData(QByteArray bytes);
    // A view of `length` bytes of `buffer` from `offset`; the range must lie inside the buffer.
    AtomData(QByteArray buffer, qsizetype offset, qsizetype length);
    // `length` zero bytes.
    static AtomData zeros(qsizetype length);

    qsizetype lengthInBytes() const { return _length; }
    qsizetype position() const { return _position; }
    QByteArrayView view() const { return QByteArrayView(_buffer.constData() + _offset, _length); }
    // The bytes; shares the buffer when the view covers all of it.
    QByteArray bytes() const;

    quint32 getUint32(qsizetype offset) const;
    void setUint32(qsizetype offset, quint32 value);
    // The bytes from offset 8 (after an item's type code and locale).
    QByteArray getBytesOfContent() const;
    // The bytes from offset 8 as UTF-8, each invalid sequence read as U+FFFD; `isValid`, when
    // given, tells whether there was none.
    QString getUtfStringOfContent(bool* isValid = nullptr) const;

    void seek(qsizetype position);
    void writeBytes(QByteArrayView bytes);
    void setBytes(qsizetype offset, QByteArrayView bytes);
    void writeUint8(quint8 value);

private:
    void checkRange(qsizetype offset, qsizetype length) const;
    char* mutableData();

    QByteArray _buffer;
    qsizetype _offset = 0;   // start of this view in _buffer
    qsizetype _length = 0;   // bytes of this view
    qsizetype _position = 0; // the cursor, relative to the view
};
