#include "logic/Exception.h"
#include "logic/network.h"
#include "net_helpers.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {
const char* const proxyVariables[] = {"http_proxy", "https_proxy", "no_proxy", "use_mitm_proxy"};

// Sets (or, with a null value, unsets) an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value) : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard() {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }

private:
    const char* _name;
    bool _had;
    QByteArray _old;
};

struct ReplyDeleter {
    void operator()(QNetworkReply* r) const { delete r; }
};
using Reply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

Reply getAndWait(QNetworkAccessManager& client, const QString& url, bool ignoreCertificate = false) {
    Reply reply(client.get(QNetworkRequest(QUrl(url))));
    if (ignoreCertificate)
        QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(), [r = reply.get()] { r->ignoreSslErrors(); });
    if (!reply->isFinished()) {
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(15'000)) qWarning("reply did not finish");
    }
    return reply;
}

TestResponse ok(const QByteArray& body) {
    TestResponse r;
    r.body = body;
    return r;
}

TestResponse redirectTo(const QByteArray& location) {
    TestResponse r;
    r.status = 302;
    r.headers = {{"Location", location}};
    return r;
}
} // namespace

class TestNetwork : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QSslCertificate _certificate;
    QSslKey _key;

private Q_SLOTS:
    void initTestCase() {
        for (const char* name : proxyVariables) qunsetenv(name);
        const auto [certificate, key] = makeThrowAwayCertificate(_dir.path());
        QVERIFY2(!certificate.isNull() && !key.isNull(), "openssl could not make a test certificate");
        _certificate = certificate;
        _key = key;
    }

    void sortsPrivateAddressesFirst() {
        QStringList ips{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.7"), QStringLiteral("172.16.0.2"),
                        QStringLiteral("192.168.0.3")};
        std::stable_sort(ips.begin(), ips.end(), [](const QString& a, const QString& b) { return ips_192_168_first(a, b) < 0; });
        QCOMPARE(ips, (QStringList{QStringLiteral("192.168.1.7"), QStringLiteral("192.168.0.3"), QStringLiteral("10.0.0.5"),
                                   QStringLiteral("172.16.0.2")}));
        QCOMPARE(ips_192_168_first(QStringLiteral("192.168.0.1"), QStringLiteral("192.168.0.2")), 0);
    }

    void listsInterfaceAddressesInOrder() {
        const QList<NetworkInterface> interfaces{{QStringLiteral("eth0"), {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")}},
                                                 {QStringLiteral("wlan0"), {QStringLiteral("192.168.1.4")}}};
        QCOMPARE(interfacesToStrings(interfaces),
                 (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3"), QStringLiteral("192.168.1.4")}));
    }

    void interfacesLeaveOutLoopbackAndLinkLocal() {
        const QList<NetworkInterface> interfaces = QCoro::waitFor(getAllIpV4Interfaces());
        for (const NetworkInterface& iface : interfaces) {
            QVERIFY(!iface.addresses.isEmpty());
            for (const QString& address : iface.addresses) {
                const QHostAddress ip(address);
                QCOMPARE(ip.protocol(), QAbstractSocket::IPv4Protocol);
                QVERIFY2(!ip.isLoopback() && !ip.isLinkLocal(), qPrintable(address));
            }
        }
    }

    void unusedPortCanBeBound() {
        const int port = QCoro::waitFor(getUnusedPort(QStringLiteral("127.0.0.1")));
        QVERIFY(port > 0 && port < 65536);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, quint16(port)));
    }

    void unusedPortNeedsAnIpAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("host name") << "localhost";
        QTest::newRow("out of range") << "300.1.1.1";
        QTest::newRow("empty") << "";
    }
    void unusedPortNeedsAnIpAddress() {
        QFETCH(QString, address);
        // QCoro::waitFor hangs on a task that throws before it first suspends: catch inside.
        QString error;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                co_await getUnusedPort(address);
            } catch (const AppException& e) {
                error = e.text();
            }
        }());
        QCOMPARE(error, QStringLiteral("Not an IP address: \"") + address + QLatin1Char('"'));
    }

    void picksProxyConfigFromEnvironment() {
        const ProxyConfig empty{{QStringLiteral("http_proxy"), QString()},
                                {QStringLiteral("https_proxy"), QString()},
                                {QStringLiteral("no_proxy"), QString()}};
        QCOMPARE(pickProxyConfig(), empty);
        EnvGuard http("http_proxy", "http://proxy:3128");
        EnvGuard noProxy("no_proxy", "localhost,.lan");
        const ProxyConfig fromEnv = pickProxyConfig();
        QCOMPARE(fromEnv.value(QStringLiteral("http_proxy")), QStringLiteral("http://proxy:3128"));
        QCOMPARE(fromEnv.value(QStringLiteral("https_proxy")), QString());
        QCOMPARE(fromEnv.value(QStringLiteral("no_proxy")), QStringLiteral("localhost,.lan"));
        QVERIFY(fromEnv.contains(QStringLiteral("https_proxy")));
        // A plugin's own configuration wins over the environment, unchanged.
        const ProxyConfig own{{QStringLiteral("https_proxy"), QStringLiteral("http://own:1")}};
        QCOMPARE(pickProxyConfig(own), own);
    }

    void mitmProxyWinsOverEverything() {
        EnvGuard mitm("use_mitm_proxy", "1");
        EnvGuard http("http_proxy", "http://proxy:3128");
        const ProxyConfig fixed{{QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:8080")},
                                {QStringLiteral("https_proxy"), QStringLiteral("http://127.0.0.1:8080")}};
        QCOMPARE(pickProxyConfig(), fixed);
        QCOMPARE(pickProxyConfig(ProxyConfig{{QStringLiteral("http_proxy"), QStringLiteral("http://own:1")}}), fixed);
        {
            EnvGuard other("use_mitm_proxy", "true");
            QCOMPARE(pickProxyConfig().value(QStringLiteral("http_proxy")), QStringLiteral("http://proxy:3128"));
        }
    }

    void choosesProxyPerUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<QString>("expected"); // "direct" or "<type> host:port user"
        const QString h = QStringLiteral("http 10.1.1.1:3128 ");
        const QString s = QStringLiteral("http 10.2.2.2:8080 ");
        QTest::newRow("http uses http_proxy") << "http://example.com/x" << "" << h;
        QTest::newRow("https uses https_proxy") << "https://example.com/x" << "" << s;
        QTest::newRow("other schemes go direct") << "ftp://example.com/x" << "" << "direct";
        QTest::newRow("exact host") << "http://example.com/" << "example.com" << "direct";
        QTest::newRow("subdomain of an entry") << "http://a.b.example.com/" << "example.com" << "direct";
        QTest::newRow("leading dot entry") << "http://a.example.com/" << ".example.com" << "direct";
        QTest::newRow("leading dot also matches the domain itself") << "http://example.com/" << ".example.com" << "direct";
        QTest::newRow("wildcard entry") << "http://a.example.com/" << "*.example.com" << "direct";
        QTest::newRow("suffix without a dot boundary") << "http://notexample.com/" << "example.com" << h;
        QTest::newRow("list with spaces") << "https://intra.lan/" << "localhost , intra.lan" << "direct";
        QTest::newRow("case-insensitive") << "http://API.Example.COM/" << "example.com" << "direct";
        QTest::newRow("star matches all") << "https://anything.org/" << "*" << "direct";
        QTest::newRow("IP address entry") << "http://10.0.0.7:81/" << "10.0.0.7" << "direct";
        QTest::newRow("IP address is not a suffix") << "http://110.0.0.7/" << "10.0.0.7" << h;
        QTest::newRow("bracketed IPv6") << "http://[::1]:8080/" << "[::1]" << "direct";
        QTest::newRow("empty entries ignored") << "http://example.com/" << ",," << h;
    }
    void choosesProxyPerUrl() {
        QFETCH(QString, url);
        QFETCH(QString, noProxy);
        QFETCH(QString, expected);
        const ProxyConfig config{{QStringLiteral("http_proxy"), QStringLiteral("http://10.1.1.1:3128")},
                                 {QStringLiteral("https_proxy"), QStringLiteral("10.2.2.2")},
                                 {QStringLiteral("no_proxy"), noProxy}};
        const QNetworkProxy proxy = proxyForUrl(config, QUrl(url));
        const QString got = proxy.type() == QNetworkProxy::NoProxy
                                ? QStringLiteral("direct")
                                : QStringLiteral("%1 %2:%3 %4")
                                      .arg(proxy.type() == QNetworkProxy::HttpProxy ? QStringLiteral("http") : QStringLiteral("other"))
                                      .arg(proxy.hostName())
                                      .arg(proxy.port())
                                      .arg(proxy.user());
        QCOMPARE(got, expected);
    }

    void parsesProxyAddresses() {
        const auto proxy = [](const QString& value) {
            return proxyForUrl(ProxyConfig{{QStringLiteral("http_proxy"), value}}, QUrl(QStringLiteral("http://example.com/")));
        };
        const QNetworkProxy withUser = proxy(QStringLiteral("http://me:s%40cret@proxy.lan:3128/"));
        QCOMPARE(withUser.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(withUser.hostName(), QStringLiteral("proxy.lan"));
        QCOMPARE(withUser.port(), quint16(3128));
        QCOMPARE(withUser.user(), QStringLiteral("me"));
        QCOMPARE(withUser.password(), QStringLiteral("s@cret"));
        const QNetworkProxy socks = proxy(QStringLiteral("socks5://10.0.0.1"));
        QCOMPARE(socks.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(socks.port(), quint16(1080));
        QCOMPARE(proxy(QStringLiteral("  ")).type(), QNetworkProxy::NoProxy);
        QCOMPARE(proxyForUrl({}, QUrl(QStringLiteral("https://example.com/"))).type(), QNetworkProxy::NoProxy);
    }

    void masksProxyCredentialsInLogs_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << "http://me:secret@proxy:3128" << "http://***@proxy:3128";
        QTest::newRow("no scheme") << "me:secret@proxy:3128" << "***@proxy:3128";
        QTest::newRow("at sign in the password") << "http://me:p@ss@proxy:3128/x@y" << "http://***@proxy:3128/x@y";
        QTest::newRow("no credentials") << "http://proxy:3128" << "http://proxy:3128";
        QTest::newRow("empty") << "" << "";
    }
    void masksProxyCredentialsInLogs() {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(proxyAddressForLog(address), shown);
    }

    void proxyConfigLogTextHasNoSecrets() {
        const QString text = proxyConfigForLog(ProxyConfig{{QStringLiteral("http_proxy"), QStringLiteral("http://u:pw@p:1")},
                                                           {QStringLiteral("no_proxy"), QStringLiteral("a.lan")}});
        QVERIFY(!text.contains(QStringLiteral("pw")));
        QVERIFY(text.contains(QStringLiteral("http://***@p:1")));
        QVERIFY(text.contains(QStringLiteral("a.lan")));
        QCOMPARE(proxyConfigForLog(std::nullopt), QStringLiteral("null"));
    }

    void defaultClientConnectsDirectly() {
        TestHttpServer server([](const TestRequest&) { return ok("hello"); });
        const auto client = makeHttpClient();
        QCOMPARE(client->connectTimeout(), std::chrono::milliseconds(120'000));
        QVERIFY(!client->isTls13Minimum());
        const Reply reply = getAndWait(*client, server.url(QStringLiteral("/a")));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("hello"));
        QCOMPARE(server.requests.value(0).target, QByteArray("/a"));
    }

    void requestsGoThroughTheConfiguredProxy() {
        TestHttpServer proxy([](const TestRequest&) { return ok("via proxy"); });
        TestHttpServer target([](const TestRequest&) { return ok("direct"); });
        const ProxyConfig config{{QStringLiteral("http_proxy"), proxy.url(QString())},
                                 {QStringLiteral("https_proxy"), proxy.url(QString())},
                                 {QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1")}};
        const auto client = makeHttpClient(false, config);

        const Reply viaProxy = getAndWait(*client, QStringLiteral("http://music.example/cover.png"));
        QCOMPARE(viaProxy->readAll(), QByteArray("via proxy"));
        QCOMPARE(proxy.requests.value(0).target, QByteArray("http://music.example/cover.png"));

        const Reply tunnel = getAndWait(*client, QStringLiteral("https://music.example/x"));
        QVERIFY(tunnel->error() != QNetworkReply::NoError);
        QCOMPARE(proxy.requests.value(1).method, QByteArray("CONNECT"));
        QCOMPARE(proxy.requests.value(1).target, QByteArray("music.example:443"));

        const Reply direct = getAndWait(*client, target.url());
        QCOMPARE(direct->readAll(), QByteArray("direct"));
        QCOMPARE(proxy.requests.size(), 2);
    }

    void environmentProxyIsFixedWhenTheClientIsMade() {
        TestHttpServer first([](const TestRequest&) { return ok("first"); });
        TestHttpServer second([](const TestRequest&) { return ok("second"); });
        std::unique_ptr<HttpClient> client;
        {
            EnvGuard http("http_proxy", first.url(QString()).toUtf8());
            client = makeHttpClient();
        }
        EnvGuard http("http_proxy", second.url(QString()).toUtf8());
        QCOMPARE(getAndWait(*client, QStringLiteral("http://music.example/"))->readAll(), QByteArray("first"));
        const auto later = makeHttpClient();
        QCOMPARE(getAndWait(*later, QStringLiteral("http://music.example/"))->readAll(), QByteArray("second"));
    }

    void servesOnlyHttpAndHttps_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("qrc") << "qrc:/assets/LICENSE";
        QTest::newRow("data") << "data:text/plain,secret";
        QTest::newRow("ftp") << "ftp://127.0.0.1/x";
    }
    void servesOnlyHttpAndHttps() {
        QFETCH(QString, url);
        const auto client = makeHttpClient();
        QSignalSpy managerFinished(client.get(), &QNetworkAccessManager::finished);
        const Reply reply = getAndWait(*client, url);
        QTRY_COMPARE_WITH_TIMEOUT(managerFinished.size(), 1, 5000);
        QCOMPARE(reply->error(), QNetworkReply::ProtocolUnknownError);
        QVERIFY(reply->readAll().isEmpty());
        QVERIFY(replyErrorText(*reply).contains(QStringLiteral("only http and https")));
        QVERIFY(!client->supportedSchemes().contains(QStringLiteral("file")));
    }

    void redirectsStayOnHttp_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("followed");
        QTest::newRow("relative") << "/relative" << true;
        QTest::newRow("absolute http") << "/absolute" << true;
        QTest::newRow("to file") << "/to-file" << false;
        QTest::newRow("to qrc") << "/to-qrc" << false;
        QTest::newRow("to data") << "/to-data" << false;
    }
    void redirectsStayOnHttp() {
        QFETCH(QString, path);
        QFETCH(bool, followed);
        TestHttpServer server;
        server.setHandler([&server](const TestRequest& request) {
            if (request.target == "/relative") return redirectTo("/final");
            if (request.target == "/absolute") return redirectTo(server.url(QStringLiteral("/final")).toUtf8());
            if (request.target == "/to-file") return redirectTo("file:///etc/passwd");
            if (request.target == "/to-qrc") return redirectTo("qrc:/assets/LICENSE");
            if (request.target == "/to-data") return redirectTo("data:text/plain,secret");
            return ok("final");
        });
        const auto client = makeHttpClient();
        const Reply reply = getAndWait(*client, server.url(path));
        if (followed) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("final"));
        } else {
            QVERIFY(reply->error() != QNetworkReply::NoError);
            const QByteArray body = reply->readAll();
            QVERIFY2(!body.contains("root") && !body.contains("secret") && !body.contains("Corvane"), body.constData());
        }
    }

    void redirectFromHttpsToHttpIsRefused() {
        TestHttpServer plain([](const TestRequest&) { return ok("plain"); });
        TestHttpServer secure([&plain](const TestRequest&) { return redirectTo(plain.url().toUtf8()); });
        secure.useTls(_certificate, _key);
        const auto client = makeHttpClient();
        const Reply reply = getAndWait(*client, secure.url(), true);
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QCOMPARE(plain.requests.size(), 0);
        QCOMPARE(secure.requests.size(), 1);
    }

    void keepsNoCookiesBetweenRequests() {
        TestHttpServer server([](const TestRequest& request) {
            TestResponse r = ok("x");
            if (request.target == "/set") r.headers = {{"Set-Cookie", "session=abc; Path=/"}};
            return r;
        });
        const auto client = makeHttpClient();
        const Reply first = getAndWait(*client, server.url(QStringLiteral("/set")));
        QCOMPARE(first->rawHeader("Set-Cookie"), QByteArray("session=abc; Path=/"));
        getAndWait(*client, server.url(QStringLiteral("/check")));
        QCOMPARE(server.requests.size(), 2);
        QVERIFY(!server.requests[1].headers.contains("cookie"));
    }

    void connectTimeoutEndsAHandshakeThatNeverCompletes() {
        // A plain server that never answers: the TLS handshake of an https request cannot finish.
        TestHttpServer silent([](const TestRequest&) {
            TestResponse r;
            r.silent = true;
            return r;
        });
        HttpClient client;
        client.setConnectTimeout(std::chrono::milliseconds(200));
        QElapsedTimer elapsed;
        elapsed.start();
        const Reply reply = getAndWait(client, QStringLiteral("https://127.0.0.1:%1/").arg(silent.port()));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY2(replyErrorText(*reply).startsWith(QStringLiteral("Connection timed out after 0.2 s")),
                 qPrintable(replyErrorText(*reply)));
        // A coarse timer may fire 5 % early, and the elapsed time is cut to whole milliseconds.
        QVERIFY2(elapsed.elapsed() >= 189 && elapsed.elapsed() < 10'000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void connectTimeoutDoesNotCutASlowResponse() {
        TestHttpServer slow([](const TestRequest&) {
            TestResponse r = ok("late");
            r.delayMs = 3000;
            return r;
        });
        HttpClient client;
        // Far beyond a connection to this host, however slow the machine; the answer comes later.
        client.setConnectTimeout(std::chrono::milliseconds(1000));
        const Reply reply = getAndWait(client, slow.url());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("late"));
    }

    void tls13MinimumRefusesTls12Servers() {
        TestHttpServer tls12([](const TestRequest&) { return ok("tls"); });
        tls12.useTls(_certificate, _key, QSsl::TlsV1_2);
        TestHttpServer anyTls([](const TestRequest&) { return ok("tls"); });
        anyTls.useTls(_certificate, _key);

        const auto strict = makeHttpClient(true);
        QVERIFY(strict->isTls13Minimum());
        const Reply refused = getAndWait(*strict, tls12.url(), true);
        QCOMPARE(refused->error(), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(tls12.requests.size(), 0);
        // The same client reaches a server that offers TLS 1.3: the refusal was the version.
        const Reply accepted = getAndWait(*strict, anyTls.url(), true);
        QCOMPARE(accepted->error(), QNetworkReply::NoError);

        const auto defaultClient = makeHttpClient();
        const Reply byDefault = getAndWait(*defaultClient, tls12.url(), true);
        QCOMPARE(byDefault->error(), QNetworkReply::NoError);
        QCOMPARE(byDefault->readAll(), QByteArray("tls"));
    }

    // Installs the override for this thread for good: keep it the last test.
    void certificateOverrideAcceptsSelfSignedServers() {
        TestHttpServer server([](const TestRequest&) { return ok("secret page"); });
        server.useTls(_certificate, _key);

        const auto before = makeHttpClient();
        QCOMPARE(getAndWait(*before, server.url())->error(), QNetworkReply::SslHandshakeFailedError);

        installCertificateOverride();
        const auto after = makeHttpClient();
        QVERIFY(after->acceptsAnyCertificate());
        const Reply reply = getAndWait(*after, server.url());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("secret page"));
        QCOMPARE(getAndWait(*before, server.url())->error(), QNetworkReply::SslHandshakeFailedError);

        // Clients of other threads keep checking certificates.
        int otherThreadError = -1;
        std::unique_ptr<QThread> thread(QThread::create([&otherThreadError, url = server.url()] {
            HttpClient client;
            QNetworkReply* r = client.get(QNetworkRequest(QUrl(url)));
            QEventLoop loop;
            QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            otherThreadError = r->error();
            delete r;
        }));
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 15'000);
        QCOMPARE(otherThreadError, int(QNetworkReply::SslHandshakeFailedError));
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
