/*
 * Runs a loopback HTTP or HTTPS server, or a small forward proxy, inside the test process on Qt's
 * event loop. An accepted socket reaches serve(), after the TLS handshake if a certificate is set;
 * serve() gathers bytes until parseRequest() finds a whole request, records it, and passes it to
 * the handler or to forward(). Responses leave through answer(), which queues a fixed body at once
 * or lets pump() feed a generated one as the client drains it. Sockets delete themselves on
 * disconnect, so delayed work uses the socket as its context. Set certificate, handler and proxy
 * mode before clients connect.
 */
#include "net_helpers.h"

#include "logic/Json.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <limits>
#include <memory>

namespace {
// Output the server keeps queued per connection before it waits for the client to read.
constexpr qint64 queuedLimit = 256 * 1024;

// Codes not listed get a placeholder phrase, so a route or handler can send, say, 418 without a
// new case here.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The request once its head and body have arrived, and the bytes it took; else none.
std::optional<std::pair<TestRequest, qsizetype>> parseRequest(const QByteArray& buffer) {
    // Works on everything received so far and keeps no state, so the caller can retry with a
    // longer buffer. For "POST / HTTP/1.1" plus "Content-Length: 5" and the body "hello", headEnd
    // is 34 and the request takes 34 + 4 + 5 = 43 bytes.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    TestRequest request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lower-case keys let lookups use one spelling. insert() replaces, so a repeated request
        // header keeps only its last value; a line without a name before the colon is dropped.
        if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unreadable length counts as 0, which means the request ends with its head.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length) return std::nullopt;
    request.body = buffer.mid(headEnd + 4, length);
    return std::pair{request, headEnd + 4 + length};
}

QPair<QByteArray, QByteArray> header(const QByteArray& name, const QByteArray& value) { return {name, value}; }

// HTTP gives these statuses no body. Both the /status/ route and answer() ask here, so that
// neither a body nor a Content-Length goes out with them.
bool hasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// A generated body on its way out, written only as the client takes it.
struct Stream {
    // Body bytes generated so far, without chunk framing; it is also the position in the pattern.
    qint64 offset = 0;
    qint64 total = 0; // max() for an endless body
    bool chunked = false;
    int chunkSize = 65536;
    qint64 stallAfter = -1;
    // Set once the whole body is queued, which can be well before the client has received it.
    bool done = false;
};

// Tops up the socket's queue and returns; answer() calls it once and then again on each
// bytesWritten. Memory use stays bounded even for an endless body, because a client that stops
// reading stops the refills. The queue can pass queuedLimit by at most about one piece, since the
// limit is tested before a piece is added.
void pump(QTcpSocket* socket, Stream& stream) {
    while (!stream.done && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < queuedLimit) {
        // Tested before the end of the body and without setting done, so the connection stays open
        // and the client is left waiting.
        if (stream.stallAfter >= 0 && stream.offset >= stream.stallAfter) return; // stalled for good
        if (stream.offset >= stream.total) {
            if (stream.chunked) socket->write("0\r\n\r\n");
            stream.done = true;
            break;
        }
        qint64 size = std::min<qint64>(stream.chunkSize, stream.total - stream.offset);
        // Cuts the last piece so that the stall falls on the exact byte: with stallAfter 1000 and
        // chunkSize 65536, one piece of 1000 bytes goes out and the next turn returns above.
        if (stream.stallAfter >= 0) size = std::min(size, stream.stallAfter - stream.offset);
        const QByteArray piece = TestHttpServer::patternBytes(stream.offset, size);
        if (stream.chunked)
            socket->write(QByteArray::number(size, 16) + "\r\n" + piece + "\r\n");
        else
            socket->write(piece);
        stream.offset += size;
    }
    // Closing waits for the queue to drain; the bytesWritten that empties it brings control back
    // here.
    if (stream.done && socket->bytesToWrite() == 0) socket->disconnectFromHost();
}

// Pipes everything one socket receives into the other and closes each when the other ends.
void pipe(QTcpSocket* from, QTcpSocket* to) {
    // One direction only, so a proxied connection needs two calls. With `to` as the context, the
    // connection goes away when that socket is deleted.
    QObject::connect(from, &QIODevice::readyRead, to, [from, to] { to->write(from->readAll()); });
    QObject::connect(from, &QAbstractSocket::disconnected, to, [to] {
        if (to->bytesToWrite() == 0) to->disconnectFromHost();
        // Bytes still queued when the other side ended must reach the client or upstream first, so
        // the close moves to the write that empties the queue.
        QObject::connect(to, &QIODevice::bytesWritten, to, [to] {
            if (to->bytesToWrite() == 0) to->disconnectFromHost();
        });
    });
}

QByteArray pictureBytes(const QString& name) {
    const bool jpeg = name.endsWith(QStringLiteral(".jpg"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(qHash(name) | 0xFF000000u));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, jpeg ? "JPG" : "PNG");
    return buffer.data();
}

TestResponse plain(int status, QByteArray body) {
    TestResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers.append(header("Content-Type", "text/plain"));
    return response;
}

TestResponse audioResponse(const QString& name, const QByteArray& range) {
    // Refused before a file is opened, which keeps requests to files directly in the fixture
    // folder: neither "sub/a.mp3" nor "..” gets past this.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) return plain(404, "no such file");
    QFile file(QStringLiteral(CORVANE_FIXTURES_DIR "/audio/") + name);
    if (!file.open(QIODevice::ReadOnly)) return plain(404, "no such file");
    const QByteArray all = file.readAll();
    TestResponse response;
    response.headers.append(header("Content-Type", name.endsWith(QStringLiteral(".mp3")) ? "audio/mpeg" : "audio/mp4"));
    response.headers.append(header("Accept-Ranges", "bytes"));
    response.body = all;
    // Without a byte range the whole file goes out with the default status 200.
    if (!range.startsWith("bytes=")) return response;
    const QList<QByteArray> bounds = range.mid(6).split('-');
    const qint64 start = bounds.value(0).toLongLong();
    // The end is inclusive and cut to the last byte. For a file of 1000 bytes, "bytes=900-5000"
    // gives start 900 and end 999, so 100 bytes and "bytes 900-999/1000"; "bytes=900-" gives the
    // same.
    const qint64 end = bounds.value(1).isEmpty() ? all.size() - 1 : std::min<qint64>(bounds.value(1).toLongLong(), all.size() - 1);
    // "bytes=1000-" on a file of 1000 bytes ends here, as does any range on an empty file. The 416
    // reply still names the full size.
    if (start >= all.size() || end < start) {
        response.status = 416;
        response.body.clear();
        response.headers.append(header("Content-Range", "bytes */" + QByteArray::number(all.size())));
        return response;
    }
    response.status = 206;
    response.body = all.mid(start, end - start + 1);
    response.headers.append({"Content-Range", "bytes " + QByteArray::number(start) + '-' + QByteArray::number(end) + '/' +
                                                  QByteArray::number(all.size())});
    return response;
}
} // namespace

TestHttpServer::TestHttpServer(Handler handler, QObject* parent) : QTcpServer(parent), _handler(std::move(handler)) {
    // Port 0 lets the system pick a free port, so several servers can run side by side; port() and
    // url() tell which one it was.
    listen(QHostAddress::LocalHost, 0);
}

void TestHttpServer::useTls(const QSslCertificate& certificate, const QSslKey& key, QSsl::SslProtocol protocol) {
    // Holding a certificate is what switches the server to TLS: incomingConnection() and url()
    // both test for it, so a url() taken earlier still says http.
    _certificate = certificate;
    _key = key;
    _protocol = protocol;
}

void TestHttpServer::serveRoutes() {
    // Replaces whatever handler was set, and a later setHandler() replaces this one in turn.
    _handler = [this](const TestRequest& request) { return routeResponse(request); };
}

QByteArray TestHttpServer::patternBytes(qint64 offset, qint64 size) {
    // Long enough that a piece of 65536 bytes can start at any of the 251 phases: the furthest
    // read ends at 250 + 65536, within the 65787 bytes held.
    static const QByteArray cycle = [] {
        QByteArray bytes(65536 + 251, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i % 251);
        return bytes;
    }();
    QByteArray result;
    result.reserve(size);
    while (size > 0) {
        const qint64 piece = std::min<qint64>(size, 65536);
        // Offset 500 starts at 500 % 251 = 249, so the bytes run 249, 250, 0, 1. Content depends
        // only on the offset, so a client can check a body however it was cut up.
        result.append(cycle.constData() + offset % 251, piece);
        offset += piece;
        size -= piece;
    }
    return result;
}

TestResponse TestHttpServer::routeResponse(const TestRequest& request) const {
    // The target is only a path and query, so a dummy scheme and host are put in front to let QUrl
    // split it.
    const QUrl url(QStringLiteral("http://host") + QString::fromUtf8(request.target));
    const QUrlQuery query(url);
    const QString path = url.path();
    // A missing or non-numeric query value gives the fallback instead of an error.
    const auto number = [&query](const QString& key, qint64 fallback) {
        bool ok = false;
        const qint64 value = query.queryItemValue(key).toLongLong(&ok);
        return ok ? value : fallback;
    };
    if (path == u"/echo") {
        Json headers = Json::object();
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            headers[it.key().toStdString()] = it.value().toStdString();
        const Json echo = {{"method", request.method.toStdString()},
                           {"target", request.target.toStdString()},
                           {"headers", headers},
                           {"body", request.body.toStdString()}};
        // The replace handler swaps invalid UTF-8 for a substitute character; with the strict
        // default, a binary body would make dump() throw.
        TestResponse response = plain(200, QByteArray::fromStdString(echo.dump(-1, ' ', false, Json::error_handler_t::replace)));
        response.headers = {{"Content-Type", "application/json"}};
        return response;
    }
    if (path.startsWith(u"/status/")) {
        const int status = path.mid(8).toInt();
        return plain(status, hasNoBody(status) ? QByteArray() : "status " + QByteArray::number(status));
    }
    if (path == u"/cookies") {
        TestResponse response = plain(200, "cookies");
        response.headers.append(header("Set-Cookie", "a=1; Path=/"));
        response.headers.append(header("Set-Cookie", "b=2; HttpOnly"));
        // Response headers are a list, not a map, so repeated names go out separately and in this
        // order.
        response.headers.append(header("X-Dup", "a"));
        response.headers.append(header("X-Dup", "b"));
        return response;
    }
    if (path == u"/redirect") {
        TestResponse response = plain(int(number(QStringLiteral("status"), 302)), "moved");
        response.headers.append(header("Location", query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded).toUtf8()));
        response.headers.append(header("Set-Cookie", "hop=1"));
        response.headers.append(header("X-Hop", "first"));
        return response;
    }
    if (path == u"/chunked" || path == u"/bytes" || path == u"/endless") {
        TestResponse response = plain(200, {});
        response.headers = {{"Content-Type", "application/octet-stream"}};
        if (path == u"/endless") {
            response.endless = true;
            return response;
        }
        const qint64 size = number(QStringLiteral("size"), 65536);
        response.chunked = path == u"/chunked" || number(QStringLiteral("chunked"), 0) == 1;
        // For count=3&size=10 the chunk size is 10 and the total 30, so pump() writes three chunks
        // and the terminator. The clamp keeps a chunk between 1 byte and 16 MiB, as a whole piece
        // is built in memory.
        if (path == u"/chunked") response.chunkSize = int(std::clamp<qint64>(size, 1, 1 << 24));
        response.generatedBytes = path == u"/chunked" ? number(QStringLiteral("count"), 4) * size : size;
        return response;
    }
    if (path == u"/stall") {
        TestResponse response = plain(200, {});
        response.stallAfter = number(QStringLiteral("bytes"), 1024);
        // The announced Content-Length is 1 MiB more than will be sent, so the client knows that
        // data is still due.
        response.generatedBytes = response.stallAfter + 1024 * 1024;
        return response;
    }
    if (path.startsWith(u"/picture/")) {
        const QString name = path.mid(9);
        TestResponse response = plain(200, pictureBytes(name));
        response.headers = {{"Content-Type", name.endsWith(QStringLiteral(".jpg")) ? "image/jpeg" : "image/png"}};
        return response;
    }
    if (path.startsWith(u"/audio/")) return audioResponse(path.mid(7), request.headers.value("range"));
    return plain(404, "not found");
}

QString TestHttpServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(_certificate ? QStringLiteral("https") : QStringLiteral("http")).arg(port()).arg(path);
}

void TestHttpServer::incomingConnection(qintptr descriptor) {
    // Counted before any handshake, so failed TLS connections are included. The sockets never join
    // the server's pending list, and nextPendingConnection() therefore yields nothing.
    ++connections;
    if (!_certificate) {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        serve(socket);
        return;
    }
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(*_certificate);
    socket->setPrivateKey(_key);
    socket->setProtocol(_protocol);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // Requests are read only once the connection is encrypted.
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { serve(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        // Counts errors before encryption is up, except a peer that merely closed the connection.
        if (!socket->isEncrypted() && error != QAbstractSocket::RemoteHostClosedError) ++tlsHandshakeFailures;
    });
    // Connected here because a failed handshake never reaches serve(), which leaves TLS sockets
    // out of its own cleanup.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

void TestHttpServer::serve(QTcpSocket* socket) {
    // Shared pointers, because onData is copied into the connection and also called directly
    // below; both copies must see the same buffer and flag.
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    connect(socket, &QIODevice::bytesWritten, this, [this](qint64 count) { bytesWritten += count; });
    auto onData = [this, socket, buffer, done] {
        // After the first request, further input is thrown away, except in proxy mode, where
        // reading it here would steal bytes from pipe().
        if (*done) {
            if (!_forwardProxy) socket->readAll(); // a tunnel reads its own data
            return;
        }
        *buffer += socket->readAll();
        const auto parsed = parseRequest(*buffer);
        if (!parsed) return;
        *done = true;
        const TestRequest& request = parsed->first;
        // Recorded before the handler runs, so silent and delayed requests show up at once.
        requests.append(request);
        const qsizetype query = request.target.indexOf('?');
        // In proxy mode the key is the absolute URL, or host:port for CONNECT.
        ++_hits[query < 0 ? request.target : request.target.left(query)];
        if (_forwardProxy) {
            forward(socket, request, buffer->mid(parsed->second));
            return;
        }
        // Without a handler the answer is an empty 200.
        const TestResponse response = _handler ? _handler(request) : TestResponse{};
        if (response.silent) return;
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, socket, [this, socket, response] { answer(socket, response); });
        else
            answer(socket, response);
    };
    connect(socket, &QIODevice::readyRead, socket, onData);
    if (!qobject_cast<QSslSocket*>(socket)) connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // Data may already be waiting when the slot is connected, for instance right after a
    // handshake, and no further readyRead is certain to announce it.
    onData();
}

void TestHttpServer::answer(QTcpSocket* socket, const TestResponse& response) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n";
    if (response.endless || response.generatedBytes >= 0) {
        auto stream = std::make_shared<Stream>();
        stream->total = response.endless ? std::numeric_limits<qint64>::max() : response.generatedBytes;
        stream->chunked = response.endless || response.chunked;
        // At least 1, since a piece of 0 bytes would never move the offset and pump() could not
        // reach the end.
        stream->chunkSize = std::max(1, response.chunkSize);
        stream->stallAfter = response.stallAfter;
        head += stream->chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                                : "Content-Length: " + QByteArray::number(stream->total) + "\r\n";
        socket->write(head + "\r\n");
        // The connection's copy of the pointer keeps the stream alive until the socket goes.
        connect(socket, &QIODevice::bytesWritten, socket, [socket, stream] { pump(socket, *stream); });
        pump(socket, *stream);
        return;
    }
    if (!hasNoBody(response.status)) head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    socket->write(head + "\r\n" + (hasNoBody(response.status) ? QByteArray() : response.body));
    connect(socket, &QIODevice::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0) socket->disconnectFromHost();
    });
}

void TestHttpServer::forward(QTcpSocket* socket, const TestRequest& request, const QByteArray& rest) {
    const bool tunnel = request.method == "CONNECT";
    const QUrl target = tunnel ? QUrl(QStringLiteral("http://") + QString::fromUtf8(request.target))
                               : QUrl(QString::fromUtf8(request.target));
    if (target.host() != QLatin1String("127.0.0.1") || target.port() <= 0) {
        answer(socket, plain(403, "this proxy reaches 127.0.0.1 only"));
        return;
    }
    // A child of the client socket, so both are deleted together.
    auto* upstream = new QTcpSocket(socket);
    connect(upstream, &QAbstractSocket::errorOccurred, socket, [this, socket, upstream] {
        // Only a failure that left the upstream unconnected, with nothing pending either way,
        // becomes a 502.
        if (upstream->state() != QAbstractSocket::UnconnectedState) return;
        if (socket->bytesToWrite() == 0 && upstream->bytesAvailable() == 0) answer(socket, plain(502, "upstream failed"));
    });
    connect(upstream, &QAbstractSocket::connected, socket, [socket, upstream, request, rest, tunnel, target] {
        pipe(upstream, socket);
        pipe(socket, upstream);
        if (tunnel) {
            socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
            // Bytes the client sent right behind the CONNECT head were already taken from its
            // socket, so they are passed on by hand.
            upstream->write(rest);
            return;
        }
        QByteArray head = request.method + ' ' + target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n";
        if (!target.hasQuery() && target.path().isEmpty()) head = request.method + " / HTTP/1.1\r\n";
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
            // These concern only the hop to the proxy. Plain comparisons suffice because
            // parseRequest() lowered the keys.
            if (it.key().startsWith("proxy-") || it.key() == "connection" || it.key() == "keep-alive") continue;
            head += it.key() + ": " + it.value() + "\r\n";
        }
        // Asking the upstream to close marks the end of the response, which pipe() then passes on
        // by closing the client.
        upstream->write(head + "connection: close\r\n\r\n" + request.body);
    });
    upstream->connectToHost(QHostAddress::LocalHost, quint16(target.port()));
}

QPair<QSslCertificate, QSslKey> makeThrowAwayCertificate(const QString& dir) {
    const QString keyPath = dir + QStringLiteral("/key.pem");
    const QString certPath = dir + QStringLiteral("/cert.pem");
    QProcess openssl;
    // Needs openssl on the PATH. The key is written without a passphrase so that QSslKey can load
    // it, and the address is also a subjectAltName, where clients look for it.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // A program that cannot start, takes over 30 seconds or reports an error gives the null pair,
    // which callers must check.
    if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) return QPair<QSslCertificate, QSslKey>();
    QFile certFile(certPath), keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return QPair<QSslCertificate, QSslKey>();
    return {QSslCertificate(certFile.readAll(), QSsl::Pem), QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
}
