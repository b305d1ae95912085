#pragma once

#include "logic/Logger.h"
#include "logic/ws/WsFrames.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class Completion;
class QTcpSocket;

// One end of a WebSocket over an already connected TCP socket: RFC 6455 frames from the first
// byte, no HTTP upgrade, no extensions. Binary messages are handed over in pieces as they
// arrive; text messages are dropped. Pings are answered; a violation of the framing closes the
// connection. Delete it with deleteLater(), never from a slot while it emits.
class WebSocket : public QObject, private ws::FrameDecoder::Events {
    Q_OBJECT

public:
    enum ReadyState { connecting = 0, open = 1, closing = 2, closed = 3 };

    // How long the closing handshake may take before the TCP connection is aborted.
    static constexpr int closeTimeoutMs = 2000;
    // Bytes taken from the socket at a time.
    static constexpr qint64 readPieceSize = 64 * 1024;

    // Takes ownership of `socket`; `role` is this end's role.
    WebSocket(QTcpSocket* socket, ws::Role role, QObject* parent = nullptr);
    ~WebSocket() override;

    ws::Role role() const { return _role; }
    ReadyState readyState() const { return _state; }
    // The status code of the peer's close frame, when it had one.
    std::optional<int> closeCode() const { return _closeCode; }
    QTcpSocket* socket() const { return _socket; }

    // Payload bytes the binary message now arriving may reach; see FrameDecoder::setMessageLimit.
    void setMessageLimit(qint64 limit);
    void setDefaultMessageLimit(qint64 limit);

    // One whole binary message; false when the socket is not open.
    bool sendBinary(QByteArrayView message);
    // A binary message in pieces: the first call opens it, `last` ends it.
    bool sendBinaryPart(QByteArrayView part, bool last);
    // Bytes written to the socket but not yet sent: a sender in pieces waits for them to drain.
    qint64 bytesToWrite() const;

    // Runs the closing handshake (our close frame carries no status code) and completes once the
    // connection is closed, within closeTimeoutMs even when the peer never answers.
    QCoro::Task<> close();
    // Ends the connection at once on a violation found above the framing (a limit of the caller).
    void fail(const QString& why);

Q_SIGNALS:
    void binaryStarted();
    // Valid only during the call.
    void binaryPart(QByteArrayView part);
    void binaryEnded();
    void bytesWritten(qint64 bytes);
    void errorOccurred(const QString& error);
    // The connection has ended, for whatever reason; emitted once.
    void done();

private:
    void messageStarted(ws::Opcode opcode) override;
    void messagePart(QByteArrayView part) override;
    void messageEnded() override;
    void control(ws::Opcode opcode, const QByteArray& payload) override;

    void _read();
    bool _write(ws::Opcode opcode, QByteArrayView payload, bool fin);
    void _sendClose();
    // Closes the TCP connection: the server end closes first, the client waits for it.
    void _endTcp(bool mayWait);
    void _finish();

    QTcpSocket* _socket;
    const ws::Role _role;
    ws::FrameDecoder _decoder;
    ReadyState _state = connecting;
    std::optional<int> _closeCode;
    bool _closeSent = false;
    bool _sendingParts = false; // a binary message sent in pieces is open
    bool _receivingText = false;
    bool _failing = false;  // a violation is closing the connection
    bool _finished = false;
    QTimer _closeDeadline;
    QByteArray _readBuffer;
    std::shared_ptr<Completion> _closedCompletion;
    Logger _logger{QStringLiteral("WebSocket:")};
};
