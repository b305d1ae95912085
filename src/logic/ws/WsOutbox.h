#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <variant>

class WebSocket;

// The outgoing messages of one channel, in order. A file answer is read as the socket drains,
// a piece at a time, so that neither side of the wire holds the file whole and the event loop
// never waits on a whole file; the messages queued behind it wait for its end.
class WsOutbox : public QObject {
    Q_OBJECT

public:
    // A "FILE" message to stream: its bytes before the content (length, header, file name), the
    // opened file and the most content bytes it may carry.
    struct FileStream {
        QByteArray head;
        std::unique_ptr<QFile> file;
        qint64 cap = 0;
    };
    // Runs when the file's turn comes: the stream, or a whole message to send instead.
    using FileJob = std::function<std::variant<QByteArray, FileStream>()>;

    static constexpr qint64 pieceSize = 256 * 1024;
    // Bytes the socket may hold unsent before the next piece is read.
    static constexpr qint64 highWater = 1 << 20;

    explicit WsOutbox(WebSocket* socket, QObject* parent = nullptr);

    void send(QByteArray message);
    void sendFile(FileJob job);
    // Drops what waits and stops a stream: the channel is ending.
    void clear();
    bool isIdle() const { return _queue.empty() && !_stream; }

Q_SIGNALS:
    // A message could not be sent whole; the channel cannot go on.
    void failed(const QString& why);

private:
    using Item = std::variant<QByteArray, FileJob>;
    void _pump();
    void _fill();
    void _fail(const QString& why);

    QPointer<WebSocket> _socket;
    std::deque<Item> _queue;
    std::optional<FileStream> _stream;
    qint64 _streamed = 0; // content bytes of the current stream sent so far
    bool _pumping = false;
};
