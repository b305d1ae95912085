#include "id3/id3_length_helpers.h"

#include <QBuffer>

Mp3Length mp3LengthOfBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readMp3Length(buffer);
}
