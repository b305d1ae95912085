/*
 * Two complete sync engines run in one process, and what a run leaves behind is compared with what
 * the test expects. A test fills the music folders from "name=content" strings, pairs the two
 * sides, starts a run through one side's handler and waits until both have finished. Each side
 * collects its notifications, errors and conflict questions, so a test can check folders and
 * reports separately. Settings such as the conflict answer or the file cap have to be in place
 * before the run starts, because the run reads them as it goes.
 */
#include "logic/Logger.h"
#include "logic/async.h"
#include "sync_helpers.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QtTest>

namespace {
// Two valid playlists that differ in their one entry. Stored under the same file name on the two
// sides they make a conflict; stored as the same text they make none.
const char* const pA = "#EXTM3U\na.mp3\n";
const char* const pB = "#EXTM3U\nb.mp3\n";

// Lets the rows list expected files in any order. The sort is case-sensitive, so "keep.MP3" comes
// before "keep.mp3". The list is taken by value, leaving the caller's copy as it was.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}
} // namespace

// Two engines over 127.0.0.1 with temp folders: the three modes, their order and reports, and
// the ways a run ends.
class TestWsSync : public QObject {
    Q_OBJECT

    TempXdg _xdg; // the desktop trash of the Clean runs lands here

private Q_SLOTS:
    // Each row gives both folders before the run, who starts it, and both folders afterwards. Rows
    // with "asked" false use the answer "none", as no question is expected there.
    void runs_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("starter"); // "client" or "server"
        QTest::addColumn<QStringList>("serverFiles");
        QTest::addColumn<QStringList>("clientFiles");
        QTest::addColumn<QString>("answer"); // the starter's answer to a playlist conflict
        QTest::addColumn<QStringList>("serverAfter");
        QTest::addColumn<QStringList>("clientAfter");
        QTest::addColumn<bool>("asked");

        // Both strings describe p.m3u, so giving one side a and the other b sets up the conflict.
        const QString a = QStringLiteral("p.m3u=") + pA, b = QStringLiteral("p.m3u=") + pB;
        // Files missing on either side cross over in one run: s.mp3 and q.m3u go to the client,
        // c.m4a to the server. A playlist that one side lacks is copied without a question.
        QTest::newRow("sync without a conflict")
            << "sync" << "client" << QStringList{"s.mp3=S", "q.m3u=" + QString(pA)} << QStringList{"c.m4a=C"} << "none"
            << QStringList{"c.m4a=C", "q.m3u=" + QString(pA), "s.mp3=S"} << QStringList{"c.m4a=C", "q.m3u=" + QString(pA), "s.mp3=S"}
            << false;
        QTest::newRow("sync, conflict, self: the starter's copy on both sides")
            << "sync" << "client" << QStringList{b, "s.mp3=S"} << QStringList{a} << "self" << QStringList{a, "s.mp3=S"}
            << QStringList{a, "s.mp3=S"} << true;
        // Here the server starts, so "partner" means the client's copy: the server's p.m3u changes
        // from a to b. The answers are relative to the starter, not to the connection role.
        QTest::newRow("sync, conflict, partner: the partner's copy on both sides")
            << "sync" << "server" << QStringList{a} << QStringList{b, "c.mp3=C"} << "partner" << QStringList{b, "c.mp3=C"}
            << QStringList{b, "c.mp3=C"} << true;
        QTest::newRow("sync, conflict, asIs: each keeps its own")
            << "sync" << "client" << QStringList{b} << QStringList{a} << "asIs" << QStringList{b} << QStringList{a} << true;
        // The server must stay as it was, so c.mp3 does not reach it. With "self" the client keeps
        // its own p.m3u while the two audio files still arrive.
        QTest::newRow("download: only the starter fetches")
            << "download" << "client" << QStringList{"s.mp3=S", "s.m4a=M", b} << QStringList{"c.mp3=C", a} << "self"
            << QStringList{b, "s.m4a=M", "s.mp3=S"} << QStringList{"c.mp3=C", a, "s.m4a=M", "s.mp3=S"} << true;
        // Files are kept by name, not content: keep.mp3 holds C here and S at the partner, yet
        // stays. The playlist goes without a question, keep.MP3 stays too, and other.m4a is not
        // fetched, since cleaning copies nothing.
        QTest::newRow("clean: the starter's files the partner lacks go")
            << "clean" << "client" << QStringList{"keep.mp3=S", "other.m4a=S"}
            << QStringList{"keep.mp3=C", "gone.mp3=C", "gone.m4a=C", a, "keep.MP3=C"} << "none"
            << QStringList{"keep.mp3=S", "other.m4a=S"} << QStringList{"keep.MP3=C", "keep.mp3=C"} << false;
        // Audio files of the same name count as present even when their contents differ, so x.mp3
        // stays 1 on one side and 2 on the other. Equal playlists raise no question.
        QTest::newRow("nothing to fetch") << "sync" << "server" << QStringList{"x.mp3=1", a} << QStringList{"x.mp3=2", a}
                                          << "none" << QStringList{"x.mp3=1", a} << QStringList{"x.mp3=2", a} << false;
    }
    void runs() {
        QFETCH(QString, mode);
        QFETCH(QString, starter);
        QFETCH(QStringList, serverFiles);
        QFETCH(QStringList, clientFiles);
        QFETCH(QString, answer);
        QFETCH(QStringList, serverAfter);
        QFETCH(QStringList, clientAfter);
        QFETCH(bool, asked);
        SyncSide server, client;
        QVERIFY(fillFolder(server.music, serverFiles));
        QVERIFY(fillFolder(client.music, clientFiles));
        QVERIFY(openPair(server, client));
        SyncSide& first = starter == "client" ? client : server;
        SyncSide& second = starter == "client" ? server : client;
        // Both answers are set before the run begins. The second side must not be asked at all,
        // which the count of 0 below confirms.
        first.conflictAnswer = answer;
        second.conflictAnswer = "none";
        if (mode == "sync") first.handler->sync();
        if (mode == "download") first.handler->download();
        if (mode == "clean") first.handler->clean();
        QVERIFY(waitFinished(server, client));
        QCOMPARE(describeFolder(server.music), sorted(serverAfter));
        QCOMPARE(describeFolder(client.music), sorted(clientAfter));
        QCOMPARE(first.asked, asked ? 1 : 0);
        QCOMPARE(second.asked, 0);
        // Both sides report the run, not just the starter, and the connection is still open after
        // it.
        for (SyncSide* side : {&server, &client}) {
            QCOMPARE(side->count(SyncNotify::start), 1);
            QCOMPARE(side->count(SyncNotify::finish), 1);
            QCOMPARE(side->errors(), QStringList());
            QCOMPARE(side->closed, 0);
        }
        // This check is tied to the row's name, so a renamed row needs the same change here.
        if (QString(QTest::currentDataTag()) == "nothing to fetch") {
            QCOMPARE(server.count(SyncNotify::setProgress), 0);
            QCOMPARE(client.count(SyncNotify::setProgress), 0);
        }
        if (mode == "clean") {
            // The list comparison also proves that the text came exactly once. The partner shows
            // no text for a clean.
            QCOMPARE(first.texts(SyncNotify::setText), QStringList{"Cleaning files"});
            QCOMPARE(second.count(SyncNotify::setText), 0);
            // Into the desktop trash, not gone for good.
            QCOMPARE(readAll(_xdg.dataHome() + "/Trash/files/gone.mp3"), QByteArray("C"));
        }
    }

    // The order in which files are sent shows up in the trace log alone, so the test captures
    // standard output and picks the names out of it.
    void requestOrderAndProgress() {
        SyncSide server, client;
        QVERIFY(fillFolder(server.music, {"one.mp3=1", "two.m4a=2", "p1.m3u=" + QString(pA), "p2.m3u=" + QString(pB)}));
        QVERIFY(openPair(server, client));
        // The switch is a reference to shared state, so it is turned off again once the run is
        // over to keep later tests quiet. The capture has to exist before the download starts.
        Logger::isLogTrace() = true;
        StdoutCapture out;
        client.handler->download();
        QVERIFY(waitFinished(server, client));
        Logger::isLogTrace() = false;
        const QString log = QString::fromUtf8(out.take());
        QStringList sent;
        const QRegularExpression line(QStringLiteral("Sending file: \"([^\"]*)\""));
        for (auto it = line.globalMatch(log); it.hasNext();) sent.append(it.next().captured(1));
        // Playlists go first, then .m4a, then .mp3, and within the playlists p2 comes before p1.
        QCOMPARE(sent, (QStringList{"p2.m3u", "p1.m3u", "two.m4a", "one.mp3"}));
        const QStringList progress{"1/4", "2/4", "3/4", "4/4"};
        QCOMPARE(client.texts(SyncNotify::setProgress), progress);
        QCOMPARE(server.texts(SyncNotify::setProgress), progress);
        // This constructor makes four copies of the text: it is reported once for each of the four
        // files, on both sides.
        QCOMPARE(client.texts(SyncNotify::setText), QStringList(4, "Downloading files"));
        QCOMPARE(server.texts(SyncNotify::setText), QStringList(4, "Sending files"));
        QCOMPARE(describeFolder(client.music), describeFolder(server.music));
    }

    void errorForOneList() {
        SyncSide server, client;
        // A playlist that is not UTF-8 fails the whole ".m3u" listing over there.
        QVERIFY(fillFolder(server.music, {"s.mp3=S", "other.m3u=" + QString(pA)}));
        // The byte 0xFF cannot occur in UTF-8, which makes this playlist unreadable as text.
        QVERIFY(writeAll(server.music + "/bad.m3u", "#EXTM3U\n\xff.mp3\n"));
        QVERIFY(fillFolder(client.music, {"mine.m3u=" + QString(pB)}));
        const auto serverBefore = folderContents(server.music);
        QVERIFY(openPair(server, client));
        client.handler->download();
        QVERIFY(waitFinished(server, client));
        // The .mp3 list is unaffected, so s.mp3 arrives. other.m3u is valid by itself but stays
        // behind, because its whole list failed.
        QCOMPARE(describeFolder(client.music), (QStringList{"mine.m3u=" + QString(pB), "s.mp3=S"}));
        QCOMPARE(folderContents(server.music), serverBefore);
        // One failure gives the client two messages: the one passed on by the partner, then its
        // own naming the list that could not be read. The server reports it once, without the
        // prefix.
        QCOMPARE(client.errors(), (QStringList{"(Error from partner) Undefined error", "Unable to read directory: .m3u"}));
        QCOMPARE(server.errors(), QStringList{"Undefined error"});
    }

    // The playlist lacks the #EXTM3U line. The server reports nothing, the client refuses to store
    // the file and names it, and the run goes on to fetch s.mp3.
    void playlistWithoutHeaderIsNotWritten() {
        SyncSide server, client;
        QVERIFY(fillFolder(server.music, {"raw.m3u=a.mp3\n", "s.mp3=S"}));
        QVERIFY(openPair(server, client));
        client.handler->download();
        QVERIFY(waitFinished(server, client));
        QCOMPARE(describeFolder(client.music), QStringList{"s.mp3=S"});
        QCOMPARE(client.errors(), QStringList{"File system error: raw.m3u"});
        QCOMPARE(server.errors(), QStringList());
    }

    // The folder is changed after pairing, so a path remembered from the time of connecting would
    // put the file into the old folder.
    void musicFolderReadAtEachUse() {
        SyncSide server, client;
        QVERIFY(fillFolder(server.music, {"s.mp3=S"}));
        QVERIFY(openPair(server, client));
        const QString chosenLater = client.root.path() + "/later";
        QDir().mkpath(chosenLater);
        client.music = chosenLater;
        client.handler->download();
        QVERIFY(waitFinished(server, client));
        QCOMPARE(describeFolder(chosenLater), QStringList{"s.mp3=S"});
        QCOMPARE(describeFolder(client.root.path() + "/music"), QStringList());
    }

    void noMusicFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("unset") << "";
        QTest::newRow("missing") << "/nonexistent/music";
    }
    void noMusicFolder() {
        QFETCH(QString, folder);
        SyncSide server, client;
        QVERIFY(fillFolder(server.music, {"s.mp3=S"}));
        QVERIFY(openPair(server, client));
        // Set after pairing, so that the run meets the bad folder and not the setup.
        client.music = folder;
        client.handler->download();
        QVERIFY(waitFinished(server, client));
        // Nothing listed here, nothing fetched: no path is formed from an empty folder.
        // The partner has no ".m4a" or ".m3u" files: those lists are skipped before any listing here.
        QCOMPARE(client.errors(), QStringList{"Unable to read directory: .mp3"});
        QCOMPARE(client.count(SyncNotify::setProgress), 0);
        // An empty folder name joined with "/" and the file name would give "/s.mp3", in the root
        // of the file system.
        QVERIFY(!QFileInfo::exists("/s.mp3"));
        // The partner asking this side's lists gets the listing failure.
        server.handler->download();
        // The 2 asks for the second run on this pair; the finish of the first must not satisfy the
        // wait.
        QVERIFY(waitFinished(server, client, 2));
        // Counting one message leaves room for other errors at the server, which this test does
        // not fix.
        QCOMPARE(server.errors().count("(Error from partner) Unable to read directory: .mp3"), 1);
    }

    void unpairMidFile() {
        SyncSide server, client;
        // 96 << 20 is 100663296 bytes, enough to keep the transfer going when the unpairing
        // starts.
        QVERIFY(writeAll(server.music + "/big.mp3", QByteArray(96 << 20, 'b')));
        QVERIFY(fillFolder(client.music, {"mine.mp3=C"}));
        const auto clientBefore = folderContents(client.music);
        QVERIFY(openPair(server, client));
        client.handler->download();
        // The server has begun to send the file.
        QVERIFY(QTest::qWaitFor([&] { return server.count(SyncNotify::setProgress) == 1; }, 5000));
        // The close is started and not awaited here. It proceeds while the next wait runs the
        // event loop, which both engines in this process depend on.
        startWithoutWaiting(client.handler->closeCurrChannel(), "unpair");
        QVERIFY(QTest::qWaitFor([&] { return server.closed == 1 && client.closed == 1; }, 10000));
        QVERIFY(!server.handler->isSyncing);
        QVERIFY(!client.handler->isSyncing);
        QVERIFY(!server.handler->isConnectionOpenOrConnecting());
        // No partial file, no temporary file left behind.
        QCOMPARE(folderContents(client.music), clientBefore);
        // Gives events still queued a chance to arrive, so that a second closing report would show
        // in the counts below.
        QCoreApplication::processEvents();
        QCOMPARE(server.closed, 1);
        QCOMPARE(client.closed, 1);
    }

    void bothStartAtOnce() {
        SyncSide server, client;
        QVERIFY(fillFolder(server.music, {"s.mp3=S", "p.m3u=" + QString(pA)}));
        QVERIFY(fillFolder(client.music, {"c.m4a=C"}));
        QVERIFY(openPair(server, client));
        StdoutCapture out;
        // The event loop is not run by the test between the two calls, so both sides have begun
        // before either can learn of the other's request.
        server.handler->sync();
        client.handler->sync();
        QVERIFY(waitFinished(server, client));
        const QString log = QString::fromUtf8(out.take());
        QCOMPARE(describeFolder(server.music), describeFolder(client.music));
        QCOMPARE(describeFolder(server.music), (QStringList{"c.m4a=C", "p.m3u=" + QString(pA), "s.mp3=S"}));
        // One run, the server's: the client dropped its steps and served it.
        QCOMPARE(server.count(SyncNotify::start), 1);
        // The client counts two starts: one for its own attempt and one for the server's run that
        // it then served.
        QCOMPARE(client.count(SyncNotify::start), 2);
        QVERIFY2(log.contains("our steps are dropped"), qPrintable(log));
        QVERIFY2(log.contains("START_SYNCING ignored: our run is under way"), qPrintable(log));
        QCOMPARE(server.errors(), QStringList());
        QCOMPARE(client.errors(), QStringList());
    }

    // Names in the music folder can be links that lead out of it. Received files must neither
    // replace such a link nor be written through it.
    void receivedTargetIsALink() {
        SyncSide server, client;
        QVERIFY(fillFolder(server.music, {"p.m3u=" + QString(pB), "s.mp3=S"}));
        const QString outside = client.root.path() + "/outside.m3u";
        QVERIFY(writeAll(outside, pA));
        QVERIFY(QFile::link(outside, client.music + "/p.m3u"));
        // This link leads nowhere. Writing through it would create nowhere.mp3 outside the music
        // folder.
        QVERIFY(QFile::link(client.root.path() + "/nowhere.mp3", client.music + "/s.mp3"));
        // Taken from the root folder rather than the music folder, so that changes outside the
        // latter are noticed too.
        const auto before = folderContents(client.root.path());
        QVERIFY(openPair(server, client));
        // Choosing the partner's copy makes the run try to replace p.m3u; keeping the client's own
        // would leave the link untested.
        client.conflictAnswer = "partner";
        client.handler->download();
        QVERIFY(waitFinished(server, client));
        QCOMPARE(folderContents(client.root.path()), before);
        QCOMPARE(readAll(outside), QByteArray(pA));
        QVERIFY(client.errors().contains("File system error: p.m3u"));
        QVERIFY(client.errors().contains("File system error: s.mp3"));
    }

    void fileAboveTheCap() {
        SyncSide server, client;
        QVERIFY(fillFolder(server.music, {"big.mp3=0123456789", "small.mp3=01"}));
        // The cap is set at the sending side: big.mp3 has 10 bytes and is refused, small.mp3 has 2
        // and passes. The refusal costs one file, not the run, and the client sees it as the
        // partner's error.
        server.handler->setFileCap(5);
        QVERIFY(openPair(server, client));
        client.handler->download();
        QVERIFY(waitFinished(server, client));
        QCOMPARE(describeFolder(client.music), QStringList{"small.mp3=01"});
        QCOMPARE(client.errors(), QStringList{"(Error from partner) File system error"});
        QCOMPARE(server.errors(), QStringList{"File system error"});
    }

    // The text form uses real tabs and line breaks, and a missing body is written as null rather
    // than as an empty string.
    void notificationText() {
        QCOMPARE((UiNotification{SyncNotify::setProgress, QStringLiteral("1/2")}).toString(),
                 QStringLiteral("{\n\ttype: setProgress,\n\tbody: 1/2\n}"));
        QCOMPARE((UiNotification{SyncNotify::start, std::nullopt}).toString(), QStringLiteral("{\n\ttype: start,\n\tbody: null\n}"));
    }
};

// Runs without a GUI but with a core application, whose event loop the waits need. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestWsSync)
#include "tst_ws_sync.moc"
