#pragma once

#include <QMetaObject>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>

template <class Message> class ReceivePort;

// The send side of a port: any thread may send through it; each message is copied over to the
// receiving thread and handed to the port's handler there, in the order sent. Sending on a closed
// port does nothing.
template <class Message>
class SendPort {
public:
    SendPort() = default;

    void send(Message message) const {
        if (!_link) return;
        QMutexLocker lock(&_link->mutex);
        if (!_link->receiver) return;
        QMetaObject::invokeMethod(
            _link->receiver,
            [link = _link, message = std::move(message)]() mutable {
                // Runs on the receiving thread, which alone closes the port.
                if (link->receiver) link->handler(std::move(message));
            },
            Qt::QueuedConnection);
    }

private:
    friend class ReceivePort<Message>;
    struct Link {
        QMutex mutex;            // guards `receiver` against a close while another thread posts
        QObject* receiver = nullptr;
        std::function<void(Message)> handler;
    };
    explicit SendPort(std::shared_ptr<Link> link) : _link(std::move(link)) {}
    std::shared_ptr<Link> _link;
};

// The receive side of a port, owned by the thread it is made on; messages reach `handler` there.
template <class Message>
class ReceivePort {
public:
    explicit ReceivePort(std::function<void(Message)> handler, const QString& debugName = {})
        : _link(std::make_shared<Link>()) {
        _link->receiver = new QObject;
        _link->receiver->setObjectName(debugName);
        _link->handler = std::move(handler);
    }
    ~ReceivePort() { close(); }
    ReceivePort(const ReceivePort&) = delete;
    ReceivePort& operator=(const ReceivePort&) = delete;

    SendPort<Message> sendPort() const { return SendPort<Message>(_link); }

    // Stops delivery: what is still on its way is dropped. Call on the port's own thread.
    void close() {
        QObject* receiver = nullptr;
        {
            QMutexLocker lock(&_link->mutex);
            std::swap(receiver, _link->receiver);
        }
        // Later, not now: close() may run inside a message that this receiver delivers.
        if (receiver) receiver->deleteLater();
    }
    bool isOpen() const { return _link->receiver != nullptr; }

private:
    using Link = typename SendPort<Message>::Link;
    std::shared_ptr<Link> _link;
};
