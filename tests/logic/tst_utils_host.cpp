/*
 * Tests the helpers that touch the outside world: loading fonts, asking for the audio permission,
 * registering licences and downloading pictures. The functions that return coroutines are run to
 * their end with `QCoro::waitFor`, so the tests read as plain sequential code. Downloads talk to a
 * small local HTTP server whose handler chooses the replies, and the server's request list shows
 * how many attempts were made. The pauses between attempts are passed in as a function, which lets
 * most tests record them and finish at once.
 */
#include "logic/network.h"
#include "logic/utils_host.h"
#include "net_helpers.h"
#include "testutil.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {
// The font has to be installed on the machine; the test that uses it checks this first and fails
// with the package name.
const QString robotoPath = QStringLiteral("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");

// Builds a reply for the server's handler. With the defaults it has neither a body nor extra
// headers, which is enough for an error status.
TestResponse respond(int status, const QByteArray& body = {}, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    TestResponse r;
    r.status = status;
    r.body = body;
    r.headers = std::move(headers);
    return r;
}

// Records the waits between attempts instead of waiting.
struct WaitLog {
    QList<std::chrono::milliseconds> waits;
    // The returned function keeps a pointer to this log, so the log must outlive the download that
    // uses it. The coroutine finishes at once, so a retry follows without delay.
    RetryWait wait() {
        return [this](std::chrono::milliseconds pause) -> QCoro::Task<> {
            waits.append(pause);
            co_return;
        };
    }
};

// Blocks until the download is over while the event loop keeps running, so the client and the log
// can be locals of the test. Leaving out `wait` passes an empty function, and the download then
// pauses for real.
std::optional<PictureTag> download(const QString& url, QNetworkAccessManager& client, RetryWait wait = {}) {
    return QCoro::waitFor(downloadPictureAsync(url, client, std::move(wait)));
}
} // namespace

class TestUtilsHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fontNeedsTtfOrOtfExtension_data() {
        QTest::addColumn<QString>("path");
        // The check is case-sensitive and needs the dot and the extension at the very end of the
        // path.
        QTest::newRow("upper case") << "/fonts/a.TTF";
        QTest::newRow("woff") << "/fonts/a.woff2";
        QTest::newRow("extension not at the end") << "/fonts/a.ttf.bak";
        QTest::newRow("no extension") << "/fonts/ttf";
    }
    void fontNeedsTtfOrOtfExtension() {
        QFETCH(QString, path);
        // The capture must start before the call, because the error is printed as well as
        // returned.
        StdoutCapture out;
        const std::optional<QString> error = QCoro::waitFor(loadFont(path, path));
        QCOMPARE(error, std::optional<QString>(QStringLiteral("File must have \"ttf\" or \"otf\" extension.")));
        QVERIFY(out.take().contains("File must have \"ttf\" or \"otf\" extension."));
    }

    void fontLoadFailuresAreReturnedAsText() {
        QTemporaryDir dir;
        const QString garbage = dir.filePath(QStringLiteral("garbage.otf"));
        // The file gets an accepted extension, so it passes the extension check and fails only
        // when its content is read as a font.
        QVERIFY(writeAll(garbage, "not a font at all"));
        for (const QString& path : {dir.filePath(QStringLiteral("missing.ttf")), garbage}) {
            const std::optional<QString> error = QCoro::waitFor(loadFont(path, path));
            QVERIFY(error.has_value());
            // Both failures share one format: a dashed line, a fixed opening, the path somewhere
            // in the text and a full stop at the end.
            QVERIFY2(error->startsWith(QStringLiteral("------------\nError loading font: ")), qPrintable(*error));
            QVERIFY(error->endsWith(QLatin1Char('.')));
            QVERIFY(error->contains(path));
        }
    }

    void loadedFontIsSelectedByTheGivenFamily() {
        QVERIFY2(QFile::exists(robotoPath), "fonts-roboto-unhinted is missing");
        // Makes sure the path does not already lead to Roboto as a family name; otherwise the
        // check after loading would prove nothing.
        QVERIFY(QFontInfo(QFont(robotoPath)).family() != QStringLiteral("Roboto"));
        // The path serves as both the file and the family name. `QFont` then finds the real family
        // through a substitution from that name.
        QCOMPARE(QCoro::waitFor(loadFont(robotoPath, robotoPath)), std::nullopt);
        QCOMPARE(QFontInfo(QFont(robotoPath)).family(), QStringLiteral("Roboto"));
        // Loading it again keeps one substitution.
        QCOMPARE(QCoro::waitFor(loadFont(robotoPath, robotoPath)), std::nullopt);
        // Substitutions belong to the whole application, not to one font object, so repeated loads
        // could pile up entries here.
        QCOMPARE(QFont::substitutes(robotoPath).size(), 1);
        QCOMPARE(QFontInfo(QFont(robotoPath)).family(), QStringLiteral("Roboto"));
    }

    void audioPermissionIsGranted() { QVERIFY(QCoro::waitFor(requestAudioPermission())); }

    void licenseComesFromTheAssets() {
        QCoro::waitFor(addLicense());
        // The count comes first: a failed comparison leaves the test, so the `at` calls below
        // never run past the end of the list. The order is checked too, so a new licence changes
        // the indexes.
        QCOMPARE(registeredLicenses().size(), 5);
        QCOMPARE(registeredLicenses().first().packages, QStringList{QStringLiteral("corvane")});
        // Compares the whole text with the file in the source tree, so a stale or re-encoded copy
        // is noticed.
        QCOMPARE(registeredLicenses().first().text.toUtf8(), readAll(QStringLiteral(CORVANE_SOURCE_DIR "/assets/LICENSE")));
        // Then the npm packages bundled into the plugin engines' libraries, each with its own text.
        QCOMPARE(registeredLicenses().at(1).packages, QStringList{QStringLiteral("punycode")});
        QVERIFY(registeredLicenses().at(1).text.contains(QStringLiteral("Copyright Mathias Bynens")));
        QCOMPARE(registeredLicenses().at(2).packages, QStringList{QStringLiteral("web-streams-polyfill")});
        QVERIFY(registeredLicenses().at(2).text.contains(QStringLiteral("Copyright (c) 2026 Mattias Buelens")));
        // Then the code built into the player: the colour scheme is a port of this package.
        QCOMPARE(registeredLicenses().at(3).packages, QStringList{QStringLiteral("material-color-utilities")});
        // The line break and the indentation are part of the match, so the text must keep its
        // layout.
        QVERIFY(registeredLicenses().at(3).text.contains(QStringLiteral("Apache License\n                           Version 2.0")));
        QVERIFY(registeredLicenses().at(3).text.contains(QStringLiteral("Copyright 2021 Google LLC")));
        // Then the window's icon font.
        QCOMPARE(registeredLicenses().at(4).packages, QStringList{QStringLiteral("phosphor-icons")});
        QVERIFY(registeredLicenses().at(4).text.contains(QStringLiteral("MIT License")));
    }

    void downloadsAPicture_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("mime");
        // Parameters after the semicolon are dropped, and the next row shows that the type is
        // turned to lower case.
        QTest::newRow("png with parameters") << QByteArray("image/png; charset=binary") << "image/png";
        QTest::newRow("upper case type") << QByteArray("Image/WEBP") << "image/webp";
        // A null array means that the header is not sent at all, which the handler tells apart
        // with `isNull`.
        QTest::newRow("no header means jpeg") << QByteArray() << "image/jpeg";
    }
    void downloadsAPicture() {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, mime);
        // The 14 bytes are the eight of the PNG signature and the six of "-bytes". They include a
        // CR LF and a byte above 127, so any conversion to text on the way would show.
        const QByteArray body("\x89PNG\r\n\x1a\n-bytes", 14);
        TestHttpServer server([&](const TestRequest&) {
            return respond(200, body, contentType.isNull() ? QList<QPair<QByteArray, QByteArray>>{}
                                                           : QList<QPair<QByteArray, QByteArray>>{{"Content-Type", contentType}});
        });
        const auto client = makeHttpClient();
        WaitLog log;
        QCOMPARE(download(server.url(QStringLiteral("/cover")), *client, log.wait()), (PictureTag{mime, body}));
        QCOMPARE(server.requests.size(), 1);
        // A first attempt that succeeds must not pause at all.
        QVERIFY(log.waits.isEmpty());
    }

    // An address with characters that browsers take in a query or path is fetched.
    void takesAddressesAsBrowsersDo_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("target");  // as Qt writes it
        // Characters that may not stand raw in an address are percent-encoded, while "?", "=" and
        // "&" keep their meaning: "|" becomes %7C and the braces become %7B and %7D.
        QTest::newRow("a bar and braces") << QStringLiteral("/cover?fit=crop|faces&size={w}") << QByteArray("/cover?fit=crop%7Cfaces&size=%7Bw%7D");
        QTest::newRow("caret and backtick") << QStringLiteral("/c^o`ver") << QByteArray("/c%5Eo%60ver");
    }
    void takesAddressesAsBrowsersDo() {
        QFETCH(QString, path);
        QFETCH(QByteArray, target);
        TestHttpServer server([](const TestRequest&) { return respond(200, "pic", {{"Content-Type", "image/png"}}); });
        const auto client = makeHttpClient();
        QCOMPARE(download(server.url(path), *client), (PictureTag{QStringLiteral("image/png"), "pic"}));
        QCOMPARE(server.requests.size(), 1);
        // Checks the target as the server received it, so a wrong or double encoding fails even
        // though the handler answers any path.
        QCOMPARE(server.requests.first().target, target);
    }

    void followsRedirects() {
        TestHttpServer server([](const TestRequest& request) {
            // The new location is given as a path only, so it has to be resolved against the first
            // address. Type and body must come from the second reply.
            if (request.target == "/old") return respond(301, {}, {{"Location", "/new"}});
            return respond(200, "new", {{"Content-Type", "image/png"}});
        });
        const auto client = makeHttpClient();
        QCOMPARE(download(server.url(QStringLiteral("/old")), *client), (PictureTag{QStringLiteral("image/png"), "new"}));
    }

    void retriesWithGrowingWaits() {
        int calls = 0;
        // Calls one and two get a 503 and the third succeeds. The counter is raised before the
        // comparison, so it holds the number of the current call.
        TestHttpServer server([&](const TestRequest&) { return ++calls < 3 ? respond(503) : respond(200, "third"); });
        const auto client = makeHttpClient();
        WaitLog log;
        StdoutCapture out;
        QCOMPARE(download(server.url(), *client, log.wait()), (PictureTag{QStringLiteral("image/jpeg"), "third"}));
        // Three attempts have two pauses between them, and the second is 200 ms longer than the
        // first.
        QCOMPARE(log.waits, (QList<std::chrono::milliseconds>{400ms, 600ms}));
        const QByteArray logged = out.take();
        QVERIFY(logged.contains("Exception: Bad status: 503 for \"" + server.url().toUtf8() + "\""));
        QVERIFY(logged.contains("_fetchWithRetry retrying: 2"));
        QVERIFY(logged.contains("_fetchWithRetry retrying: 3"));
        // This message belongs to a download that failed for good, so it must not appear when a
        // retry succeeded.
        QVERIFY(!logged.contains("downloadPicture()"));
    }

    void threeFailuresGiveNone() {
        TestHttpServer server([](const TestRequest&) { return respond(404, "missing"); });
        const auto client = makeHttpClient();
        WaitLog log;
        StdoutCapture out;
        QCOMPARE(download(server.url(QStringLiteral("/gone.png")), *client, log.wait()), std::nullopt);
        // A 404 is retried like a server error; the status does not shorten the three attempts.
        QCOMPARE(server.requests.size(), 3);
        QCOMPARE(log.waits, (QList<std::chrono::milliseconds>{400ms, 600ms}));
        const QByteArray logged = out.take();
        // The count is case-sensitive, so it skips the "retrying:" lines. Two is right because
        // nothing is retried after the last failure.
        QCOMPARE(logged.count("Retrying"), 2);
        QVERIFY(logged.contains("downloadPicture(): Exception downloading image data: Exception: Failed fetch after 3 attempts"));
    }

    void waitsForRealBetweenAttempts() {
        int calls = 0;
        TestHttpServer server([&](const TestRequest&) { return ++calls < 2 ? respond(500) : respond(200, "second"); });
        const auto client = makeHttpClient();
        QElapsedTimer elapsed;
        elapsed.start();
        // No log is passed, so the real pause runs. One failure means one pause of 400 ms, which
        // gives the lower limit below; the upper limit is wide to allow for a slow machine.
        QCOMPARE(download(server.url(), *client), (PictureTag{QStringLiteral("image/jpeg"), "second"}));
        QVERIFY2(elapsed.elapsed() >= 400 && elapsed.elapsed() < 5'000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void badAddressesTakeThreeAttempts_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("not an address") << "not a url";
        QTest::newRow("no host") << "http://";
        // Qt's network manager can read file and data addresses itself, so these rows check that
        // the download turns them down and does not return their content.
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("data") << "data:image/png;base64,AAAA";
        QTest::newRow("ftp") << "ftp://127.0.0.1/a.png";
    }
    void badAddressesTakeThreeAttempts() {
        QFETCH(QString, url);
        const auto client = makeHttpClient();
        WaitLog log;
        QCOMPARE(download(url, *client, log.wait()), std::nullopt);
        // With no server to count requests, the two recorded waits stand for three attempts.
        QCOMPARE(log.waits.size(), 2);
    }

    void refusedConnectionGivesNone() {
        quint16 port = 0;
        {
            // Opens a server only to learn a free port. It is destroyed at the end of the block,
            // so the connection below finds nobody listening.
            TestHttpServer closed;
            port = closed.port();
        }
        const auto client = makeHttpClient();
        WaitLog log;
        QCOMPARE(download(QStringLiteral("http://127.0.0.1:%1/").arg(port), *client, log.wait()), std::nullopt);
        QCOMPARE(log.waits.size(), 2);
    }

    void oversizedBodyFailsWithoutRetry() {
        // One byte over the limit is enough to fail. The same body would come again, so the
        // download gives up after one request and no pause.
        TestHttpServer server([](const TestRequest&) { return respond(200, QByteArray(maxPictureBytes + 1, 'x')); });
        const auto client = makeHttpClient();
        WaitLog log;
        StdoutCapture out;
        QCOMPARE(download(server.url(), *client, log.wait()), std::nullopt);
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(log.waits.isEmpty());
        // The number is the cap itself, 20 × 1024 × 1024 bytes.
        QVERIFY(out.take().contains("larger than 20971520 bytes"));
    }

    void endlessBodyFailsCleanly() {
        TestHttpServer server([](const TestRequest&) {
            TestResponse r;
            // The reply has no end, so code that checked the size only after the whole body had
            // arrived would never get there. The limit has to apply while data comes in.
            r.endless = true;
            return r;
        });
        const auto client = makeHttpClient();
        WaitLog log;
        StdoutCapture out;
        QCOMPARE(download(server.url(), *client, log.wait()), std::nullopt);
        QCOMPARE(server.requests.size(), 1);
        // Stopped by the size cap, not by a time-out: no clock, so a loaded machine cannot fail it.
        QVERIFY(out.take().contains("larger than 20971520 bytes"));
        QVERIFY(log.waits.isEmpty());
    }

    void bodyJustUnderTheCapIsKept() {
        // The body is exactly as long as the cap, which still passes; the limit rejects only what
        // is larger. The handler refers to this array, so it must outlive the server.
        const QByteArray big(maxPictureBytes, 'y');
        TestHttpServer server([&](const TestRequest&) { return respond(200, big); });
        const auto client = makeHttpClient();
        const std::optional<PictureTag> picture = download(server.url(), *client);
        QVERIFY(picture.has_value());
        QCOMPARE(picture->bytes.size(), maxPictureBytes);
    }
};

// Creates an application object, which the font classes and the event loop behind `QCoro::waitFor`
// need.
QTEST_MAIN(TestUtilsHost)
#include "tst_utils_host.moc"
