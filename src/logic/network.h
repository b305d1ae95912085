#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// One IPv4 network interface of the machine.
struct NetworkInterface {
    QString name;
    QStringList addresses;
    bool operator==(const NetworkInterface&) const = default;
};

// The machine's IPv4 interfaces that are up: loopback and link-local addresses are left out,
// an interface left with no address is not listed. Logs "interfaces=" and the list.
QCoro::Task<QList<NetworkInterface>> getAllIpV4Interfaces();
// Every address of every interface, in order.
QStringList interfacesToStrings(const QList<NetworkInterface>& interfaces);
// Sort comparison: addresses beginning with "192.168" first; stable sorting keeps the rest in order.
int ips_192_168_first(const QString& a, const QString& b);
QString interfacesToText(const QList<NetworkInterface>& interfaces);

// A TCP port that was free on `address` (a numeric IP) when asked; throws AppException otherwise.
// Another process may take it before the caller binds it: a server that can listen on port 0
// itself should do that instead.
QCoro::Task<int> getUnusedPort(const QString& address);

// Proxy settings of plugin traffic: "http_proxy", "https_proxy" and "no_proxy", each optional.
using ProxyConfig = QMap<QString, QString>;

inline constexpr const char* mitmProxyAddress = "http://127.0.0.1:8080";

// "use_mitm_proxy" = "1" gives the fixed local proxy for both schemes; otherwise `config` when
// given; otherwise the three environment variables ("" when unset).
ProxyConfig pickProxyConfig(const std::optional<ProxyConfig>& config = std::nullopt);

// The proxy for one request URL under `config`: a host matching "no_proxy" goes direct, "http"
// uses "http_proxy", "https" uses "https_proxy"; empty or missing means direct.
QNetworkProxy proxyForUrl(const ProxyConfig& config, const QUrl& url);
// A proxy address with its user and password masked, for logs.
QString proxyAddressForLog(const QString& address);
// The configuration as text for logs, addresses masked.
QString proxyConfigForLog(const std::optional<ProxyConfig>& config);

// Decides the proxy per request from a fixed configuration.
class ProxyRuleFactory final : public QNetworkProxyFactory {
public:
    explicit ProxyRuleFactory(ProxyConfig config) : _config(std::move(config)) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;
    const ProxyConfig& config() const { return _config; }

private:
    ProxyConfig _config;
};

// Fixes the proxy choice of `client` to pickProxyConfig(config), computed now; returns `client`.
QNetworkAccessManager& setProxy(QNetworkAccessManager& client, const std::optional<ProxyConfig>& config);

// The HTTP client of the system. It serves only http and https, redirects included (Qt would also
// serve file: and qrc:), gives up on a connection that is not up after the connect time-out, can
// require TLS 1.3, and accepts any server certificate when made on a thread where the certificate
// override is installed.
//
// Qt adds "User-Agent: Mozilla/5.0" to every request that has none; QNetworkAccessManager offers no
// way to send a request without that header.
class HttpClient : public QNetworkAccessManager {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultConnectTimeout{120'000};

    explicit HttpClient(QObject* parent = nullptr);

    // TLS 1.3 as the minimum, trusting the system's root certificates.
    void setTls13Minimum(bool enabled);
    bool isTls13Minimum() const { return _tls13; }
    // Time from the start of a request (or of a redirect hop) until its connection is up: TCP
    // connected and, for https, the TLS handshake done. A waiting response does not count.
    void setConnectTimeout(std::chrono::milliseconds timeout) { _connectTimeout = timeout; }
    std::chrono::milliseconds connectTimeout() const { return _connectTimeout; }
    bool acceptsAnyCertificate() const { return _acceptAnyCertificate; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

protected Q_SLOTS:
    QStringList supportedSchemesImplementation() const;

private:
    void guardRedirects(QNetworkReply* reply, QNetworkRequest::RedirectPolicy policy);
    void armConnectTimeout(QNetworkReply* reply);

    bool _tls13 = false;
    bool _acceptAnyCertificate = false;
    std::chrono::milliseconds _connectTimeout = defaultConnectTimeout;
};

// Why a redirect from `from` to `to` is not followed under `policy`, or an empty text when it is:
// only http and https are served, then the policy's own rule.
QString redirectRefusal(const QUrl& from, const QUrl& to, QNetworkRequest::RedirectPolicy policy);

// The reply's failure for logs and callers: the refusal or time-out of HttpClient when it ended the
// reply, else Qt's error text.
QString replyErrorText(const QNetworkReply& reply);

// The HTTP client for plugin traffic: TLS 1.3 minimum when asked, 120 s connect time-out, the proxy
// of setProxy(client, proxy).
std::unique_ptr<HttpClient> makeHttpClient(bool isTls1_3 = false, const std::optional<ProxyConfig>& proxy = std::nullopt);

// The certificate override: once installed on a thread, the HTTP clients made on that thread
// from then on accept any server certificate.
void installCertificateOverride();
bool isCertificateOverrideInstalled();
