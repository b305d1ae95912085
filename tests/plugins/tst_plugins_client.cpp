/*
 * Exercises the plugin-server client over real local HTTP: catalogue, detail, suggestion and
 * version queries, then archive downloads. A test sets up a fake server, points a client at its
 * URL, blocks on the returned coroutine, and then checks both the result and the request the
 * server recorded. JSON calls report failure by throwing, while downloads report it through an
 * integer code, so the two groups are checked differently. The interface language is state shared
 * between tests and is reset before each one. The certificate override is shared too and is not
 * undone, which fixes the order of the last test.
 */
#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/lang/EnLang.h"
#include "logic/lang/RuLang.h"
#include "logic/plugins/PluginsClient.h"
#include "plugin_server_helpers.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
// Logs the exception text before rethrowing, so that a failed request shows its reason in the test
// output and the test still fails.
Json get(QCoro::Task<Json> task) {
    try {
        return waitForTask(std::move(task));
    } catch (...) {
        qWarning() << "request failed:" << exceptionText(std::current_exception());
        throw;
    }
}

// Turns the outcome into text: an empty string means the task succeeded, so callers assert that
// the result is not empty. A failure whose own text is empty would look like success, and an
// exception of another type passes through.
QString failureOf(QCoro::Task<Json> task) {
    try {
        waitForTask(std::move(task));
    } catch (const AppException& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

TestResponse rawResponse(const QByteArray& body, int status = 200) {
    TestResponse response;
    response.status = status;
    response.body = body;
    return response;
}
} // namespace

// The plugin-server client against a fake plugin server on 127.0.0.1.
class TestPluginsClient : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    // Runs before every test function and every data row, which undoes the Russian language that
    // the catalogue test sets.
    void init() { setCurrentLang(std::make_shared<EnLang>()); }

    void catalogueQueryCarriesPageLangAndSort() {
        FakePluginServer server;
        for (int i = 1; i <= 3; ++i) server.catalogue.push_back(Json{{"name", "p" + std::to_string(i)}, {"title", "T"}});
        setCurrentLang(std::make_shared<RuLang>());
        const PluginsClient client(server.url());
        const Json page = get(client.getPlugins(u"rock & roll"_s, 2, u"downloads"_s, u"desc"_s));
        // Page 2 holds only p3, which fits pages of two: p1 and p2 come first, then p3. The count
        // is the total of 3, not the single entry on this page.
        QCOMPARE(page["plugins"], Json::parse(R"([{"name": "p3", "title": "T"}])"));
        QCOMPARE(page["count"], Json(3));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].method, QByteArray("GET"));
        QCOMPARE(server.path(0), u"/api/plugins"_s);
        const QUrlQuery query = server.query(0);
        // The ampersand has to travel percent-encoded; sent raw, it would end the search value
        // after "rock " and start another key.
        QCOMPARE(query.queryItemValue(u"search"_s, QUrl::FullyDecoded), u"rock & roll"_s);
        QCOMPARE(query.queryItemValue(u"page"_s), u"2"_s);
        QCOMPARE(query.queryItemValue(u"lang"_s), u"ru"_s);
        QCOMPARE(query.queryItemValue(u"order_by"_s), u"downloads"_s);
        QCOMPARE(query.queryItemValue(u"order_direction"_s), u"desc"_s);
        const QList<QPair<QString, QString>> keys = query.queryItems();
        // The five keys are the ones checked above, so an extra parameter or a split search text
        // fails here.
        QCOMPARE(keys.size(), 5);
    }

    void catalogueWithoutSortSendsItEmpty() {
        FakePluginServer server;
        const PluginsClient client(server.url() + u"?stale=1"_s);
        get(client.getPlugins(QString(), 1));
        const QUrlQuery query = server.query(0);
        // Presence is checked separately because queryItemValue also gives an empty string for a
        // missing key.
        QVERIFY(query.hasQueryItem(u"order_by"_s) && query.queryItemValue(u"order_by"_s).isEmpty());
        // API calls replace the query of the base URL, whereas downloads keep it.
        QVERIFY(!query.hasQueryItem(u"stale"_s));
    }

    void detailsAndSuggestions() {
        FakePluginServer server;
        server.catalogue.push_back(Json{{"name", "a b/c"}, {"version", "1.0.0"}});
        server.suggestions = Json::array({"rock", "pop"});
        const PluginsClient client(server.url());
        QCOMPARE(get(client.getPlugin(u"a b/c"_s))["version"], Json("1.0.0"));
        QCOMPARE(server.path(0), u"/api/plugin"_s);
        QCOMPARE(server.query(0).queryItemValue(u"name"_s, QUrl::FullyDecoded), u"a b/c"_s);
        QCOMPARE(server.query(0).queryItemValue(u"lang"_s), u"en"_s);
        QCOMPARE(get(client.getSuggestions(u"ro"_s)), server.suggestions);
        QCOMPARE(server.path(1), u"/api/suggestions"_s);
        QCOMPARE(server.query(1).queryItemValue(u"search"_s), u"ro"_s);
    }

    void versionsOfNoPluginsSendNothing() {
        FakePluginServer server;
        const PluginsClient client(server.url());
        // An empty name list is answered locally with an empty array; the request count below
        // proves that the server was not contacted.
        QCOMPARE(get(client.getPluginsVersions({})), Json::array());
        QCOMPARE(server.requests().size(), 0);
    }

    void versionsJoinTheNames() {
        FakePluginServer server;
        server.versions = Json::parse(R"([{"name": "a", "version": "1.0.1"}])");
        const PluginsClient client(server.url());
        QCOMPARE(get(client.getPluginsVersions({u"a"_s, u"b"_s})), server.versions);
        QCOMPARE(server.path(0), u"/api/plugins_versions"_s);
        QCOMPARE(server.query(0).queryItemValue(u"plugins_names"_s, QUrl::FullyDecoded), u"a,b"_s);
    }

    void basePathWithTrailingSlashAddsAnEmptySegment() {
        FakePluginServer server(u"/api/"_s);
        const PluginsClient client(server.url());
        get(client.getSuggestions(u"x"_s));
        // The base path is not normalised: "/api/" plus "/suggestions" keeps both slashes.
        QCOMPARE(server.path(0), u"/api//suggestions"_s);
    }

    void answersWithoutData_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("null data") << QByteArray(R"({"data": null})") << 200 << u"_getJson(): No data in json"_s;
        QTest::newRow("no data") << QByteArray(R"({"other": 1})") << 200 << u"_getJson(): No data in json"_s;
        QTest::newRow("not an object") << QByteArray(R"([1])") << 200 << u"_getJson(): No data in json"_s;
        // The body decides the failure here, not the status: a 500 gives the same text as a 200
        // with null data.
        QTest::newRow("error status with null data") << QByteArray(R"({"data": null})") << 500
                                                     << u"_getJson(): No data in json"_s;
        // An empty expected text means that some failure is required but its wording, which is
        // left to the parser, is not compared.
        QTest::newRow("bad json") << QByteArray("<html>oops</html>") << 200 << QString();
        // The byte 0xFF cannot occur in valid UTF-8.
        QTest::newRow("bad utf-8") << QByteArray("{\"data\": \"\xff\"}") << 200 << QString();
    }

    void answersWithoutData() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, failure);
        FakePluginServer server;
        server.overrides.insert(u"plugins"_s, rawResponse(body, status));
        const PluginsClient client(server.url());
        const QString failed = failureOf(client.getPlugins(QString(), 1));
        QVERIFY(!failed.isEmpty());
        if (!failure.isEmpty()) QCOMPARE(failed, failure);
    }

    void emptyDataIsAnEmptyList() {
        FakePluginServer server;
        server.overrides.insert(u"plugins_versions"_s, rawResponse(R"({"data": []})"));
        const PluginsClient client(server.url());
        // An empty array counts as data, unlike null or a missing key.
        QCOMPARE(get(client.getPluginsVersions({u"a"_s})), Json::array());
    }

    void unreachableServerFails() {
        quint16 port;
        {
            TestHttpServer closed;
            // The port is read while the server lives; leaving the block destroys it, so the
            // client then connects to a port that was just released.
            port = closed.port();
        }
        const PluginsClient client(u"http://127.0.0.1:%1/api"_s.arg(port));
        QVERIFY(!failureOf(client.getSuggestions(u"x"_s)).isEmpty());
    }

    void connectTimeoutIsFiveSeconds() { QCOMPARE(PluginsClient::connectTimeout, std::chrono::milliseconds(5000)); }

    void downloadStreamsTheArchive() {
        FakePluginServer server;
        QByteArray zip(300'000, 'z');
        server.archives.insert(u"good.zip"_s, zip);
        const PluginsClient client(server.url());
        const QString file = _dir.filePath(u"good.zip"_s);
        // Success is 0, not the HTTP status 200.
        QCOMPARE(waitForTask(client.downloadPlugin(u"good"_s, file)), 0);
        QCOMPARE(readAll(file), zip);
        QCOMPARE(server.path(0), u"/api/storage/good.zip"_s);
    }

    void download404LeavesTheErrorBody() {
        FakePluginServer server;
        const PluginsClient client(server.url());
        const QString file = _dir.filePath(u"missing.zip"_s);
        // An HTTP error returns its status, yet the body is still written to the target file, so a
        // caller must check the code before treating the file as an archive.
        QCOMPARE(waitForTask(client.downloadPlugin(u"missing"_s, file)), 404);
        QCOMPARE(readAll(file), QByteArray("no such archive"));
    }

    void downloadKeepsTheBaseQuery() {
        FakePluginServer server;
        server.archives.insert(u"p.zip"_s, "zip");
        const PluginsClient client(server.url() + u"?token=t"_s);
        QCOMPARE(waitForTask(client.downloadPlugin(u"p"_s, _dir.filePath(u"p.zip"_s))), 0);
        QCOMPARE(server.query(0).queryItemValue(u"token"_s), u"t"_s);
    }

    void nameIsOneEncodedSegment_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("slash") << u"../../etc/x"_s << u"/api/storage/..%2F..%2Fetc%2Fx.zip"_s;
        QTest::newRow("query") << u"a?b=c"_s << u"/api/storage/a%3Fb%3Dc.zip"_s;
        QTest::newRow("fragment") << u"a#b"_s << u"/api/storage/a%23b.zip"_s;
        // The percent sign is itself encoded as %25, so a name that looks already encoded is not
        // decoded into dots.
        QTest::newRow("percent") << u"%2e%2e"_s << u"/api/storage/%252e%252e.zip"_s;
        // Two dots plus ".zip" make "...zip", an ordinary segment rather than a step to the parent
        // directory.
        QTest::newRow("dots") << u".."_s << u"/api/storage/...zip"_s;
    }

    void nameIsOneEncodedSegment() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        FakePluginServer server;
        const PluginsClient client(server.url());
        QCOMPARE(waitForTask(client.downloadPlugin(name, _dir.filePath(u"n.zip"_s))), 404);
        // Compares the raw request target, since a decoded path would hide whether the slashes
        // were encoded.
        QCOMPARE(QString::fromLatin1(server.requests()[0].target), path);
    }

    void downloadFailureGivesMinusOneAndKeepsTheFile() {
        quint16 port;
        {
            TestHttpServer closed;
            port = closed.port();
        }
        const QString file = _dir.filePath(u"kept.zip"_s);
        QVERIFY(writeAll(file, "old"));
        const PluginsClient client(u"http://127.0.0.1:%1/api"_s.arg(port));
        // Without an HTTP answer the code is -1, and a file already at the target keeps its
        // content.
        QCOMPARE(waitForTask(client.downloadPlugin(u"p"_s, file)), -1);
        QCOMPARE(readAll(file), QByteArray("old"));
        // A scheme other than HTTP ends in the same code.
        const PluginsClient other(u"ftp://127.0.0.1/api"_s);
        QCOMPARE(waitForTask(other.downloadPlugin(u"p"_s, file)), -1);
    }

    void plainHttpDownloadIsLogged() {
        FakePluginServer server;
        server.archives.insert(u"p.zip"_s, "zip");
        const PluginsClient client(server.url());
        // The capture has to start before the download, because the warning is written while it
        // runs.
        StdoutCapture out;
        QCOMPARE(waitForTask(client.downloadPlugin(u"p"_s, _dir.filePath(u"p.zip"_s))), 0);
        QVERIFY(out.take().contains("Plugin code is downloaded over plain http"));
    }

    void explainCodes() {
        // The code -1 stands for no HTTP status, so the message leaves it out; 404 is appended.
        QCOMPARE(PluginsClient::explain(-1), u"An Error occurred while downloading the plugin"_s);
        QCOMPARE(PluginsClient::explain(404), u"An Error occurred while downloading the plugin. Error (404)"_s);
    }

    // Last: the certificate override stays installed on this thread.
    void downloadNeverSkipsTheCertificateCheck() {
        const auto [certificate, key] = makeThrowAwayCertificate(_dir.path());
        QVERIFY(!certificate.isNull());
        TestHttpServer server([](const TestRequest&) { return rawResponse(R"({"data": null})"); });
        server.useTls(certificate, key);
        installCertificateOverride();
        const PluginsClient client(server.url(u"/api"_s));
        const QString file = _dir.filePath(u"tls.zip"_s);
        QCOMPARE(waitForTask(client.downloadPlugin(u"p"_s, file)), -1);
        // The connection ends before any HTTP request is sent, even with the override installed,
        // and no file is created.
        QVERIFY(server.requests.isEmpty());
        QVERIFY(!QFileInfo::exists(file));
        // The catalogue follows the user's certificate setting.
        QVERIFY(failureOf(client.getSuggestions(u"x"_s)).contains(u"_getJson(): No data in json"_s));
    }
};

// Runs the tests under QCoreApplication, without a GUI. The .moc include below is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPluginsClient)
#include "tst_plugins_client.moc"
