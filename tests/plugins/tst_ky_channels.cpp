#include "logic/IsolateMessager.h"
#include "logic/KyJsRuntime.h"
#include "logic/async.h"
#include "logic/plugins/BytesFetcher.h"
#include "logic/plugins/JsText.h"
#include "logic/slowdown.h"
#include "net_helpers.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <numeric>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Json)

namespace {
// Scripts below call the channels through this, as the libraries do.
const QString helperLib = uR"js(
globalThis.ky = (channel, arg) => sendMessage(channel, JSON.stringify(arg === undefined ? null : arg));
globalThis.text = (bytes) => ky("KY.uint8ListToString", Array.from(bytes));
)js"_s;

std::vector<QPointer<QThread>> startedWorkers;

std::shared_ptr<DartJsProxy> startPlugin(const QStringList& permissions = {u"net"_s, u"read"_s}) {
    auto proxy = DartJsProxy::self(u"ky-test"_s);
    waitForTask(proxy->initAsync({{u"helpers.js"_s, helperLib}}, permissions));
    startedWorkers.emplace_back(proxy->messager()->workerThread());
    return proxy;
}

Json run(DartJsProxy& proxy, const QString& code) { return waitForTask(proxy.runCodeInAsyncFunc(code)); }

QString failureOf(DartJsProxy& proxy, const QString& code) {
    try {
        run(proxy, code);
    } catch (const AppException& e) {
        return e.text();
    }
    return u"<no failure>"_s;
}

QString lit(const QString& text) { return jsLiteral(text); }

// An environment variable set for one scope.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value) : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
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

// Runs the event loop until `written` stops growing for `quiet`, at most `limit`: the observation
// window in which a client that reads ahead would keep the server writing.
qint64 settledWrites(const qint64& written, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    qint64 last = -1;
    QDeadlineTimer still(quiet);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (written != last) {
            last = written;
            still.setRemainingTime(quiet);
        } else if (still.hasExpired()) {
            return written;
        }
    }
    return -1;
}

} // namespace

// The worker's "KY." channels and the byte fetcher behind them, against a local HTTP server.
class TestKyChannels : public QObject {
    Q_OBJECT

    TestHttpServer _server;
    QTemporaryDir _dir;

    QString url(const QString& path) const { return lit(_server.url(path)); }

private Q_SLOTS:
    void initTestCase() { _server.serveRoutes(); }

    void cleanup() {
        // A dropped worker ends on its own, soon after its proxy.
        for (const auto& thread : startedWorkers)
            QTRY_VERIFY2_WITH_TIMEOUT(thread.isNull(), "a plugin worker outlived its test", 5000 * sanitizerSlowdown);
        startedWorkers.clear();
    }

    // --- the response object ---

    void okFollowsTheStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("300") << 300 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void okFollowsTheStatus() {
        QFETCH(int, status);
        QFETCH(bool, ok);
        auto proxy = startPlugin();
        const Json got = run(*proxy, u"const r = await ky('KY.fetch', { url: %1 }); return [r.status, r.ok];"_s.arg(
                                         url(u"/status/%1"_s.arg(status))));
        QCOMPARE(got, Json::array({status, ok}));
        proxy->shutdown();
    }

    void cookiesHeadersAndLocation() {
        auto proxy = startPlugin();
        const Json got = run(*proxy, u"const r = await ky('KY.fetch', { url: %1 });"
                                     u"return { cookies: r.cookies, dup: r.headers['x-dup'], location: r.location,"
                                     u"  types: [typeof r.getBytes, typeof r.getChunk, typeof r.abort] };"_s.arg(url(u"/cookies"_s)));
        QCOMPARE(got["cookies"], Json::array({"a=1; Path=/", "b=2; HttpOnly"}));
        QCOMPARE(got["dup"], Json("a, b"));
        QCOMPARE(got["location"], Json());
        QCOMPARE(got["types"], Json::array({"function", "function", "function"}));
        proxy->shutdown();
    }

    void redirectGivesTheFinalResponse() {
        auto proxy = startPlugin();
        const Json got = run(*proxy, u"const r = await ky('KY.fetch', { url: %1 });"
                                     u"return [r.status, r.cookies, r.headers['x-hop'] ?? null, r.headers['x-dup'], r.location,"
                                     u"  await text(await r.getBytes())];"_s.arg(url(u"/redirect?to=/cookies"_s)));
        QCOMPARE(got, Json::array({200, Json::array({"a=1; Path=/", "b=2; HttpOnly"}), nullptr, "a, b", nullptr, "cookies"}));
        proxy->shutdown();
    }

    // The response names the address it came from: the one asked for, or where the redirects the
    // client followed ended. With the redirect mode "error" the first redirect fails the fetch and
    // nothing further is fetched.
    void theResponseNamesItsAddress_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("outcome");  // the response's "url" after the base, or the failure
        QTest::addColumn<bool>("reachesFinal");  // /cookies was asked for
        QTest::newRow("not redirected") << u"/cookies"_s << u"{}"_s << u"/cookies"_s << true;
        QTest::newRow("redirected once") << u"/redirect?to=/cookies"_s << u"{}"_s << u"/cookies"_s << true;
        QTest::newRow("redirect followed, said so") << u"/redirect?to=/cookies&status=307"_s << u"{ redirect: 'follow' }"_s
                                                    << u"/cookies"_s << true;
        QTest::newRow("redirect refused")
            << u"/redirect?to=/cookies"_s << u"{ redirect: 'error' }"_s
            << u"Error: The request to %1/redirect?to=/cookies was redirected, and its redirect mode is \"error\""_s << false;
        QTest::newRow("no redirect to refuse") << u"/cookies"_s << u"{ redirect: 'error' }"_s << u"/cookies"_s << true;
    }
    void theResponseNamesItsAddress() {
        QFETCH(QString, path);
        QFETCH(QString, options);
        QFETCH(QString, outcome);
        QFETCH(bool, reachesFinal);
        auto proxy = startPlugin();
        const int before = _server.hits("/cookies");
        const QString code = u"const r = await ky('KY.fetch', { url: %1, options: %2 }); return r.url;"_s.arg(url(path), options);
        QString got;
        try {
            got = textOf(waitForTask(proxy->runCodeInAsyncFunc(code)));
        } catch (const AppException& e) {
            got = e.text();
        }
        QCOMPARE(got, outcome.startsWith(u'/') ? _server.url(outcome) : outcome.arg(_server.url(u""_s)));
        QCOMPARE(_server.hits("/cookies") > before, reachesFinal);
        proxy->shutdown();
    }

    // A redirect loop fails the fetch once the client has followed as many redirects as it follows
    // (20), each hop asked for once; it is never a response.
    void redirectLoopFailsTheFetch_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("to itself") << u"/loop"_s;
        QTest::newRow("between two") << u"/a"_s;
    }
    void redirectLoopFailsTheFetch() {
        QFETCH(QString, path);
        TestHttpServer loop([](const TestRequest& request) {
            const QByteArray to = request.target == "/a" ? "/b" : request.target == "/b" ? "/a" : "/loop";
            return TestResponse{302, {{"Location", to}}, "moved"};
        });
        auto proxy = startPlugin();
        const QString shown = failureOf(*proxy, u"await ky('KY.fetch', { url: %1 })"_s.arg(lit(loop.url(path))));
        QCOMPARE(shown, u"Error: Too many redirects"_s);
        QCOMPARE(loop.requests.size(), 21);
        proxy->shutdown();
    }

    // Each address of a chain of redirects is asked for once, the last one gives the response, and
    // a 307 or 308 carries a POST's body whole to every hop.
    void aChainOfRedirectsAsksEachAddressOnce_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        for (const int hops : {1, 2, 3}) {
            for (const int status : {301, 302, 303, 307, 308})
                QTest::addRow("%d x %d, GET", hops, status) << hops << status << QByteArray("GET");
            for (const int status : {307, 308})
                QTest::addRow("%d x %d, POST", hops, status) << hops << status << QByteArray("POST");
        }
    }
    void aChainOfRedirectsAsksEachAddressOnce() {
        QFETCH(int, hops);
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        // "/hop<n>" is n redirects from "/final", which answers with the method and body it got.
        TestHttpServer chain([status](const TestRequest& request) {
            if (request.target == "/final") return TestResponse{200, {}, request.method + ' ' + request.body};
            const int left = request.target.mid(4).toInt();
            return TestResponse{status, {{"Location", left > 1 ? "/hop" + QByteArray::number(left - 1) : "/final"}}, "moved"};
        });
        const bool posts = method == "POST";
        QByteArray body;
        for (int i = 0; posts && i < 256 * 1024; ++i) body += char('a' + i % 26);
        auto proxy = startPlugin();
        const QString options = posts ? u"{ method: 'POST', body: %1 }"_s.arg(lit(QString::fromLatin1(body))) : u"{}"_s;
        Json got;
        try {
            got = run(*proxy, u"const r = await ky('KY.fetch', { url: %1, options: %2 });"
                              u"return [r.status, r.url, await text(await r.getBytes())];"_s.arg(lit(chain.url(u"/hop%1"_s.arg(hops))), options));
        } catch (const AppException& e) {
            QFAIL(qPrintable(e.text()));
        }
        QCOMPARE(got[0], Json(200));
        QCOMPARE(got[1], jsonText(chain.url(u"/final"_s)));
        QVERIFY2(textOf(got[2]).toLatin1() == method + ' ' + body, qPrintable(u"%1 characters came back"_s.arg(textOf(got[2]).size())));
        const auto asked = [&body](const TestRequest& request) {
            const QByteArray carried = request.body.isEmpty() ? "" : request.body == body ? " with the body" : " with other bytes";
            return QString::fromLatin1(request.method + ' ' + request.target + carried);
        };
        QStringList expected;
        for (int left = hops; left >= 0; --left)
            expected << QString::fromLatin1(method + ' ' + (left > 0 ? "/hop" + QByteArray::number(left) : "/final") +
                                            (posts ? " with the body" : ""));
        QStringList seen;
        for (const TestRequest& request : chain.requests) seen << asked(request);
        QCOMPARE(seen, expected);
        proxy->shutdown();
    }

    void requestsCarryMethodHeadersAndBody_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("header");  // name=value expected, or "!name" for absent
        QTest::addColumn<QString>("body");
        const QString echo = _server.url(u"/echo"_s);
        QTest::newRow("no method sends GET") << u"{ url: %1 }"_s.arg(lit(echo)) << "GET" << "!x-token" << "";
        QTest::newRow("post sends POST with its body")
            << u"{ url: %1, options: { method: 'post', body: 'héllo' } }"_s.arg(lit(echo)) << "POST" << "!x-token" << "héllo";
        QTest::newRow("header names go lower case")
            << u"{ url: %1, options: { headers: { 'X-Token': 't1' } } }"_s.arg(lit(echo)) << "GET" << "x-token=t1" << "";
        QTest::newRow("request object: method, headers map, referrer")
            << u"{ url: { url: %1, method: 'PUT', headers: { map: { 'X-Token': 't2' } }, referrer: 'r.example' } }"_s.arg(lit(echo))
            << "PUT" << "referrer=r.example" << "";
        QTest::newRow("request object without headers sends no referrer")
            << u"{ url: { url: %1, referrer: 'r.example' } }"_s.arg(lit(echo)) << "GET" << "!referrer" << "";
    }
    void requestsCarryMethodHeadersAndBody() {
        QFETCH(QString, arg);
        QFETCH(QString, method);
        QFETCH(QString, header);
        QFETCH(QString, body);
        auto proxy = startPlugin();
        const Json echo = Json::parse(
            textOf(run(*proxy, u"const r = await ky('KY.fetch', %1); return await text(await r.getBytes());"_s.arg(arg))).toStdString());
        QCOMPARE(QString::fromStdString(echo["method"]), method);
        QCOMPARE(QString::fromStdString(echo["body"]), body);
        if (header.startsWith(u'!')) {
            QVERIFY(!echo["headers"].contains(header.mid(1).toStdString()));
        } else {
            const auto parts = header.split(u'=');
            QCOMPARE(QString::fromStdString(echo["headers"].value(parts[0].toStdString(), "")), parts[1]);
        }
        proxy->shutdown();
    }

    // A body of bytes goes out as it is, every byte value, on both fetching channels; a text body
    // goes out as its UTF-8. Neither gets a Content-Type the script did not give.
    void aBodyGoesOutAsTheScriptGaveIt_data() {
        QTest::addColumn<QString>("send");  // sends `body` to `address`
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("expected");
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i) all[i] = char(i);
        const QString allList = u"Array.from({ length: 256 }, (_, i) => i)"_s;
        const QString oneOff = u"await ky('KY.fetch', { url: address, options: { method: 'POST', body } })"_s;
        const QString kept = u"const id = ky('KY.BytesFetcher.new');"
                             "await ky('KY.BytesFetcher.fetch', { id, url: address, options: { method: 'PUT', body } })"_s;
        QTest::newRow("bytes, one-off fetch") << oneOff << allList << all;
        QTest::newRow("bytes, kept fetcher") << kept << allList << all;
        QTest::newRow("no bytes") << oneOff << u"[]"_s << QByteArray();
        const QString asCodes = u"await ky('KY.fetch', { url: address, options: { method: 'POST', bodyBytes: String.fromCharCode(...body) } })"_s;
        QTest::newRow("bytes as a text of byte codes") << asCodes << allList << all;
        const QString asValue = u"await sendMessage('KY.fetch', { url: address, options: { method: 'POST', body: new Uint8Array(body) } })"_s;
        QTest::newRow("bytes, the argument as a value") << asValue << allList << all;
        QTest::newRow("text, one-off fetch") << oneOff << u"'x\u00e9\u20ac\u00ff'"_s << QByteArray("x\xc3\xa9\xe2\x82\xac\xc3\xbf");
        QTest::newRow("text, kept fetcher") << kept << u"'\u00e9'"_s << QByteArray("\xc3\xa9");
    }
    void aBodyGoesOutAsTheScriptGaveIt() {
        QFETCH(QString, send);
        QFETCH(QString, body);
        QFETCH(QByteArray, expected);
        auto proxy = startPlugin();
        const int before = _server.hits("/status/200");
        run(*proxy, u"const address = %1; const body = %2; %3; return null"_s.arg(url(u"/status/200"_s), body, send));
        QCOMPARE(_server.hits("/status/200"), before + 1);
        QCOMPARE(_server.requests.last().body, expected);
        QVERIFY2(!_server.requests.last().headers.contains("content-type"), _server.requests.last().headers.value("content-type").constData());
        proxy->shutdown();
    }

    // Header values are byte strings both ways: code units 0 to 255 go out as one byte each, and
    // each byte that comes back is one code unit.
    void headerValuesAreBytes() {
        TestHttpServer server([](const TestRequest& request) {
            return TestResponse{200,
                                {{"X-Name", "caf\xe9"}, {"X-Utf8", "caf\xc3\xa9"}, {"Set-Cookie", "n=\xe9"}, {"X-Sent", request.headers.value("x-name")}},
                                "ok"};
        });
        auto proxy = startPlugin();
        const Json got = run(*proxy, u"const r = await ky('KY.fetch', { url: %1, options: { headers: { 'X-Name': 'caf\u00e9\u00ff' } } });"
                                     "const codes = (text) => [...text].map((c) => c.charCodeAt(0));"
                                     "return [codes(r.headers['x-name']), codes(r.headers['x-utf8']), codes(r.cookies[0]),"
                                     " codes(r.headers['x-sent'])]"_s.arg(lit(server.url(u"/"_s))));
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests[0].headers.value("x-name"), QByteArray("caf\xe9\xff"));
        QCOMPARE(got, Json::array({Json::array({99, 97, 102, 0xe9}), Json::array({99, 97, 102, 0xc3, 0xa9}),
                                   Json::array({'n', '=', 0xe9}), Json::array({99, 97, 102, 0xe9, 0xff})}));
        proxy->shutdown();
    }

    void malformedOptionsFailTheFetch_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("failure");
        QTest::newRow("null method") << u"{ method: null }"_s << u"\"method\" must be a text"_s;
        QTest::newRow("null body") << u"{ body: null }"_s << u"\"body\" must be a text"_s;
        QTest::newRow("null header") << u"{ headers: { a: null } }"_s << u"\"a\" is null"_s;
        QTest::newRow("line break in a header") << u"{ headers: { a: 'x\\r\\nInjected: 1' } }"_s << u"line break"_s;
        QTest::newRow("method with a space") << u"{ method: 'GET /x' }"_s << u"not a method name"_s;
        QTest::newRow("body of a map") << u"{ method: 'POST', body: { a: 1 } }"_s << u"\"body\" must be a text or a list of bytes"_s;
        QTest::newRow("body with a value beyond a byte") << u"{ method: 'POST', body: [1, 256] }"_s << u"A byte is out of range: 256"_s;
        QTest::newRow("body with a negative value") << u"{ method: 'POST', body: [-1] }"_s << u"A byte is out of range: -1"_s;
        QTest::newRow("header beyond one byte") << u"{ headers: { a: 'caf\u00e9 \u20ac' } }"_s << u"beyond one byte"_s;
        QTest::newRow("byte codes beyond a byte") << u"{ method: 'POST', bodyBytes: 'a\u0100' }"_s << u"\"bodyBytes\" holds a character beyond one byte"_s;
        QTest::newRow("byte codes not a text") << u"{ method: 'POST', bodyBytes: [1] }"_s << u"\"bodyBytes\" must be a text"_s;
        QTest::newRow("two bodies") << u"{ method: 'POST', body: 'a', bodyBytes: 'b' }"_s << u"exclude each other"_s;
        QTest::newRow("unknown redirect mode") << u"{ redirect: 'manual' }"_s << u"\"redirect\" must be"_s;
    }
    void malformedOptionsFailTheFetch() {
        QFETCH(QString, options);
        QFETCH(QString, failure);
        auto proxy = startPlugin();
        const int before = _server.hits("/echo");
        QVERIFY2(failureOf(*proxy, u"await ky('KY.fetch', { url: %1, options: %2 });"_s.arg(url(u"/echo"_s), options)).contains(failure),
                 qPrintable(failure));
        QCOMPARE(_server.hits("/echo"), before);
        proxy->shutdown();
    }

    void noCookiesAreKeptBetweenFetches() {
        auto proxy = startPlugin();
        const Json echo = Json::parse(textOf(run(*proxy, uR"js(
            const first = await ky('KY.fetch', { url: %1 });
            await first.getBytes();
            const r = await ky('KY.fetch', { url: %2 });
            return await text(await r.getBytes());
        )js"_s.arg(url(u"/cookies"_s), url(u"/echo"_s)))).toStdString());
        QVERIFY(!echo["headers"].contains("cookie"));
        // Cookies go out only as the script's own header.
        const Json own = Json::parse(textOf(run(*proxy, u"const r = await ky('KY.fetch', { url: %1, options: { headers: { Cookie: 'a=1' } } });"
                                                        u"return await text(await r.getBytes());"_s.arg(url(u"/echo"_s)))).toStdString());
        QCOMPARE(own["headers"].value("cookie", ""), std::string("a=1"));
        proxy->shutdown();
    }

    void serverRoutesForLaterTests() {
        auto proxy = startPlugin();
        const int before = _server.hits("/picture/a.png");
        const Json got = run(*proxy, uR"js(
            const p1 = await ky('KY.fetch', { url: %1 });
            const p2 = await ky('KY.fetch', { url: %1 });
            const png = await p2.getBytes();
            const a = await ky('KY.fetch', { url: %2, options: { headers: { Range: 'bytes=0-9' } } });
            return [p1.headers['content-type'], Array.from(png.subarray(1, 4)), a.status, a.headers['content-range'].startsWith('bytes 0-9/'),
                    (await a.getBytes()).length];
        )js"_s.arg(url(u"/picture/a.png"_s), url(u"/audio/tone.mp3"_s)));
        QCOMPARE(got, Json::parse(R"(["image/png", [80, 78, 71], 206, true, 10])"));
        QCOMPARE(_server.hits("/picture/a.png"), before + 2);
        proxy->shutdown();
    }

    // --- reading the body ---

    void chunksEndWithNullForGood() {
        auto proxy = startPlugin();
        const Json got = run(*proxy, uR"js(
            const r = await ky('KY.fetch', { url: %1 });
            const parts = [];
            let chunk;
            while ((chunk = await r.getChunk()) !== null) parts.push(...chunk);
            return [parts, await r.getChunk(), await r.getChunk()];
        )js"_s.arg(url(u"/chunked?count=3&size=1000"_s)));
        const QByteArray expected = TestHttpServer::patternBytes(0, 3000);
        QCOMPARE(got[0].size(), size_t(3000));
        QByteArray bytes;
        for (const Json& b : got[0]) bytes.append(char(b.get<int>()));
        QCOMPARE(bytes, expected);
        QCOMPARE(got[1], Json());
        QCOMPARE(got[2], Json());
        proxy->shutdown();
    }

    void bodyIsReadOnce_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("getBytes after getChunk") << u"await r.getChunk(); await r.getBytes();"_s;
        QTest::newRow("getBytes twice") << u"await r.getBytes(); await r.getBytes();"_s;
        QTest::newRow("getChunk after getBytes") << u"await r.getBytes(); await r.getChunk();"_s;
    }
    void bodyIsReadOnce() {
        QFETCH(QString, code);
        auto proxy = startPlugin();
        const QString failure = failureOf(*proxy, u"const r = await ky('KY.fetch', { url: %1 }); %2"_s.arg(url(u"/bytes?size=10"_s), code));
        QVERIFY2(failure.contains(u"read once"_s), qPrintable(failure));
        proxy->shutdown();
    }

    void wholeBodyArrives() {
        auto proxy = startPlugin();
        const Json got = run(*proxy, u"const r = await ky('KY.fetch', { url: %1 }); const b = await r.getBytes();"
                                     u"return [b instanceof Uint8Array, b.length, b];"_s.arg(url(u"/bytes?size=3000000"_s)));
        QCOMPARE(got[0], Json(true));
        QCOMPARE(got[1], Json(3000000));
        const auto& bytes = got[2].get_binary();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), TestHttpServer::patternBytes(0, 3000000));
        proxy->shutdown();
    }

    void replyIsNotReadAheadOfTheScript() {
        TestHttpServer endless;
        endless.serveRoutes();
        auto proxy = startPlugin();
        run(*proxy, u"globalThis.r = await ky('KY.fetch', { url: %1 }); await r.getChunk();"_s.arg(lit(endless.url(u"/endless"_s))));
        // Loopback socket buffers take a few MiB; a client that read ahead would take hundreds.
        const qint64 written = settledWrites(endless.bytesWritten, 500ms, 20s);
        QVERIFY2(written > 0, "the server kept writing: nothing holds the reply back");
        QVERIFY2(written < 32 * 1024 * 1024, qPrintable(QString::number(written)));
        // Reading on gets what follows.
        QCOMPARE(run(*proxy, u"return (await r.getChunk()).length > 0;"_s), Json(true));
        QTRY_VERIFY_WITH_TIMEOUT(endless.bytesWritten > written, 10000);
        proxy->shutdown();
    }

    // --- aborting ---

    void abortedFetcherFetchesNoMore() {
        auto proxy = startPlugin();
        const QString failure = failureOf(*proxy, u"const id = ky('KY.BytesFetcher.new'); ky('KY.BytesFetcher.abort', { id });"
                                                  u"await ky('KY.BytesFetcher.fetch', { id, url: %1, options: {} });"_s.arg(url(u"/echo"_s)));
        QCOMPARE(failure, u"Error: KyAbortException: fetch aborted"_s);
        proxy->shutdown();
    }

    void abortEndsReads_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        QTest::newRow("abort while chunking gives null")
            << u"await r.getChunk(); r.abort(); return await r.getChunk();"_s << Json();
        QTest::newRow("abort during getBytes fails it")
            << u"const p = r.getBytes(); r.abort(); try { await p; return 'read'; } catch (e) { return e.message; }"_s
            << Json("KyAbortException: getBytes aborted");
        QTest::newRow("abort before getBytes fails it")
            << u"r.abort(); try { await r.getBytes(); return 'read'; } catch (e) { return e.message; }"_s
            << Json("KyAbortException: getBytes aborted");
    }
    void abortEndsReads() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        auto proxy = startPlugin();
        QCOMPARE(run(*proxy, u"const r = await ky('KY.fetch', { url: %1 }); %2"_s.arg(url(u"/endless"_s), code)), expected);
        proxy->shutdown();
    }

    void abortWhileWaitingForTheHeadFailsTheFetch() {
        TestHttpServer silent([](const TestRequest&) {
            TestResponse response;
            response.silent = true;
            return response;
        });
        auto proxy = startPlugin();
        const Json got = run(*proxy, uR"js(
            const id = ky('KY.BytesFetcher.new');
            const pending = ky('KY.BytesFetcher.fetch', { id, url: %1, options: {} });
            await new Promise((resolve) => setTimeout(resolve, 0));
            ky('KY.BytesFetcher.abort', { id });
            try { await pending; return 'answered'; } catch (e) { return e.message; }
        )js"_s.arg(lit(silent.url(u"/"_s))));
        QCOMPARE(got, Json("KyAbortException: fetch aborted"));
        proxy->shutdown();
    }

    void shutdownEndsAFetchInFlight() {
        TestHttpServer silent([](const TestRequest&) {
            TestResponse response;
            response.silent = true;
            return response;
        });
        auto proxy = startPlugin();
        run(*proxy, u"globalThis.pending = ky('KY.fetch', { url: %1 }); pending.catch(() => {});"_s.arg(lit(silent.url(u"/"_s))));
        QTRY_COMPARE_WITH_TIMEOUT(silent.requests.size(), 1, 10000);
        // The worker ends only once nothing is busy: the fetch must end with it.
        QSignalSpy finished(proxy->messager(), &IsolateMessager::workerFinished);
        proxy->shutdown();
        QVERIFY(finished.wait(10000));
    }

    // --- the fetcher registry ---

    void fetcherIdsCountOn() {
        auto proxy = startPlugin();
        const Json got = run(*proxy, uR"js(
            const a = ky('KY.BytesFetcher.new'), b = ky('KY.BytesFetcher.new');
            const removed = ky('KY.BytesFetcher.delete', { id: a });
            const again = ky('KY.BytesFetcher.delete', { id: a });
            return [a, b, removed !== null, again, ky('KY.BytesFetcher.new')];
        )js"_s);
        QCOMPARE(got, Json::array({0, 1, true, nullptr, 2}));
        QVERIFY(failureOf(*proxy, u"ky('KY.BytesFetcher.abort', { id: 7 });"_s).contains(u"no fetcher 7"_s));
        QVERIFY(failureOf(*proxy, u"await ky('KY.BytesFetcher.fetch', { id: 0, url: %1, options: {} });"_s.arg(url(u"/echo"_s)))
                    .contains(u"no fetcher 0"_s));
        const Json fetched = run(*proxy, u"const r = await ky('KY.BytesFetcher.fetch', { id: 1, url: %1, options: {} }); return r.status;"_s.arg(
                                             url(u"/echo"_s)));
        QCOMPARE(fetched, Json(200));
        proxy->shutdown();
    }

    // --- what is refused ---

    void channelsNeedTheirPermission_data() {
        QTest::addColumn<QStringList>("permissions");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("right");
        QTest::newRow("fetch without net") << QStringList{u"read"_s} << u"await ky('KY.fetch', { url: 'http://127.0.0.1:1/' })"_s << "net";
        QTest::newRow("new fetcher without net") << QStringList{} << u"ky('KY.BytesFetcher.new')"_s << "net";
        QTest::newRow("fetcher fetch without net")
            << QStringList{u"read"_s} << u"await ky('KY.BytesFetcher.fetch', { id: 0, url: 'http://127.0.0.1:1/', options: {} })"_s << "net";
        QTest::newRow("readFile without read") << QStringList{u"net"_s} << u"await ky('KY.runtime.fs.readFile', { path: '/etc/hostname' })"_s
                                               << "read";
        QTest::newRow("existsSync without read") << QStringList{u"net"_s, u"write"_s}
                                                 << u"ky('KY.runtime.fs.existsSync', { path: '/' })"_s << "read";
        QTest::newRow("readFileSync without read") << QStringList{} << u"ky('KY.runtime.fs.readFileSync', { path: '/etc/hostname' })"_s
                                                   << "read";
    }
    void channelsNeedTheirPermission() {
        QFETCH(QStringList, permissions);
        QFETCH(QString, code);
        QFETCH(QString, right);
        auto proxy = startPlugin(permissions);
        const QString failure = failureOf(*proxy, code);
        QVERIFY2(failure.contains(u"does not declare the \"%1\" permission"_s.arg(right)), qPrintable(failure));
        // A channel that answers later rejects its promise rather than leaving it pending.
        if (code.startsWith(u"await "_s)) {
            const Json settled = run(*proxy, u"return await %1.then(() => 'resolved', (e) => 'rejected');"_s.arg(code.mid(6)));
            QCOMPARE(settled, Json("rejected"));
        }
        proxy->shutdown();
    }

    void onlyHttpIsFetched_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("failure");
        const QString refused = u"refused: only http and https are served"_s;
        QTest::newRow("file URL") << u"file:///etc/passwd"_s << refused;
        QTest::newRow("qrc URL") << u"qrc:/assets/LICENSE"_s << refused;
        QTest::newRow("redirect to a file") << _server.url(u"/redirect?to=file:///etc/passwd"_s) << refused;
    }
    void onlyHttpIsFetched() {
        QFETCH(QString, address);
        QFETCH(QString, failure);
        auto proxy = startPlugin();
        const QString got = failureOf(*proxy, u"await ky('KY.fetch', { url: %1 });"_s.arg(lit(address)));
        QVERIFY2(got.contains(failure), qPrintable(got));
        proxy->shutdown();
    }

    void connectTimeoutFailsTheFetch() {
        // A TLS client never gets its handshake from a server that does not speak.
        TestHttpServer silent([](const TestRequest&) {
            TestResponse response;
            response.silent = true;
            return response;
        });
        // Shortened here; plugins get 120 s.
        KyJsRuntime runtime(u"ky-direct"_s);
        runtime.ky().setConnectTimeout(200ms);
        runtime.setPermissions({u"net"_s});
        waitForTask(runtime.initAsync({{u"helpers.js"_s, helperLib}}));
        const QString address = u"https://127.0.0.1:%1/"_s.arg(silent.port());
        QString failure;
        try {
            waitForTask(runtime.runCodeInAsyncFunc(u"await ky('KY.fetch', { url: %1 });"_s.arg(lit(address))));
        } catch (const AppException& e) {
            failure = e.text();
        }
        QVERIFY2(failure.contains(u"Connection timed out after 0.2 s"_s), qPrintable(failure));
        runtime.close([] {});
    }

    // --- proxies and TLS ---

    void proxyFollowsNoProxy_data() {
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<bool>("viaProxy");
        QTest::newRow("no entry") << "" << true;
        QTest::newRow("the host") << "127.0.0.1" << false;
        QTest::newRow("another host") << "localhost" << true;
        QTest::newRow("in a list with spaces") << "example.com , 127.0.0.1" << false;
        QTest::newRow("star") << "*" << false;
        QTest::newRow("IP address is not a suffix") << "27.0.0.1" << true;
    }
    void proxyFollowsNoProxy() {
        QFETCH(QString, noProxy);
        QFETCH(bool, viaProxy);
        TestHttpServer forwarder;
        forwarder.setForwardProxy(true);
        auto proxy = startPlugin();
        const QString config = u"{ http_proxy: %1, no_proxy: %2 }"_s.arg(lit(forwarder.url(QString())), lit(noProxy));
        const Json got = run(*proxy, u"ky('KY.setProxyConfig', %1); const r = await ky('KY.fetch', { url: %2 });"
                                     u"return [ky('KY.getProxyConfig'), await text(await r.getBytes())];"_s.arg(config, url(u"/status/200"_s)));
        QCOMPARE(got[0]["no_proxy"], Json(noProxy.toStdString()));
        QCOMPARE(got[1], Json("status 200"));
        QCOMPARE(forwarder.requests.size(), viaProxy ? 1 : 0);
        if (viaProxy) QCOMPARE(forwarder.requests[0].target, _server.url(u"/status/200"_s).toUtf8());
        proxy->shutdown();
    }

    void settingsReachOnlyLaterFetchers() {
        TestHttpServer forwarder;
        forwarder.setForwardProxy(true);
        auto proxy = startPlugin();
        const Json got = run(*proxy, uR"js(
            const before = ky('KY.BytesFetcher.new');
            ky('KY.setProxyConfig', { http_proxy: %1 });
            const after = ky('KY.BytesFetcher.new');
            await ky('KY.BytesFetcher.fetch', { id: before, url: %2, options: {} });
            const mid = ky('KY.getProxyConfig');
            await ky('KY.BytesFetcher.fetch', { id: after, url: %2, options: {} });
            ky('KY.setProxyConfig', null);
            return [mid.http_proxy, ky('KY.getProxyConfig')];
        )js"_s.arg(lit(forwarder.url(QString())), url(u"/echo"_s)));
        QCOMPARE(got[0], Json(forwarder.url(QString()).toStdString()));
        QCOMPARE(got[1], Json());
        QCOMPARE(forwarder.requests.size(), 1);
        proxy->shutdown();
    }

    void mitmProxyOverridesThePluginsProxy() {
        TestHttpServer forwarder;
        forwarder.setForwardProxy(true);
        EnvGuard mitm("use_mitm_proxy", "1");
        auto proxy = startPlugin();
        const int before = _server.hits("/echo");
        // The fixed proxy is 127.0.0.1:8080: whatever answers there, neither ours nor the target does.
        failureOf(*proxy, u"ky('KY.setProxyConfig', { http_proxy: %1 }); await ky('KY.fetch', { url: %2 });"_s.arg(
                              lit(forwarder.url(QString())), url(u"/echo"_s)));
        QCOMPARE(forwarder.requests.size(), 0);
        QCOMPARE(_server.hits("/echo"), before);
        proxy->shutdown();
    }

    void httpsGoesThroughTheProxysTunnel() {
        const auto [certificate, key] = makeThrowAwayCertificate(_dir.path());
        TestHttpServer secure([](const TestRequest&) { return TestResponse{}; });
        secure.useTls(certificate, key);
        TestHttpServer forwarder;
        forwarder.setForwardProxy(true);
        auto proxy = startPlugin();
        const QString failure = failureOf(*proxy, u"ky('KY.setProxyConfig', { https_proxy: %1 }); await ky('KY.fetch', { url: %2 });"_s.arg(
                                                      lit(forwarder.url(QString())), lit(secure.url(u"/"_s))));
        // The tunnel reached the server: only its certificate, which this worker does not trust, failed.
        QVERIFY2(failure.contains(u"self-signed"_s), qPrintable(failure));
        QCOMPARE(forwarder.requests.value(0).method, QByteArray("CONNECT"));
        QCOMPARE(forwarder.requests.value(0).target, u"127.0.0.1:%1"_s.arg(secure.port()).toUtf8());
        proxy->shutdown();
    }

    void proxyCredentialsStayOutOfTheLog() {
        auto proxy = startPlugin();
        StdoutCapture out;
        run(*proxy, uR"js(ky('KY.setProxyConfig', { http_proxy: 'http://me:s3cret@127.0.0.1:9', no_proxy: '' });)js"_s);
        const QByteArray logged = out.take();
        QVERIFY2(logged.contains("setProxyConfig: "), logged.constData());
        QVERIFY2(!logged.contains("s3cret"), logged.constData());
        QVERIFY(logged.contains("***@127.0.0.1:9"));
        // The script still reads back what it set.
        QCOMPARE(run(*proxy, u"return ky('KY.getProxyConfig').http_proxy;"_s), Json("http://me:s3cret@127.0.0.1:9"));
        proxy->shutdown();
    }

    void fetchLogLineHidesSecrets() {
        const Json options = Json::parse(R"({"method": "POST", "headers": {"Authorization": "Bearer t0ken", "cookie": "sid=abc",
                                             "x-plain": "shown"}, "body": "password=hunter2"})");
        const QString line = BytesFetcher::optionsForLog(options);
        QVERIFY2(!line.contains(u"t0ken"_s) && !line.contains(u"sid=abc"_s) && !line.contains(u"hunter2"_s), qPrintable(line));
        QVERIFY(line.contains(u"shown"_s));
        QVERIFY(line.contains(u"<16 characters>"_s));
    }

    void tls13WhenAsked() {
        const auto [certificate, key] = makeThrowAwayCertificate(_dir.path());
        QVERIFY(!certificate.isNull());
        TestHttpServer tls12([](const TestRequest&) { return TestResponse{}; });
        tls12.useTls(certificate, key, QSsl::TlsV1_2);
        auto proxy = startPlugin();
        const QString address = lit(tls12.url(u"/"_s));
        const QString loose = failureOf(*proxy, u"await ky('KY.fetch', { url: %1 });"_s.arg(address));
        const Json set = run(*proxy, u"ky('KY.isTls1_3_set', true); return ky('KY.isTls1_3_get');"_s);
        const QString strict = failureOf(*proxy, u"await ky('KY.fetch', { url: %1 });"_s.arg(address));
        QCOMPARE(set, Json(true));
        // Without the minimum only the self-signed certificate fails; with it the version already does.
        QVERIFY2(loose.contains(u"self-signed"_s), qPrintable(loose));
        QVERIFY2(!strict.contains(u"self-signed"_s) && strict.contains(u"SSL"_s), qPrintable(strict));
        QVERIFY(failureOf(*proxy, u"ky('KY.isTls1_3_set', 'yes');"_s).contains(u"must be a boolean"_s));
        proxy->shutdown();
    }

    // --- files, text and logging ---

    void fileChannelsReadCanonicalFiles() {
        const QString real = _dir.path() + u"/real.txt"_s;
        QVERIFY(writeAll(real, "Grüße \xF0\x9D\x84\x9E"));
        QVERIFY(QFile::link(real, _dir.path() + u"/link.txt"_s));
        QDir(_dir.path()).mkpath(u"sub"_s);
        const QString viaDots = _dir.path() + u"/sub/../link.txt"_s;
        auto proxy = startPlugin();
        StdoutCapture out;
        const Json got = run(*proxy, uR"js(
            return [await ky('KY.runtime.fs.readFile', { path: %1 }), ky('KY.runtime.fs.readFileSync', { path: %1 }),
                    ky('KY.runtime.fs.existsSync', { path: %1 }), ky('KY.runtime.fs.existsSync', { path: %2 }),
                    ky('KY.runtime.fs.existsSync', { path: %3 })];
        )js"_s.arg(lit(viaDots), lit(_dir.path() + u"/missing"_s), lit(_dir.path())));
        QCOMPARE(got, Json::array({"Grüße 𝄞", "Grüße 𝄞", true, false, false}));
        const QByteArray logged = out.take();
        QVERIFY2(logged.contains(("KY.runtime.fs.readFile: " + QFileInfo(real).canonicalFilePath()).toUtf8()), logged.constData());
        QVERIFY(!logged.contains("/sub/.."));
        proxy->shutdown();
    }

    void fileChannelsRefuse_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("failure");
        QTest::newRow("missing file") << u"missing"_s << QByteArray() << u"no file at"_s;
        QTest::newRow("a folder") << u"folder"_s << QByteArray() << u"is not a file"_s;
        QTest::newRow("a FIFO") << u"fifo"_s << QByteArray() << u"is not a file"_s;
        QTest::newRow("malformed UTF-8") << u"bad.txt"_s << QByteArray("ab\xC3") << u"not valid UTF-8"_s;
    }
    void fileChannelsRefuse() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, failure);
        const QString path = _dir.path() + u"/"_s + name;
        if (name == u"folder") QDir(_dir.path()).mkpath(name);
        if (name == u"fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (!content.isEmpty()) QVERIFY(writeAll(path, content));
        auto proxy = startPlugin();
        for (const QString& channel : {u"KY.runtime.fs.readFile"_s, u"KY.runtime.fs.readFileSync"_s}) {
            const QString got = failureOf(*proxy, u"await ky(%1, { path: %2 });"_s.arg(lit(channel), lit(path)));
            QVERIFY2(got.contains(failure), qPrintable(got));
        }
        proxy->shutdown();
        QFile::remove(path);
    }

    void uint8ListToString_data() {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<Json>("expected");
        QTest::newRow("UTF-8") << u"[72, 195, 169, 240, 157, 132, 158]"_s << Json("Hé𝄞");
        QTest::newRow("byte order mark stays") << u"[239, 187, 191, 65]"_s << Json("\xEF\xBB\xBF" "A");
        QTest::newRow("empty") << u"[]"_s << Json("");
        QTest::newRow("malformed") << u"[195]"_s << Json("Error: The bytes are not valid UTF-8");
        QTest::newRow("lone surrogate bytes") << u"[237, 160, 128]"_s << Json("Error: The bytes are not valid UTF-8");
        QTest::newRow("out of range") << u"[256]"_s << Json("Error: KY.uint8ListToString: the argument must be a list of integers from 0 to 255");
    }
    void uint8ListToString() {
        QFETCH(QString, arg);
        QFETCH(Json, expected);
        auto proxy = startPlugin();
        const Json got = run(*proxy, u"try { return await ky('KY.uint8ListToString', %1); } catch (e) { return String(e); }"_s.arg(arg));
        QCOMPARE(got, expected);
        proxy->shutdown();
    }

    void logGeneral() {
        auto proxy = startPlugin();
        StdoutCapture out;
        run(*proxy, u"ky('KY.logger.logGeneral', { s: 'hello', color: 'green' }); ky('KY.logger.logGeneral', { s: { a: 1 }, color: '' });"_s);
        const QString failure = failureOf(*proxy, u"ky('KY.logger.logGeneral', { s: 'never' });"_s);
        const QByteArray logged = out.take();
        QVERIFY2(logged.contains("\x1b[32mhello\x1b[0m"), logged.constData());
        QVERIFY(logged.contains("{\"a\":1}"));
        QVERIFY(!logged.contains("never"));
        QVERIFY(failure.contains(u"\"color\" must be a text"_s));
        proxy->shutdown();
    }

    // --- the engine's time limit ---

    // A run stopped at the limit ends with an error that no catch of that run can take, so that
    // a loop cannot catch its way on; work that awaits the stopped run, in a later run, gets it as
    // an ordinary error. The engine's clock moves on at each poll of its limit.
    void stoppedRunFailsItsAwaits_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<Json>("out");
        QTest::newRow("await with catch and finally")
            << QByteArray("(async () => { try { await (async () => { await null; for (;;) {} })(); out.push('value') }"
                          " catch (e) { out.push(String(e)) } finally { out.push('finally') } })()")
            << Json({"InternalError: interrupted", "finally"});
        QTest::newRow("await two deep") << QByteArray("const stopped = async () => { await null; for (;;) {} };"
                                                      "const middle = async () => { try { await stopped() } finally { out.push('middle') } };"
                                                      "(async () => { try { await middle() } catch (e) { out.push(e.message) } })()")
                                        << Json({"middle", "interrupted"});
        QTest::newRow("then") << QByteArray("(async () => { await null; for (;;) {} })().then(() => out.push('value'), (e) => out.push(e.message))")
                              << Json({"interrupted"});
        QTest::newRow("a catch in the stopped run") << QByteArray("(async () => { await null; for (;;) { try { for (;;) {} } catch (e) { out.push('caught') } } })()"
                                                                  ".catch((e) => out.push(e.message))")
                                                    << Json({"interrupted"});
        QTest::newRow("a catch in a stopped evaluation") << QByteArray("for (;;) { try { for (;;) {} } catch (e) { out.push('caught') } }")
                                                         << Json::array();
        // The matcher backtracks for ever on these: it asks the limit as the interpreter does.
        const QByteArray backtracking = "/(a+)+$/";
        const QByteArray nearMatch = "'a'.repeat(40) + 'b'";
        QTest::newRow("a backtracking regular expression")
            << "(async () => { await null; try { out.push(" + backtracking + ".test(" + nearMatch + ")) }"
               " catch (e) { out.push('caught') } })().catch((e) => out.push(e.message))"
            << Json({"interrupted"});
        QTest::newRow("a backtracking regular expression in a catching loop")
            << "for (;;) { try { " + backtracking + ".exec(" + nearMatch + ") } catch (e) { out.push('caught') } }" << Json::array();
        QTest::newRow("a backtracking deletion")
            << "(async () => { await null; out.push((" + nearMatch + ").replace(" + backtracking + "g, '')) })()"
               ".catch((e) => out.push(e.message))"
            << Json({"interrupted"});
    }
    void stoppedRunFailsItsAwaits() {
        QFETCH(QByteArray, code);
        QFETCH(Json, out);
        JsEngine::allocateClassId();
        JsEngine::Options options;
        options.clock = steppingClock();  // one step per poll of the limit
        options.timeLimit = 100ms;
        JsEngine engine(std::move(options));
        engine.evaluate("globalThis.out = [];");
        engine.evaluate(code);  // leaving it runs the jobs, each a run of its own
        engine.executePendingJobs();  // those the stopped one left for the next entry (the poll's)
        const Json got = *engine.evaluate("out").value.json();
        QVERIFY2(got == out, got.dump().c_str());
    }

    // An async function or a promise executor turns the stop into a rejection and returns to its
    // caller: the stop must hold in that caller too, so the run ends however its loop is built.
    void stoppedRunEndsHoweverItLoops_data() {
        QTest::addColumn<QByteArray>("code");
        const QByteArray spin = "async function spin() { for (;;) {} }\n";
        QTest::newRow("over async calls") << spin + "for (;;) spin();";
        QTest::newRow("over promise executors") << QByteArray("for (;;) new Promise(() => { for (;;) {} });");
        QTest::newRow("over async calls in an async function") << spin + "async function outer() { for (;;) spin(); }\nfor (;;) outer();";
        QTest::newRow("over async calls after an await") << spin + "(async () => { await null; for (;;) spin(); })();";
        QTest::newRow("over async calls in a then-callback") << spin + "Promise.resolve().then(() => { for (;;) spin(); });";
        QTest::newRow("over a catch of async calls") << spin + "for (;;) { try { spin(); } catch (e) {} }";
    }
    void stoppedRunEndsHoweverItLoops() {
        QFETCH(QByteArray, code);
        JsEngine::allocateClassId();
        JsEngine::Options options;
        options.timeLimit = 100ms;
        // One step per poll of the limit; a run still going long after its limit never ends.
        options.clock = [steps = std::make_shared<qint64>(0)] {
            if (++*steps > 100'000) qFatal("The stopped run went on");
            return *steps;
        };
        int rejections = 0;
        options.onUnhandledRejection = [&rejections](const JsEngine::Rejection&) { ++rejections; };
        JsEngine engine(std::move(options));
        engine.evaluate(code);
        engine.executePendingJobs();
        // Each stopped frame leaves one rejection at most: a handful, not one per turn of a loop.
        QVERIFY2(rejections <= 3, qPrintable(QString::number(rejections)));
        QCOMPARE(*engine.evaluate("'still here'").value.json(), Json("still here"));
    }

    // Rejections nobody handles are reported 20 a minute, however many entries bring them (a loop
    // in one run, a timer that fires every millisecond); one line at the minute's end counts the
    // rest, and the next minute reports again.
    void unhandledRejectionsAreBoundedOverTime_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("perEntry");
        QTest::addColumn<qint64>("msApart");  // between entries
        QTest::newRow("a loop in one run") << 1 << 1000 << qint64(0);
        QTest::newRow("one an entry, each millisecond") << 1000 << 1 << qint64(1);
        QTest::newRow("five an entry, all in one millisecond") << 200 << 5 << qint64(0);
        QTest::newRow("one an entry, every 120 ms for two minutes") << 1000 << 1 << qint64(120);
    }
    void unhandledRejectionsAreBoundedOverTime() {
        QFETCH(int, entries);
        QFETCH(int, perEntry);
        QFETCH(qint64, msApart);
        JsEngine::allocateClassId();
        Logger logger(u"engine: "_s);
        auto now = std::make_shared<qint64>(1000);
        JsEngine::Options options;
        options.clock = [now] { return *now; };
        options.logger = &logger;
        int rejections = 0;
        options.onUnhandledRejection = [&rejections](const JsEngine::Rejection&) { ++rejections; };
        JsEngine engine(std::move(options));
        StdoutCapture out;
        const QByteArray entry = "for (let i = 0; i < " + QByteArray::number(perEntry) + "; ++i) Promise.reject(new Error('nobody handles'));";
        // The reports and the counts each minute gives, from the first rejection on.
        std::vector<int> shown{0};
        std::vector<int> leftOut{0};
        const qint64 start = *now;
        for (int i = 0; i < entries; ++i) {
            const size_t minute = size_t((*now - start) / 60'000);
            if (minute == shown.size()) {
                shown.push_back(0);
                leftOut.push_back(0);
            }
            const int room = std::min(perEntry, 20 - shown[minute]);
            shown[minute] += room;
            leftOut[minute] += perEntry - room;
            engine.evaluate(entry);
            *now += msApart;
        }
        QCOMPARE(rejections, std::accumulate(shown.begin(), shown.end(), 0));
        const auto countLine = [](int n) {
            return QByteArray::number(n) + " more unhandled promise rejections are not shown (at most 20 a minute)";
        };
        QByteArray logged = out.take();
        // Every minute that is over has said how many it left out; the last one has not yet.
        for (size_t minute = 0; minute + 1 < leftOut.size(); ++minute)
            if (leftOut[minute] > 0) QVERIFY2(logged.contains(countLine(leftOut[minute])), logged.constData());
        QCOMPARE(logged.count("more unhandled promise rejections are not shown"),
                 qsizetype(std::count_if(leftOut.begin(), leftOut.end() - 1, [](int n) { return n > 0; })));
        // Its count comes with the next entry once it is over, rejections or none.
        *now += 60'000;
        engine.evaluate("0");
        logged = out.take();
        QCOMPARE(logged.count("more unhandled promise rejections are not shown"), qsizetype(leftOut.back() > 0 ? 1 : 0));
        if (leftOut.back() > 0) QVERIFY2(logged.contains(countLine(leftOut.back())), logged.constData());
        // The next minute reports again.
        engine.evaluate("Promise.reject(new Error('a new minute'))");
        QCOMPARE(rejections, std::accumulate(shown.begin(), shown.end(), 0) + 1);
    }

    // A minute that left some out says how many when the engine ends, however soon.
    void leftOutRejectionsAreCountedWhenTheEngineEnds() {
        JsEngine::allocateClassId();
        Logger logger(u"engine: "_s);
        JsEngine::Options options;
        options.clock = [] { return qint64(5); };
        options.logger = &logger;
        options.onUnhandledRejection = [](const JsEngine::Rejection&) {};
        StdoutCapture out;
        {
            JsEngine engine(std::move(options));
            engine.evaluate("for (let i = 0; i < 25; ++i) Promise.reject(i);");
            QVERIFY(!out.take().contains("not shown"));
        }
        QVERIFY(out.take().contains("5 more unhandled promise rejections are not shown (at most 20 a minute)"));
    }

    // What the engine freed would stay with the allocator, the process as large as at the engine's
    // peak: it goes back to the system when the engine ends.
    void anEndedEngineGivesItsMemoryBack() {
#ifdef CORVANE_SANITIZED
        QSKIP("the sanitizers' allocator keeps freed memory by design");
#endif
        const auto residentMiB = [] {
            long pages = 0;
            QFile statm(u"/proc/self/statm"_s);
            if (statm.open(QIODevice::ReadOnly)) pages = statm.readAll().split(' ').value(1).toLong();
            return pages * sysconf(_SC_PAGESIZE) / (1024 * 1024);
        };
        JsEngine::allocateClassId();
        const long before = residentMiB();
        {
            JsEngine engine({});
            engine.evaluate("globalThis.kept = []; for (let i = 0; i < 1e6; ++i) kept.push('x'.repeat(100) + i);");
            QVERIFY2(residentMiB() - before > 100, qPrintable(QString::number(residentMiB() - before)));
        }
        QVERIFY2(residentMiB() - before < 30, qPrintable(QString::number(residentMiB() - before)));
    }

    // --- the engine's host functions ---

    void hostFunctionsLiveAsLongAsTheirScriptFunctions() {
        JsEngine::allocateClassId();
        JsEngine engine({});
        auto calls = std::make_shared<int>(0);
        engine.registerChannel(u"make"_s, [&engine, calls](Json) -> ChannelResult {
            return Json{{"f", engine.hostFunction([calls](Json arg) -> ChannelResult {
                             ++*calls;
                             return Json{{"got", arg}};
                         })}};
        });
        const auto value = [&engine](const char* code) { return *engine.evaluate(code).value.json(); };
        QCOMPARE(value("globalThis.kept = sendMessage('make').f; sendMessage('make'); typeof kept"), Json("function"));
        // The result nobody kept is gone with its function; the kept one answers.
        QCOMPARE(engine.hostFunctionCount(), size_t(1));
        QCOMPARE(value("kept({ x: 1 })"), Json::parse(R"({"got": {"x": 1}})"));
        QCOMPARE(*calls, 1);
        QCOMPARE(value("globalThis.kept = null; 0"), Json(0));
        QCOMPARE(engine.hostFunctionCount(), size_t(0));
        // A placeholder of another engine reads as null here.
        JsEngine other({});
        const Json foreign = other.hostFunction([](Json) -> ChannelResult { return Json(); });
        engine.registerChannel(u"foreign"_s, [foreign](Json) -> ChannelResult { return foreign; });
        QCOMPARE(value("sendMessage('foreign') === null"), Json(true));
    }
};

QTEST_GUILESS_MAIN(TestKyChannels)
#include "tst_ky_channels.moc"
