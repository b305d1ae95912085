#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <functional>
#include <optional>

// A request as the test server saw it; header names in lower case.
struct TestRequest {
    QByteArray method;
    QByteArray target; // "/path?q" or, through a proxy, the absolute URL
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

struct TestResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool endless = false; // a chunked body that never ends
    bool silent = false;  // never answers
    int delayMs = 0;      // answers after this pause
    // A body of this many pattern bytes (patternBytes), written only as fast as the client reads;
    // `body` is then ignored.
    qint64 generatedBytes = -1;
    bool chunked = false;   // the generated body goes out in chunks of `chunkSize`
    int chunkSize = 65536;
    qint64 stallAfter = -1; // after this many body bytes nothing more is written; the connection stays open
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, answered by the
// handler and closed. With useTls() it speaks HTTPS only (a plain client fails the handshake).
//
// serveRoutes() answers these paths itself (queries as shown):
//   /echo                      the request as JSON: "method", "target", "headers", "body"
//   /status/<code>             that status, body "status <code>"
//   /cookies                   two Set-Cookie headers and "X-Dup" sent twice (a, then b)
//   /redirect?to=<url>[&status=<code>]  a redirect (302 unless given) that sets the cookie "hop"
//   /chunked?count=<n>&size=<s>        a chunked body of n chunks of s pattern bytes
//   /bytes?size=<n>[&chunked=1]        n pattern bytes, written as the client reads
//   /stall?bytes=<n>           head and n body bytes of a longer body, then nothing
//   /endless                   a chunked body that never ends
//   /picture/<name>.png|.jpg   a small picture (its colour depends on the name)
//   /audio/<fixture file>      a file of tests/fixtures/audio, with byte ranges
// Anything else is 404. hits() counts the requests per path.
//
// setForwardProxy(true) makes it an HTTP proxy instead: absolute-form requests are forwarded to
// their 127.0.0.1 target and CONNECT opens a tunnel there; `requests` records what the proxy saw.
class TestHttpServer : public QTcpServer {
    Q_OBJECT

public:
    using Handler = std::function<TestResponse(const TestRequest&)>;

    explicit TestHttpServer(Handler handler = {}, QObject* parent = nullptr);
    void setHandler(Handler handler) { _handler = std::move(handler); }
    // Must be called before requests arrive. `protocol` limits the versions the server accepts.
    void useTls(const QSslCertificate& certificate, const QSslKey& key, QSsl::SslProtocol protocol = QSsl::SecureProtocols);
    // Answers the routes listed above; a handler of a test may also call routeResponse() itself.
    void serveRoutes();
    TestResponse routeResponse(const TestRequest& request) const;
    void setForwardProxy(bool enabled) { _forwardProxy = enabled; }

    quint16 port() const { return serverPort(); }
    QString url(const QString& path = QStringLiteral("/")) const;
    // Requests seen for `path` (the target without its query).
    int hits(const QByteArray& path) const { return _hits.value(path); }

    // The bytes of a generated body from `offset` on: byte i is i % 251.
    static QByteArray patternBytes(qint64 offset, qint64 size);

    QList<TestRequest> requests;
    int connections = 0;
    int tlsHandshakeFailures = 0;
    qint64 bytesWritten = 0; // bytes every connection handed to the network so far, heads included

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const TestResponse& response);
    void forward(QTcpSocket* socket, const TestRequest& request, const QByteArray& rest);

    Handler _handler;
    std::optional<QSslCertificate> _certificate;
    QSslKey _key;
    QSsl::SslProtocol _protocol = QSsl::SecureProtocols;
    QMap<QByteArray, int> _hits;
    bool _forwardProxy = false;
};

// A self-signed certificate for 127.0.0.1 made with openssl into `dir`; null on failure.
QPair<QSslCertificate, QSslKey> makeThrowAwayCertificate(const QString& dir);
