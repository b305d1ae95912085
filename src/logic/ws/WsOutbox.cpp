/*
 * Drives the queue from two events: a newly queued item and the socket's bytesWritten. _pump
 * starts queued items while no stream is active, and _fill feeds the active stream until the
 * socket holds highWater bytes, after which bytesWritten resumes both. A failed send or read goes
 * through _fail, which drops everything pending.
 */
#include "logic/ws/WsOutbox.h"

#include "logic/ws/WebSocket.h"

WsOutbox::WsOutbox(WebSocket* socket, QObject* parent) : QObject(parent), _socket(socket) {
    connect(socket, &WebSocket::bytesWritten, this, [this] {
        // Fill comes first: once it ends the stream, the pump can start the items queued behind
        // it.
        if (_stream) _fill();
        _pump();
    });
}

void WsOutbox::send(QByteArray message) {
    _queue.emplace_back(std::move(message));
    _pump();
}

void WsOutbox::sendFile(FileJob job) {
    _queue.emplace_back(std::move(job));
    _pump();
}

void WsOutbox::clear() {
    _queue.clear();
    _stream.reset();
}

void WsOutbox::_fail(const QString& why) {
    clear();
    // A channel already closing ends without another report.
    if (_socket && _socket->readyState() == WebSocket::open) Q_EMIT failed(why);
}

void WsOutbox::_pump() {
    // A job may queue more messages; the loop below takes them in turn.
    if (_pumping) return;
    _pumping = true;
    while (!_stream && !_queue.empty() && _socket) {
        Item item = std::move(_queue.front());
        _queue.pop_front();
        if (auto* bytes = std::get_if<QByteArray>(&item)) {
            if (!_socket->sendBinary(*bytes)) _fail(QStringLiteral("WebSocket is not open"));
            continue;
        }
        auto answer = std::get<FileJob>(item)();
        if (auto* bytes = std::get_if<QByteArray>(&answer)) {
            if (!_socket->sendBinary(*bytes)) _fail(QStringLiteral("WebSocket is not open"));
            continue;
        }
        _stream = std::move(std::get<FileStream>(answer));
        _streamed = 0;
        _fill();
    }
    _pumping = false;
}

void WsOutbox::_fill() {
    while (_stream && _socket && _socket->bytesToWrite() < highWater) {
        QFile& file = *_stream->file;
        // An unsent head marks the first piece; the exchange below empties it, so later pieces go
        // without it.
        const bool first = !_stream->head.isEmpty();
        QByteArray piece = file.read(pieceSize);
        if (file.error() != QFileDevice::NoError) {
            _fail(QStringLiteral("Reading failed: ") + file.errorString() + QStringLiteral(": ") + file.fileName());
            return;
        }
        // Counted before the head is prepended, so the cap measures content bytes only.
        _streamed += piece.size();
        if (_streamed > _stream->cap) {
            _fail(QStringLiteral("File grew past %1 bytes while sent: ").arg(_stream->cap) + file.fileName());
            return;
        }
        // A 600 KiB file goes out as parts of 256, 256 and 88 KiB, the third one last. An empty
        // file gives an empty piece, and its head goes alone.
        const bool last = piece.isEmpty() || file.atEnd();
        if (first) piece.prepend(std::exchange(_stream->head, {}));
        // A small file goes out as one frame.
        const bool sent = first && last ? _socket->sendBinary(piece) : _socket->sendBinaryPart(piece, last);
        if (!sent) {
            _fail(QStringLiteral("WebSocket is not open"));
            return;
        }
        if (last) _stream.reset();
    }
}
