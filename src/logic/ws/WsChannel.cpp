/*
 * Rebuilds protocol messages from the binary pieces of a WebSocket. _onStarted resets the state,
 * _onPart lets _readHeader collect the length and header and passes the rest on as body, and
 * _onEnded emits messageReceived. Between header and body comes headerReceived, the moment for a
 * slot to call streamBody or setBodyLimit. A bad header drops one message, while one declared too
 * long fails the connection.
 */
#include "logic/ws/WsChannel.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>

WsChannel::WsChannel(QTcpSocket* socket, ws::Role role, QObject* parent)
    : QObject(parent), webSocket(new WebSocket(socket, role, this)) {
    // Until the header tells the type, a message may be as long as the largest type allows.
    webSocket->setDefaultMessageLimit(4 + maxHeaderSize + _maxBody());
    connect(webSocket, &WebSocket::binaryStarted, this, &WsChannel::_onStarted);
    connect(webSocket, &WebSocket::binaryPart, this, &WsChannel::_onPart);
    connect(webSocket, &WebSocket::binaryEnded, this, &WsChannel::_onEnded);
    connect(webSocket, &WebSocket::errorOccurred, this, &WsChannel::errorOccurred);
    connect(webSocket, &WebSocket::done, this, &WsChannel::done);
}

qint64 WsChannel::_maxBody() const {
    return std::max(bodyLimitFor(wsType::fileList, _fileCap), bodyLimitFor(wsType::file, _fileCap));
}

void WsChannel::setFileCap(qint64 cap) {
    _fileCap = cap;
    webSocket->setDefaultMessageLimit(4 + maxHeaderSize + _maxBody());
}

void WsChannel::_send(const QByteArray& bytes) {
    if (!webSocket->sendBinary(bytes)) throw AppException(QStringLiteral("WebSocket is not open"));
}

QCoro::Task<> WsChannel::close() {
    gLogger().log(QStringLiteral("WsChannel: Closing channel"));
    WebSocket* socket = webSocket;
    co_await socket->close();
}

bool WsChannel::isOpenOrConnecting() const {
    return webSocket->readyState() == WebSocket::connecting || webSocket->readyState() == WebSocket::open;
}

void WsChannel::setBodyLimit(qint64 limit) {
    // The socket counts the whole message, so the prefix and header are added: a 40-byte header
    // and a limit of 1000 give 1044.
    if (_header && !_dropping) webSocket->setMessageLimit(4 + qint64(*_headerSize) + limit);
}

void WsChannel::streamBody(BodySink sink) {
    // Has to be set before the first body bytes: those already gathered in _body are not passed to
    // the sink.
    if (_header && !_dropping) _sink = std::move(sink);
}

void WsChannel::_onStarted() {
    _head.clear();
    _headerSize.reset();
    _header.reset();
    _dropping = false;
    _body.clear();
    _sink = nullptr;
}

void WsChannel::_drop(const QString& reason) {
    // Stays set until the next message starts, so the remaining parts are ignored while the
    // connection lives on.
    _dropping = true;
    _body.clear();
    Q_EMIT messageDropped(reason);
}

void WsChannel::_readHeader(QByteArrayView& part) {
    while (!_header && !_dropping && !part.isEmpty()) {
        // Parts may be cut anywhere. With N = 5, parts of 2 and 10 bytes go like this: the first
        // leaves the length incomplete; the second gives 2 bytes to it and 5 to the header, and
        // its last 3 remain in `part` as body.
        const qsizetype wanted = _headerSize ? 4 + qsizetype(*_headerSize) : 4;
        const qsizetype take = std::min(part.size(), wanted - _head.size());
        _head.append(part.first(take));
        part = part.sliced(take);
        if (_head.size() < wanted) return;
        if (!_headerSize) {
            const quint32 size = qFromBigEndian<quint32>(_head.constData());
            // Checked on the declared length, before any header byte is stored.
            if (size > maxHeaderSize) {
                webSocket->fail(QStringLiteral("message header longer than %1 bytes").arg(maxHeaderSize));
                return;
            }
            _headerSize = size;
            _head.reserve(4 + size);
            continue;
        }
        try {
            _header = Message::parseHeader(QByteArrayView(_head).sliced(4));
        } catch (const AppException& e) {
            _drop(e.text());
            return;
        }
        webSocket->setMessageLimit(4 + qint64(*_headerSize) + bodyLimitFor(Message::typeOf(*_header), _fileCap));
        // The new limit may have failed the connection at once; the header is then not announced.
        if (webSocket->readyState() != WebSocket::open) return;
        QPointer<WsChannel> self(this);
        Q_EMIT headerReceived(*_header);
        if (!self) return;
    }
}

void WsChannel::_onPart(QByteArrayView part) {
    // Once the channel is closing, what still arrives is no longer wanted: a message cut there
    // must not be handed over as if whole.
    if (webSocket->readyState() != WebSocket::open) _dropping = true;
    if (!_header && !_dropping) _readHeader(part);
    // Checked again because reading the header can itself close the connection.
    if (webSocket->readyState() != WebSocket::open) _dropping = true;
    if (!_header || _dropping || part.isEmpty()) return;
    if (_sink)
        _sink(part);
    else
        _body.append(part);
}

void WsChannel::_onEnded() {
    if (_dropping || webSocket->readyState() != WebSocket::open) return;
    if (!_header) {
        // With N = 20 and just 10 bytes after it, the length is known and the first text applies.
        _drop(_headerSize ? QStringLiteral("Message header runs past the end")
                          : QStringLiteral("Message shorter than four bytes"));
        return;
    }
    // Emptying _header makes streamBody and setBodyLimit do nothing until the next header. A
    // streamed message is handed over with an empty body.
    Message message{*std::exchange(_header, std::nullopt), _sink ? QByteArray() : std::exchange(_body, {})};
    _sink = nullptr;
    Q_EMIT messageReceived(message);
}
