#include "logic/Console.h"
#include "logic/Logger.h"
#include "logic/async.h"
#include "nonregular.h"
#include "testutil.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

// Console and file lines, switches and rotation of the log file.
class TestLogger : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString logPath() const { return _dir.path() + "/log.txt"; }
    QString previousPath() const { return _dir.path() + "/log_previous.txt"; }
    static qint64 lineBytes(const QString& consoleText) { return 20 + consoleText.toUtf8().size() + 1; }
    void makeLog(qint64 size) {
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(f.resize(size)); // sparse: no 50 MB written
    }

private Q_SLOTS:
    void init() {
        Logger::setLogLevels(false, false, true, false, false);
        Logger::setLogFilepath(logPath()); // lines a test kept land here and are removed with the file
        QFile::remove(logPath());
        QFile::remove(previousPath());
    }
    void cleanup() { Logger::clock() = [] { return QDateTime::currentDateTime(); }; }

    void exactBytesOfALine() {
        Logger logger(QStringLiteral("📑 Config: "));
        StdoutCapture out;
        logger.warn(QStringLiteral("x"));
        QCOMPARE(out.take(), QByteArray("📑 Config: \x1b[33mx\x1b[0m\n"));
        const QByteArray file = readAll(logPath());
        QVERIFY2(QRegularExpression("^\\[\\d\\d-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\] 📑 Config: \x1b\\[33mx\x1b\\[0m\n$")
                     .match(QString::fromUtf8(file)).hasMatch(),
                 file.constData());
    }

    void levels_data() {
        QTest::addColumn<int>("which"); // 0 debug, 1 trace, 2 view, 3 build, 4 exception
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("debug off") << 0 << false << QByteArray();
        QTest::newRow("debug on") << 0 << true << QByteArray("p: \x1b[34m[DEBUG]: m\x1b[0m\n");
        QTest::newRow("trace off") << 1 << false << QByteArray();
        QTest::newRow("trace on") << 1 << true << QByteArray("p: [TRACE]: m\x1b[0m\n");
        QTest::newRow("view on") << 2 << true << QByteArray("p: 🌂 View: m\x1b[0m\n");
        QTest::newRow("build off") << 3 << false << QByteArray();
        QTest::newRow("build on") << 3 << true << QByteArray("p: 🏡 Build: m\x1b[0m\n");
        QTest::newRow("exception") << 4 << false << QByteArray("p: \x1b[31mException (load): m\nStacktrace: st\x1b[0m\n");
    }
    void levels() {
        QFETCH(int, which);
        QFETCH(bool, on);
        QFETCH(QByteArray, expected);
        Logger::setLogLevels(which == 3 && on, which == 0 && on, true, which == 1 && on, which == 2 && on);
        Logger logger(QStringLiteral("p: "));
        StdoutCapture out;
        switch (which) {
        case 0: logger.debug("m"); break;
        case 1: logger.trace("m"); break;
        case 2: logger.view("m"); break;
        case 3: logger.build("m"); break;
        default: logger.exception("load", "m", "st");
        }
        QCOMPARE(out.take(), expected);
        QCOMPARE(QFileInfo::exists(logPath()), !expected.isEmpty()); // nothing written means no file either
    }

    void fileSwitchAndNoPath() {
        Logger logger(QStringLiteral("p: "));
        Logger::setLogLevels({}, {}, false);
        logger.log("a");
        QVERIFY(!QFileInfo::exists(logPath()));
        Logger::setLogLevels({}, {}, true);
        Logger::setLogFilepath({});
        logger.log("b");
        QVERIFY(!QFileInfo::exists(logPath()));
    }

    // Lines logged before the log file is set reach it with the time they were logged, unless
    // file logging is off by then.
    void linesBeforeTheFileAreKept_data() {
        QTest::addColumn<bool>("isOnWhenSet");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("file logging on") << true
                                         << QByteArray("[26-03-07_09:05:01] p: a\x1b[0m\n"
                                                       "[26-03-07_09:05:02] p: \x1b[33mb\x1b[0m\n"
                                                       "[26-03-07_09:05:03] p: c\x1b[0m\n");
        QTest::newRow("file logging off") << false << QByteArray("[26-03-07_09:05:03] p: c\x1b[0m\n");
    }
    void linesBeforeTheFileAreKept() {
        QFETCH(bool, isOnWhenSet);
        QFETCH(QByteArray, expected);
        QDateTime now(QDate(2026, 3, 7), QTime(9, 5, 1));
        Logger::clock() = [&now] { return now; };
        Logger logger(QStringLiteral("p: "));
        Logger::setLogFilepath({});
        logger.log("a");
        Logger::setLogLevels({}, {}, false);
        logger.log("not for the file");
        Logger::setLogLevels({}, {}, true);
        now = now.addSecs(1);
        logger.warn("b");
        QVERIFY(!QFileInfo::exists(logPath()));

        now = now.addSecs(1);
        Logger::setLogLevels({}, {}, isOnWhenSet);
        Logger::setLogFilepath(logPath());
        Logger::setLogLevels({}, {}, true);
        logger.log("c");
        QCOMPARE(readAll(logPath()), expected);
    }

    void keptLinesAreBounded() {
        Logger logger(QStringLiteral("p: "));
        Logger::setLogFilepath({});
        constexpr int lineSize = 1024;
        const int total = int(Logger::maxKeptBytes / lineSize) + 36;
        for (int i = 0; i < total; ++i) {
            const QString message = QStringLiteral("m%1 ").arg(i, 3, 10, QLatin1Char('0'));
            logger.log(message + QString(lineSize - int(lineBytes("p: " + message + "\x1b[0m")), QLatin1Char('x')));
        }
        Logger::setLogFilepath(logPath());
        const QList<QByteArray> lines = readAll(logPath()).split('\n');
        const int kept = int(Logger::maxKeptBytes / lineSize);
        QCOMPARE(lines.size(), kept + 2); // the kept lines, the note, and the empty text after the last break
        QCOMPARE(lines.first().size(), lineSize - 1);
        QVERIFY(lines.first().contains("] p: m000 x"));
        QVERIFY(lines.at(kept - 1).contains(QStringLiteral("] p: m%1 x").arg(kept - 1, 3, 10, QLatin1Char('0')).toUtf8()));
        QVERIFY2(lines.at(kept).endsWith("] \x1b[33m36 lines logged before the log file was set are left out\x1b[0m"),
                 lines.at(kept).constData());
    }

    void sizeIsTestedOnWritesOneAndFiftyOne() {
        Logger logger(QStringLiteral("p: "));
        makeLog(Logger::maxLogFileSize + 1);
        logger.log("1");
        QVERIFY(QFileInfo::exists(previousPath())); // first write tests and moves
        QVERIFY(!QFileInfo::exists(logPath()));
        for (int i = 2; i <= 50; ++i) {
            if (i == 2) makeLog(Logger::maxLogFileSize + 1);
            logger.log(QString::number(i));
        }
        QVERIFY(QFileInfo(logPath()).size() > Logger::maxLogFileSize); // writes 2..50 do not test
        logger.log("51");
        QVERIFY(!QFileInfo::exists(logPath()));
        // The moved file ends with the line that triggered the move and replaced the older previous file.
        QFile prev(previousPath());
        QVERIFY(prev.open(QIODevice::ReadOnly));
        prev.seek(prev.size() - 20);
        QVERIFY(prev.readAll().endsWith("51\x1b[0m\n"));
        logger.log("52");
        QVERIFY(QFileInfo(logPath()).size() < 100);
    }

    void boundary_data() {
        QTest::addColumn<qint64>("sizeAfterLine");
        QTest::addColumn<bool>("moved");
        QTest::newRow("exactly the limit") << Logger::maxLogFileSize << false;
        QTest::newRow("one byte over") << Logger::maxLogFileSize + 1 << true;
    }
    void boundary() {
        QFETCH(qint64, sizeAfterLine);
        QFETCH(bool, moved);
        Logger logger(QStringLiteral("p: "));
        makeLog(sizeAfterLine - lineBytes(QStringLiteral("p: m\x1b[0m")));
        logger.log("m");
        QCOMPARE(QFileInfo::exists(previousPath()), moved);
        if (!moved) QCOMPARE(QFileInfo(logPath()).size(), sizeAfterLine);
    }

    void failedAppendNeverThrows() {
        Logger::setLogFilepath(_dir.path() + "/missing/dir/log.txt");
        Logger logger(QStringLiteral("p: "));
        StdoutCapture out;
        logger.log("m");
        const QByteArray console = out.take();
        QVERIFY(console.startsWith("p: m\x1b[0m\nError writing to log file.\n\tError: "));
        QCOMPARE(console.count("Error writing"), 1); // no recursion into logging
    }

    // A write that fails on the way to the disk is told with the system's reason. (A full disk
    // cannot be had on a regular file here: /dev/full is a device, which is not opened at all.)
    void failedWriteIsToldWithTheSystemsReason_data() {
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("file size limit") << QByteArray("File too large");
    }
    void failedWriteIsToldWithTheSystemsReason() {
        QFETCH(QByteArray, reason);
        // A file of its own, so the next test's file has missed no lines.
        const QString path = _dir.path() + "/limited.txt";
        QVERIFY(writeAll(path, QByteArray(4096, '.')));
        const FileSizeLimit limit(4096);
        Logger::setLogFilepath(path);
        Logger logger(QStringLiteral("p: "));
        StdoutCapture out;
        logger.log("m");
        const QByteArray console = out.take();
        QVERIFY2(console.contains("Error writing to log file.\n\tError: " + reason + "\n"), console.constData());
    }

    // Anything but a regular file in the log file's place is not opened: opening a FIFO blocks
    // until a reader comes, and a link may lead anywhere. The line is lost from the file, told once
    // on the console, and the caller goes on.
    void nonRegularLogFileIsNotOpened_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("fifo with a reader") << "fifo" << "a FIFO";
        QTest::newRow("folder") << "folder" << "a directory";
        QTest::newRow("link loop") << "link loop" << "a symbolic link loop";
        QTest::newRow("dangling link") << "dangling link" << "a symbolic link to nothing";
        QTest::newRow("link to a device") << "device link" << "a symbolic link to a character device";
    }
    void nonRegularLogFileIsNotOpened() {
        QFETCH(QString, kind);
        QFETCH(QString, told);
        const QString path = _dir.path() + "/" + QString(kind).replace(' ', '-') + "/log.txt";
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(kind == "device link" ? QFile::link("/dev/full", path) : placeNonRegular(path, kind));
        // A reader on the FIFO, so that an open for writing would not block but write to it.
        int reader = -1;
        if (kind == "fifo") QVERIFY((reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK)) >= 0);
        Logger::setLogFilepath(path);
        Logger logger(QStringLiteral("p: "));
        StdoutCapture out;
        logger.log("one");
        logger.log("two");
        const QByteArray console = out.take();
        QVERIFY2(console.contains("Error writing to log file.\n\tError: " + path.toUtf8() + " is " + told.toUtf8() +
                                  ", not a regular file\n"),
                 console.constData());
        QCOMPARE(console.count("Error writing"), 1);
        QVERIFY(console.endsWith("p: two\x1b[0m\n"));
        if (reader >= 0) {
            char byte = 0;
            QVERIFY(::read(reader, &byte, 1) <= 0); // nothing came through the FIFO
            ::close(reader);
        }
        QVERIFY(!QFileInfo::exists(path + ".gone")); // a dangling link's target is not made
    }

    // A log file that cannot be written is told once, not per line; once it can be written again
    // it gets the lines from then on, after a note of how many it missed.
    void unwritableFileIsToldOnceAndResumes() {
        QVERIFY(QDir().mkpath(logPath())); // a folder in its place: no append works, even as root
        Logger logger(QStringLiteral("p: "));
        StdoutCapture out;
        for (const char* line : {"one", "two", "three"}) logger.log(line);
        QByteArray console = out.take();
        QCOMPARE(console.count("Error writing to log file.\n\tError: "), 1);
        QVERIFY(console.contains("p: three\x1b[0m\n"));

        QVERIFY(QDir(logPath()).removeRecursively());
        logger.log("four");
        logger.log("five");
        console = out.take();
        QVERIFY2(!console.contains("Error writing"), console.constData());
        const QList<QByteArray> lines = readAll(logPath()).split('\n');
        QCOMPARE(lines.size(), 4); // three lines and the empty rest
        QVERIFY(lines.at(0).endsWith("] \x1b[33m3 lines could not be written to the log file\x1b[0m"));
        QVERIFY(lines.at(1).endsWith("] p: four\x1b[0m"));
        QVERIFY(lines.at(2).endsWith("] p: five\x1b[0m"));
    }

    // A console that takes nothing (a pipe nobody reads, a full device) holds no thread that logs:
    // the lines it cannot take are dropped, the log file keeps them all, each thread's lines keep
    // their order, and once it takes lines again it is told once how many it missed. Qt's own
    // warnings, on stderr, go the same way.
    void aConsoleThatTakesNothingHoldsNoThread_data() {
        QTest::addColumn<QByteArray>("console");
        QTest::addColumn<bool>("isQt"); // Qt's warnings to stderr, not the logger's lines to stdout
        for (const char* console : {"unread pipe", "unread socket", "unread terminal", "/dev/full"}) {
            QTest::addRow("logger, %s", console) << QByteArray(console) << false;
            QTest::addRow("Qt warnings, %s", console) << QByteArray(console) << true;
        }
    }
    void aConsoleThatTakesNothingHoldsNoThread() {
        QFETCH(QByteArray, console);
        QFETCH(bool, isQt);
        const int fd = isQt ? STDERR_FILENO : STDOUT_FILENO;
        int readEnd = -1;
        int target = -1;
        if (console == "unread pipe") {
            int fds[2];
            QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
            ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
            readEnd = fds[0];
            target = fds[1];
        } else if (console == "unread socket") { // as the journal takes a service's output
            int fds[2];
            QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
            const int small = 4096;
            ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
            readEnd = fds[0];
            target = fds[1];
        } else if (console == "unread terminal") { // a terminal nobody reads, as one paused with Ctrl-S
            readEnd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(readEnd >= 0 && ::grantpt(readEnd) == 0 && ::unlockpt(readEnd) == 0);
            target = ::open(::ptsname(readEnd), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(target >= 0);
            termios raw{};
            QVERIFY(::tcgetattr(target, &raw) == 0);
            ::cfmakeraw(&raw); // the lines come back as they were written
            QVERIFY(::tcsetattr(target, TCSANOW, &raw) == 0);
            ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
        } else {
            target = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            QVERIFY(target >= 0);
        }
        std::fflush(nullptr);
        QVERIFY(flushConsole(std::chrono::seconds(30), std::chrono::seconds(30)));
        const int saved = ::dup(fd);
        ::dup2(target, fd);
        ::close(target);
        const QtMessageHandler testHandler = isQt ? qInstallMessageHandler(nullptr) : nullptr;
        if (isQt) routeQtMessagesToConsole();

        constexpr int threads = 4;
        constexpr int perThread = 5000;
        const QString filler(150, QLatin1Char('x'));
        std::atomic<int> finished{0};
        std::vector<std::thread> loggers;
        for (int t = 0; t < threads; ++t)
            loggers.emplace_back([&, t] {
                Logger::setLogFilepath(logPath());
                Logger logger;
                for (int i = 0; i < perThread; ++i) {
                    const QString line = QStringLiteral("t%1 %2 ").arg(t).arg(i, 5, 10, QLatin1Char('0')) + filler;
                    if (isQt) qWarning().noquote() << line;
                    else logger.log(line);
                }
                ++finished;
            });
        const bool unheld = QTest::qWaitFor([&] { return finished == threads; }, 30'000);
        // What the console got, until `done` holds for it or the time is up.
        QByteArray got;
        const auto readUntil = [&](const std::function<bool()>& done) {
            const QDeadlineTimer deadline(30'000);
            while (!done() && !deadline.hasExpired()) {
                pollfd ready{readEnd, POLLIN, 0};
                if (::poll(&ready, 1, 100) <= 0) continue;
                char buffer[65536];
                const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, n);
            }
        };
        const QByteArray noteEnd = " lines could not be written to the console\x1b[0m\n";
        QString failure;
        if (!unheld) failure = QStringLiteral("a thread that logged waited on the console");
        if (readEnd >= 0) {
            readUntil([&] { return finished == threads && got.contains(noteEnd); }); // lets held threads go
        } else {
            QVERIFY(flushConsole(std::chrono::seconds(30), std::chrono::seconds(30)));
            const QString capture = _dir.path() + "/console.txt";
            readEnd = ::open(QFile::encodeName(capture).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(readEnd, fd);
        }
        for (std::thread& thread : loggers) thread.join();
        // The console takes lines again: the next one comes after the note.
        if (isQt) qWarning("after");
        else Logger().log(QStringLiteral("after"));
        if (console.startsWith("unread")) {
            readUntil([&] { return got.contains("after"); });
        } else {
            flushConsole(std::chrono::seconds(30), std::chrono::seconds(30));
            got = readAll(_dir.path() + "/console.txt");
        }
        std::fflush(nullptr);
        flushConsole(std::chrono::seconds(30), std::chrono::seconds(30));
        ::dup2(saved, fd);
        ::close(saved);
        ::close(readEnd);
        if (isQt) qInstallMessageHandler(testHandler);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QList<int> next(threads, 0);
        qint64 shown = 0;
        qint64 dropped = 0;
        int notes = 0;
        const QList<QByteArray> lines = got.split('\n');
        const QRegularExpression numbered("^t(\\d) (\\d+) x+(\x1b\\[0m)?$");
        for (const QByteArray& line : lines) {
            if (line.endsWith(noteEnd.chopped(1))) {
                ++notes;
                dropped += line.mid(5, line.indexOf(' ') - 5).toLongLong();
                continue;
            }
            const QRegularExpressionMatch match = numbered.match(QString::fromUtf8(line));
            if (!match.hasMatch()) continue;
            const int t = match.captured(1).toInt();
            const int i = match.captured(2).toInt();
            QVERIFY2(i >= next[t], line.constData()); // in the order logged
            next[t] = i + 1;
            ++shown;
        }
        QCOMPARE(notes, 1);
        QVERIFY2(dropped > 0, got.right(300).constData());
        QCOMPARE(shown + dropped, qint64(threads * perThread));
        QVERIFY2(lines.size() >= 2 && lines.at(lines.size() - 2).contains("after"), got.right(300).constData());
        if (isQt) return;
        // The file has every line.
        const QByteArray file = readAll(logPath());
        QCOMPARE(file.count(filler.toUtf8() + "\x1b[0m\n"), qsizetype(threads * perThread));
    }

    // A worker has no log file: what a job logs reaches the file through the thread that awaits it.
    void workerLinesReachTheFile() {
        StdoutCapture out;
        auto job = runOnWorker([] {
            gLogger().warn(QStringLiteral("on the worker"));
            return Logger::logFilepath().isEmpty();
        });
        QVERIFY(waitForTask(std::move(job)));
        QCOMPARE(out.take().count("on the worker"), 1);
        const QByteArray file = readAll(logPath());
        QVERIFY2(QRegularExpression("^\\[\\d\\d-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\] \x1b\\[33mon the worker\x1b\\[0m\n$")
                     .match(QString::fromUtf8(file)).hasMatch(),
                 file.constData());
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
