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
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, answered by the
// handler and closed. With useTls() it speaks HTTPS only (a plain client fails the handshake).
class TestHttpServer : public QTcpServer {
    Q_OBJECT

public:
    using Handler = std::function<TestResponse(const TestRequest&)>;

    explicit TestHttpServer(Handler handler = {}, QObject* parent = nullptr);
    void setHandler(Handler handler) { _handler = std::move(handler); }
    // Must be called before requests arrive. `protocol` limits the versions the server accepts.
    void useTls(const QSslCertificate& certificate, const QSslKey& key, QSsl::SslProtocol protocol = QSsl::SecureProtocols);

    quint16 port() const { return serverPort(); }
    QString url(const QString& path = QStringLiteral("/")) const;

    QList<TestRequest> requests;
    int connections = 0;
    int tlsHandshakeFailures = 0;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket* socket);

    Handler _handler;
    std::optional<QSslCertificate> _certificate;
    QSslKey _key;
    QSsl::SslProtocol _protocol = QSsl::SecureProtocols;
};

// A self-signed certificate for 127.0.0.1 made with openssl into `dir`; null on failure.
QPair<QSslCertificate, QSslKey> makeThrowAwayCertificate(const QString& dir);
