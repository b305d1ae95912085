#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <limits>
#include <optional>

// RFC 6455 framing from the first byte, without an HTTP upgrade, no extensions.
namespace ws {

enum class Role { server, client };

enum Opcode : quint8 { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

inline constexpr qsizetype maxControlPayload = 125;

// One frame as `sender` sends it: a client masks with a fresh key from the system's random
// source, a server does not mask.
QByteArray encodeFrame(Role sender, Opcode opcode, QByteArrayView payload, bool fin = true);
// The same with a given masking key (none: unmasked).
QByteArray encodeFrame(Opcode opcode, QByteArrayView payload, bool fin, std::optional<quint32> maskKey);
// XORs `size` bytes with the key, starting `offset` bytes into the key's 4-byte cycle.
void applyMask(char* data, qsizetype size, quint32 maskKey, qsizetype offset);

// Reads frames arriving in pieces of any size and hands over data messages as they arrive,
// never buffering a data payload. The first violation stops it for good.
class FrameDecoder {
public:
    class Events {
    public:
        virtual ~Events() = default;
        // A text or binary message begins.
        virtual void messageStarted(Opcode opcode) = 0;
        // Unmasked payload bytes of the current message; valid only during the call.
        virtual void messagePart(QByteArrayView part) = 0;
        virtual void messageEnded() = 0;
        // A whole ping, pong or close frame (payload at most 125 bytes). Nothing is read after a close.
        virtual void control(Opcode opcode, const QByteArray& payload) = 0;
    };

    // `own` is the role of this end: a server takes only masked frames, a client only unmasked.
    FrameDecoder(Role own, Events& events) : _own(own), _events(events) {}

    // Takes the next bytes; answers false once a violation stopped the decoder. Bytes after a
    // close frame are ignored. Events may call setMessageLimit or stop.
    bool feed(QByteArrayView bytes);

    // Payload bytes the current data message may reach (declared frame lengths count); starts
    // again at `defaultLimit` with each message. A lower limit that the declared length of the
    // frame now arriving already passes stops the decoder.
    void setMessageLimit(qint64 limit);
    void setDefaultLimit(qint64 limit) { _defaultLimit = limit; }

    // Stops the decoder as on a violation (a limit the caller enforces).
    void stop(const QString& why) { fail(why); }

    bool failed() const { return !_error.isEmpty(); }
    bool closeReceived() const { return _closed; }
    // Why the decoder stopped on a violation; empty otherwise.
    const QString& error() const { return _error; }

private:
    bool fail(const QString& error);
    bool headerDone();
    void payload(const char* data, qsizetype size);
    void frameDone();
    bool inMessage() const { return _messageOpcode >= 0; }

    const Role _own;
    Events& _events;

    quint8 _head[14] = {};
    int _headSize = 0; // header bytes read of the current frame
    bool _inPayload = false;
    bool _fin = false;
    Opcode _opcode = continuation;
    std::optional<quint32> _mask;
    qint64 _remaining = 0;  // payload bytes of the current frame still to come
    qsizetype _maskOffset = 0;

    int _messageOpcode = -1; // text or binary while a data message is open
    qint64 _messageBytes = 0; // payload bytes of the open message, declared by its frames so far
    qint64 _defaultLimit = std::numeric_limits<qint64>::max();
    qint64 _limit = std::numeric_limits<qint64>::max();

    QByteArray _control;
    QByteArray _unmasked;
    bool _closed = false;
    QString _error;
};

} // namespace ws
