#include "net_helpers.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace {
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The request once its head and body have arrived, else none.
std::optional<TestRequest> parseRequest(const QByteArray& buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    TestRequest request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length) return std::nullopt;
    request.body = buffer.mid(headEnd + 4, length);
    return request;
}

void writeEndlessChunks(QTcpSocket* socket) {
    static const QByteArray chunk = QByteArray::number(65536, 16) + "\r\n" + QByteArray(65536, 'x') + "\r\n";
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size())
        socket->write(chunk);
}

void answer(QTcpSocket* socket, const TestResponse& response) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n";
    if (response.endless) {
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        QObject::connect(socket, &QIODevice::bytesWritten, socket, [socket] { writeEndlessChunks(socket); });
        writeEndlessChunks(socket);
        return;
    }
    socket->write(head + "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n" + response.body);
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0) socket->disconnectFromHost();
    });
}
} // namespace

TestHttpServer::TestHttpServer(Handler handler, QObject* parent) : QTcpServer(parent), _handler(std::move(handler)) {
    listen(QHostAddress::LocalHost, 0);
}

void TestHttpServer::useTls(const QSslCertificate& certificate, const QSslKey& key, QSsl::SslProtocol protocol) {
    _certificate = certificate;
    _key = key;
    _protocol = protocol;
}

QString TestHttpServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(_certificate ? QStringLiteral("https") : QStringLiteral("http")).arg(port()).arg(path);
}

void TestHttpServer::incomingConnection(qintptr descriptor) {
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
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { serve(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (!socket->isEncrypted() && error != QAbstractSocket::RemoteHostClosedError) ++tlsHandshakeFailures;
    });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

void TestHttpServer::serve(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    auto onData = [this, socket, buffer, done] {
        if (*done) {
            socket->readAll();
            return;
        }
        *buffer += socket->readAll();
        const std::optional<TestRequest> request = parseRequest(*buffer);
        if (!request) return;
        *done = true;
        requests.append(*request);
        const TestResponse response = _handler ? _handler(*request) : TestResponse{};
        if (response.silent) return;
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, socket, [socket, response] { answer(socket, response); });
        else
            answer(socket, response);
    };
    connect(socket, &QIODevice::readyRead, socket, onData);
    if (!qobject_cast<QSslSocket*>(socket)) connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    onData();
}

QPair<QSslCertificate, QSslKey> makeThrowAwayCertificate(const QString& dir) {
    const QString keyPath = dir + QStringLiteral("/key.pem");
    const QString certPath = dir + QStringLiteral("/cert.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) return QPair<QSslCertificate, QSslKey>();
    QFile certFile(certPath), keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return QPair<QSslCertificate, QSslKey>();
    return {QSslCertificate(certFile.readAll(), QSsl::Pem), QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
}

