/*
 * Checks the script libraries a plugin engine loads: URL, text coding, headers and bodies, fetch,
 * abort signals, streams, function pools and host channels. Many tests are tables whose rows hold
 * script code and the JSON it must return; a plugin worker executes the code while the test waits
 * for its answer. One shared engine without permissions serves the plain tables, tests with the
 * network, channels or declarations of their own start another, and those that count work or
 * memory build an engine on the test's thread. Fetches go to a local server that answers by path,
 * and the suite ends once the recorded workers are gone.
 */
#include "logic/Config.h"
#include "logic/Exception.h"
#include "logic/IsolateMessager.h"
#include "logic/KyJsRuntime.h"
#include "logic/async.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"
#include "logic/plugins/PluginManager.h"
#include "logic/slowdown.h"
#include "audio/failure_of.h"
#include "net_helpers.h"
#include "plugin_server_helpers.h"
#include "testutil.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <random>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Makes Json known to Qt's meta-type system, which addColumn<Json> and QFETCH(Json, …) need to
// carry it as a table column.
Q_DECLARE_METATYPE(Json)

namespace {
// Guarded pointers: each turns null by itself once its thread object is destroyed. cleanupTestCase
// waits for that, so a worker that stays alive after its proxy was dropped fails the suite instead
// of going unnoticed.
std::vector<QPointer<QThread>> startedWorkers;

// A plugin engine with the eight libraries, on a worker of its own.
std::shared_ptr<DartJsProxy> startWithLibs(const QString& id, KyJsRuntime::JsLibs libs = loadJsLibs(),
                                           QStringList permissions = {}) {
    // The start is waited for, so the returned engine already has its libraries, and its worker is
    // put on the list that cleanupTestCase watches. Code that starts a proxy without this helper
    // has to add the worker itself, as aFailingLibraryFailsOnlyItsPlugin does. With the default
    // empty `permissions` the engine lacks "net", and its fetches fail.
    auto proxy = DartJsProxy::self(id);
    waitForTask(proxy->initAsync(std::move(libs), std::move(permissions)));
    startedWorkers.emplace_back(proxy->messager()->workerThread());
    return proxy;
}

// The code is the body of an async function: it may await, its `return` gives the answer, and its
// const and let names end with the call, so many rows can declare the same names in one engine.
// What it puts on globalThis or into the libraries' own objects stays for the rows after it.
Json run(DartJsProxy& proxy, const QString& code) { return waitForTask(proxy.runCodeInAsyncFunc(code)); }

// A text that came back from the script (lone surrogates and all).
QString textRun(DartJsProxy& proxy, const QString& code) { return textOf(run(proxy, code)); }

// Tells a null text from an empty one: a table's QString() becomes `undefined`, so `new URL(input,
// undefined)` has no base at all, while an empty text would be passed on as '' and be a base that
// cannot be parsed.
QString orNull(const QString& text) { return text.isNull() ? u"undefined"_s : jsLiteral(text); }

// One streamed decode: its inputs, the last one ending the stream.
struct DecodeCase {
    // Each piece stands for one decode call, so the expected answer has one entry per piece, up to
    // the first failure. Pieces may be empty, and one character's bytes may lie in several of
    // them.
    QList<QByteArray> chunks;
    // With fatal a bad sequence fails the call; without it U+FFFD is put in its place and decoding
    // goes on.
    bool fatal = false;
};

// A few bytes drawn mostly from the edges of UTF-8 (leads with narrowed second-byte bounds,
// continuations at both ends of their range, bytes no sequence holds, whole characters and marks),
// cut into up to four chunks anywhere.
DecodeCase randomDecodeCase(std::mt19937& random) {
    // A number from 0 to n - 1, both ends possible. `n` must be at least 1, since the distribution
    // needs its lower bound not above its upper one; this is why the cut positions below ask for
    // the size plus one, which is 1 even when there are no bytes.
    const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    // The null byte is built by count, because a literal "\0" would be taken as an empty text. The
    // single bytes sit on both sides of the limits standardDecode checks, such as 0x9f and 0xa0
    // around the second byte after 0xe0 and 0xed, and the longer pieces are whole characters, so
    // that valid text turns up between the broken sequences too.
    static const QByteArrayList pieces{"A", QByteArray(1, '\0'), "\x7f", "\x80", "\x8f", "\x90", "\x9f", "\xa0", "\xbf", "\xc0", "\xc1", "\xc2",
                                       "\xdf", "\xe0", "\xe1", "\xed", "\xee", "\xef", "\xf0", "\xf1", "\xf4", "\xf5", "\xff",
                                       "\xc3\xa9", "\xe2\x82\xac", "\xed\x9f\xbf", "\xf0\x9f\x8e\xb5", "\xf4\x8f\xbf\xbf",
                                       "\xef\xbb\xbf"};
    QByteArray bytes;
    // Zero to eight pieces of one to four bytes, so at most 32 bytes. Short inputs keep the cuts
    // close to the interesting bytes, and an empty one is among the cases.
    for (int n = pick(9); n > 0; --n) bytes += pieces[pick(int(pieces.size()))];
    DecodeCase out;
    // One case in four is fatal, as 0 is one of the four numbers pick(4) can give.
    out.fatal = pick(4) == 0;
    QList<int> cuts;
    // Up to three cuts, each from 0 to the size itself. Equal cuts and cuts at either end are kept
    // on purpose, as they give empty chunks: five bytes cut at 2 and 2 become chunks of 2, 0 and 3
    // bytes.
    for (int n = pick(4); n > 0; --n) cuts.append(pick(int(bytes.size()) + 1));
    // The loop below takes the bytes from one cut to the next, so the cuts must ascend; out of
    // order, the length handed to mid() would be negative.
    std::sort(cuts.begin(), cuts.end());
    int from = 0;
    for (const int cut : cuts) {
        out.chunks.append(bytes.mid(from, cut - from));
        from = cut;
    }
    // The rest is added even when it is empty, so a case has at least one chunk, and there is a
    // last call to end the stream.
    out.chunks.append(bytes.mid(from));
    return out;
}

// The Encoding standard's UTF-8 decoder, a byte at a time, with TextDecoder's byte-order mark rule:
// the output of each call, or "failed" in place of the call that met a bad sequence when fatal.
Json standardDecode(const DecodeCase& c) {
    // Goes through the chunks with one state for the whole stream, and closes an entry of the
    // answer at the end of each chunk. A sequence left open by one chunk is continued by the next.
    // It is kept plain and slow on purpose: the libraries' decoder is measured against it, so a
    // change here changes what counts as right.
    Json out = Json::array();
    // `needed` is how many continuation bytes the open sequence takes, 0 between characters, and
    // `seen` how many have come. Both are declared outside the chunk loop, as `point` and the
    // bounds are, because a chunk may end in the middle of a character.
    int needed = 0, seen = 0;
    char32_t point = 0;
    // The range allowed for the next continuation byte. Some leads narrow it for their second
    // byte; after that byte it goes back to 0x80 to 0xbf.
    uint8_t lower = 0x80, upper = 0xbf;
    bool isBomChecked = false;
    bool hasFailed = false;
    QString text;
    // Takes one decoded character. Only the first of the stream is looked at as a byte-order mark:
    // U+FEFF is dropped there and kept anywhere later. A replacement character counts as the first
    // one too, so 0xff followed by EF BB BF gives U+FFFD and then a kept U+FEFF.
    const auto put = [&](char32_t cp) {
        if (!isBomChecked) {
            isBomChecked = true;
            if (cp == 0xfeff) return;
        }
        text += QStringView(QChar::fromUcs4(cp));
    };
    // Without fatal this adds a replacement character. With fatal it also sets the flag that ends
    // both loops; the character added then does no harm, since the text of a failed call is thrown
    // away.
    const auto error = [&] {
        hasFailed = hasFailed || c.fatal;
        put(0xfffd);
    };
    const auto reset = [&] {
        needed = seen = 0;
        point = 0;
        lower = 0x80;
        upper = 0xbf;
    };
    for (qsizetype i = 0; i < c.chunks.size() && !hasFailed; ++i) {
        for (qsizetype at = 0; at < c.chunks[i].size() && !hasFailed;) {
            const uint8_t b = uint8_t(c.chunks[i][at]);
            if (needed == 0) {
                ++at;
                // Sorts the lead byte. 0xc0 and 0xc1 could start only overlong forms, and 0xf5 and
                // above only values past U+10FFFF, so they are errors, as is a continuation byte
                // without a lead. The narrowed bounds rule out overlong forms after 0xe0 and 0xf0,
                // surrogates after 0xed, and values past U+10FFFF after 0xf4. For E2 82 AC the
                // point goes from 0x2 to 0x82 to 0x20ac, the euro sign.
                if (b <= 0x7f) put(b);
                else if (b >= 0xc2 && b <= 0xdf) needed = 1, point = b & 0x1f;
                else if (b >= 0xe0 && b <= 0xef) needed = 2, point = b & 0xf, lower = b == 0xe0 ? 0xa0 : 0x80, upper = b == 0xed ? 0x9f : 0xbf;
                else if (b >= 0xf0 && b <= 0xf4) needed = 3, point = b & 0x7, lower = b == 0xf0 ? 0x90 : 0x80, upper = b == 0xf4 ? 0x8f : 0xbf;
                else error();
                continue;
            }
            // `at` is not moved on, so after the reset the same byte is read again as a lead. With
            // ED A0 80, 0xa0 is above the upper bound of 0x9f: one error closes the ED, then A0
            // and 80 are errors of their own, three marks in all. With F0 9D 84 41 the 0x41 ends
            // the sequence with one mark and is then read as "A".
            if (b < lower || b > upper) { // the byte starts afresh
                reset();
                error();
                continue;
            }
            ++at;
            lower = 0x80;
            upper = 0xbf;
            point = point << 6 | (b & 0x3f);
            if (++seen == needed) {
                // Copied first, because reset() clears `point` along with the counts.
                const char32_t done = point;
                reset();
                put(done);
            }
        }
        // An open sequence is an error only at the end of the last chunk, where no more bytes can
        // follow. It gives one mark however many of its bytes had come: E2 82 at the end is a
        // single U+FFFD. At the end of an earlier chunk it is left open.
        if (i + 1 == c.chunks.size() && needed != 0 && !hasFailed) {
            reset();
            error();
        }
        // "failed" stands in for the call that met the error, and the calls after it have no
        // entry. The script in streamedDecodesMatchTheStandard does the same: the exception leaves
        // its forEach and adds one "failed".
        if (hasFailed) {
            out.push_back("failed");
            break;
        }
        // One entry per chunk, also when it completed no character; that is how a test sees in
        // which call a character came out. The text is cleared after it because a streamed call
        // returns just what is new.
        out.push_back(jsonText(text));
        text.clear();
    }
    return out;
}

// A JSON list of `count` rows of a few MiB in all, text in several scripts.
constexpr int rowCount = 40'000;
// Builds the list by hand, with a comma before every row but the first. `%2` stands twice in the
// pattern and one arg() fills both, so row 1 begins `,{"id":1` and its title ends in 1 too; the
// fetch test relies on that to recognise the last row. A count of 0 gives "[]".
QByteArray rowsJson(int count) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("%1{\"id\":%2,\"title\":\"Caf\u00e9 \u20ac \U0001F3B5 \u0416\u0443\u043a %2\",\"about\":\"%3\"}")
                   .arg(i ? u"," : u"")
                   .arg(i)
                   .arg(QStringLiteral("A longer description of the track. ").repeated(2))
                   .toUtf8();
    return out + "]";
}

// An engine with the eight libraries, on this thread.
std::unique_ptr<JsEngine> engineWithLibs(JsEngine::Options options) {
    // Comes before the engine is made, as in the other tests here that build a JsEngine
    // themselves. Keep that order.
    JsEngine::allocateClassId();
    auto engine = std::make_unique<JsEngine>(std::move(options));
    for (const auto& [name, text] : loadJsLibs()) {
        // The library's name goes with its text, so an error can say where it arose. A library
        // that fails to load ends the helper with an exception, and no test goes on with half of
        // them.
        const auto loaded = engine->evaluate(toWtf8(text), name);
        if (loaded.isError()) throw AppException(loaded.text());
    }
    return engine;
}

// Runs `code` in a fresh engine allowed "net", with `base` the address of `server`.
Json runAgainst(const TestHttpServer& server, const QString& code) {
    // The engine is allowed "net", unlike the shared one, and lives for this call. The address is
    // put in as a script literal, and arg() is applied to that first line before `code` is added,
    // so percent signs in `code`, such as `%2F`, are not taken for places to fill.
    auto proxy = startWithLibs(u"fetching"_s, loadJsLibs(), {u"net"_s});
    return waitForTask(proxy->runCodeInAsyncFunc(u"const base = %1;\n"_s.arg(jsLiteral(server.url(u""_s))) + code));
}

// What the fetch tests' server answers, by path.
TestResponse fetchRoute(const TestRequest& request) {
    // The route is chosen by the path alone; a query after it changes nothing.
    const QByteArray path = request.target.split('?').first();
    if (path == "/text") return {200, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Dup", "a"}, {"X-Dup", "b"}},
                                 QStringLiteral("h\u00e9llo \u20ac").toUtf8()};
    if (path == "/json") return {200, {{"Content-Type", "application/json"}}, R"({"a": [1, 2], "b": null})"};
    if (path == "/missing") return {404, {}, "not here"};
    if (path == "/no-content") return {204, {}, {}};
    if (path == "/bytes") {
        // Byte i has the value i, so a script can check any position against its index, including
        // the bytes from 128 up that a detour through text would change.
        QByteArray bytes(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i) bytes[i] = char(i);
        return {200, {}, bytes};
    }
    if (path == "/large") return {200, {}, TestHttpServer::patternBytes(0, 3 * 1024 * 1024)};
    if (path == "/rows") return {200, {{"Content-Type", "application/json"}}, rowsJson(rowCount)};
    // Points to itself, so a client that follows it never gets to an answer and has to give up by
    // its own limit.
    if (path == "/loop") return {302, {{"Location", "/loop"}}, "moved"};
    if (path == "/moved") return {302, {{"Location", "/text"}}, "moved"};
    // The bytes of the request's X-Name in hex; two headers holding bytes beyond ASCII.
    if (path == "/latin1")
        return {200, {{"X-Name", "caf\xe9"}, {"X-Utf8", "caf\xc3\xa9"}}, request.headers.value("x-name").toHex()};
    // Sends back what arrived as JSON, which lets a script compare the request with what it asked
    // for. The header names come back in lower case, the form the tests look them up in.
    if (path == "/echo") {
        TestResponse echo{200, {}, {}};
        Json headers = Json::object();
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            headers[it.key().toStdString()] = it.value().toStdString();
        echo.body = QByteArray::fromStdString(
            Json{{"method", request.method.toStdString()}, {"headers", headers}, {"body", request.body.toStdString()}}.dump());
        return echo;
    }
    // An unlisted path such as /upload gets a default response, which the tests see as status 200.
    // /endless and /silent set a flag on it for the abort and cancel rows, which need an answer
    // that does not end or does not come.
    TestResponse response;
    if (path == "/endless") response.endless = true;
    if (path == "/silent") response.silent = true;
    return response;
}
} // namespace

// The libraries every plugin engine loads, run in a real engine on a plugin worker.
class TestJsLibs : public QObject {
    Q_OBJECT

    std::shared_ptr<DartJsProxy> _proxy;

private Q_SLOTS:
    // Shared by most tables. It is started without permissions, which fetchingNeedsNet depends on,
    // so do not add "net" here; tests that fetch start engines of their own.
    void initTestCase() { _proxy = startWithLibs(u"libs"_s); }

    void cleanupTestCase() {
        // The shared proxy goes first, because its worker is on the list too and would otherwise
        // still be alive when the wait begins.
        _proxy.reset();
        // A dropped worker ends on its own, soon after its proxy.
        for (const auto& thread : startedWorkers)
            QTRY_VERIFY2_WITH_TIMEOUT(thread.isNull(), "a plugin worker outlived the test", 5000 * sanitizerSlowdown);
    }

    // --- loading ---

    void theEightLibrariesLoadInOrder() {
        // The order is fixed by the first and last names and matters to other tests here, which
        // replace a library by its index: 3 is TextEncoderDecoder.js and 4 is URL.js.
        const auto libs = loadJsLibs();
        QCOMPARE(libs.size(), size_t(8));
        QCOMPARE(libs.front().first, u"assets/corvane_js_libs/Velmora.js"_s);
        QCOMPARE(libs.back().first, u"assets/corvane_js_libs/FormData.js"_s);
        // The npm packages were packed in at build time.
        QVERIFY(libs[1].second.contains(u"web-streams-polyfill v4.3.0"_s));
        // A marker left in the text would mean that the build had not put the package in its
        // place.
        QVERIFY(!libs[4].second.contains(u"@bundle"_s));
        // Probes the loaded engine and not just the list: every one of the eight names must be a
        // function by the time plugin code runs.
        QCOMPARE(run(*_proxy, u"return [typeof velmora._PS, typeof ReadableStream, typeof AbortController, "
                              "typeof TextDecoder, typeof URLSearchParams, typeof fetch, typeof Headers, typeof FormData]"_s),
                 Json({"function", "function", "function", "function", "function", "function", "function", "function"}));
    }

    // A broken library is reported by name and fails its plugin's start; the next plugin loads.
    void aFailingLibraryFailsOnlyItsPlugin() {
        // A copy of the list with one script replaced by a throw. The proxy is started without
        // startWithLibs because its failure is the result wanted here, so its worker is added to
        // the watched list by hand: a failed start must not leave a thread behind either.
        auto libs = loadJsLibs();
        libs[3].second = u"throw new TypeError('broken on purpose');"_s;
        auto broken = DartJsProxy::self(u"broken"_s);
        const QString failure = failureOf(broken->initAsync(libs));
        startedWorkers.emplace_back(broken->messager()->workerThread());
        // Just the beginning is compared: the library's name, then the error's type and message.
        // Whatever follows, such as a stack, is left open.
        QVERIFY2(failure.startsWith(u"Load lib [assets/corvane_js_libs/TextEncoderDecoder.js] error: TypeError: broken on purpose"_s),
                 qPrintable(failure));
        // The second start uses the untouched libraries and decodes 104, 105 as "hi", with the
        // class that was the broken one before. So the failure stayed with its engine.
        auto next = startWithLibs(u"next"_s);
        QCOMPARE(run(*next, u"return new TextDecoder().decode(new Uint8Array([104, 105]))"_s), Json("hi"));
    }

    // Through the plugin manager: the plugin is errored with the library named in the log, and
    // loading goes on with the next plugin.
    void aFailingLibraryErrorsThePluginInTheManager() {
        // Lays out two minimal plugins on disk as an installation has them, a folder per id under
        // plugins/installed with info.json and script.js, so the manager finds and loads them by
        // its usual way. Config.appDir points into a temporary folder, which goes with the test.
        QTemporaryDir root;
        Config config;
        config.appDir = root.path();
        QVERIFY(ensurePluginDirectoriesCreated(root.filePath(u"plugins"_s)));
        for (const QString& id : {u"a"_s, u"b"_s}) {
            const QString dir = root.filePath(u"plugins/installed/"_s + id);
            QDir().mkpath(dir);
            QVERIFY(writeAll(dir + u"/info.json"_s, infoJson(u"js:lyrics"_s)));
            QVERIFY(writeAll(dir + u"/script.js"_s, "globalThis.plugin = { initAsync: async () => {} };"));
        }
        bool broken = true;
        // The manager is given a function and not a list, and the function reads `broken` through
        // a reference. Clearing the flag later mends the library for the same manager, provided
        // that it asks for the libraries again on the second load; one that kept the first answer
        // would fail the end of this test.
        PluginManager manager(config, [&broken] {
            auto libs = loadJsLibs();
            if (broken) libs[4].second = u"throw new SyntaxError('no URL today');"_s;
            return libs;
        });
        // Reads the two folders from disk and makes what was found the manager's list, which both
        // loads below work through.
        manager.setInstalledPlugins(manager.getInstalledPlugins());
        StdoutCapture out;
        waitForTask(manager.loadPlugins({}, manager.installedPlugins()));
        const QByteArray printed = out.take();
        QCOMPARE(manager.installedPlugins().size(), size_t(2));
        // Both plugins are errored, as both got the broken library. That "b" is in the log as well
        // shows that the failure of "a" did not end the loop.
        for (const auto& info : manager.installedPlugins()) QCOMPARE(info->status, PluginInfoStatus::errored);
        QVERIFY2(printed.contains("Exception while creating Plugin source \"a\": Load lib [assets/corvane_js_libs/URL.js] error: "
                                  "SyntaxError: no URL today"),
                 printed.constData());
        QVERIFY(printed.contains("Exception while creating Plugin source \"b\""));
        // With the library mended, the same plugins load.
        broken = false;
        waitForTask(manager.loadPlugins({}, manager.installedPlugins()));
        for (const auto& info : manager.installedPlugins()) QCOMPARE(info->status, PluginInfoStatus::loaded);
    }

    // --- URL ---

    void urlParsing_data() {
        // `base` is a null QString where the URL is given alone, which orNull turns into
        // `undefined`. `expected` names just the fields a row is about; the others are not
        // compared.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("base");
        QTest::addColumn<Json>("expected");  // the fields to check; null when the URL is refused
        // ".." takes away the segment before it: /a/b/../c becomes /a/c, while query and fragment
        // stay as they were.
        QTest::newRow("dot segments") << "https://example.com/a/b/../c?x=1#f" << QString()
            << Json{{"href", "https://example.com/a/c?x=1#f"}, {"pathname", "/a/c"}, {"search", "?x=1"}, {"hash", "#f"},
                    {"origin", "https://example.com"}};
        // The base's last segment goes before the relative path is added: /a/b/c leaves /a/b/,
        // ".." makes it /a/, and d gives /a/d. The base has no query here; the input brings its
        // own.
        QTest::newRow("relative path") << "../d?q" << "http://h/a/b/c" << Json{{"href", "http://h/a/d?q"}};
        QTest::newRow("scheme-relative") << "//other.org/p" << "https://h/x" << Json{{"href", "https://other.org/p"}};
        QTest::newRow("query only") << "?y=2" << "http://h/p?x=1#f" << Json{{"href", "http://h/p?y=2"}};
        QTest::newRow("fragment only") << "#frag" << "http://h/p?x" << Json{{"href", "http://h/p?x#frag"}};
        // An empty reference keeps the base's path and query but not its fragment, unlike "#frag"
        // above, which puts its own in place.
        QTest::newRow("empty drops the fragment") << "" << "http://h/p?x#f" << Json{{"href", "http://h/p?x"}};
        QTest::newRow("absolute path") << "/root" << "http://h:81/a/b" << Json{{"href", "http://h:81/root"}};
        // A mailto address has no host and an opaque path, so its letters keep their case, its
        // origin is the text "null" and not a null value, and the base is not looked at.
        QTest::newRow("other scheme ignores base") << "mailto:Someone@Example.com" << "http://h/"
            << Json{{"href", "mailto:Someone@Example.com"}, {"pathname", "Someone@Example.com"}, {"origin", "null"}, {"host", ""}};
        // Scheme and host are lower-cased, and 80 is http's default port, so it vanishes from
        // `port`, `host` and `href`. The next row has a port that is not the default and keeps it.
        QTest::newRow("case and default port") << "HTTP://EXAMPLE.COM:80/" << QString()
            << Json{{"href", "http://example.com/"}, {"port", ""}, {"host", "example.com"}};
        QTest::newRow("other port") << "https://h:8443/" << QString() << Json{{"port", "8443"}, {"host", "h:8443"}};
        // Characters beyond ASCII are percent-encoded as their UTF-8 bytes, u with umlaut as
        // %C3%BC, and spaces as %20 in path, query and fragment alike. The plus sign for a space
        // belongs to URLSearchParams.
        QTest::newRow("percent-encoding") << "http://h/a b/\u00fc?q=a b&\u00e9#x y" << QString()
            << Json{{"href", "http://h/a%20b/%C3%BC?q=a%20b&%C3%A9#x%20y"}, {"pathname", "/a%20b/%C3%BC"}};
        // "%2e%2E" counts as "..", in either case of the letters, so it removes "%7Efoo" and
        // leaves /x.
        QTest::newRow("encoded dots") << "http://h/%7Efoo/%2e%2E/x" << QString() << Json{{"href", "http://h/x"}};
        // The apostrophe is encoded in the query of special schemes such as https and left alone
        // in others. The two rows go together: encoding it in both or in neither breaks one of
        // them.
        QTest::newRow("quote in a special query") << "https://h/?q='x'" << QString() << Json{{"search", "?q=%27x%27"}};
        QTest::newRow("quote in another query") << "foo://h/?q='x'" << QString() << Json{{"search", "?q='x'"}};
        QTest::newRow("backslashes") << "http:\\\\h\\a\\b" << QString() << Json{{"href", "http://h/a/b"}};
        // Spaces and line breaks around the input are stripped, and a tab inside it is removed,
        // not encoded: "a", tab, "b" is read as /ab.
        QTest::newRow("spaces and tabs") << "  http://h/a\tb\n  " << QString() << Json{{"href", "http://h/ab"}};
        QTest::newRow("credentials") << "http://user:pa ss@h/" << QString()
            << Json{{"href", "http://user:pa%20ss@h/"}, {"username", "user"}, {"password", "pa%20ss"}};
        QTest::newRow("ipv6 compressed") << "http://[2001:DB8:0:0:0:0:0:1]:8080/" << QString()
            << Json{{"host", "[2001:db8::1]:8080"}, {"hostname", "[2001:db8::1]"}, {"port", "8080"}};
        QTest::newRow("ipv6 loopback") << "http://[::1]/" << QString() << Json{{"href", "http://[::1]/"}};
        // "::" replaces the longest run of zero groups: here the three before the 3, not the two
        // after the 1. The IPv4 tail in the next row is rewritten as two groups, 192.168 as c0a8
        // and 0.1 as 1.
        QTest::newRow("ipv6 longest zero run") << "http://[1:0:0:2:0:0:0:3]/" << QString() << Json{{"hostname", "[1:0:0:2::3]"}};
        QTest::newRow("ipv6 with ipv4") << "http://[::ffff:192.168.0.1]/" << QString() << Json{{"hostname", "[::ffff:c0a8:1]"}};
        QTest::newRow("ipv6 two gaps") << "http://[::1::2]/" << QString() << Json();
        QTest::newRow("ipv6 unclosed") << "http://[::1/" << QString() << Json();
        // A number may be hexadecimal, and the last one fills all the bytes still open: 0x7f is
        // 127, and the 1 stands for 0.0.1. With four numbers the last has one byte to fill, so 257
        // in the next row is refused.
        QTest::newRow("ipv4 hex and short") << "http://0x7f.1/" << QString() << Json{{"hostname", "127.0.0.1"}};
        QTest::newRow("ipv4 out of range") << "http://192.168.0.257/" << QString() << Json();
        // The host is lower-cased and turned into its ASCII form, and `hostname` reports that
        // form, which is what can go into a DNS query.
        QTest::newRow("international domain") << "https://B\u00fccher.example/" << QString()
            << Json{{"hostname", "xn--bcher-kva.example"}};
        QTest::newRow("file with drive") << "file:///C:/dir/../x" << QString() << Json{{"href", "file:///C:/x"}};
        QTest::newRow("data") << "data:text/plain,hi there" << QString() << Json{{"href", "data:text/plain,hi there"}};
        QTest::newRow("space in host") << "http://exa mple.com/" << QString() << Json();
        QTest::newRow("no scheme, no base") << "not a url" << QString() << Json();
        // The extra slash is skipped and nothing is left for the host, which a special scheme must
        // have.
        QTest::newRow("special without a host") << "http:///" << QString() << Json();
    }
    // The script turns a TypeError, the error a refused URL must give, into null, and throws any
    // other one again, so a crash in the parser cannot pass as a refusal. Otherwise it returns
    // eleven fields, of which the row's own are compared.
    void urlParsing() {
        QFETCH(QString, input);
        QFETCH(QString, base);
        QFETCH(Json, expected);
        const Json got = run(*_proxy, u"try {\n"
                                      "  const u = new URL(%1, %2);\n"
                                      "  const fields = ['href', 'origin', 'protocol', 'username', 'password', 'host',\n"
                                      "    'hostname', 'port', 'pathname', 'search', 'hash'];\n"
                                      "  return Object.fromEntries(fields.map((name) => [name, u[name]]));\n"
                                      "} catch (e) {\n"
                                      "  if (e instanceof TypeError) return null;\n"
                                      "  throw e;\n"
                                      "}"_s.arg(jsLiteral(input), orNull(base)));
        if (expected.is_null()) {
            QCOMPARE(got, Json());
            return;
        }
        QVERIFY2(got.is_object(), got.dump().c_str());
        for (const auto& [key, value] : expected.items()) QCOMPARE(got[key], value);
    }

    // Each row assigns one field and compares the whole href, so that a setter which changes a
    // neighbouring part by mistake is seen as well.
    void urlSetters_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("href");
        // The port goes away because 443 becomes the default once the scheme is https. "port
        // default" below comes to the same from the other side.
        QTest::newRow("protocol") << "http://h:443/p" << "protocol" << "https" << "https://h/p";
        // A special scheme cannot become one that is not special, as the two are parsed by
        // different rules. The assignment is ignored without an error, like the bad hostname
        // further down.
        QTest::newRow("protocol special to other refused") << "http://h/p" << "protocol" << "foo" << "http://h/p";
        QTest::newRow("host with port") << "http://h/p?q" << "host" << "example.org:8080" << "http://example.org:8080/p?q";
        QTest::newRow("hostname keeps port") << "http://h:81/p" << "hostname" << "x.y" << "http://x.y:81/p";
        QTest::newRow("bad hostname changes nothing") << "http://h/p" << "hostname" << "a b" << "http://h/p";
        QTest::newRow("port default") << "https://h:1/" << "port" << "443" << "https://h/";
        // The digits up to the first other character count, so "8080abc" sets 8080.
        QTest::newRow("port with junk after") << "http://h/" << "port" << "8080abc" << "http://h:8080/";
        // The value goes through the path parser: "x y/../z" loses its first segment to the "..",
        // and the query and fragment of the URL stay in place.
        QTest::newRow("pathname") << "http://h/a?q#f" << "pathname" << "x y/../z" << "http://h/z?q#f";
        QTest::newRow("search") << "http://h/p#f" << "search" << "?a=b c" << "http://h/p?a=b%20c#f";
        // An empty search takes the "?" away as well, and the fragment stays.
        QTest::newRow("search cleared") << "http://h/p?a#f" << "search" << "" << "http://h/p#f";
        QTest::newRow("hash") << "http://h/p" << "hash" << "top`x" << "http://h/p#top%60x";
        QTest::newRow("username") << "http://h/" << "username" << "me@x" << "http://me%40x@h/";
    }
    // Each field is set by name on a new URL in a call of its own. Nothing catches an exception,
    // so a setter that threw instead of ignoring a bad value would fail its row.
    void urlSetters() {
        QFETCH(QString, start);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, href);
        QCOMPARE(run(*_proxy, u"const u = new URL(%1); u[%2] = %3; return u.href;"_s.arg(jsLiteral(start), jsLiteral(field),
                                                                                         jsLiteral(value))),
                 Json(href.toStdString()));
    }

    // Rows use the parameters alone and those tied to a URL, where a change on either side must
    // show on the other.
    void searchParams_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        QTest::newRow("repeated names") << u"return new URLSearchParams('?a=1&b=2&a=3').getAll('a')"_s << Json({"1", "3"});
        // "+" is a space and %20 is too, but "%zz" is no valid escape and stays as it is:
        // `d=%20e%zz` reads " e%zz". The name comes encoded as well and is found by its decoded
        // letter.
        QTest::newRow("plus and percent") << u"const p = new URLSearchParams('a=b+c&d=%20e%zz&%C3%A9=%E2%82%AC');"
                                             "return [p.get('a'), p.get('d'), p.get('\\u00e9')]"_s
                                          << Json({"b c", " e%zz", "\u20ac"});
        QTest::newRow("bad bytes decode to replacement") << u"return new URLSearchParams('x=%FF').get('x') === '\\ufffd'"_s
                                                         << Json(true);
        // Form encoding differs from that of a URL's query: a space becomes "+", and "~" is
        // encoded as %7E while "*" is left.
        QTest::newRow("serializing") << u"const p = new URLSearchParams(); p.append('q', 'a b&c=d'); p.append('\\u00e9', '~*');"
                                        "return p.toString()"_s
                                     << Json("q=a+b%26c%3Dd&%C3%A9=%7E*");
        QTest::newRow("from a record and pairs") << u"return [new URLSearchParams({x: '1', y: 2}).toString(),"
                                                    " new URLSearchParams([['a', 'b'], ['a', 'c']]).toString()]"_s
                                                 << Json({"x=1&y=2", "a=b&a=c"});
        // set() changes the first "a" and removes the other, and delete() with a value removes
        // only the pair that has both: a=1&b=2&a=3&c=4&c=5 becomes a=x&b=2&c=5, three pairs.
        QTest::newRow("set and delete") << u"const p = new URLSearchParams('a=1&b=2&a=3&c=4&c=5');"
                                           "p.set('a', 'x'); p.delete('c', '4'); return [p.toString(), p.has('b'), p.size]"_s
                                        << Json({"a=x&b=2&c=5", true, 3});
        // Sorted by name alone: pairs of one name keep the order they had, so a=2 stays before
        // a=1.
        QTest::newRow("stable sort") << u"const p = new URLSearchParams('z=1&a=2&z=0&a=1'); p.sort(); return p.toString()"_s
                                     << Json("a=2&a=1&z=1&z=0");
        // Json::array is spelled out because a braced list of pairs that begin with a text would
        // be built as an object, and the comparison with the script's list of lists would fail.
        QTest::newRow("iteration") << u"return [...new URLSearchParams('a=1&b=2')]"_s << Json::array({Json::array({"a", "1"}), Json::array({"b", "2"})});
        // Appending rewrites the URL's query in form encoding, hence "x+y". Assigning `search`
        // fills the same parameters object anew, so "a" is gone from it and "c" can be read.
        QTest::newRow("follows the url") << u"const u = new URL('http://h/p?a=1'); u.searchParams.append('b', 'x y');"
                                            "const before = u.href; u.search = '?c=3'; return [before, u.searchParams.get('c'),"
                                            " u.searchParams.has('a')]"_s
                                         << Json({"http://h/p?a=1&b=x+y", "3", false});
        // With the last parameter gone the "?" goes too, and the fragment is kept.
        QTest::newRow("emptied") << u"const u = new URL('http://h/p?a=1#f'); u.searchParams.delete('a'); return u.href"_s
                                 << Json("http://h/p#f");
    }
    void searchParams() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        QCOMPARE(run(*_proxy, code), expected);
    }

    // --- text ---

    void encoding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Json>("bytes");
        QTest::newRow("ascii") << u"hi"_s << Json({104, 105});
        QTest::newRow("two bytes") << u"\u00e9"_s << Json({0xc3, 0xa9});
        QTest::newRow("three bytes") << u"\u20ac"_s << Json({0xe2, 0x82, 0xac});
        QTest::newRow("four bytes") << u"\U0001D11E"_s << Json({0xf0, 0x9d, 0x84, 0x9e});
        // Half a surrogate pair is no character and has no UTF-8 form, so EF BF BD, the bytes of
        // U+FFFD, stand for it; the "a" after it is encoded as usual.
        QTest::newRow("lone high surrogate") << QString(QChar(0xd800)) + u"a"_s << Json({0xef, 0xbf, 0xbd, 0x61});
        QTest::newRow("lone low surrogate") << QString(QChar(0xdc00)) << Json({0xef, 0xbf, 0xbd});
    }
    // Checks both ways in the script: the bytes of the text, then the text decoded from those
    // bytes. The text travels as an escaped literal, so that lone surrogates reach the engine too.
    void encoding() {
        QFETCH(QString, text);
        QFETCH(Json, bytes);
        QCOMPARE(run(*_proxy, u"return Array.from(new TextEncoder().encode(%1))"_s.arg(jsLiteral(text))), bytes);
        // And back, except what was not a character.
        const QString expected = QString(text).replace(QChar(0xd800), QChar(0xfffd)).replace(QChar(0xdc00), QChar(0xfffd));
        QCOMPARE(textRun(*_proxy, u"return new TextDecoder().decode(new TextEncoder().encode(%1))"_s.arg(jsLiteral(text))),
                 expected);
    }

    // The number of replacement characters matters as much as their place: a sequence cut short
    // gives one mark for the part that was valid so far, and a byte that cannot stand where it is
    // gives one of its own.
    void decoding_data() {
        QTest::addColumn<Json>("bytes");
        QTest::addColumn<QString>("text");
        const QString r(QChar(0xfffd));
        QTest::newRow("mixed") << Json({0x68, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x8e, 0xb5}) << u"h\u00e9\u20ac\U0001F3B5"_s;
        QTest::newRow("invalid byte") << Json({0x61, 0xff, 0x62}) << u"a"_s + r + u"b"_s;
        // E2 82 is a valid beginning, so its two bytes make one mark and not two. The next row
        // shows the same with a letter after the cut, which must not be swallowed.
        QTest::newRow("cut at the end") << Json({0x61, 0xe2, 0x82}) << u"a"_s + r;
        QTest::newRow("cut before ascii") << Json({0xf0, 0x9d, 0x84, 0x41}) << r + u"A"_s;
        // ED allows a second byte up to 9F, as what lies above would be a surrogate. So A0 does
        // not belong to it, and the three bytes are three errors; "below the surrogates" is the
        // last one allowed.
        QTest::newRow("surrogate code") << Json({0xed, 0xa0, 0x80}) << r + r + r;
        QTest::newRow("overlong") << Json({0xc0, 0xaf}) << r + r;
        QTest::newRow("lone continuation") << Json({0x80, 0x41}) << r + u"A"_s;
        // F4 90 would lie past U+10FFFF: 90 is above the limit of 8F, so all four bytes fail
        // separately. "last code point" is the neighbour that passes.
        QTest::newRow("beyond unicode") << Json({0xf4, 0x90, 0x80, 0x80}) << r + r + r + r;
        QTest::newRow("bom dropped") << Json({0xef, 0xbb, 0xbf, 0x41}) << u"A"_s;
        QTest::newRow("bom only") << Json({0xef, 0xbb, 0xbf}) << u""_s;
        // A byte-order mark is dropped once, at the very start. The second one is text, as it is
        // after a letter or after a bad byte in the two rows that follow.
        QTest::newRow("two boms: the second stays") << Json({0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf}) << u"\ufeff"_s;
        QTest::newRow("bom after text stays") << Json({0x41, 0xef, 0xbb, 0xbf}) << u"A\ufeff"_s;
        QTest::newRow("bom after a bad byte stays") << Json({0xff, 0xef, 0xbb, 0xbf}) << r + u"\ufeff"_s;
        QTest::newRow("overlong three") << Json({0xe0, 0x80, 0xaf}) << r + r + r;
        QTest::newRow("overlong four") << Json({0xf0, 0x8f, 0xbf, 0xbf}) << r + r + r + r;
        QTest::newRow("overlong leads") << Json({0xc1, 0xbf, 0x41}) << r + r + u"A"_s;
        QTest::newRow("last surrogate code") << Json({0xed, 0xbf, 0xbf}) << r + r + r;
        QTest::newRow("below the surrogates") << Json({0xed, 0x9f, 0xbf}) << u"\ud7ff"_s;
        QTest::newRow("last code point") << Json({0xf4, 0x8f, 0xbf, 0xbf}) << u"\U0010FFFF"_s;
        QTest::newRow("leads past unicode") << Json({0xf5, 0xf8, 0xfc, 0xfe, 0xff}) << r + r + r + r + r;
        // The second E2 ends the first one with a mark and then starts a character itself, so the
        // euro sign must survive.
        QTest::newRow("lead then lead") << Json({0xe2, 0xe2, 0x82, 0xac}) << r + u"\u20ac"_s;
        QTest::newRow("cut two of four, then ascii") << Json({0xf0, 0x9f, 0x41}) << r + u"A"_s;
        QTest::newRow("cut four at the end") << Json({0x41, 0xf0, 0x9f, 0x8e}) << u"A"_s + r;
        QTest::newRow("cut two at the end") << Json({0xc3}) << r;
        QTest::newRow("continuations alone") << Json({0x80, 0xbf, 0x80}) << r + r + r;
        QTest::newRow("nul") << Json({0x00, 0x41}) << QString(QChar(0)) + u"A"_s;
        // Eight plain bytes come before the bad one, and in the next row a character begins at the
        // seventh byte and ends in the ninth. Both catch a decoder that takes ASCII in groups of
        // eight bytes and goes wrong at the border.
        QTest::newRow("bad byte past eight ascii") << Json({0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0xff, 0x39})
                                                   << u"012345678"_s + r + u"9"_s;
        QTest::newRow("character across an eight-byte word") << Json({0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0xe2, 0x82, 0xac, 0x39})
                                                             << u"012345\u20ac9"_s;
        QTest::newRow("empty") << Json::array() << u""_s;
    }
    // The bytes are written into the script as a list of numbers, so nothing on the way can read
    // them as text. The answer comes back through textRun, since it may hold a null character.
    void decoding() {
        QFETCH(Json, bytes);
        QFETCH(QString, text);
        QCOMPARE(textRun(*_proxy, u"return new TextDecoder().decode(new Uint8Array(%1))"_s.arg(jsLiteral(bytes))), text);
    }

    // The rows cover the decoder's options and what it keeps between calls, and encodeInto, which
    // reports UTF-16 units read and bytes written.
    void decoderOptions_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        // E2 is held back by the first call, which returns "A", and 82 AC completes it in the
        // second. That call has no `stream`, so it ends the stream as well.
        QTest::newRow("stream across chunks") << u"const d = new TextDecoder(); return d.decode(new Uint8Array([0x41, 0xe2]),"
                                                 " {stream: true}) + d.decode(new Uint8Array([0x82, 0xac]))"_s
                                              << Json("A\u20ac");
        QTest::newRow("bom kept when asked") << u"return new TextDecoder('utf-8', {ignoreBOM: true})"
                                                ".decode(new Uint8Array([0xef, 0xbb, 0xbf])) === '\\ufeff'"_s
                                             << Json(true);
        QTest::newRow("fatal") << u"try { new TextDecoder('utf8', {fatal: true}).decode(new Uint8Array([0xff])); return 'no' }"
                                  " catch (e) { return e instanceof TypeError }"_s
                               << Json(true);
        QTest::newRow("label") << u"const d = new TextDecoder(' UTF8 '); return [d.encoding, d.fatal]"_s << Json({"utf-8", false});
        QTest::newRow("other encodings refused") << u"try { new TextDecoder('latin2'); return 'no' } catch (e) {"
                                                    " return e instanceof RangeError }"_s
                                                 << Json(true);
        QTest::newRow("array buffer and views") << u"const b = new TextEncoder().encode('abc');"
                                                   "return [new TextDecoder().decode(b.buffer), new TextDecoder().decode("
                                                   "new DataView(b.buffer, 1))]"_s
                                                << Json({"abc", "bc"});
        // Four bytes take "a" and the three of the euro sign. The "b" no longer fits, so two units
        // are read and four bytes written.
        QTest::newRow("encodeInto stops at a whole character") << u"const out = new Uint8Array(4);"
                                                                  "const r = new TextEncoder().encodeInto('a\\u20acb', out);"
                                                                  "return [r.read, r.written]"_s
                                                               << Json({2, 4});
        // After "a" and one four-byte character a single byte is free. The second pair needs four,
        // so nothing of it is written and the last byte stays 0: three units read, 1 + 2, and five
        // bytes written.
        QTest::newRow("encodeInto keeps a pair whole") << u"const out = new Uint8Array(6);"
                                                          "const r = new TextEncoder().encodeInto('a\\ud83c\\udfb5\\ud83c\\udfb5', out);"
                                                          "return [r.read, r.written, Array.from(out)]"_s
                                                       << Json({Json(3), Json(5), Json({0x61, 0xf0, 0x9f, 0x8e, 0xb5, 0})});
        // A low surrogate before a high one is no pair, so each becomes the three bytes of U+FFFD:
        // 3 + 3 + 1 makes seven bytes for three units.
        QTest::newRow("encodeInto a lone surrogate") << u"const out = new Uint8Array(8);"
                                                        "const r = new TextEncoder().encodeInto('\\udc00\\ud800x', out);"
                                                        "return [r.read, r.written, Array.from(out.subarray(0, r.written))]"_s
                                                     << Json({Json(3), Json(7), Json({0xef, 0xbf, 0xbd, 0xef, 0xbf, 0xbd, 0x78})});
        // The view covers bytes 1 to 3 of the buffer. One two-byte letter fits and the second does
        // not, and the writing has to begin at the view's offset, leaving byte 0 alone.
        QTest::newRow("encodeInto a view") << u"const b = new Uint8Array(6); const r = new TextEncoder().encodeInto('\\u00e9\\u00e9',"
                                              " b.subarray(1, 4)); return [r.read, r.written, Array.from(b)]"_s
                                           << Json({Json(1), Json(2), Json({0, 0xc3, 0xa9, 0, 0, 0})});
        // The same letter, once in a text whose characters all fit into eight bits and once next
        // to one that does not. An engine may store the two differently, and the bytes must be the
        // same.
        QTest::newRow("encode latin-1 and wide text") << u"return [Array.from(new TextEncoder().encode('\\u00ff')),"
                                                         " Array.from(new TextEncoder().encode('\\u00ff\\u0100'))]"_s
                                                      << Json({Json({0xc3, 0xbf}), Json({0xc3, 0xbf, 0xc4, 0x80})});
        QTest::newRow("encode without text") << u"return [new TextEncoder().encode().length, Array.from(new TextEncoder().encode(12))]"_s
                                             << Json({Json(0), Json({0x31, 0x32})});
        QTest::newRow("stream: a four-byte character byte by byte")
            << u"const d = new TextDecoder(); const parts = [0xf0, 0x9f, 0x8e, 0xb5].map((b) =>"
               " d.decode(new Uint8Array([b]), {stream: true})); return [...parts, d.decode()]"_s
            << Json({"", "", "", "\U0001F3B5", ""});
        // The carry holds the lead alone; the next input holds the rest of the character and more.
        QTest::newRow("stream: a four-byte character cut after its lead")
            << u"const d = new TextDecoder(); return [d.decode(new Uint8Array([0x41, 0xf0]), {stream: true}),"
               " d.decode(new Uint8Array([0x9f, 0x8e, 0xb5, 0x42]), {stream: true}), d.decode()]"_s
            << Json({"A", "\U0001F3B5B", ""});
        QTest::newRow("stream: a three-byte character cut after its lead")
            << u"const d = new TextDecoder(); return [d.decode(new Uint8Array([0xe2]), {stream: true}),"
               " d.decode(new Uint8Array([0x82, 0xac, 0x43, 0x44]))]"_s
            << Json({"", "\u20acCD"});
        // The second call ends the stream and reports the held bytes F0 9F as one mark. The third
        // finds nothing left over, which is why it gives an empty text.
        QTest::newRow("stream: cut, then the end") << u"const d = new TextDecoder(); return [d.decode(new Uint8Array([0x41, 0xf0, 0x9f]),"
                                                      " {stream: true}), d.decode() === '\\ufffd', d.decode()]"_s
                                                   << Json({Json("A"), Json(true), Json("")});
        QTest::newRow("stream: cut, then a bad byte") << u"const d = new TextDecoder(); const a = d.decode(new Uint8Array([0xe2, 0x82]),"
                                                         " {stream: true}); return a + d.decode(new Uint8Array([0x41])) === '\\ufffdA'"_s
                                                      << Json(true);
        QTest::newRow("stream: cut, then a lead") << u"const d = new TextDecoder(); d.decode(new Uint8Array([0xe2]), {stream: true});"
                                                     " return d.decode(new Uint8Array([0xe2, 0x82, 0xac]), {stream: true}) === '\\ufffd\\u20ac'"_s
                                                  << Json(true);
        // Four calls with cuts inside two characters: F0, then 9F 8E, then B5 C3, then A9. The
        // third finishes one character and holds back the lead of the next, so what is carried
        // over is replaced within a single call.
        QTest::newRow("stream: cut chunk ends in another cut") << u"const d = new TextDecoder();"
                                                                  "const a = d.decode(new Uint8Array([0xf0]), {stream: true});"
                                                                  "const b = d.decode(new Uint8Array([0x9f, 0x8e]), {stream: true});"
                                                                  "const c = d.decode(new Uint8Array([0xb5, 0xc3]), {stream: true});"
                                                                  "return [a, b, c, d.decode(new Uint8Array([0xa9]))]"_s
                                                               << Json({"", "", "\U0001F3B5", "\u00e9"});
        // The mark is recognised although it comes in two parts, and dropped. The one in the third
        // call belongs to the same stream, after an "A", so it stays.
        QTest::newRow("stream: bom across chunks") << u"const d = new TextDecoder(); return [d.decode(new Uint8Array([0xef, 0xbb]),"
                                                      " {stream: true}), d.decode(new Uint8Array([0xbf, 0x41]), {stream: true}),"
                                                      " d.decode(new Uint8Array([0xef, 0xbb, 0xbf]))]"_s
                                                   << Json({"", "A", "\ufeff"});
        // A call without `stream` ends the stream, so the next starts a new one, where a leading
        // mark is dropped again.
        QTest::newRow("stream: the next decode drops a bom again") << u"const d = new TextDecoder(); const bom = [0xef, 0xbb, 0xbf, 0x42];"
                                                                      "return [d.decode(new Uint8Array(bom)), d.decode(new Uint8Array(bom))]"_s
                                                                   << Json({"B", "B"});
        QTest::newRow("stream: bom kept when asked") << u"const d = new TextDecoder('utf-8', {ignoreBOM: true});"
                                                        "const a = d.decode(new Uint8Array([0xef]), {stream: true});"
                                                        "return a + d.decode(new Uint8Array([0xbb, 0xbf])) === '\\ufeff'"_s
                                                     << Json(true);
        // An unfinished character is no error while more may come, even with fatal: the first call
        // returns an empty text. Ending the stream there is one. The decoder can be used again
        // afterwards and gives "A".
        QTest::newRow("fatal: cut while streaming waits") << u"const d = new TextDecoder('utf-8', {fatal: true});"
                                                             "const a = d.decode(new Uint8Array([0xe2, 0x82]), {stream: true});"
                                                             "let failed = false; try { d.decode() } catch (e) { failed = e instanceof TypeError }"
                                                             "return [a, failed, d.decode(new Uint8Array([0x41]))]"_s
                                                          << Json({Json(""), Json(true), Json("A")});
        // The failure has to clear both the held-back E2 and the memory that a byte-order mark was
        // dealt with. Otherwise the last call would fail as well, or return the mark along with
        // the "A".
        QTest::newRow("fatal: a failure starts afresh") << u"const d = new TextDecoder('utf-8', {fatal: true});"
                                                           "d.decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x41, 0xe2]), {stream: true});"
                                                           "try { d.decode(new Uint8Array([0x41]), {stream: true}); return 'no' } catch (e) {}"
                                                           "return d.decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x41]))"_s
                                                        << Json("A");
        QTest::newRow("fatal: good text passes") << u"return new TextDecoder('utf-8', {fatal: true})"
                                                    ".decode(new Uint8Array([0xef, 0xbb, 0xbf, 0xe2, 0x82, 0xac]))"_s
                                                 << Json("\u20ac");
    }
    void decoderOptions() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        QCOMPARE(run(*_proxy, code), expected);
    }

    // Streamed decodes of seeded random bytes (leads, continuations, edge and bad bytes, byte-order
    // marks, cut anywhere into chunks) give, call by call, what the Encoding standard's decoder
    // written out byte by byte gives, with and without fatal.
    void streamedDecodesMatchTheStandard() {
        // Uses an engine on the test's own thread, so that all cases run in one evaluation instead
        // of a message to a worker for each.
        JsEngine::allocateClassId();
        JsEngine::Options options;
        options.clock = [] { return qint64(0); }; // no time limit: this is work, not a hang
        JsEngine engine(std::move(options));
        for (const auto& [name, text] : loadJsLibs()) {
            const auto loaded = engine.evaluate(toWtf8(text), name);
            QVERIFY2(!loaded.isError(), qPrintable(loaded.text()));
        }
        // The seed is fixed, so every run makes the same cases and a mismatch can be found again.
        std::mt19937 random(20261217);
        constexpr int caseCount = 20'000;
        QList<DecodeCase> cases;
        Json input = Json::array();
        for (int i = 0; i < caseCount; ++i) {
            cases.append(randomDecodeCase(random));
            Json chunks = Json::array();
            // A chunk becomes a list of numbers from 0 to 255, which the script puts into a
            // Uint8Array. Sent as text, the bad bytes would not survive.
            for (const QByteArray& chunk : cases.back().chunks) chunks.push_back(Json(std::vector<uint8_t>(chunk.begin(), chunk.end())));
            input.push_back(Json{{"fatal", cases.back().fatal}, {"chunks", chunks}});
        }
        // Streams every chunk but the last, as standardDecode assumes. Just a TypeError counts as
        // "failed"; any other exception enters its own text and so shows up as a difference.
        const auto result = engine.evaluate(toWtf8(
            u"const cases = %1; cases.map(({fatal, chunks}) => { const d = new TextDecoder('utf-8', {fatal});"
            " const out = []; try { chunks.forEach((c, i) => out.push(d.decode(new Uint8Array(c), {stream: i + 1 < chunks.length}))) }"
            " catch (e) { out.push(e instanceof TypeError ? 'failed' : String(e)) } return out })"_s.arg(jsLiteral(input))));
        QVERIFY2(!result.isError(), qPrintable(result.text()));
        const Json decoded = *result.value.json();
        // Guards the loop below, which reads `decoded` by the index of the case.
        QCOMPARE(qsizetype(decoded.size()), cases.size());
        int mismatches = 0;
        QString first;
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Json expected = standardDecode(cases[i]);
            if (decoded[size_t(i)] == expected) continue;
            // All cases are compared, but only the first mismatch is described, with its chunks,
            // so that one mistake does not print thousands of lines. `mismatches` still counts
            // them all for the final message.
            if (mismatches++ == 0)
                first = u"chunks %1 (fatal %2): got %3, want %4"_s.arg(QString::fromStdString(input[size_t(i)]["chunks"].dump()))
                            .arg(cases[i].fatal).arg(QString::fromStdString(decoded[size_t(i)].dump())).arg(QString::fromStdString(expected.dump()));
        }
        QVERIFY2(mismatches == 0, qPrintable(u"%1 of %2 differ; the first: %3"_s.arg(mismatches).arg(caseCount).arg(first)));
    }

    // The text classes read and write natively: 4 MiB go both ways without a loop in script. The
    // engine's clock moves on at each poll of its time limit (every few thousand steps of script),
    // so a loop over the bytes would run into the limit long before the end.
    void manyMiBOfTextTakeNoScriptLoop() {
        JsEngine::allocateClassId();
        JsEngine::Options options;
        options.clock = steppingClock();  // one step per poll of the limit
        options.timeLimit = 100ms;
        JsEngine engine(std::move(options));
        for (const auto& [name, text] : loadJsLibs()) {
            const auto loaded = engine.evaluate(toWtf8(text), name);
            QVERIFY2(!loaded.isError(), qPrintable(loaded.text()));
        }
        // The repeated text takes 16 bytes: 7 for "héllo " with its space, 3 and 1 for the euro
        // sign and space, 4 and 1 for the note and space. Repeated 1 << 18 times that makes 16 <<
        // 18 bytes, or 4 MiB. The script gives the length and whether the text came back equal, so
        // no text has to leave the engine.
        const auto result = engine.evaluate("const text = 'h\\u00e9llo \\u20ac \\ud83c\\udfb5 '.repeat(1 << 18);"
                                            "const bytes = new TextEncoder().encode(text);"
                                            "[bytes.length, new TextDecoder().decode(bytes) === text]");
        QVERIFY2(!result.isError(), qPrintable(result.text()));
        QCOMPARE(*result.value.json(), Json({16 << 18, true}));
    }

    // --- Headers, Request, FormData ---

    void headers_data() {
        // Covers Headers first, then the bodies of Request, Response and FormData, whose content
        // types depend on them.
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        QTest::newRow("names ignore case") << u"const h = new Headers({'Content-Type': 'text/html'});"
                                              "return [h.get('content-TYPE'), h.has('CONTENT-type'), h.get('x')]"_s
                                           << Json({"text/html", true, nullptr});
        QTest::newRow("appended values join") << u"const h = new Headers(); h.append('Accept', 'a'); h.append('ACCEPT', 'b');"
                                                 "return h.get('accept')"_s
                                              << Json("a, b");
        // The two pairs are one header, as the case of a name does not count, and set() puts one
        // value in place of both.
        QTest::newRow("set replaces") << u"const h = new Headers([['X-A', '1'], ['x-a', '2']]); h.set('X-a', '3');"
                                         "return h.get('x-a')"_s
                                      << Json("3");
        QTest::newRow("delete") << u"const h = new Headers({A: '1', B: '2'}); h.delete('a'); return [...h.keys()]"_s
                                << Json({"b"});
        QTest::newRow("sorted lower-case iteration") << u"return [...new Headers({Zed: '1', Alpha: '2', beta: '3'})]"_s
                                                     << Json::array({Json::array({"alpha", "2"}), Json::array({"beta", "3"}), Json::array({"zed", "1"})});
        // Iteration reads the sorted and combined list afresh at each step, at the position it
        // reached: what changes meanwhile is left out or met as the list now holds it.
        QTest::newRow("deleted ahead while iterating is left out")
            << u"const h = new Headers({a: '1', b: '2', c: '3'}); const out = [];"
               "for (const pair of h) { out.push(pair); if (pair[0] === 'a') h.delete('b'); } return out"_s
            << Json::array({Json::array({"a", "1"}), Json::array({"c", "3"})});
        // After "a" and "b" the iteration is at position 2. Deleting "a" leaves b and c at 0 and
        // 1, so position 2 is past the end and "c" is not met.
        QTest::newRow("deleted behind while iterating moves the rest up")
            << u"const h = new Headers({a: '1', b: '2', c: '3'}); const out = [];"
               "for (const name of h.keys()) { out.push(name); if (name === 'b') h.delete('a'); } return out"_s
            << Json({"a", "b"});
        // "B" is stored in lower case and sorts between a and c, at position 1, which is just
        // where the iteration goes next.
        QTest::newRow("appended ahead while iterating is met")
            << u"const h = new Headers({a: '1', c: '3'}); const out = [];"
               "h.forEach((value, name) => { out.push(name + value); if (name === 'a') h.append('B', '2'); }); return out"_s
            << Json({"a1", "b2", "c3"});
        // The value of "b" is read at the second step, after the first append, hence "2, x". What
        // that step appends comes too late to be seen. The break after five entries keeps an
        // iteration that does not end from hanging the test.
        QTest::newRow("values as changed while iterating")
            << u"const h = new Headers([['a', '1'], ['b', '2']]); const out = [];"
               "for (const value of h.values()) { out.push(value); h.append('b', 'x'); if (out.length > 5) break; } return out"_s
            << Json({"1", "2, x"});
        // Spaces, tabs and line breaks are taken off both ends, and the ones inside stay. A line
        // break inside the value is refused, as "bad value" below shows, since it would start
        // another header line.
        QTest::newRow("values trimmed") << u"return new Headers({A: ' \\t x y \\n'}).get('a')"_s << Json("x y");
        QTest::newRow("bad name") << u"try { new Headers({'a b': '1'}); return 'no' } catch (e) { return e instanceof TypeError }"_s
                                  << Json(true);
        QTest::newRow("bad value") << u"try { new Headers({a: 'x\\ny'}); return 'no' } catch (e) { return e instanceof TypeError }"_s
                                   << Json(true);
        // Cookies cannot be joined by commas without becoming ambiguous. get() still joins them,
        // but getSetCookie() gives them apart and iteration counts two entries, which
        // iteratingHeadersIsLinear relies on in its total.
        QTest::newRow("cookies kept apart") << u"const h = new Headers(); h.append('Set-Cookie', 'a=1'); h.append('set-cookie', 'b=2');"
                                               "return [h.get('set-cookie'), h.getSetCookie(), [...h].length]"_s
                                            << Json({Json("a=1, b=2"), Json({"a=1", "b=2"}), Json(2)});
        QTest::newRow("copy") << u"const a = new Headers({X: '1'}); const b = new Headers(a); b.set('x', '2'); return [a.get('x'), b.get('x')]"_s
                              << Json({"1", "2"});
        // toJSON() is the form in which a request is handed on: the method in capitals, the
        // headers under "map" in lower case, with the content type that a text body adds by
        // itself.
        QTest::newRow("request form") << u"return new Request('http://h/p', {method: 'post', headers: {'X-Token': 't'},"
                                         " referrer: 'http://r/', body: 'b'}).toJSON()"_s
                                      << Json{{"url", "http://h/p"},
                                              {"method", "POST"},
                                              {"headers", {{"map", {{"x-token", "t"}, {"content-type", "text/plain;charset=UTF-8"}}}}},
                                              {"referrer", "http://r/"}};
        // Without a referrer toJSON() gives null, though the property reads "about:client", as
        // browsers have it. The two must not be confused when the request is sent.
        QTest::newRow("request without referrer") << u"const r = new Request('http://h/'); return [r.toJSON().referrer, r.referrer, r.method]"_s
                                                  << Json({Json(), Json("about:client"), Json("GET")});
        QTest::newRow("get with a body refused") << u"try { new Request('http://h/', {body: 'x'}); return 'no' }"
                                                    " catch (e) { return e instanceof TypeError }"_s
                                                 << Json(true);
        QTest::newRow("relative url refused") << u"try { new Request('/p'); return 'no' } catch (e) { return e instanceof TypeError }"_s
                                              << Json(true);
        // set() puts the new value where the old one was, so the keys stay a, b, a. A removal
        // followed by an append would give a, a, b.
        QTest::newRow("form data") << u"const f = new FormData(); f.append('a', '1'); f.append('b', 'x\\ny'); f.append('a', '2');"
                                      "f.set('b', 'z'); return [f.getAll('a'), f.get('b'), f.has('c'), [...f.keys()]]"_s
                                   << Json({Json({"1", "2"}), Json("z"), Json(false), Json({"a", "b", "a"})});
        // A quote in a field's name is written as %22, so that it cannot end the quoted name, and
        // a lone line feed in name or value becomes CRLF. The boundary differs between requests
        // and is therefore read from the content type before the body is compared.
        QTest::newRow("form data body") << u"const f = new FormData(); f.append('n\"ame', 'l1\\nl2');"
                                           "const r = new Request('http://h/', {method: 'POST', body: f});"
                                           "const type = r.headers.get('content-type'); const boundary = type.split('boundary=')[1];"
                                           "const text = await r.text();"
                                           "return [type.startsWith('multipart/form-data; boundary='), text === '--' + boundary +"
                                           " '\\r\\nContent-Disposition: form-data; name=\"n%22ame\"\\r\\n\\r\\nl1\\r\\nl2\\r\\n--' +"
                                           " boundary + '--\\r\\n']"_s
                                        << Json({true, true});
        QTest::newRow("url-encoded body") << u"const r = new Request('http://h/', {method: 'POST', body: new URLSearchParams({q: 'a b'})});"
                                             "return [r.headers.get('content-type'), await r.text()]"_s
                                          << Json({"application/x-www-form-urlencoded;charset=UTF-8", "q=a+b"});
        // The list is evaluated from left to right, so `bodyUsed` is read after json() has
        // consumed the body, and is true.
        QTest::newRow("response from text") << u"const r = new Response('{\"a\": [1]}', {status: 201, headers: {'X-A': 'b'}});"
                                               "return [r.status, r.ok, r.headers.get('x-a'), await r.json(), r.bodyUsed]"_s
                                            << Json({Json(201), Json(true), Json("b"), Json{{"a", {1}}}, Json(true)});
        // json() must read bytes as text() does: the byte-order mark is dropped, FF becomes one
        // mark, and E2 82, cut off by the quote after it, becomes another, giving "x" and two
        // marks. The second check compares with parsing the text itself.
        QTest::newRow("response json from bytes as its text reads") << u"const bytes = new Uint8Array([0xef, 0xbb, 0xbf,"
                                                                     " ...new TextEncoder().encode('{\"a\": \"x'), 0xff, 0xe2, 0x82,"
                                                                     " ...new TextEncoder().encode('\", \"b\": [1.5, \"\\u20ac\"]}')]);"
                                                                     "const json = await new Response(bytes).json();"
                                                                     "return [json, JSON.stringify(json) === JSON.stringify(JSON.parse(await new Response(bytes).text()))]"_s
                                                                  << Json({Json{{"a", "x\ufffd\ufffd"}, {"b", {1.5, "\u20ac"}}}, Json(true)});
        // A plugin may look at the error, so json() must give the name and message JSON.parse
        // gives for the same text. Missing content counts as an empty text, and the bad byte FF as
        // U+FFFD.
        QTest::newRow("response json errors as JSON.parse") << u"const parseError = (text) => { try { JSON.parse(text) } catch (e) { return [e.name, e.message] } };"
                                                              "const jsonError = async (body) => { try { await new Response(body).json() } catch (e) {"
                                                              " return [e.name, e.message] } };"
                                                              "const same = (a, b) => a[0] === 'SyntaxError' && a[0] === b[0] && a[1] === b[1];"
                                                              "return [same(await jsonError(new Uint8Array([0x7b, 0x31])), parseError('{1')),"
                                                              " same(await jsonError(null), parseError('')),"
                                                              " same(await jsonError(new Uint8Array([0x5b, 0xff])), parseError('[\\ufffd'))]"_s
                                                           << Json({true, true, true});
        // A body given as text is parsed as it is. Turned into UTF-8 and back, the lone surrogate
        // would come out as U+FFFD.
        QTest::newRow("response json from text keeps lone surrogates") << u"const s = await new Response('\"\\ud800\"').json();"
                                                                         "return [s.length, s.charCodeAt(0)]"_s
                                                                      << Json({1, 0xd800});
        QTest::newRow("response body read once") << u"const r = new Response('x'); await r.text();"
                                                    "try { await r.text(); return 'no' } catch (e) { return e instanceof TypeError }"_s
                                                 << Json(true);
        // The copy is made before the body is read, and reading one to the end leaves the other's
        // content in place.
        QTest::newRow("response stream and clone") << u"const r = new Response('abc'); const c = r.clone();"
                                                      "const reader = r.body.getReader(); const first = await reader.read();"
                                                      "return [new TextDecoder().decode(first.value), await c.text()]"_s
                                                   << Json({"abc", "abc"});
    }
    void headers() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        QCOMPARE(run(*_proxy, code), expected);
    }

    // --- fetch over the worker's channels, against a server on 127.0.0.1 ---

    void fetching_data() {
        // Rows that loop over `undefined` and a signal do so because fetch takes one of two paths,
        // depending on whether it is given a signal, and both have to behave alike.
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        // Reads the header in two ways of writing its name, and the two X-Dup lines as one value
        // joined by a comma. `bodyUsed` comes after text() in the list and so must be true.
        QTest::newRow("text") << u"const r = await fetch(base + '/text');"
                                 "return [r.status, r.ok, r.headers.get('Content-Type'), r.headers.get('x-dup'), r.url === base + '/text',"
                                 " await r.text(), r.bodyUsed]"_s
                              << Json({Json(200), Json(true), Json("text/plain; charset=utf-8"), Json("a, b"), Json(true),
                                       Json("h\u00e9llo \u20ac"), Json(true)});
        QTest::newRow("json") << u"return await (await fetch(base + '/json')).json()"_s << Json{{"a", {1, 2}}, {"b", nullptr}};
        QTest::newRow("arrayBuffer") << u"const b = new Uint8Array(await (await fetch(new URL('/bytes', base))).arrayBuffer());"
                                        "return [b.length, b[0], b[128], b[255]]"_s
                                     << Json({256, 0, 128, 255});
        // A status such as 404 is an answer, not a failure: the promise is fulfilled, `ok` is
        // false, and the body can be read.
        QTest::newRow("not found") << u"const r = await fetch(base + '/missing'); return [r.status, r.ok, await r.text()]"_s
                                   << Json({Json(404), Json(false), Json("not here")});
        // A 204 has no body, so `body` is null, yet text() gives an empty text instead of failing.
        QTest::newRow("no content") << u"const r = await fetch(base + '/no-content'); return [r.status, r.ok, r.body, await r.text()]"_s
                                    << Json({Json(204), Json(true), Json(), Json("")});
        QTest::newRow("request sent as given") << u"const r = await fetch(new Request(base + '/echo', {method: 'put',"
                                                  " headers: {'X-Token': 'secret'}, body: new URLSearchParams({q: 'a b'})}));"
                                                  "const e = await r.json();"
                                                  "return [e.method, e.headers['x-token'], e.headers['content-type'], e.body]"_s
                                               << Json({"PUT", "secret", "application/x-www-form-urlencoded;charset=UTF-8", "q=a+b"});
        QTest::newRow("with a signal too") << u"const r = await fetch(base + '/echo', {method: 'POST', body: 'x\u00e9',"
                                              " headers: [['X-A', '1']], signal: new AbortController().signal});"
                                              "const e = await r.json(); return [e.method, e.headers['x-a'], e.body]"_s
                                           << Json({"POST", "1", "x\u00e9"});
        // The pieces are as the network gives them: once the server has closed, Qt takes what the
        // socket still holds at once, so the whole body may come as one. That the first piece comes
        // before the body ends is shown by the rows on an endless body below.
        QTest::newRow("streamed body") << u"for (const signal of [undefined, new AbortController().signal]) {"
                                          "  const r = await fetch(base + '/large', {signal});"
                                          "  const reader = r.body.getReader(); let size = 0, right = true;"
                                          "  for (;;) {"
                                          "    const { done, value } = await reader.read(); if (done) break;"
                                          "    if (!(value instanceof Uint8Array)) return 'not bytes';"
                                          "    for (let i = 0; i < value.length; i += 4099) right = right && value[i] === (size + i) % 251;"
                                          "    size += value.length;"
                                          "  }"
                                          "  if (size !== 3 * 1024 * 1024 || !right) return [size, right];"
                                          "}"
                                          "return 'ok'"_s
                                       << Json("ok");
        // The script holds the last index as a number, 39999, and the expected title ends in it.
        // Whoever changes rowCount has to change both.
        QTest::newRow("a few MiB as json") << u"const rows = await (await fetch(base + '/rows')).json();"
                                              "return [rows.length, rows[39999].id, rows[39999].title]"_s
                                           << Json({Json(rowCount), Json(rowCount - 1), Json("Caf\u00e9 \u20ac \U0001F3B5 \u0416\u0443\u043a 39999")});
        // Every byte value, cut at the network's own chunk ends and at every offset of the
        // pattern: the streamed decode carries sequences across cuts and repairs what is bad
        // exactly as the whole one does.
        QTest::newRow("a few MiB as text, whole and streamed") << u"const whole = await (await fetch(base + '/large')).text();"
                                                                 "const reader = (await fetch(base + '/large')).body.getReader();"
                                                                 "const d = new TextDecoder(); const read = [];"
                                                                 "for (;;) { const { done, value } = await reader.read(); if (done) break;"
                                                                 "  read.push(d.decode(value, {stream: true})); }"
                                                                 "read.push(d.decode());"
                                                                 "const bytes = new Uint8Array(await (await fetch(base + '/large')).arrayBuffer());"
                                                                 "const cut = [];"
                                                                 "for (let i = 0; i < bytes.length; i += 4093) cut.push(d.decode(bytes.subarray(i, i + 4093), {stream: true}));"
                                                                 "cut.push(d.decode());"
                                                                 "return [whole === read.join(''), whole === cut.join(''), whole.length > 2 * 1024 * 1024,"
                                                                 " whole.includes('\\ufffd')]"_s
                                                              << Json({true, true, true, true});
        // The loop has no end of its own, so this passes only by the client's limit, and both
        // paths must report it with the same message.
        QTest::newRow("redirect loop") << u"const out = []; for (const signal of [undefined, new AbortController().signal]) {"
                                          "  try { const r = await fetch(base + '/loop', {signal}); out.push(r.status) }"
                                          "  catch (e) { out.push([e instanceof TypeError, e.message]) }"
                                          "} return out"_s
                                       << Json({Json({Json(true), Json("Too many redirects")}), Json({Json(true), Json("Too many redirects")})});
        // A header value is a list of bytes, one per character. The e with acute goes out as the
        // single byte e9, as the hex echo 636166e9 shows, and comes back as one character. The
        // other header holds that letter as two bytes of UTF-8, which are read as two characters:
        // 3 + 2 = 5.
        QTest::newRow("header values as bytes") << u"const out = []; for (const signal of [undefined, new AbortController().signal]) {"
                                                   "  const r = await fetch(base + '/latin1', {headers: {'X-Name': 'caf\u00e9'}, signal});"
                                                   "  out.push([await r.text(), [...r.headers.get('x-name')].map((c) => c.charCodeAt(0)),"
                                                   "    r.headers.get('x-utf8').length]);"
                                                   "} return out"_s
                                                << Json::array({Json::array({Json("636166e9"), Json({99, 97, 102, 0xe9}), Json(5)}),
                                                                Json::array({Json("636166e9"), Json({99, 97, 102, 0xe9}), Json(5)})});
        // A signal that is already aborted fails the fetch at once, with the default reason of
        // abort(), a DOMException named "AbortError".
        QTest::newRow("abort before") << u"const c = new AbortController(); c.abort();"
                                         "try { await fetch(base + '/text', {signal: c.signal}); return 'fetched' }"
                                         " catch (e) { return [e.name, e instanceof DOMException] }"_s
                                      << Json({Json("AbortError"), Json(true)});
        // /silent sends no head, so the fetch is still waiting when the abort comes; `await null`
        // lets the fetch begin first. A reason given to abort() is thrown as it is, here a plain
        // text and not an error object.
        QTest::newRow("abort while waiting for the head") << u"const c = new AbortController();"
                                                             "const p = fetch(base + '/silent', {signal: c.signal}); await null; c.abort('stop');"
                                                             "try { await p; return 'fetched' } catch (e) { return e }"_s
                                                          << Json("stop");
        // The body has no end, so the first read proves that pieces arrive while it is still being
        // sent, and the second can finish only through the abort.
        QTest::newRow("abort during the body") << u"const c = new AbortController();"
                                                  "const r = await fetch(base + '/endless', {signal: c.signal});"
                                                  "const reader = r.body.getReader(); const first = await reader.read();"
                                                  "c.abort();"
                                                  "try { await reader.read(); return 'read on' }"
                                                  " catch (e) { return [first.value.length > 0, e.name] }"_s
                                               << Json({Json(true), Json("AbortError")});
        QTest::newRow("abort during a whole read") << u"const c = new AbortController();"
                                                      "const r = await fetch(base + '/endless', {signal: c.signal});"
                                                      "const reading = r.arrayBuffer(); c.abort();"
                                                      "try { await reading; return 'read' } catch (e) { return e.name }"_s
                                                   << Json("AbortError");
        // After cancel() the reader is at its end. A body that was merely left alone would keep
        // the connection busy.
        QTest::newRow("cancelled stream") << u"const r = await fetch(base + '/endless');"
                                             "const reader = r.body.getReader(); await reader.read(); await reader.cancel();"
                                             "return (await reader.read()).done"_s
                                          << Json(true);
        // Counts on nothing listening on port 1 of this machine: the refused connection must reach
        // the script as a TypeError.
        QTest::newRow("refused address") << u"try { await fetch('http://127.0.0.1:1/'); return 'fetched' }"
                                            " catch (e) { return e instanceof TypeError }"_s
                                         << Json(true);
        QTest::newRow("relative url") << u"try { await fetch('/text'); return 'fetched' } catch (e) { return e instanceof TypeError }"_s
                                      << Json(true);
    }
    // Each row has a server and an engine of its own, so an answer that does not end, or an abort,
    // cannot disturb the next row.
    void fetching() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        TestHttpServer server(fetchRoute);
        const Json got = runAgainst(server, code);
        const QString base = server.url(u""_s);
        QVERIFY2(got == Json::parse(QString::fromStdString(expected.dump()).replace(u"%1"_s, base).toStdString()), got.dump().c_str());
    }

    // A body of bytes reaches the server exactly as the script holds it, every byte value, on
    // both paths of fetch and through the channel itself, with no Content-Type but the script's
    // own; a text goes as its UTF-8, and a text or a URLSearchParams with its type.
    void aByteBodyGoesOutByteForByte_data() {
        // `call` is an expression the test puts behind an `await`, and it may use `bytes`,
        // `target` and `signal`.
        QTest::addColumn<QString>("call");  // sends to `target`, with `signal` where the path takes one
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("contentType");  // empty: none
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i) all[i] = char(i);
        QTest::newRow("Uint8Array") << u"fetch(target, { method: 'POST', body: bytes, signal })"_s << all << QByteArray();
        QTest::newRow("ArrayBuffer") << u"fetch(target, { method: 'POST', body: bytes.buffer, signal })"_s << all << QByteArray();
        // A view sends its own part and not the buffer under it: 32 bytes from offset 16. The
        // Int16Array below has four elements of two bytes from offset 2, so 8 bytes, and the
        // subarray the 56 bytes from 200 on.
        QTest::newRow("a DataView into the middle") << u"fetch(target, { method: 'POST', body: new DataView(bytes.buffer, 16, 32), signal })"_s
                                                    << all.mid(16, 32) << QByteArray();
        QTest::newRow("an Int16Array") << u"fetch(target, { method: 'POST', body: new Int16Array(bytes.buffer, 2, 4), signal })"_s
                                       << all.mid(2, 8) << QByteArray();
        QTest::newRow("a subarray") << u"fetch(target, { method: 'POST', body: bytes.subarray(200), signal })"_s << all.mid(200) << QByteArray();
        // The stream gives two pieces, 100 and 156 bytes, which have to arrive as one body in
        // their order.
        QTest::newRow("a stream of bytes") << u"fetch(target, { method: 'POST', signal, body: new ReadableStream({ start(c) {"
                                              " c.enqueue(bytes.subarray(0, 100)); c.enqueue(bytes.subarray(100)); c.close(); } }) })"_s
                                           << all << QByteArray();
        QTest::newRow("a Request of bytes") << u"fetch(new Request(target, { method: 'PUT', body: bytes.buffer }), { signal })"_s << all
                                            << QByteArray();
        QTest::newRow("a Request of bytes, posted") << u"fetch(new Request(target, { method: 'POST', body: bytes }), { signal })"_s << all
                                                    << QByteArray();
        QTest::newRow("bytes of a type the script names")
            << u"fetch(target, { method: 'POST', body: bytes, headers: { 'Content-Type': 'application/octet-stream' }, signal })"_s << all
            << QByteArray("application/octet-stream");
        // Goes to the host's channel directly, without fetch around it. It takes no signal, so
        // both rounds of the loop do the same, and the server still sees two requests.
        QTest::newRow("the channel") << u"velmora._KY('fetch', { url: target, options: { method: 'POST', body: bytes } })"_s << all
                                     << QByteArray();
        QTest::newRow("a text") << u"fetch(target, { method: 'POST', body: 'x\u00e9\u00ff', signal })"_s << QByteArray("x\xc3\xa9\xc3\xbf")
                                << QByteArray("text/plain;charset=UTF-8");
        QTest::newRow("URLSearchParams") << u"fetch(target, { method: 'POST', body: new URLSearchParams({ q: 'a b' }), signal })"_s
                                         << QByteArray("q=a+b") << QByteArray("application/x-www-form-urlencoded;charset=UTF-8");
    }
    // The script awaits both calls before it returns, so the server has both requests when they
    // are counted.
    void aByteBodyGoesOutByteForByte() {
        QFETCH(QString, call);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, contentType);
        TestHttpServer server(fetchRoute);
        runAgainst(server, u"const bytes = Uint8Array.from({ length: 256 }, (_, i) => i); const target = base + '/upload';"
                           "for (const signal of [undefined, new AbortController().signal]) await (%1);"
                           "return null"_s.arg(call));
        QCOMPARE(server.requests.size(), 2);
        for (const TestRequest& request : server.requests) {
            QCOMPARE(request.body, expected);
            // value() gives an empty text both for a missing header and for an empty one. The
            // separate look at contains() is what shows that no content type was made up for plain
            // bytes.
            QCOMPARE(request.headers.contains("content-type"), !contentType.isEmpty());
            QCOMPARE(request.headers.value("content-type"), contentType);
        }
    }

    // 40 MiB of bytes go out whole, exactly, within the engine's memory limit, on both paths.
    void aLargeByteBodyGoesOutWhole() {
        // The script writes the first 251 bytes and then doubles what it has by copyWithin, which
        // is far quicker than a loop over 40 MiB. The pattern holds because the length copied is a
        // multiple of 251 each time: 251, 502, 1004 and so on, with the last copy cut off at the
        // end of the array.
        constexpr qint64 size = 40 * 1024 * 1024;
        TestHttpServer server(fetchRoute);
        const Json got = runAgainst(server, u"const bytes = new Uint8Array(%1);"
                                             "for (let i = 0; i < 251; i++) bytes[i] = i;"
                                             "for (let n = 251; n < bytes.length; n *= 2) bytes.copyWithin(n, 0, n);"
                                             "const out = [];"
                                             "for (const signal of [undefined, new AbortController().signal])"
                                             "  out.push((await fetch(base + '/upload', { method: 'POST', body: bytes, signal })).status);"
                                             "return out"_s.arg(size));
        QCOMPARE(got, Json::array({200, 200}));
        // Byte k is k % 251, the pattern the script built, so a lost, doubled or misplaced piece
        // shifts the values and is noticed; a body of equal bytes would hide it.
        const QByteArray expected = TestHttpServer::patternBytes(0, size);
        QCOMPARE(server.requests.size(), 2);
        for (const TestRequest& request : server.requests) {
            QCOMPARE(request.body.size(), size);
            QVERIFY(request.body == expected);
        }
    }

    // After a followed redirect the response has the address it came from, on both paths of fetch;
    // the mode "error" fails the fetch with a TypeError, and nothing further is fetched.
    void aRedirectShowsInTheResponseOrFailsIt() {
        // One round makes three fetches: a followed redirect, a plain one for comparison, and one
        // that refuses redirects. The clone is made before the body is read and must carry `url`
        // and `redirected` along.
        TestHttpServer server(fetchRoute);
        const Json got = runAgainst(server, u"const out = [];"
                                     "for (const signal of [undefined, new AbortController().signal]) {"
                                     "  const r = await fetch(base + '/moved', { signal }); const copy = r.clone();"
                                     "  out.push([r.url === base + '/text', r.redirected, copy.url === r.url, copy.redirected, await r.text()]);"
                                     "  const plain = await fetch(base + '/text', { signal });"
                                     "  out.push([plain.url === base + '/text', plain.redirected]);"
                                     "  try { await fetch(base + '/moved', { signal, redirect: 'error' }); out.push('fetched') }"
                                     "  catch (e) { out.push([e instanceof TypeError, e.message]) }"
                                     "} return out"_s);
        const Json refused = Json::array({true, u"The request to %1/moved was redirected, and its redirect mode is \"error\""_s
                                                    .arg(server.url(u""_s)).toStdString()});
        const Json each = Json::array({Json::array({true, true, true, true, "h\u00e9llo \u20ac"}), Json::array({true, false}), refused});
        QCOMPARE(got, Json::array({each[0], each[1], each[2], each[0], each[1], each[2]}));
        // Two rounds with two fetches of /moved each make 4. /text is reached by the followed
        // redirect and the plain fetch, again 4; a fifth would mean that a refused redirect had
        // been followed after all.
        QCOMPARE(server.hits("/moved"), 4);
        QCOMPARE(server.hits("/text"), 4);  // the followed redirects and the plain fetches only
    }

    // However a fetch finished (its body read whole, streamed to its end or cancelled, no body,
    // a failure, a refused redirect), it leaves no listener on the signal it was given.
    void aFinishedFetchLeavesNothingOnItsSignal() {
        // Puts its own add and remove functions on the signal, which note the listeners now held
        // and call the real ones. The fetches share that signal, so a listener that one of them
        // leaves behind stays in `held`.
        TestHttpServer server(fetchRoute);
        const Json got = runAgainst(server, u"const signal = new AbortController().signal; const held = new Set();"
                                     "const add = signal.addEventListener.bind(signal), remove = signal.removeEventListener.bind(signal);"
                                     "let added = 0;"
                                     "signal.addEventListener = (type, listener, options) => { added++; held.add(listener); add(type, listener, options); };"
                                     "signal.removeEventListener = (type, listener, options) => { held.delete(listener); remove(type, listener, options); };"
                                     "for (let i = 0; i < 5; i++) {"
                                     "  await (await fetch(base + '/text', { signal })).text();"
                                     "  await (await fetch(base + '/bytes', { signal })).arrayBuffer();"
                                     "  await (await fetch(base + '/json', { signal })).json();"
                                     "  await fetch(base + '/no-content', { signal });"
                                     "  const reader = (await fetch(base + '/text', { signal })).body.getReader();"
                                     "  while (!(await reader.read()).done);"
                                     "  const cancelled = (await fetch(base + '/endless', { signal })).body.getReader();"
                                     "  await cancelled.read(); await cancelled.cancel();"
                                     "  await fetch('http://127.0.0.1:1/', { signal }).catch(() => {});"
                                     "  await fetch(base + '/moved', { signal, redirect: 'error' }).catch(() => {});"
                                     "}"
                                     "return [added > 0, held.size]"_s);
        // The first value shows that the fetches did add listeners; without it a fetch that
        // ignored the signal would pass with nothing held.
        QCOMPARE(got, Json::array({true, 0}));
    }

    // An address goes out as the libraries' URL class writes it, on both paths of fetch. Qt writes
    // the request line itself and percent-encodes the characters RFC 3986 leaves out of a URI
    // (`|`, `{`, `}`, `^`, a backtick, `\`), which servers read as the same text.
    void addressesGoOutAsTheUrlClassWritesThem_data() {
        // `address` is an expression, because some rows give a URL or a Request and not a text.
        // `target` is what the server sees in the request line, without scheme, host or fragment.
        QTest::addColumn<QString>("address");  // script code giving the address; `base` is the server's
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("a bar in the query") << u"base + '/q?fields=a|b'"_s << QByteArray("/q?fields=a%7Cb");
        QTest::newRow("JSON in the query") << u"base + '/q?filter={\"k\":1}'"_s << QByteArray("/q?filter=%7B%22k%22:1%7D");
        QTest::newRow("braces in the path") << u"base + '/items/{id}'"_s << QByteArray("/items/%7Bid%7D");
        QTest::newRow("caret and backtick in the path") << u"base + '/a^b/c`d'"_s << QByteArray("/a%5Eb/c%60d");
        // In the path of an http address a backslash is a slash. In the query it is an ordinary
        // character and goes out as %5C, as the next row shows.
        QTest::newRow("a backslash in the path") << u"base + '/a\\\\b'"_s << QByteArray("/a/b");
        QTest::newRow("backslash, caret and backtick in the query") << u"base + '/q?x=\\\\^`'"_s << QByteArray("/q?x=%5C%5E%60");
        QTest::newRow("spaces and quotes") << u"base + '/a b?c d\"<>'"_s << QByteArray("/a%20b?c%20d%22%3C%3E");
        QTest::newRow("an apostrophe in the query") << u"base + \"/q?x='y'\""_s << QByteArray("/q?x=%27y%27");
        QTest::newRow("beyond ASCII") << u"base + '/caf\u00e9?q=\u20ac'"_s << QByteArray("/caf%C3%A9?q=%E2%82%AC");
        QTest::newRow("dot segments") << u"base + '/a/./b/../c'"_s << QByteArray("/a/c");
        QTest::newRow("a double slash") << u"base + '/a//b'"_s << QByteArray("/a//b");
        QTest::newRow("brackets") << u"base + '/p[1]?q=[2]'"_s << QByteArray("/p[1]?q=[2]");
        // What came encoded stays so. Decoding %2F, %26 or %23 would turn data into a path
        // separator, another parameter or the start of a fragment.
        QTest::newRow("encoded delimiters") << u"base + '/a%2Fb?x=%26&y=%23'"_s << QByteArray("/a%2Fb?x=%26&y=%23");
        // A fragment is for the client alone and is not sent.
        QTest::newRow("a fragment") << u"base + '/f?x=1#part'"_s << QByteArray("/f?x=1");
        // Parameters set through the object are written in form encoding, so the space is "+" here
        // and not %20. The function around it makes the steps one expression.
        QTest::newRow("search parameters") << u"(() => { const u = new URL('/s', base); u.searchParams.set('q', 'a|b {c}'); return u })()"_s
                                           << QByteArray("/s?q=a%7Cb+%7Bc%7D");
        QTest::newRow("a Request") << u"new Request(base + '/r/{x}?y=a|b')"_s << QByteArray("/r/%7Bx%7D?y=a%7Cb");
    }
    // Each address goes out three times: by GET on both paths, and as a POST with a body. A single
    // arg() fills both places, so an escape such as %2F in the address is not itself taken for a
    // place to fill.
    void addressesGoOutAsTheUrlClassWritesThem() {
        QFETCH(QString, address);
        QFETCH(QByteArray, target);
        TestHttpServer server([](const TestRequest&) { return TestResponse{200, {}, "ok"}; });
        const Json got = runAgainst(server, u"const out = []; for (const signal of [undefined, new AbortController().signal]) {"
                                            "  const r = await fetch(%1, { signal }); out.push(await r.text()); }"
                                            "const posted = await fetch(%1, { method: 'POST', body: 'x' }); out.push(posted.status);"
                                            "return out"_s.arg(address));
        QCOMPARE(got, Json::array({"ok", "ok", 200}));
        QCOMPARE(server.requests.size(), 3);
        for (const TestRequest& request : server.requests) QCOMPARE(request.target, target);
    }

    // An address the URL class refuses fails the fetch with why, before anything is sent; so does
    // one that the host's HTTP client cannot send, given on the channel itself.
    void aRefusedAddressSaysWhy_data() {
        // The first three rows are refused by the URL class in the script, the last two by the
        // host, since the channel is called without that class in front.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        QTest::newRow("relative") << u"fetch('/text')"_s << u"Failed to parse the URL \"/text\": there is no page to resolve it against"_s;
        QTest::newRow("a space in the host") << u"fetch('http://a b/')"_s << u"Failed to parse the URL \"http://a b/\": it is not a valid URL"_s;
        // 65535 is the highest port, so this is the first that is refused.
        QTest::newRow("port out of range") << u"fetch('http://127.0.0.1:65536/')"_s
                                           << u"Failed to parse the URL \"http://127.0.0.1:65536/\": it is not a valid URL"_s;
        // The user name and password are replaced by "***" in the message, so that they do not end
        // up in a log.
        QTest::newRow("the channel, a host Qt refuses") << u"velmora._KY('fetch', { url: 'http://u:secret@a$b.example/' })"_s
                                                        << u"Malformed address: \"http://***@a$b.example/\": Invalid hostname (contains invalid characters)"_s;
        QTest::newRow("the channel, relative") << u"velmora._KY('fetch', { url: '/text' })"_s
                                               << u"Malformed address: \"/text\": it has no scheme"_s;
    }
    // The channel may reject with something that has no `message`, so the script falls back to the
    // value itself. That the server has no request at the end shows that the address was refused
    // before anything went out.
    void aRefusedAddressSaysWhy() {
        QFETCH(QString, call);
        QFETCH(QString, message);
        TestHttpServer server(fetchRoute);
        const Json got = runAgainst(server, u"try { await %1; return 'fetched' } catch (e) { return String(e.message ?? e) }"_s.arg(call));
        QVERIFY2(textOf(got).contains(message), got.dump().c_str());
        QCOMPARE(server.requests.size(), 0);
    }

    // Every header field of a reply reaches the script, or the fetch fails saying why: Qt's parser
    // keeps none of a head with more than 100 fields. The server adds Connection and Content-Length
    // to the fields given.
    void everyHeaderArrivesOrTheFetchSaysWhy_data() {
        // `count` leaves out the two fields the server adds: 98 + 2 is exactly the limit of 100,
        // and 99 + 2 is the first number past it. The last row shows that the size of a single
        // field is no obstacle.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("valueSize");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("100 fields") << 98 << 8 << true;
        QTest::newRow("101 fields") << 99 << 8 << false;
        QTest::newRow("2,000 fields") << 2000 << 8 << false;
        QTest::newRow("a field of 64 KiB") << 1 << 64 * 1024 << true;
    }
    void everyHeaderArrivesOrTheFetchSaysWhy() {
        QFETCH(int, count);
        QFETCH(int, valueSize);
        QFETCH(bool, arrives);
        TestHttpServer server([count, valueSize](const TestRequest&) {
            TestResponse response{200, {}, "body"};
            // Each field has a name of its own. Equal names would be joined by Headers, and the
            // count in the script would be too low.
            for (int i = 0; i < count; ++i) response.headers.append({"X-F" + QByteArray::number(i), QByteArray(valueSize, 'v')});
            return response;
        });
        const Json got = runAgainst(server, u"const out = []; for (const signal of [undefined, new AbortController().signal]) {"
                                            "  try { const r = await fetch(base + '/many', { signal });"
                                            "    out.push([[...r.headers].length, r.headers.get('content-length'), r.headers.get('x-f0').length, await r.text()]) }"
                                            "  catch (e) { out.push(e.message) }"
                                            "} return out"_s);
        // When the fields arrive there are `count` + 2 of them, and Content-Length is 4, the
        // length of "body". When they do not, both paths must fail with the same sentence.
        const Json each = arrives ? Json::array({count + 2, "4", valueSize, "body"})
                                  : Json(u"The response of %1/many came without its header fields: the HTTP client drops them all when a "
                                         "response has more than 100 fields or a malformed one"_s
                                             .arg(server.url(u""_s)).toStdString());
        // The output is cut to 300 characters, as an unexpected answer could hold a field of 64
        // KiB, once for each path.
        QVERIFY2(got == Json::array({each, each}), got.dump().substr(0, 300).c_str());
    }

    // A 3xx the client does not follow reaches the script as the server sent it, body and all:
    // statuses other than 301, 302, 303, 307 and 308, and those without a Location.
    void aRedirectWithoutWhereToGoIsGivenAsItIs_data() {
        QTest::addColumn<int>("status");
        for (const int status : {300, 301, 302, 303, 304, 305, 306, 307, 308, 399})
            QTest::addRow("%d", status) << status;
    }
    // /bare answers without a Location for any status. /named adds one just for statuses that are
    // not to be followed, so for 301, 302, 303, 307 and 308 both paths are the case without a
    // Location.
    void aRedirectWithoutWhereToGoIsGivenAsItIs() {
        QFETCH(int, status);
        TestHttpServer server([status](const TestRequest& request) {
            const bool named = request.target.startsWith("/named");
            TestResponse response{status, {{"X-Kept", "yes"}}, "moved"};
            if (named && status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
                response.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
            return response;
        });
        const Json got = runAgainst(server, u"const out = []; for (const signal of [undefined, new AbortController().signal])"
                                            "  for (const path of ['/bare', '/named']) {"
                                            "    const r = await fetch(base + path, { signal });"
                                            "    out.push([r.status, r.headers.get('x-kept'), r.url === base + path, r.redirected, await r.text()]) }"
                                            "return out"_s);
        // A 304 comes without a body by the rules of HTTP, so its text is empty. `redirected`
        // stays false because nothing was followed, and the count at the end shows that the named
        // place was not asked for.
        const Json each = Json::array({status, "yes", true, false, status == 304 ? "" : "moved"});
        QCOMPARE(got, Json::array({each, each, each, each}));
        QCOMPARE(server.hits("/elsewhere"), 0);
    }

    // Twenty redirects are followed, each hop once; the 21st fails the fetch.
    void theTwentyFirstRedirectFailsTheFetch_data() {
        // The two rows lie on either side of the limit: 20 redirects end at the answer, and one
        // more fails.
        QTest::addColumn<int>("hops");
        QTest::addColumn<Json>("expected");
        QTest::newRow("20") << 20 << Json({Json(200), Json(true), Json("/hop/0")});
        QTest::newRow("21") << 21 << Json("Too many redirects");
    }
    void theTwentyFirstRedirectFailsTheFetch() {
        QFETCH(int, hops);
        QFETCH(Json, expected);
        TestHttpServer server([](const TestRequest& request) {
            // The number in the path is the redirects still to come: /hop/3 sends on to /hop/2,
            // and /hop/0 answers. Odd numbers use 302 and even ones 307, so both kinds count
            // towards the same limit.
            const int left = request.target.mid(int(qstrlen("/hop/"))).toInt();
            if (left == 0) return TestResponse{200, {}, "/hop/0"};
            return TestResponse{left % 2 ? 302 : 307, {{"Location", "/hop/" + QByteArray::number(left - 1)}}, "moved"};
        });
        const Json got = runAgainst(server, u"const out = []; for (const signal of [undefined, new AbortController().signal]) {"
                                            "  try { const r = await fetch(base + '/hop/%1', { signal }); out.push([r.status, r.redirected, await r.text()]) }"
                                            "  catch (e) { out.push(e.message) }"
                                            "} return out"_s.arg(hops));
        QCOMPARE(got, Json::array({expected, expected}));
        // 20 redirects take 21 requests, the last one for the answer. With 21 the fetch stops at
        // the 21st redirect, /hop/1, so there are 21 again and /hop/0 is not asked for. Two rounds
        // double both numbers.
        QCOMPARE(server.requests.size(), 2 * std::min(hops + 1, 21));
    }

    // A followed redirect sends the request again as browsers do: 307 and 308 as it was, body and
    // all; 301 and 302 turn a POST, and 303 anything but GET and HEAD, into a GET without the body
    // and the headers that describe it; credentials go only to the origin they were given for.
    void aFollowedRedirectSendsWhatBrowsersSend_data() {
        // `keepsBody` stands for the headers that describe the body as well. `otherOrigin` sends
        // the redirect to a second server.
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QByteArray>("sentMethod");
        QTest::addColumn<bool>("keepsBody");
        QTest::newRow("POST, 307") << u"POST"_s << 307 << false << QByteArray("POST") << true;
        QTest::newRow("PUT, 308") << u"PUT"_s << 308 << false << QByteArray("PUT") << true;
        QTest::newRow("POST, 301") << u"POST"_s << 301 << false << QByteArray("GET") << false;
        QTest::newRow("POST, 302") << u"POST"_s << 302 << false << QByteArray("GET") << false;
        // 302 changes just a POST into a GET, so a PUT goes on as it was, with its body; 303 below
        // turns the same PUT into a GET.
        QTest::newRow("PUT, 302") << u"PUT"_s << 302 << false << QByteArray("PUT") << true;
        QTest::newRow("DELETE, 301") << u"DELETE"_s << 301 << false << QByteArray("DELETE") << true;
        QTest::newRow("PUT, 303") << u"PUT"_s << 303 << false << QByteArray("GET") << false;
        // HEAD stays HEAD, and since the method does not change, the content headers stay too.
        // There is no body to keep, which the check at the end allows for.
        QTest::newRow("HEAD, 303") << u"HEAD"_s << 303 << false << QByteArray("HEAD") << true;
        QTest::newRow("POST, 307, another origin") << u"POST"_s << 307 << true << QByteArray("POST") << true;
    }
    void aFollowedRedirectSendsWhatBrowsersSend() {
        QFETCH(QString, method);
        QFETCH(int, status);
        QFETCH(bool, otherOrigin);
        QFETCH(QByteArray, sentMethod);
        QFETCH(bool, keepsBody);
        // Another port makes another origin, so a second local server is enough to test the move.
        // It is created first because the other server's answer takes its address.
        TestHttpServer target([](const TestRequest&) { return TestResponse{200, {}, "there"}; });
        TestHttpServer server([&](const TestRequest& request) {
            if (request.target != "/from") return TestResponse{200, {}, "there"};
            const QString to = otherOrigin ? target.url(u"/to"_s) : u"/to"_s;
            return TestResponse{status, {{"Location", to.toUtf8()}}, "moved"};
        });
        // fetch does not allow a body with HEAD, so this row sends `undefined` in its place.
        const bool hasBody = method != u"HEAD";
        runAgainst(server, u"for (const signal of [undefined, new AbortController().signal])"
                           "  await fetch(base + '/from', { method: '%1', signal, body: %2,"
                           "    headers: { 'Authorization': 'Bearer t', 'Content-Type': 'text/x-mine', 'Content-Language': 'en', 'X-Other': 'o' } });"
                           "return null"_s.arg(method, hasBody ? u"'the body'"_s : u"undefined"_s));
        // The second hop lands on one server or the other, depending on the row. Both lists are
        // put together, so one loop can check it in either case.
        QList<TestRequest> hops = target.requests;
        for (const TestRequest& request : server.requests)
            if (request.target == "/to") hops.append(request);
        QCOMPARE(server.hits("/from"), 2);
        QCOMPARE(hops.size(), 2);
        for (const TestRequest& hop : hops) {
            QCOMPARE(hop.target, QByteArray("/to"));
            QCOMPARE(hop.method, sentMethod);
            QCOMPARE(hop.body, keepsBody && hasBody ? QByteArray("the body") : QByteArray());
            QCOMPARE(hop.headers.value("content-type"), keepsBody ? QByteArray("text/x-mine") : QByteArray());
            QCOMPARE(hop.headers.value("content-language"), keepsBody ? QByteArray("en") : QByteArray());
            // Authorization is dropped on the way to another origin, while X-Other goes along in
            // all cases: it is the credentials that are held back, not the headers as a whole.
            QCOMPARE(hop.headers.value("authorization"), otherOrigin ? QByteArray() : QByteArray("Bearer t"));
            QCOMPARE(hop.headers.value("x-other"), QByteArray("o"));
        }
    }

    // A plugin's own top-level AbortController leaves the streams the libraries' own class: a
    // WritableStream's abort reaches its controller's signal.
    void aPluginsOwnAbortControllerLeavesStreamsTheirs_data() {
        // The three ways of taking the name differ in effect: a class or const hides the global
        // one from script code but leaves globalThis.AbortController as it was, while a function
        // declaration replaces that property. A library that looked the name up late would meet
        // the plugin's.
        QTest::addColumn<QByteArray>("declaration");
        QTest::newRow("a class") << QByteArray("class AbortController { }");
        QTest::newRow("a number") << QByteArray("const AbortController = 4;");
        QTest::newRow("a function that throws") << QByteArray("function AbortController() { throw new Error('mine'); }");
    }
    void aPluginsOwnAbortControllerLeavesStreamsTheirs() {
        QFETCH(QByteArray, declaration);
        QTemporaryDir dir;
        const QString script = dir.filePath(u"script.js"_s);
        QVERIFY(writeAll(script, declaration));
        auto proxy = startWithLibs(u"own-abort-controller"_s);
        QVERIFY(waitForTask(proxy->loadPlugin(script)));
        // The stream makes its own AbortController inside. If it took the plugin's class, number
        // or throwing function for that, the stream would fail or have no signal to abort.
        // AbortSignal is read from globalThis so that the check names the libraries' class.
        const Json got = run(*proxy, u"let signal; const stream = new WritableStream({ start(c) { signal = c.signal } });"
                                     "await stream.abort('why');"
                                     "return [signal instanceof globalThis.AbortSignal, signal.aborted, signal.reason]"_s);
        QCOMPARE(got, Json::array({true, true, "why"}));
    }

    // A plugin's own top-level names never reach the libraries: with their class names taken by
    // the script's declarations (const, let, var, function, class), fetch with its bodies, headers,
    // signals, redirects and streams works as before.
    void aPluginsOwnNamesNeverReachTheLibraries() {
        // The names are taken in each way the language has. In the check, globalThis is asked only
        // for names the plugin took by const, which leaves the library's class on the global
        // object; var and function put the plugin's own value there.
        TestHttpServer server(fetchRoute);
        QTemporaryDir dir;
        const QString script = dir.filePath(u"script.js"_s);
        QVERIFY(writeAll(script, "const URL = 'https://api.example.org'; const Headers = 1; let Request = 2; var Response = 3;"
                                 "const AbortController = 4; const AbortSignal = 5; var TextEncoder = 6; function TextDecoder() {}"
                                 "class ReadableStream {} var FormData = 8; const URLSearchParams = 9; const DOMException = 10;"
                                 "const Event = 11; const EventTarget = 12;"));
        auto proxy = startWithLibs(u"own-names"_s, loadJsLibs(), {u"net"_s});
        QVERIFY(waitForTask(proxy->loadPlugin(script)));
        // The first two values show that the plugin's names did win in its own code; otherwise the
        // rest would prove nothing. The fetches after that go through a redirect, combined
        // signals, a form body, a streamed body of 256 bytes and an aborted signal, and so touch
        // the classes the names were taken from.
        const Json got = run(*proxy, u"const base = %1; const out = [URL, typeof TextEncoder];"
                                     "const signal = new globalThis.AbortController().signal;"
                                     "const r = await fetch(base + '/moved', { signal: globalThis.AbortSignal.any([signal]), headers: { 'X-A': '1' } });"
                                     "out.push(r.url === base + '/text', r.redirected, r.headers.get('x-dup'), await r.text());"
                                     "const e = await (await fetch(base + '/echo', { method: 'POST', body: new globalThis.URLSearchParams({ q: 'a b' }), signal })).json();"
                                     "out.push(e.body, e.headers['content-type']);"
                                     "const reader = (await fetch(base + '/bytes')).body.getReader(); let size = 0;"
                                     "for (;;) { const { done, value } = await reader.read(); if (done) break; size += value.length; }"
                                     "out.push(size);"
                                     "try { await fetch(base + '/text', { signal: globalThis.AbortSignal.abort() }) } catch (error) { out.push(error.name) }"
                                     "return out"_s.arg(jsLiteral(server.url(u""_s))));
        QCOMPARE(got, Json::array({"https://api.example.org", "number", true, true, "a, b", "h\u00e9llo \u20ac", "q=a+b",
                                   "application/x-www-form-urlencoded;charset=UTF-8", 256, "AbortError"}));
    }

    // Iterating the headers costs in step with their number: 20,000 of them fit in a budget of
    // engine steps that sorting the list again at every step takes many times over. The budget is
    // counted in the engine's own looks at its clock, so a busy machine changes nothing.
    void iteratingHeadersIsLinear() {
        // While `counting` is false the clock stands still, so filling in the 20,000 headers uses
        // none of the budget. Once it is true, each look by the engine moves the clock one step,
        // which turns the time limit into a number of looks.
        auto counting = std::make_shared<bool>(false);
        JsEngine::Options options;
        options.clock = [counting, steps = std::make_shared<qint64>(0)] { return *counting ? ++*steps : *steps; };
        options.timeLimit = 200ms;
        auto engine = engineWithLibs(std::move(options));
        const auto made = engine->evaluate("globalThis.h = new Headers(); for (let i = 0; i < 20000; i++) h.append('x-' + i, 'v');"
                                           "h.append('set-cookie', 'a=1'); h.append('set-cookie', 'b=2'); 0");
        QVERIFY2(!made.isError(), qPrintable(made.text()));
        *counting = true;
        const auto iterated = engine->evaluate("let n = 0; for (const [name] of h) n++; let m = 0; h.forEach(() => m++); [n, m]");
        QVERIFY2(!iterated.isError(), qPrintable(iterated.text()));
        // 20,000 names and the two cookies, which iteration keeps apart. The iterator and forEach
        // must both get through within the same limit.
        QCOMPARE(*iterated.value.json(), Json({20002, 20002}));
    }

    // Without "net" the fetch fails in the script, on either path.
    void fetchingNeedsNet() {
        // Uses the shared engine, which has no permissions. The message must name "net", so that a
        // plugin's author can tell what is missing, and the server must not have seen a request.
        TestHttpServer server(fetchRoute);
        const QString code = u"const out = []; for (const signal of [undefined, new AbortController().signal]) {"
                             "  try { await fetch(%1, {signal}); out.push('fetched') }"
                             "  catch (e) { out.push(e instanceof TypeError && e.message.includes('net')) }"
                             "} return out"_s.arg(jsLiteral(server.url(u"/text"_s)));
        QCOMPARE(run(*_proxy, code), Json({true, true}));
        QCOMPARE(server.requests.size(), 0);
    }

    // console and the host's labelled lines go to the plugin host's log.
    void consoleLinesReachTheLog() {
        // Objects and lists are written as JSON, null as "null", and the arguments are joined by
        // spaces. An Error shows its name and message. The capture begins before the script runs,
        // since the lines are printed while it does.
        StdoutCapture out;
        run(*_proxy, u"console.warn('hello', {a: 1}, [2], null); velmora.logger.error('Label:', 'some `text`');"
                     "velmora.runtime.logger.error(new TypeError('bad'))"_s);
        const QByteArray printed = out.take();
        QVERIFY2(printed.contains("hello {\"a\":1} [2] null"), printed.constData());
        QVERIFY2(printed.contains("Label: some `text`"), printed.constData());
        QVERIFY2(printed.contains("TypeError: bad"), printed.constData());
    }

    // --- the host's side of velmora ---

    void pools_data() {
        // These rows share one engine, and pools stay in it from row to row, so the rows that call
        // makePool use names of their own.
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        // Without a name add() makes one and returns it, and the function is found by that name
        // through the manager as well.
        QTest::newRow("add and get") << u"const pool = velmora._poolManager.makePool('page.0');"
                                        "const name = pool.add(() => 'tapped');"
                                        "return [typeof name, velmora._poolManager.getPool('page.0').get(name)()]"_s
                                     << Json({"string", "tapped"});
        // add() takes the name after the function or before it, and an async function can be
        // stored just like a plain one.
        QTest::newRow("named entries") << u"const pool = velmora._poolManager.makePool('controlsPool');"
                                          "pool.add((v) => 'got ' + v, 'volume'); pool.add('fetch', async () => 7);"
                                          "return [pool.get('volume')(3), await velmora._poolManager.getPool('controlsPool').get('fetch')()]"_s
                                       << Json({"got 3", 7});
        QTest::newRow("names differ") << u"const pool = velmora._poolManager.makePool('p');"
                                         "return pool.add(() => 1) !== pool.add(() => 2)"_s
                                      << Json(true);
        // makePool() with a name already in use gives an empty pool; the functions of the old one
        // can no longer be reached by it.
        QTest::newRow("made afresh") << u"velmora._poolManager.makePool('actionsPool').add(() => 1, 'a');"
                                        "velmora._poolManager.makePool('actionsPool');"
                                        "try { velmora._poolManager.getPool('actionsPool').get('a'); return 'kept' } catch (e) { return 'empty' }"_s
                                     << Json("empty");
        QTest::newRow("deleted") << u"velmora._poolManager.makePool('gone');"
                                    "const deleted = velmora._poolManager.deletePool('gone');"
                                    "try { velmora._poolManager.getPool('gone'); return 'kept' } catch (e) { return [deleted, e.message] }"_s
                                 << Json({Json(true), Json("No function pool \"gone\"")});
        QTest::newRow("unknown function") << u"try { velmora._poolManager.makePool('q').get('nope'); return 'found' }"
                                             " catch (e) { return e.message }"_s
                                          << Json("Pool \"q\" has no function \"nope\"");
        // Must come before the next row, which uses one of these slots in the same engine. That
        // row sets its slot back to null when it is done.
        QTest::newRow("listener slots start empty") << u"return [velmora.source.eventListeners.scrollEnd,"
                                                       " velmora.queue.eventListeners.musicItemChange,"
                                                       " velmora.playback.eventListeners.counterUpdate, velmora._actions]"_s
                                                    << Json({Json(), Json(), Json(), Json::array()});
        QTest::newRow("listener slot as the host calls it") << u"let seen; velmora.queue.eventListeners.musicItemChange = (o) => { seen = o.index; };"
                                                               "await velmora.queue.eventListeners.musicItemChange?.({index: 4});"
                                                               "velmora.queue.eventListeners.musicItemChange = null; return seen"_s
                                                            << Json(4);
    }
    void pools() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        QCOMPARE(run(*_proxy, code), expected);
    }

    // `_PS` sends typed arrays as byte lists and settles with the host's answer, or its failure.
    void psChannels() {
        // Has an engine of its own, because the channels registered here would stay in the shared
        // one. The names carry the prefix "PS.", which `_PS` puts before the name it is given.
        auto proxy = startWithLibs(u"ps"_s);
        Json received;
        waitForTask(proxy->onMessage(u"PS.echoAsync"_s, [&received](Json arg) -> ChannelResult {
            received = arg;
            return Json{{"got", arg}};
        }));
        waitForTask(proxy->onMessage(u"PS.failAsync"_s,
                                     [](Json) -> ChannelResult { throw AppException(u"Wrong name \"x\""_s); }));
        QCOMPARE(run(*proxy, u"return await velmora._PS('echoAsync', {bytes: new Uint8Array([1, 255]), n: 2})"_s),
                 (Json{{"got", {{"bytes", {1, 255}}, {"n", 2}}}}));
        // Checks what reached the handler, besides what the script got back: the bytes have to be
        // a list of numbers on the host's side already.
        QCOMPARE(received, (Json{{"bytes", {1, 255}}, {"n", 2}}));
        // A plain buffer is sent as its bytes, so the one 16-bit value 1 arrives as 1 and 0, the
        // lower byte first. Without an argument the handler gets null.
        QCOMPARE(run(*proxy, u"return await velmora._PS('echoAsync', new Int16Array([1]).buffer)"_s), (Json{{"got", {1, 0}}}));
        QCOMPARE(run(*proxy, u"return await velmora._PS('echoAsync')"_s), (Json{{"got", nullptr}}));
        // Gives the message of the rejection, or "resolved" if there was none, so a call that
        // wrongly succeeds is seen in the comparison.
        const QString rejected = u"try { await velmora._PS(%1); return 'resolved' } catch (e) { return e.message }"_s;
        QCOMPARE(run(*proxy, rejected.arg(jsLiteral(u"failAsync"_s))), Json("Wrong name \"x\""));
        // A channel the engine does not know fails at once inside the bridge: still a rejection.
        QCOMPARE(run(*proxy, u"const p = velmora._PS('neverRegistered'); return [p instanceof Promise, await p.catch((e) => e.message)]"_s),
                 Json({Json(true), Json("No channel \"PS.neverRegistered\"")}));
    }

    // Identity mapping: what the script threw reaches the host unchanged, whatever its characters.
    void errorsKeepTheirText() {
        // Backticks, a backslash and "${" would be changed if the text were ever pasted into a
        // script template without escaping, and "$d" by a replacement that gives "$" a meaning.
        const QString message = u"a `b` \\ ${c} $d"_s;
        const QString failure = failureOf(_proxy->runCodeInAsyncFunc(u"throw new Error(%1);"_s.arg(jsLiteral(message))));
        QCOMPARE(failure, u"Error: "_s + message);
        // The mapper that plugin code can call must hand the text back as it is, and so must
        // addMappingsToErrorAsync with both message and stack.
        QCOMPARE(textRun(*_proxy, u"return await velmora.runtime._mapper.mapStacktraceAsync(%1)"_s.arg(jsLiteral(message))), message);
        QCOMPARE(run(*_proxy, u"const e = await velmora.runtime.addMappingsToErrorAsync({message: %1, stack: 's'}, '<unknown>');"
                              "return [e.message, e.stack]"_s.arg(jsLiteral(message))),
                 Json({message.toStdString(), "s"}));
    }

    // Followers made by AbortSignal.any that nothing listens to any more are not kept by the
    // long-lived signal they follow: 20,000 of them, listened to for a while or never, leave the
    // engine's memory as it was (each one kept holds hundreds of bytes).
    void followersOfALongLivedSignalAreNotKept() {
        // Every other follower gets a listener that is removed again, and the rest never have one.
        // The first 1,000 run before the measurement, so memory the engine takes once, for the
        // first uses, is not counted as growth.
        JsEngine::Options options;
        options.clock = [] { return qint64(0); }; // no time limit: this is work, not a hang
        auto engine = engineWithLibs(std::move(options));
        const auto setUp = engine->evaluate("globalThis.long = new AbortController(); globalThis.follow = (n) => {"
                                            "  for (let i = 0; i < n; i++) {"
                                            "    const f = AbortSignal.any([long.signal]); const listener = () => {};"
                                            "    if (i % 2) { f.addEventListener('abort', listener); f.removeEventListener('abort', listener); }"
                                            "  } }; follow(1000); 0");
        QVERIFY2(!setUp.isError(), qPrintable(setUp.text()));
        const qint64 before = engine->memoryUsage();
        QVERIFY(!engine->evaluate("follow(20000); 0").isError());
        const qint64 grown = engine->memoryUsage() - before;
        // 1 MiB spread over 20,000 followers is about 52 bytes each. Keeping them would take far
        // more, while small changes in the engine's own memory stay below it.
        QVERIFY2(grown < 1024 * 1024, qPrintable(u"%1 bytes more"_s.arg(grown)));
        // The signal must still work after all that: a follower made now and listened to hears the
        // abort once and takes over its reason. Dropping followers too eagerly would fail here.
        const auto heard = engine->evaluate("const f = AbortSignal.any([long.signal]); let heard = 0; f.onabort = () => heard++;"
                                            "long.abort('x'); [heard, f.aborted, f.reason]");
        QCOMPARE(*heard.value.json(), Json({Json(1), Json(true), Json("x")}));
    }

    void globals_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Json>("expected");
        // atob() skips the spaces and line breaks in its input, but a character outside the
        // alphabet, as in the next row, is an error.
        QTest::newRow("btoa and atob") << u"return [btoa('hello'), atob(' aGVs\\nbG8= ')]"_s << Json({"aGVsbG8=", "hello"});
        QTest::newRow("atob refuses") << u"try { atob('*'); return 'no' } catch (e) { return 'refused' }"_s << Json("refused");
        QTest::newRow("microtasks after the current job") << u"const order = []; queueMicrotask(() => order.push(2)); order.push(1);"
                                                             "await null; await null; return order"_s
                                                          << Json({1, 2});
        // The third argument of setInterval is passed to the callback, so `step` is 1. The wait of
        // 10 ms after clearing gives an interval that still ran time to push the count past 3.
        QTest::newRow("interval repeats until cleared") << u"let n = 0; await new Promise((done) => {"
                                                           "  const id = setInterval((step) => { n += step; if (n === 3) { clearInterval(id); done(); } }, 1, 1);"
                                                           "});"
                                                           "await new Promise((done) => setTimeout(done, 10)); return n"_s
                                                        << Json(3);
        QTest::newRow("console never throws") << u"console.log('a', {b: 1}); console.error(new Error('e')); console.warn(); return 1"_s
                                              << Json(1);
        // abort() is called twice and must count once: the listener and onabort each run a single
        // time, which makes 2.
        QTest::newRow("abort controller") << u"const c = new AbortController(); let heard = 0;"
                                             "c.signal.addEventListener('abort', () => heard++); c.signal.onabort = () => heard++;"
                                             "c.abort(); c.abort();"
                                             "return [c.signal.aborted, c.signal.reason.name, c.signal.reason instanceof DOMException, heard]"_s
                                          << Json({Json(true), Json("AbortError"), Json(true), Json(2)});
        QTest::newRow("abort reason given") << u"const s = AbortSignal.abort('why');"
                                               "try { s.throwIfAborted(); return 'no' } catch (e) { return e }"_s
                                            << Json("why");
        // One abort reaches the source's own listeners first, then every signal that follows it in
        // the order they were made (one made from another such signal follows the plain source),
        // all of them aborted before the first listener runs.
        QTest::newRow("abort events in order")
            << u"const c = new AbortController(); const s = [c.signal];"
               "s.push(AbortSignal.any([c.signal]), AbortSignal.any([c.signal]));"
               "s.push(AbortSignal.any([s[0]]), AbortSignal.any([s[1]]));"
               "let order = ''; let allAborted = null;"
               "s.forEach((signal, i) => signal.addEventListener('abort', () => {"
               "  order += i; if (allAborted === null) allAborted = s.every((each) => each.aborted && each.reason === 'why'); }));"
               "c.abort('why'); return [order, allAborted]"_s
            << Json({Json("01234"), Json(true)});
        // Two signals are aborted already, and the first of them in the list gives the reason. The
        // new signal is aborted from the start, so it fires no event, and the later abort changes
        // nothing.
        QTest::newRow("any of aborted signals") << u"const late = new AbortController(); let heard = 0;"
                                                   "const s = AbortSignal.any([late.signal, AbortSignal.abort('first'), AbortSignal.abort('second')]);"
                                                   "s.onabort = () => heard++; late.abort('late');"
                                                   "return [s.aborted, s.reason, heard]"_s
                                                << Json({Json(true), Json("first"), Json(0)});
        // `a` is reached directly and through the inner signal, `b` only through the inner one.
        // The abort of `b` decides the reason, and that of `a` after it neither changes the reason
        // nor sends a second event.
        QTest::newRow("any of two sources, either aborts") << u"const a = new AbortController(); const b = new AbortController();"
                                                              "const s = AbortSignal.any([a.signal, AbortSignal.any([b.signal, a.signal])]);"
                                                              "let heard = 0; s.addEventListener('abort', () => heard++);"
                                                              "b.abort('b'); a.abort('a'); return [s.reason, heard]"_s
                                                           << Json({Json("b"), Json(1)});
        // Whether or not anything listens to a follower, it aborts with the source that aborted first,
        // and its event comes in the order the followers were made.
        QTest::newRow("any of two sources, nothing listening") << u"const a = new AbortController(); const b = new AbortController();"
                                                                 "const s = AbortSignal.any([a.signal, b.signal]); const was = s.aborted;"
                                                                 "b.abort('b'); a.abort('a'); return [was, s.aborted, s.reason]"_s
                                                              << Json({Json(false), Json(true), Json("b")});
        // With its last listener removed a follower need not be kept, as the memory test demands,
        // yet listening to it again must connect it again.
        QTest::newRow("any heard once listened again") << u"const c = new AbortController(); const s = AbortSignal.any([c.signal]);"
                                                          "const gone = () => {}; s.addEventListener('abort', gone); s.removeEventListener('abort', gone);"
                                                          "let heard = 0; s.onabort = () => heard++; c.abort(); return heard"_s
                                                       << Json(1);
        // The listeners are added in the opposite order to the signals, so "12" can come only from
        // the order in which the signals were made.
        QTest::newRow("any events in the order made") << u"const c = new AbortController(); const first = AbortSignal.any([c.signal]);"
                                                         "const second = AbortSignal.any([c.signal]); let order = '';"
                                                         "second.addEventListener('abort', () => order += 2); first.addEventListener('abort', () => order += 1);"
                                                         "c.abort(); return order"_s
                                                      << Json("12");
        // The event has passed by then, so a plugin must look at `aborted` before it waits for
        // one.
        QTest::newRow("a listener added once aborted never runs") << u"const c = new AbortController(); const s = AbortSignal.any([c.signal]);"
                                                                     "c.abort(); let heard = 0; s.addEventListener('abort', () => heard++);"
                                                                     "return [s.aborted, heard]"_s
                                                                  << Json({Json(true), Json(0)});
        QTest::newRow("any takes only signals") << u"try { AbortSignal.any([{ aborted: false }]); return 'no' } catch (e) { return e instanceof TypeError }"_s
                                                << Json(true);
        QTest::newRow("streams") << u"const r = new ReadableStream({ start(c) { c.enqueue(1); c.enqueue(2); c.close(); } });"
                                    "const out = []; for await (const v of r) out.push(v); return out"_s
                                 << Json({1, 2});
    }
    // Rows that wait, such as the interval, return once their promise settles, and run() waits for
    // that.
    void globals() {
        QFETCH(QString, code);
        QFETCH(Json, expected);
        QCOMPARE(run(*_proxy, code), expected);
    }
};

// Runs the tests with a core application and no window system. The event loop it brings is what
// tasks, timers and the network need.
QTEST_GUILESS_MAIN(TestJsLibs)
#include "tst_jslibs.moc"
