/*
 * Turns a connected TCP socket into a channel of binary messages. Incoming bytes go from _read
 * into the frame decoder, which calls back into messageStarted, messagePart, messageEnded and
 * control while it is being fed; these emit the signals or answer control frames. Outgoing frames
 * pass through _write. The end of the connection leads to _finish, which emits done() and
 * completes what close() waits for. A slot may delete the object, so _read and fail look at a
 * QPointer before they go on.
 */
#include "logic/ws/WebSocket.h"

#include "logic/Completion.h"

#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

WebSocket::WebSocket(QTcpSocket* socket, ws::Role role, QObject* parent)
    : QObject(parent), _socket(socket), _role(role), _decoder(role, *this),
      _closedCompletion(std::make_shared<Completion>()) {
    _socket->setParent(this);
    _closeDeadline.setSingleShot(true);
    _closeDeadline.setInterval(closeTimeoutMs);
    connect(&_closeDeadline, &QTimer::timeout, this, [this] {
        _logger.warn(QStringLiteral("Closing handshake not finished in time: aborting the connection"));
        // abort() may already run _finish through the disconnected signal; the second call then
        // returns at once.
        _socket->abort();
        _finish();
    });
    connect(_socket, &QTcpSocket::readyRead, this, &WebSocket::_read);
    connect(_socket, &QTcpSocket::bytesWritten, this, &WebSocket::bytesWritten);
    connect(_socket, &QTcpSocket::connected, this, [this] {
        if (_state == connecting) _state = open;
    });
    connect(_socket, &QTcpSocket::disconnected, this, &WebSocket::_finish);
    connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (_finished) return;
        // The peer closing the connection is the stream's end, which done() reports.
        if (error != QAbstractSocket::RemoteHostClosedError) {
            _logger.error(QStringLiteral("Socket error: ") + _socket->errorString());
            QPointer<WebSocket> self(this);
            Q_EMIT errorOccurred(_socket->errorString());
            if (!self) return;
        }
        // A failed connection attempt brings no disconnected signal, so the end has to be noticed
        // here too.
        if (_socket->state() == QAbstractSocket::UnconnectedState) _finish();
    });
    switch (_socket->state()) {
    case QAbstractSocket::ConnectedState:
        _state = open;
        break;
    case QAbstractSocket::UnconnectedState:
        // Put off to the event loop, so that the creator can connect to done() before it is
        // emitted.
        QTimer::singleShot(0, this, &WebSocket::_finish);
        break;
    default:
        break;
    }
    // Bytes may have arrived before we were made.
    if (_socket->bytesAvailable() > 0) QTimer::singleShot(0, this, &WebSocket::_read);
}

WebSocket::~WebSocket() {
    // The socket is a child and outlives this body; its signals must not reach a half-destroyed
    // object.
    disconnect(_socket, nullptr, this, nullptr);
    _state = closed;
    _closedCompletion->complete();
}

void WebSocket::setMessageLimit(qint64 limit) {
    _decoder.setMessageLimit(limit);
    if (_decoder.failed()) fail(_decoder.error());
}

void WebSocket::setDefaultMessageLimit(qint64 limit) { _decoder.setDefaultLimit(limit); }

bool WebSocket::_write(ws::Opcode opcode, QByteArrayView payload, bool fin) {
    if (_socket->state() != QAbstractSocket::ConnectedState) return false;
    const QByteArray frame = ws::encodeFrame(_role, opcode, payload, fin);
    return _socket->write(frame) == frame.size();
}

bool WebSocket::sendBinary(QByteArrayView message) {
    // WebSocket forbids mixing the fragments of two messages, so a whole message is refused while
    // one in pieces is open.
    if (_state != open || _sendingParts) return false;
    return _write(ws::binary, message, true);
}

bool WebSocket::sendBinaryPart(QByteArrayView part, bool last) {
    if (_state != open) return false;
    // Three parts go out as binary, continuation, continuation, with the final bit on the third
    // alone; a first call with `last` set makes one ordinary frame.
    const ws::Opcode opcode = _sendingParts ? ws::continuation : ws::binary;
    _sendingParts = !last;
    return _write(opcode, part, last);
}

qint64 WebSocket::bytesToWrite() const { return _socket->bytesToWrite(); }

QCoro::Task<> WebSocket::close() {
    // A copy held by the coroutine, since the object may be deleted while the wait is suspended.
    auto completion = _closedCompletion;
    if (_state == connecting) {
        _socket->abort();
        _finish();
    } else if (_state == open) {
        _sendClose();
    }
    // Not inside the co_await: GCC 12 destroys such argument temporaries twice.
    auto closed = Completion::wait(std::move(completion));
    co_await std::move(closed);
}

void WebSocket::_sendClose() {
    _closeSent = true;
    _state = closing;
    _write(ws::close, {}, true);
    if (!_closeDeadline.isActive()) _closeDeadline.start();
}

void WebSocket::_endTcp(bool mayWait) {
    if (!_closeDeadline.isActive()) _closeDeadline.start();
    // RFC 6455: the server closes the TCP connection first; a client waits for it.
    if (_role == ws::Role::server || !mayWait) _socket->disconnectFromHost();
}

void WebSocket::fail(const QString& why) {
    if (_finished || _failing) return;
    _failing = true;
    // Stopped before the signal, so that slots already see a decoder that takes no more input.
    _decoder.stop(why);
    _logger.error(QStringLiteral("Closing the connection: ") + why);
    QPointer<WebSocket> self(this);
    Q_EMIT errorOccurred(why);
    if (!self || _finished) return;
    if (!_closeSent) _sendClose();
    _endTcp(false);
}

void WebSocket::_read() {
    QPointer<WebSocket> self(this);
    while (_socket->bytesAvailable() > 0) {
        _readBuffer.resize(readPieceSize);
        const qint64 n = _socket->read(_readBuffer.data(), readPieceSize);
        if (n <= 0) break;
        // After a close frame or a violation the rest is not read.
        if (_finished || _failing || _decoder.closeReceived()) continue;
        // Callbacks run inside this call, and the view they get points into _readBuffer, which the
        // next round overwrites.
        _decoder.feed(QByteArrayView(_readBuffer.constData(), n));
        if (!self) return;
        if (_decoder.failed()) fail(_decoder.error());
        if (!self) return;
    }
}

void WebSocket::messageStarted(ws::Opcode opcode) {
    _receivingText = opcode == ws::text;
    if (_receivingText)
        _logger.warn(QStringLiteral("Text message dropped: the protocol has binary messages only"));
    else
        Q_EMIT binaryStarted();
}

void WebSocket::messagePart(QByteArrayView part) {
    if (!_receivingText) Q_EMIT binaryPart(part);
}

void WebSocket::messageEnded() {
    if (_receivingText)
        _receivingText = false;
    else
        Q_EMIT binaryEnded();
}

void WebSocket::control(ws::Opcode opcode, const QByteArray& payload) {
    if (opcode == ws::ping) {
        // No frame may follow our close frame, so a ping that comes after it stays unanswered.
        if (_state == open) _write(ws::pong, payload, true);
        return;
    }
    if (opcode != ws::close) return;
    // The bytes 0x03 0xE8 give 1000; a payload shorter than two bytes leaves the code unset.
    if (payload.size() >= 2) _closeCode = qFromBigEndian<quint16>(payload.constData());
    // When the peer closes first, this is our reply; when we closed first, its frame was the reply
    // and nothing more is sent.
    if (!_closeSent) _sendClose();
    _endTcp(true);
}

void WebSocket::_finish() {
    if (_finished) return;
    _finished = true;
    _state = closed;
    _closeDeadline.stop();
    // A slot of done() may delete this object, so the completion is reached through a local copy
    // afterwards.
    const auto completion = _closedCompletion;
    Q_EMIT done();
    completion->complete();
}
