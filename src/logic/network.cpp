#include "logic/network.h"

#include "logic/Exception.h"
#include "logic/Logger.h"

#include <QHostAddress>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

QCoro::Task<QList<NetworkInterface>> getAllIpV4Interfaces() {
    QList<NetworkInterface> result;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)) continue;
        NetworkInterface entry{iface.humanReadableName(), {}};
        for (const QNetworkAddressEntry& address : iface.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal()) continue;
            entry.addresses.append(ip.toString());
        }
        if (!entry.addresses.isEmpty()) result.append(entry);
    }
    gLogger().log(QStringLiteral("interfaces=") + interfacesToText(result));
    co_return result;
}

QStringList interfacesToStrings(const QList<NetworkInterface>& interfaces) {
    QStringList all;
    for (const auto& iface : interfaces) all += iface.addresses;
    return all;
}

int ips_192_168_first(const QString& a, const QString& b) {
    const bool aFirst = a.startsWith(QStringLiteral("192.168"));
    const bool bFirst = b.startsWith(QStringLiteral("192.168"));
    if (aFirst && !bFirst) return -1;
    if (bFirst && !aFirst) return 1;
    return 0;
}

QString interfacesToText(const QList<NetworkInterface>& interfaces) {
    QStringList parts;
    for (const auto& iface : interfaces)
        parts.append(iface.name + QStringLiteral(": [") + iface.addresses.join(QStringLiteral(", ")) + QLatin1Char(']'));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QCoro::Task<int> getUnusedPort(const QString& address) {
    QHostAddress host;
    if (!host.setAddress(address)) throw AppException(QStringLiteral("Not an IP address: \"") + address + QLatin1Char('"'));
    QTcpServer server;
    if (!server.listen(host, 0)) throw AppException(server.errorString());
    const int port = server.serverPort();
    server.close();
    co_return port;
}

// ---- Proxies ----

ProxyConfig pickProxyConfig(const std::optional<ProxyConfig>& config) {
    const QString mitm = QString::fromLatin1(mitmProxyAddress);
    if (qEnvironmentVariable("use_mitm_proxy") == QLatin1String("1"))
        return ProxyConfig{{QStringLiteral("http_proxy"), mitm}, {QStringLiteral("https_proxy"), mitm}};
    if (config) return *config;
    ProxyConfig fromEnvironment;
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
        fromEnvironment.insert(QString::fromLatin1(name), qEnvironmentVariable(name, QStringLiteral("")));
    return fromEnvironment;
}

namespace {
// "no_proxy" entries are host names or endings: "example.com" and ".example.com" both match
// example.com and its subdomains, never notexample.com; "*" matches every host; "[::1]" an IPv6 host.
bool matchesNoProxy(const QString& noProxy, QString host) {
    host = host.toLower();
    if (host.endsWith(QLatin1Char('.'))) host.chop(1);
    for (QString token : noProxy.split(QLatin1Char(','))) {
        token = token.trimmed().toLower();
        if (token.isEmpty()) continue;
        if (token == QLatin1String("*")) return true;
        if (token.startsWith(QLatin1Char('[')) && token.endsWith(QLatin1Char(']'))) {
            if (token.mid(1, token.size() - 2) == host) return true;
            continue;
        }
        if (token.startsWith(QLatin1Char('*'))) token.remove(0, 1);
        if (token.startsWith(QLatin1Char('.'))) token.remove(0, 1);
        if (token.endsWith(QLatin1Char('.'))) token.chop(1);
        if (token.isEmpty()) continue;
        if (host == token || host.endsWith(QLatin1Char('.') + token)) return true;
    }
    return false;
}

// An address such as "http://user:pass@host:3128" or "host:3128". Plain hosts and http(s) schemes
// are HTTP proxies (port 8080 when none is given), socks5 addresses SOCKS proxies (port 1080).
QNetworkProxy parseProxy(QString value) {
    if (!value.contains(QStringLiteral("://"))) value.prepend(QStringLiteral("http://"));
    const QUrl url(value);
    const QString scheme = url.scheme().toLower();
    const bool socks = scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h");
    QNetworkProxy proxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, url.host(),
                        quint16(url.port(socks ? 1080 : 8080)));
    proxy.setUser(url.userName(QUrl::FullyDecoded));
    proxy.setPassword(url.password(QUrl::FullyDecoded));
    return proxy;
}
} // namespace

QNetworkProxy proxyForUrl(const ProxyConfig& config, const QUrl& url) {
    if (matchesNoProxy(config.value(QStringLiteral("no_proxy")), url.host())) return QNetworkProxy::NoProxy;
    QString value;
    if (url.scheme() == QLatin1String("http"))
        value = config.value(QStringLiteral("http_proxy"));
    else if (url.scheme() == QLatin1String("https"))
        value = config.value(QStringLiteral("https_proxy"));
    value = value.trimmed();
    if (value.isEmpty()) return QNetworkProxy::NoProxy;
    return parseProxy(value);
}

QString proxyAddressForLog(const QString& address) {
    qsizetype start = address.indexOf(QStringLiteral("://"));
    start = start < 0 ? 0 : start + 3;
    qsizetype end = address.indexOf(QLatin1Char('/'), start);
    if (end < 0) end = address.size();
    const qsizetype at = address.left(end).lastIndexOf(QLatin1Char('@'));
    if (at < start) return address;
    return address.left(start) + QStringLiteral("***") + address.mid(at);
}

QString proxyConfigForLog(const std::optional<ProxyConfig>& config) {
    if (!config) return QStringLiteral("null");
    QStringList entries;
    for (auto it = config->cbegin(); it != config->cend(); ++it) {
        const QString value = it.key() == QLatin1String("no_proxy") ? it.value() : proxyAddressForLog(it.value());
        entries.append(QLatin1Char('"') + it.key() + QStringLiteral("\": \"") + value + QLatin1Char('"'));
    }
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QList<QNetworkProxy> ProxyRuleFactory::queryProxy(const QNetworkProxyQuery& query) {
    return {proxyForUrl(_config, query.url())};
}

QNetworkAccessManager& setProxy(QNetworkAccessManager& client, const std::optional<ProxyConfig>& config) {
    client.setProxyFactory(new ProxyRuleFactory(pickProxyConfig(config)));
    return client;
}

// ---- HTTP client ----

namespace {
const char* const errorTextProperty = "corvaneErrorText";

bool isServedScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString shown(const QUrl& url) {
    return QLatin1Char('"') + url.toDisplayString(QUrl::RemoveUserInfo) + QLatin1Char('"');
}

// The answer to a request HttpClient does not serve: finished at once with ProtocolUnknownError.
class RefusedReply final : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, const QString& text, QObject* parent)
        : QNetworkReply(parent) {
        setOperation(op);
        setRequest(request);
        setUrl(request.url());
        open(QIODevice::ReadOnly);
        setError(ProtocolUnknownError, text);
        setProperty(errorTextProperty, text);
        setFinished(true);
        QMetaObject::invokeMethod(
            this,
            [this] {
                Q_EMIT errorOccurred(ProtocolUnknownError);
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }
    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// Keeps no cookies between requests: a response's cookies reach only its own caller.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
};

// Qt 6.4 gets two things wrong when it follows a redirect (each hop is a new internal request),
// and both send a hop's request again: every hop connects redirectAllowed once more to its
// follow-up, so the n-th allowance would send the next hop n times; and its start signal still
// reaches the previous hop's request, which starts over when it has not been deleted yet. Before
// the next hop, Qt's follow-up is connected once and the previous hops no longer hear the start.
void sendNextHopOnce(QNetworkReply* reply) {
    QObject::disconnect(reply, SIGNAL(startHttpRequest()), nullptr, nullptr);
    if (QObject::disconnect(reply, SIGNAL(redirectAllowed()), reply, SLOT(followRedirect())))
        QObject::connect(reply, SIGNAL(redirectAllowed()), reply, SLOT(followRedirect()), Qt::QueuedConnection);
}
} // namespace

QString redirectRefusal(const QUrl& from, const QUrl& to, QNetworkRequest::RedirectPolicy policy) {
    if (!isServedScheme(to.scheme()))
        return QStringLiteral("Redirect to ") + shown(to) + QStringLiteral(" refused: only http and https are served");
    if (policy == QNetworkRequest::NoLessSafeRedirectPolicy && from.scheme() == QLatin1String("https") &&
        to.scheme() == QLatin1String("http"))
        return QStringLiteral("Redirect from https to ") + shown(to) + QStringLiteral(" refused");
    if (policy == QNetworkRequest::SameOriginRedirectPolicy &&
        (from.scheme() != to.scheme() || from.host() != to.host() || from.port() != to.port()))
        return QStringLiteral("Redirect to another origin ") + shown(to) + QStringLiteral(" refused");
    return {};
}

HttpClient::HttpClient(QObject* parent)
    : QNetworkAccessManager(parent), _acceptAnyCertificate(isCertificateOverrideInstalled()) {
    setCookieJar(new NoCookieJar(this));
}

void HttpClient::setTls13Minimum(bool enabled) { _tls13 = enabled; }

QStringList HttpClient::supportedSchemesImplementation() const {
    return {QStringLiteral("http"), QStringLiteral("https")};
}

QNetworkReply* HttpClient::createRequest(Operation op, const QNetworkRequest& original, QIODevice* outgoingData) {
    if (!isServedScheme(original.url().scheme()))
        return new RefusedReply(op, original,
                                QStringLiteral("Address ") + shown(original.url()) +
                                    QStringLiteral(" refused: only http and https are served"),
                                this);
    QNetworkRequest request(original);
    if (_tls13) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setProtocol(QSsl::TlsV1_3OrLater);
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates());
        request.setSslConfiguration(tls);
    }
    const QVariant asked = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const auto policy = asked.isValid() ? QNetworkRequest::RedirectPolicy(asked.toInt()) : redirectPolicy();
    if (policy != QNetworkRequest::ManualRedirectPolicy)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    if (policy != QNetworkRequest::ManualRedirectPolicy) guardRedirects(reply, policy);
    if (_acceptAnyCertificate)
        connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>&) { reply->ignoreSslErrors(); });
    armConnectTimeout(reply);
    return reply;
}

// Every hop is checked here, so a redirect can never reach file:, qrc: or data:.
// The hop's own address is tracked here: Qt has already moved reply->url() on when it asks.
void HttpClient::guardRedirects(QNetworkReply* reply, QNetworkRequest::RedirectPolicy policy) {
    connect(reply, &QNetworkReply::redirected, reply, [reply, policy, from = reply->request().url()](const QUrl& target) mutable {
        const QUrl to = from.resolved(target);
        const QString refusal = redirectRefusal(from, to, policy);
        if (!refusal.isEmpty()) {
            reply->setProperty(errorTextProperty, refusal);
            reply->abort();
            return;
        }
        from = to;
        sendNextHopOnce(reply);
        if (policy != QNetworkRequest::UserVerifiedRedirectPolicy) Q_EMIT reply->redirectAllowed();
    });
}

// Qt has no connect time-out (its transfer time-out also ends slow but live transfers), so a timer
// runs from the start of the request, and again from every redirect, until the connection shows
// it is up.
void HttpClient::armConnectTimeout(QNetworkReply* reply) {
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(_connectTimeout);
    for (auto signal : {&QNetworkReply::requestSent, &QNetworkReply::encrypted, &QNetworkReply::metaDataChanged,
                        &QNetworkReply::finished})
        connect(reply, signal, timer, &QTimer::stop);
    connect(reply, &QIODevice::readyRead, timer, &QTimer::stop);
    connect(reply, &QNetworkReply::uploadProgress, timer, &QTimer::stop);
    connect(reply, &QNetworkReply::redirectAllowed, timer, qOverload<>(&QTimer::start));
    const auto seconds = std::chrono::duration<double>(_connectTimeout).count();
    connect(timer, &QTimer::timeout, reply, [reply, seconds] {
        reply->setProperty(errorTextProperty,
                           QStringLiteral("Connection timed out after %1 s: ").arg(seconds) + shown(reply->url()));
        reply->abort();
    });
    timer->start();
}

QString replyErrorText(const QNetworkReply& reply) {
    const QVariant own = reply.property(errorTextProperty);
    return own.isValid() ? own.toString() : reply.errorString();
}

std::unique_ptr<HttpClient> makeHttpClient(bool isTls1_3, const std::optional<ProxyConfig>& proxy) {
    gLogger().debug(QStringLiteral("makeHttpClient"));
    auto client = std::make_unique<HttpClient>();
    if (isTls1_3) {
        client->setTls13Minimum(true);
        gLogger().warn(QStringLiteral("Set tls 1.3:\n\tminimumTlsProtocolVersion: TlsV1_3OrLater"));
    }
    setProxy(*client, proxy);
    return client;
}

namespace {
bool& certificateOverride() {
    thread_local bool installed = false;
    return installed;
}
} // namespace

void installCertificateOverride() { certificateOverride() = true; }
bool isCertificateOverrideInstalled() { return certificateOverride(); }
