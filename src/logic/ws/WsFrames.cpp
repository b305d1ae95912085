/*
 * Builds outgoing WebSocket frames and decodes incoming ones from pieces of arbitrary size. In the
 * decoder, feed alternates between collecting a header in _head and passing payload on; headerDone
 * checks the declared length against the message limit and opens a message, payload unmasks, and
 * frameDone closes the frame. Data payload goes straight to Events, while control payload gathers
 * in _control, so a ping between two fragments leaves the open message's state alone. Events run
 * in the middle of feed and may stop the decoder, hence the repeated failed() checks.
 */
#include "logic/ws/WsFrames.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace ws {

// Spreads the 4-byte key over 8 pattern bytes, so that whole words can be XORed and the tail
// reuses the same pattern. With key 0x0A0B0C0D and offset 1 the pattern begins 0B 0C 0D 0A. memcpy
// keeps the word access valid at unaligned addresses.
void applyMask(char* data, qsizetype size, quint32 maskKey, qsizetype offset) {
    quint8 pattern[8];
    for (int i = 0; i < 8; ++i) pattern[i] = quint8(maskKey >> (24 - 8 * ((offset + i) % 4)));
    quint64 wide;
    std::memcpy(&wide, pattern, 8);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        word ^= wide;
        std::memcpy(data + i, &word, 8);
    }
    for (; i < size; ++i) data[i] = char(quint8(data[i]) ^ pattern[i % 8]);
}

QByteArray encodeFrame(Opcode opcode, QByteArrayView payload, bool fin, std::optional<quint32> maskKey) {
    const qsizetype length = payload.size();
    // A length up to 125 fits the second byte; 126 to 65535 takes two more bytes, anything longer
    // eight. A masked payload of 200 bytes thus gets a header of 2 + 2 + 4 = 8 bytes.
    const int extended = length <= maxControlPayload ? 0 : length <= 0xFFFF ? 2 : 8;
    const int headerSize = 2 + extended + (maskKey ? 4 : 0);
    QByteArray frame(headerSize + length, Qt::Uninitialized);
    auto* head = reinterpret_cast<uchar*>(frame.data());
    head[0] = uchar((fin ? 0x80 : 0) | opcode);
    head[1] = uchar((maskKey ? 0x80 : 0) | (extended == 0 ? length : extended == 2 ? 126 : 127));
    if (extended == 2) qToBigEndian(quint16(length), head + 2);
    if (extended == 8) qToBigEndian(quint64(length), head + 2);
    if (maskKey) qToBigEndian(*maskKey, head + 2 + extended);
    if (length > 0) std::memcpy(frame.data() + headerSize, payload.data(), size_t(length));
    if (maskKey) applyMask(frame.data() + headerSize, length, *maskKey, 0);
    return frame;
}

QByteArray encodeFrame(Role sender, Opcode opcode, QByteArrayView payload, bool fin) {
    std::optional<quint32> key;
    if (sender == Role::client) key = QRandomGenerator::system()->generate();
    return encodeFrame(opcode, payload, fin, key);
}

namespace {
bool isControl(int opcode) { return opcode & 0x8; }
bool isKnown(int opcode) {
    return opcode == continuation || opcode == text || opcode == binary || opcode == close || opcode == ping ||
           opcode == pong;
}
int extendedSize(quint8 length7) { return length7 == 126 ? 2 : length7 == 127 ? 8 : 0; }
} // namespace

bool FrameDecoder::fail(const QString& error) {
    // The first error is kept. The text is also the failed flag, so it must not be empty.
    if (_error.isEmpty()) _error = error;
    return false;
}

void FrameDecoder::setMessageLimit(qint64 limit) {
    _limit = limit;
    // _messageBytes already counts the whole declared length of the current frame, so a limit
    // lowered inside messageStarted can fail before the payload arrives. Between messages the call
    // has no lasting effect, as headerDone restores the default.
    if (inMessage() && _messageBytes > _limit) fail(QStringLiteral("message longer than %1 bytes").arg(_limit));
}

bool FrameDecoder::feed(QByteArrayView bytes) {
    const char* data = bytes.data();
    qsizetype size = bytes.size();
    while (size > 0 && !failed() && !_closed) {
        if (_inPayload) {
            const qsizetype take = qsizetype(std::min<qint64>(size, _remaining));
            payload(data, take);
            data += take;
            size -= take;
            _remaining -= take;
            if (_remaining == 0 && !failed()) frameDone();
            continue;
        }
        // Grows once the second byte is known: a masked frame with length code 126 needs 2 + 2 + 4
        // = 8 header bytes.
        const int needed = _headSize < 2 ? 2 : 2 + extendedSize(_head[1] & 0x7F) + ((_head[1] & 0x80) ? 4 : 0);
        const int take = int(std::min<qsizetype>(size, needed - _headSize));
        std::memcpy(_head + _headSize, data, size_t(take));
        _headSize += take;
        data += take;
        size -= take;
        if (_headSize < needed) continue;
        if (_headSize == 2) {
            // The first two bytes decide whether the frame may be read at all.
            const int opcode = _head[0] & 0x0F;
            const bool masked = _head[1] & 0x80;
            const quint8 length7 = _head[1] & 0x7F;
            if (_head[0] & 0x70) return fail(QStringLiteral("reserved bits set"));
            if (!isKnown(opcode)) return fail(QStringLiteral("unknown opcode %1").arg(opcode));
            if (masked != (_own == Role::server))
                return fail(_own == Role::server ? QStringLiteral("unmasked client frame")
                                                 : QStringLiteral("masked server frame"));
            if (isControl(opcode) && !(_head[0] & 0x80)) return fail(QStringLiteral("fragmented control frame"));
            if (isControl(opcode) && length7 > maxControlPayload) return fail(QStringLiteral("control frame longer than 125 bytes"));
            if (opcode == continuation && !inMessage()) return fail(QStringLiteral("continuation outside a message"));
            if ((opcode == text || opcode == binary) && inMessage()) return fail(QStringLiteral("new message inside a message"));
            // More header bytes are due; the next turn computes the larger `needed`, and _headSize
            // is then past 2, so the checks above do not run twice.
            if (extendedSize(length7) > 0 || masked) continue;
        }
        headerDone();
    }
    return !failed();
}

bool FrameDecoder::headerDone() {
    _headSize = 0;
    _fin = _head[0] & 0x80;
    _opcode = Opcode(_head[0] & 0x0F);
    const quint8 length7 = _head[1] & 0x7F;
    const int extended = extendedSize(length7);
    quint64 length = length7;
    if (extended == 2) length = qFromBigEndian<quint16>(_head + 2);
    if (extended == 8) length = qFromBigEndian<quint64>(_head + 2);
    // Such a length would turn negative in the qint64 _remaining.
    if (length >> 63) return fail(QStringLiteral("frame length with the top bit set"));
    _mask.reset();
    if (_head[1] & 0x80) _mask = qFromBigEndian<quint32>(_head + 2 + extended);
    _remaining = qint64(length);
    _maskOffset = 0;
    if (isControl(_opcode)) {
        _control.clear();
    } else {
        const bool first = _opcode != continuation;
        if (first) {
            _messageBytes = 0;
            _limit = _defaultLimit;
        }
        // Declared lengths are checked before anything arrives: nothing is held for a frame.
        if (qint64(length) > _limit - _messageBytes) return fail(QStringLiteral("message longer than %1 bytes").arg(_limit));
        _messageBytes += qint64(length);
        if (first) {
            // Set before the event, so that setMessageLimit called from it sees an open message.
            _messageOpcode = _opcode;
            _events.messageStarted(_opcode);
            if (failed()) return false;
        }
    }
    _inPayload = true;
    // An empty frame has no payload byte to drive feed, so it ends here.
    if (_remaining == 0) frameDone();
    return !failed();
}

void FrameDecoder::payload(const char* data, qsizetype size) {
    if (size == 0) return;
    QByteArrayView part(data, size);
    if (_mask) {
        _unmasked.resize(size);
        std::memcpy(_unmasked.data(), data, size_t(size));
        applyMask(_unmasked.data(), size, *_mask, _maskOffset);
        // The key continues across pieces: after 5 bytes from offset 0 the next piece starts at
        // offset 1.
        _maskOffset = (_maskOffset + size) % 4;
        part = _unmasked;
    }
    if (isControl(_opcode))
        _control.append(part);
    else
        _events.messagePart(part);
}

void FrameDecoder::frameDone() {
    _inPayload = false;
    if (isControl(_opcode)) {
        if (_opcode == close) {
            if (_control.size() == 1) {
                fail(QStringLiteral("close frame with a one-byte payload"));
                return;
            }
            // Set before the event, so closeReceived() already answers true inside it; feed then
            // ignores the remaining bytes.
            _closed = true;
        }
        _events.control(_opcode, _control);
        return;
    }
    if (!_fin) return;
    _messageOpcode = -1;
    _events.messageEnded();
}

} // namespace ws
