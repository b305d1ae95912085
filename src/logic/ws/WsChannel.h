#pragma once

#include "logic/Json.h"
#include "logic/ws/Message.h"
#include "logic/ws/WebSocket.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

class QTcpSocket;

// The LAN sync channel: one protocol message per binary WebSocket message. A message's header is
// handed over before its body, so that the receiver can lower the body's limit or take the body
// in pieces as it arrives; what a peer declares beyond a limit closes the channel before anything
// is held for it.
class WsChannel : public QObject {
    Q_OBJECT

public:
    using BodySink = std::function<void(QByteArrayView part)>;

    // Takes ownership of the connected `socket`; `role` is this end's role.
    WsChannel(QTcpSocket* socket, ws::Role role, QObject* parent = nullptr);

    WebSocket* const webSocket;

    // Sends the bytes as one binary message; throws AppException when the channel is not open.
    void _send(const QByteArray& bytes);
    // Closes the WebSocket; completes once it is closed.
    QCoro::Task<> close();
    bool isOpenOrConnecting() const;

    // The most content bytes a "FILE" may carry.
    qint64 fileCap() const { return _fileCap; }
    void setFileCap(qint64 cap);

    // For the message whose header was handed over last, until it ends: the most body bytes it
    // may carry (lowering the limit for its type), and where its body goes instead of being
    // buffered. messageReceived then carries an empty body.
    void setBodyLimit(qint64 limit);
    void streamBody(BodySink sink);

Q_SIGNALS:
    // Before the message's body; a slot may call setBodyLimit or streamBody.
    void headerReceived(const Json& header);
    void messageReceived(const Message& message);
    // A message that cannot be decoded (too short, a header that is not a JSON object); nothing
    // of it is handed over.
    void messageDropped(const QString& reason);
    void errorOccurred(const QString& error);
    // The channel has ended; emitted once.
    void done();

private:
    void _onStarted();
    void _onPart(QByteArrayView part);
    void _onEnded();
    void _readHeader(QByteArrayView& part);
    void _drop(const QString& reason);
    qint64 _maxBody() const;

    qint64 _fileCap = defaultFileCap;
    QByteArray _head;                  // the length and header bytes of the message now arriving
    std::optional<quint32> _headerSize;
    std::optional<Json> _header;       // once decoded
    bool _dropping = false;
    QByteArray _body;
    BodySink _sink;
};
