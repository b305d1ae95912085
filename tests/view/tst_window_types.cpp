// The window's types compiled ahead on the engine's loader thread: a later load takes them, and an
// end request does not wait for a loader that is still busy.
#include "logic/async.h"
#include "net_helpers.h"
#include "testutil.h"
#include "view/windowTypes.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
// A window of two files: Main.qml uses Part.qml.
struct TwoFiles {
    QTemporaryDir dir;
    QUrl main;
    bool write(const QByteArray& part = "import QtQuick\nItem { property int mark: 1 }\n") {
        main = QUrl::fromLocalFile(dir.filePath(u"Main.qml"_s));
        return writeAll(dir.filePath(u"Main.qml"_s), "import QtQuick\nItem { property alias mark: part.mark\n Part { id: part } }\n") &&
               writePart(part);
    }
    bool writePart(const QByteArray& text) { return writeAll(dir.filePath(u"Part.qml"_s), text); }
};

// A coroutine of its own, not a lambda: its frame holds the task and the flag's address, where an
// immediately invoked lambda's captures would go with the lambda at the end of the statement.
QCoro::Task<> markEnded(QCoro::Task<> task, bool& ended) {
    co_await std::move(task);
    ended = true;
}
} // namespace

class TestWindowTypes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Once ready, a load by the same engine compiles nothing again: Part.qml broken meanwhile is
    // never read.
    void laterLoadsTakeTheCompiledTypes() {
        TwoFiles files;
        QVERIFY(files.write());
        QQmlEngine engine;
        QQmlComponent types(&engine);
        waitForTask(loadTypesUnlessEnding(types, files.main));
        QVERIFY2(types.isReady(), qPrintable(types.errorString()));

        QVERIFY(files.writePart("import QtQuick\nItem { this is no QML }\n"));
        QQmlComponent again(&engine, files.main);
        QVERIFY2(again.isReady(), qPrintable(again.errorString()));
        std::unique_ptr<QObject> window(again.create());
        QVERIFY(window);
        QCOMPARE(window->property("mark").toInt(), 1);
    }

    // A file that does not compile ends the wait too, with the component's errors.
    void aFailedLoadEndsTheWait() {
        TwoFiles files;
        QVERIFY(files.write("import QtQuick\nItem { this is no QML }\n"));
        QQmlEngine engine;
        QQmlComponent types(&engine);
        waitForTask(loadTypesUnlessEnding(types, files.main));
        QVERIFY(types.isError());
        QVERIFY2(types.errorString().contains(u"Part.qml"_s), qPrintable(types.errorString()));
    }

    // Last: the end request stays for the rest of the process. The loader fetches a text that
    // never ends, so it cannot have finished when the wait ends; a wait begun after the request
    // does not wait either.
    void anEndRequestEndsTheWaitWhileTheLoaderWorks() {
        for (const bool isAskedBefore : {false, true}) {
            TestHttpServer server;
            server.serveRoutes();
            QVERIFY(server.isListening());
            QQmlEngine engine;
            QQmlComponent types(&engine);
            QCoro::Task<> loading = loadTypesUnlessEnding(types, QUrl(server.url(u"/endless"_s)));
            QTRY_COMPARE_WITH_TIMEOUT(server.hits("/endless"), 1, 20'000);
            if (!isAskedBefore) {
                QVERIFY(!isProcessEndRequested());
                requestProcessEnd();
            }
            bool ended = false;
            auto waiting = markEnded(std::move(loading), ended);
            QTRY_VERIFY_WITH_TIMEOUT(ended, 20'000);
            QVERIFY(types.isLoading());
        }
    }
};

QTEST_MAIN(TestWindowTypes)
#include "tst_window_types.moc"
