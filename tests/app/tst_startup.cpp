#include "logic/Config.h"
#include "logic/slowdown.h"
#include "nonregular.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <optional>
#include <vector>

#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// SIGTERM ends the player within 2 s; a sanitizer build's player has a longer shutdown bound.
constexpr int sigtermBoundMs = 2000 * sanitizerSlowdown;
// Waits end on their event; the bound only keeps a broken run from hanging, also on a busy machine.
constexpr int waitMs = 60'000;

// Starts the real player with `actions` on its descriptors; 0 when it could not be started.
pid_t spawnPlayer(const QProcessEnvironment& env, const QStringList& args, const posix_spawn_file_actions_t& actions) {
        QList<QByteArray> argBytes{QByteArray(CORVANE_BINARY)}, envBytes;
        for (const QString& arg : args) argBytes << arg.toLocal8Bit();
        for (const QString& entry : env.toStringList()) envBytes << entry.toLocal8Bit();
        std::vector<char*> argv, envp;
        for (QByteArray& arg : argBytes) argv.push_back(arg.data());
        for (QByteArray& entry : envBytes) envp.push_back(entry.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, CORVANE_BINARY, &actions, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}

// A started player that is killed if it still runs when the object goes.
class SpawnedPlayer {
public:
    SpawnedPlayer() = default;
    SpawnedPlayer(const SpawnedPlayer&) = delete;
    SpawnedPlayer& operator=(const SpawnedPlayer&) = delete;
    ~SpawnedPlayer() {
        if (_pid > 0 && !_status) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return _pid; }
    // The wait status once the player has ended.
    std::optional<int> status() {
        int status = 0;
        if (!_status && ::waitpid(_pid, &status, WNOHANG) == _pid) _status = status;
        return _status;
    }

protected:
    pid_t _pid = 0;

private:
    std::optional<int> _status;
};

// The real player writing its output (and errors) into a pipe of one page, which the test reads
// only when it chooses.
class PipedPlayer : public SpawnedPlayer {
public:
    PipedPlayer(const QProcessEnvironment& env, const QStringList& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        _fd = fds[0];
        _capacity = ::fcntl(_fd, F_SETPIPE_SZ, 4096);
        ::fcntl(_fd, F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        _pid = spawnPlayer(env, args, actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
    }
    ~PipedPlayer() {
        if (_fd >= 0) ::close(_fd);
    }
    bool isStarted() const { return _pid > 0 && _capacity > 0; }
    const QByteArray& out() const { return _out; }
    // The reading end goes, as a pager that was quit or `| head` does.
    void closeOutput() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }
    // Reads at most one write's bytes; false once the output has ended.
    bool readOnce() {
        char buffer[65536];
        const ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n > 0) _out.append(buffer, n);
        return n != 0;
    }
    // Reads as the player writes, at once, until its output ends; false when it has not ended by
    // then. The player's shutdown never waits on the test's reading.
    bool readToTheEnd(int limitMs) {
        const QDeadlineTimer deadline(limitMs);
        for (;;) {
            pollfd ready{_fd, POLLIN, 0};
            const int n = ::poll(&ready, 1, int(deadline.remainingTime()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            if (!readOnce()) return true;
        }
    }
private:
    int _fd = -1;
    int _capacity = 0;
    QByteArray _out;
};

// The real player with its stdout and stderr on a console that takes nothing, as `kind` says: a
// pipe nobody reads, closed descriptors, /dev/full, or a terminal paused with Ctrl-S that nobody
// reads. Held descriptors (the pipe's reading end, the terminal's master) live with the object.
class StuckConsolePlayer : public SpawnedPlayer {
public:
    StuckConsolePlayer(const QProcessEnvironment& env, const QStringList& args, const QByteArray& kind) {
        int given = -1;
        if (kind == "unread pipe") {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return;
            _held = fds[0];
            given = fds[1];
        } else if (kind == "paused terminal") {
            _held = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (_held < 0 || ::grantpt(_held) != 0 || ::unlockpt(_held) != 0) return;
            given = ::open(::ptsname(_held), O_RDWR | O_NOCTTY | O_CLOEXEC);
            const char stop = 0x13; // Ctrl-S: the terminal's output stops
            if (given < 0 || ::write(_held, &stop, 1) != 1) return;
        } else if (kind == "/dev/full") {
            given = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (given >= 0) {
            posix_spawn_file_actions_adddup2(&actions, given, STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, given, STDERR_FILENO);
        } else if (kind == "closed stdout") {
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        }
        _pid = spawnPlayer(env, args, actions);
        posix_spawn_file_actions_destroy(&actions);
        if (given >= 0) ::close(given);
    }
    ~StuckConsolePlayer() {
        if (_held >= 0) ::close(_held);
    }

private:
    int _held = -1;
};

// Freed memory is overwritten with a pattern, so that a use of it after it was freed (at the end
// of the process) crashes the normal build instead of reading what was left there.
QProcessEnvironment perturbed(QProcessEnvironment env) {
    env.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
    return env;
}

// The player's first stat or access of `path` waits at the FIFO `fifo` (made here) until the test
// opens it for writing (then the player is there) and closes it again: a test-only library
// preloaded into the player holds the call.
bool holdAtStatOf(QProcessEnvironment& env, const QString& path, const QByteArray& fifo) {
    env.insert("LD_PRELOAD", CORVANE_STAT_GATE);
    env.insert("CORVANE_GATE_PATH", path);
    env.insert("CORVANE_GATE_FIFO", QFile::decodeName(fifo));
#ifdef CORVANE_SANITIZED
    // The sanitizer's runtime comes after the preloaded library then.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
#endif
    return ::mkfifo(fifo.constData(), 0600) == 0;
}

// Opens the FIFO for writing once the player has it open for reading; -1 before.
int openGate(const QByteArray& fifo) { return ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }

// A file as the file system knows it: a whole-file write makes a new one in its place.
struct FileIdentity {
    ino_t inode;
    timespec modified;
    bool operator==(const FileIdentity& o) const {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};
std::optional<FileIdentity> fileIdentity(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_ino, info.st_mtim};
}
} // namespace

// The real player binary, headless, with a private data folder.
class TestStartup : public QObject {
    Q_OBJECT

    // Ends as soon as the line comes: a long bound costs nothing, and a sanitizer build on a busy
    // machine takes long to its window.
    static bool waitForOutput(QProcess& p, QByteArray& out, const QByteArray& needle) {
        return readOutputUntil(p, out, [&needle](const QByteArray& o) { return o.contains(needle); }, 120'000);
    }

    // The lines of `log` holding each of `needles`, in that order, each with its time stamp; empty
    // when one is missing or out of order.
    static QList<QByteArray> stampedLinesInOrder(const QByteArray& log, const QList<QByteArray>& needles) {
        const QList<QByteArray> lines = log.split('\n');
        const QRegularExpression stamp("^\\[\\d\\d-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\] ");
        QList<QByteArray> found;
        qsizetype from = 0;
        for (const QByteArray& needle : needles) {
            while (from < lines.size() && !lines.at(from).contains(needle)) ++from;
            if (from == lines.size() || !stamp.match(QString::fromUtf8(lines.at(from))).hasMatch()) return {};
            found << lines.at(from++);
        }
        return found;
    }

private Q_SLOTS:
    // Lines logged while the settings are read reach the log file once its path is known.
    void startsAndQuitsOnSigterm_data() {
        QTest::addColumn<QByteArray>("settings"); // none when null
        QTest::addColumn<QList<QByteArray>>("startLines");
        QTest::newRow("no settings file") << QByteArray() << QList<QByteArray>{"📑 Config: INFO: Creating default config file"};
        QTest::newRow("damaged settings file")
            << QByteArray("{\"musicSourceDir\":\"/home/u/Music\",\"volume\":0.")
            << QList<QByteArray>{"📑 Config: Warning: Wrong config json", "📑 Config: INFO: Trying reinit config",
                                 "Damaged config file moved to ", "📑 Config: INFO: Creating default config file"};
    }
    void startsAndQuitsOnSigterm() {
        QFETCH(QByteArray, settings);
        QFETCH(QList<QByteArray>, startLines);
        TempXdg xdg;
        const QString appDir = xdg.appDir();
        if (!settings.isNull()) {
            QDir().mkpath(appDir);
            QVERIFY(writeAll(appDir + "/config.json", settings));
        }
        const QString music = xdg.root.path() + "/Music";
        QDir().mkpath(music);
        QProcess p;
        p.setProcessEnvironment(xdg.processEnvironment());
        p.start(CORVANE_BINARY, {music});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QVERIFY2(waitForOutput(p, out, "Main window loaded"), out.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);

        const QByteArray config = readAll(appDir + "/config.json");
        QVERIFY2(config.startsWith("{\"musicSourceDir\":\"\",\"build\":\""), config.constData());
        const QByteArray log = readAll(appDir + "/log.txt");
        const QList<QByteArray> needles = startLines + QList<QByteArray>{"cli SOURCE_DIR=" + music.toUtf8(), "] CliArgs=[" + music.toUtf8() + "]\x1b[0m"};
        const QList<QByteArray> lines = stampedLinesInOrder(log, needles);
        QVERIFY2(lines.size() == needles.size(), log.constData());
        for (const QByteArray& line : lines) QVERIFY(out.contains(line.mid(line.indexOf("] ") + 2) + "\n"));

        const QStringList aside = QDir(appDir).entryList({"config.json.bad-*"}, QDir::Files);
        QCOMPARE(aside.size(), settings.isNull() ? 0 : 1);
        if (settings.isNull()) return;
        QCOMPARE(readAll(appDir + "/" + aside.first()), settings);
        QVERIFY(lines.at(2).endsWith("moved to " + (appDir + "/" + aside.first()).toUtf8() + "\x1b[0m"));
    }

    // SIGTERM before the window is loaded ends start-up at its next step, and the process the way a
    // closed window ends it; start-up writes the settings no more. The player is held meanwhile at
    // a stat of a path ($ROOT: the test's folder) that it makes at the step, right after `line`.
    void sigtermBeforeTheWindowEndsStartUp_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("heldAt");
        QTest::addColumn<QByteArray>("line");
        // As the settings are read: the folder named on the command line (missing), before the
        // build stamp's write.
        QTest::newRow("settings being read") << QByteArray("{\"musicSourceDir\":\"\"}") << QStringList{"$ROOT/missing"}
                                             << QString("$ROOT/missing") << QByteArray("cliArgs isNotEmpty");
        // The same step, right before the music folder's write of a large file (a folder that
        // exists) and the build stamp's.
        QTest::newRow("large settings about to be written")
            << "{\"musicSourceDir\":\"$ROOT/Music\",\"note\":\"" + QByteArray(50 * 1024 * 1024, 'n') + "\"}"
            << QStringList{"$ROOT/missing"} << QString("$ROOT/Music") << QByteArray("cliArgs: Directory/File");
        // As the appearance state is made, between the other states: its background image.
        QTest::newRow("states being made")
            << QByteArray("{\"musicSourceDir\":\"\",\"ambientMode\":\"sideways\",\"bgImagePath\":\"$ROOT/bg.png\"}")
            << QStringList() << QString("$ROOT/bg.png") << QByteArray("Unknown ambientMode in config");
    }
    void sigtermBeforeTheWindowEndsStartUp() {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, args);
        QFETCH(QString, heldAt);
        QFETCH(QByteArray, line);
        TempXdg xdg;
        const QString root = xdg.root.path();
        QDir().mkpath(xdg.appDir());
        QVERIFY(QDir().mkpath(root + "/Music"));
        const QString configPath = xdg.appDir() + "/config.json";
        QVERIFY(writeAll(configPath, settings.replace("$ROOT", root.toUtf8())));
        for (QString& arg : args) arg.replace("$ROOT", root);
        QProcessEnvironment env = perturbed(xdg.processEnvironment());
        const QByteArray gate = QFile::encodeName(root + "/gate");
        QVERIFY(holdAtStatOf(env, heldAt.replace("$ROOT", root), gate));
        PipedPlayer player(env, args);
        QVERIFY(player.isStarted());
        int gateFd = -1;
        QVERIFY(QTest::qWaitFor([&] { return player.readOnce(), (gateFd = openGate(gate)) >= 0; }, waitMs));
        // Logged right before the held call: the player is at the step.
        QTRY_VERIFY_WITH_TIMEOUT((player.readOnce(), player.out().contains(line)), waitMs);

        const QByteArray configAtSignal = readAll(configPath);
        const std::optional<FileIdentity> identityAtSignal = fileIdentity(configPath);
        QVERIFY(identityAtSignal);
        ::kill(player.pid(), SIGTERM);
        // The signal went to the held main thread, which handles it before the call goes on.
        ::close(gateFd);
        QVERIFY(player.readToTheEnd(waitMs));
        QTRY_VERIFY_WITH_TIMEOUT(player.status(), waitMs);
        const QByteArray tail = player.out().right(3000);
        QVERIFY2(WIFEXITED(*player.status()) && WEXITSTATUS(*player.status()) == 0, tail.constData());
        QVERIFY2(!player.out().contains("Shutdown did not end in time"), tail.constData());
        QVERIFY2(!player.out().contains("Main window loaded"), tail.constData());
        QVERIFY(player.out().contains("Start-up ended early: the process was asked to end"));
        QVERIFY(readAll(xdg.appDir() + "/log.txt").contains("Start-up ended early: the process was asked to end"));
        // Not written again, not even with the same bytes.
        QVERIFY2(readAll(configPath) == configAtSignal, qPrintable(QString::number(readAll(configPath).size())));
        QVERIFY(fileIdentity(configPath) == identityAtSignal);
    }

    // SIGTERM while the window's QML is being compiled: the compile runs on the engine's loader
    // thread, which the test holds at a module's qmldir that it serves through a FIFO. The main
    // thread ends start-up meanwhile; then the test lets the loader go, and the process ends in the
    // orderly way.
    void sigtermWhileTheWindowIsPrepared() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", "{\"musicSourceDir\":\"\"}"));
        const QString imports = xdg.root.path() + "/imports";
        QVERIFY(QDir().mkpath(imports + "/QtQuick/Controls/Basic"));
        const QByteArray gate = QFile::encodeName(imports + "/QtQuick/Controls/Basic/qmldir");
        QVERIFY(::mkfifo(gate.constData(), 0600) == 0);
        QProcessEnvironment env = perturbed(xdg.processEnvironment());
        env.insert("QML_IMPORT_PATH", imports);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(CORVANE_BINARY, {});
        QVERIFY(p.waitForStarted());
        // A FIFO opens for writing once a reader has it open: the loader then waits for its text.
        int gateFd = -1;
        QVERIFY(QTest::qWaitFor([&] { return (gateFd = ::open(gate.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, waitMs));
        ::kill(pid_t(p.processId()), SIGTERM);
        QByteArray out;
        const bool endedEarly = waitForOutput(p, out, "Start-up ended early: the process was asked to end");
        ::close(gateFd);
        QVERIFY2(endedEarly, out.right(3000).constData());
        QVERIFY(p.waitForFinished(waitMs));
        out += p.readAll();
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.right(3000).constData());
        QVERIFY2(!out.contains("Shutdown did not end in time"), out.right(3000).constData());
        QVERIFY(!out.contains("Main window loaded"));
    }

    // A FIFO, a folder or a link loop in the place of a state file is never opened: start-up
    // finishes, the scan of the music folder completes, and SIGTERM ends the process in 2 s.
    void stateFileInTheWay_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        for (const char* file : {"config.json", "cached_file_info.json", "keyMappings.json"})
            for (const char* kind : {"fifo", "folder", "link loop"}) QTest::addRow("%s as %s", file, kind) << file << kind;
    }
    void stateFileInTheWay() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        TempXdg xdg;
        const QString appDir = xdg.appDir();
        const QString music = xdg.root.path() + "/Music";
        QDir().mkpath(music);
        QDir().mkpath(appDir);
        QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), music + "/tone.mp3"));
        QVERIFY(writeAll(appDir + "/config.json", "{\"musicSourceDir\":\"" + music.toUtf8() + "\"}"));
        const QString path = appDir + "/" + file;
        QFile::remove(path);
        QVERIFY(placeNonRegular(path, kind));

        QProcess p;
        p.setProcessEnvironment(xdg.processEnvironment());
        p.start(CORVANE_BINARY, {music}); // the music folder also when the settings are lost
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QVERIFY2(waitForOutput(p, out, "Main window loaded"), out.constData());
        // The scan ends with the tag cache written; what stood in its place is kept aside.
        const QString cache = appDir + "/cached_file_info.json";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(cache).isFile() && readAll(cache).contains("\"tone.mp3\""), 20'000);
        if (file == "cached_file_info.json")
            QCOMPARE(QDir(appDir).entryList({"cached_file_info.json.bad-*"}, QDir::AllEntries | QDir::System).size(), 1);

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY2(p.waitForFinished(sigtermBoundMs), "still running after SIGTERM");
        QVERIFY(sinceSignal.elapsed() < sigtermBoundMs);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        out += p.readAllStandardOutput();
        QVERIFY2(out.contains(path.toUtf8() + " is a"), out.constData()); // what stood there was told
        QVERIFY(!QFileInfo(cache).isSymLink());
    }

    // A huge settings file keeps start-up busy; SIGTERM at each step of it (inside one long value
    // too, while the application object is still being made, while the states are made, while the
    // window's QML compiles, and once the window is there) ends the process the orderly way, in
    // 2 s, and start-up leaves the file as it was. The test holds the player at the step, or sees
    // it there, before the signal.
    void sigtermDuringABusyStartUp_data() {
        QTest::addColumn<QByteArray>("shape");  // "keys": many small ones; "value": one long text
        QTest::addColumn<bool>("isStamped");    // holds this build's stamp: start-up writes nothing
        QTest::addColumn<QByteArray>("step");   // where start-up is at the signal
        for (const char* shape : {"keys", "value"})
            QTest::addRow("%s, once read", shape) << QByteArray(shape) << false << QByteArray("parse");
        QTest::newRow("value, while the application object is made") << QByteArray("value") << true << QByteArray("host");
        QTest::newRow("value, while the states are made") << QByteArray("value") << true << QByteArray("states");
        QTest::newRow("value, while the window is prepared") << QByteArray("value") << true << QByteArray("window types");
        QTest::newRow("value, once the window is loaded") << QByteArray("value") << true << QByteArray("window");
    }
    void sigtermDuringABusyStartUp() {
        QFETCH(QByteArray, shape);
        QFETCH(bool, isStamped);
        QFETCH(QByteArray, step);
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QByteArray settings = "{\"musicSourceDir\":\"\"";
        if (isStamped) settings += ",\"build\":\"" + QByteArray(Config::buildStamp) + "\"";
        // Logged as the appearance state is made, right before its background image is looked for.
        const QByteArray statesLine = "Unknown ambientMode in config";
        const QString bgImage = xdg.root.path() + "/bg.png";
        if (step == "states") settings += ",\"ambientMode\":\"sideways\",\"bgImagePath\":\"" + bgImage.toUtf8() + "\"";
        constexpr qsizetype size = 50 * 1024 * 1024;
        settings.reserve(size + 1024);
        if (shape == "value") settings += ",\"note\":\"" + QByteArray(size - settings.size() - 10, 'n') + "\"";
        for (int i = 0; settings.size() < size; ++i) settings += ",\"key" + QByteArray::number(i) + "\":[0.5,\"text\"]";
        settings += "}";
        const QString configPath = xdg.appDir() + "/config.json";
        QVERIFY(writeAll(configPath, settings));
        const std::optional<FileIdentity> identity = fileIdentity(configPath);
        QVERIFY(identity);
        QProcessEnvironment env = perturbed(xdg.processEnvironment());
        // A FIFO the player reads at the step holds it there: Qt's logging rules while the
        // application object is made, a QML module's qmldir while the window compiles; and one
        // that a call it makes waits on: the look for the background image as the states are made.
        QByteArray gate;
        if (step == "host") {
            gate = QFile::encodeName(xdg.root.path() + "/logging.ini");
            env.insert("QT_LOGGING_CONF", QFile::decodeName(gate));
        } else if (step == "window types") {
            const QString imports = xdg.root.path() + "/imports";
            QVERIFY(QDir().mkpath(imports + "/QtQuick/Controls/Basic"));
            gate = QFile::encodeName(imports + "/QtQuick/Controls/Basic/qmldir");
            env.insert("QML_IMPORT_PATH", imports);
        } else if (step == "states") {
            gate = QFile::encodeName(xdg.root.path() + "/gate");
            QVERIFY(holdAtStatOf(env, bgImage, gate));
        }
        if (!gate.isEmpty() && step != "states") QVERIFY(::mkfifo(gate.constData(), 0600) == 0);
        PipedPlayer player(env, {});
        QVERIFY(player.isStarted());
        int gateFd = -1;
        if (!gate.isEmpty()) {
            // A FIFO opens for writing once a reader has it open: the player then waits for its text.
            QVERIFY(QTest::qWaitFor([&] { return player.readOnce(), (gateFd = openGate(gate)) >= 0; }, waitMs));
            if (step == "states") QTRY_VERIFY_WITH_TIMEOUT((player.readOnce(), player.out().contains(statesLine)), waitMs);
        } else if (step == "parse") {
            // Once the process has read the file (its read bytes, in /proc) it is parsing it.
            const auto bytesRead = [pid = player.pid()] {
                const QByteArray io = readAll(QStringLiteral("/proc/%1/io").arg(pid));
                const qsizetype at = io.indexOf("rchar: ");
                return at < 0 ? 0 : io.mid(at + 7, io.indexOf('\n', at) - at - 7).toLongLong();
            };
            QTRY_VERIFY_WITH_TIMEOUT((player.readOnce(), bytesRead() >= settings.size()), waitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT((player.readOnce(), player.out().contains("Main window loaded")), waitMs);
        }
        QVERIFY2(!player.status(), player.out().right(3000).constData());
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(player.pid(), SIGTERM);
        if (step == "window types") {
            // The main thread ends start-up without the loader; then the test lets the loader go.
            QTRY_VERIFY_WITH_TIMEOUT((player.readOnce(), player.out().contains("Start-up ended early")), waitMs);
        }
        if (gateFd >= 0) ::close(gateFd); // the text read as empty: the player goes on
        QVERIFY(player.readToTheEnd(waitMs));
        QTRY_VERIFY_WITH_TIMEOUT(player.status(), waitMs);
        QVERIFY(sinceSignal.elapsed() < sigtermBoundMs);
        // Start-up gave up at its step: the shutdown was the orderly one, not the watch thread's.
        const QByteArray tail = player.out().right(3000);
        QVERIFY2(WIFEXITED(*player.status()) && WEXITSTATUS(*player.status()) == 0, tail.constData());
        QVERIFY2(!player.out().contains("Shutdown did not end in time"), tail.constData());
        if (step != "window") {
            QVERIFY2(player.out().contains("Start-up ended early: the process was asked to end"), tail.constData());
            QVERIFY2(!player.out().contains("Main window loaded"), tail.constData());
        }
        QVERIFY(readAll(configPath) == settings); // kept as it was, not even written again
        QVERIFY(fileIdentity(configPath) == identity);
        QVERIFY(QDir(xdg.appDir()).entryList({"config.json.bad-*"}, QDir::AllEntries | QDir::System).isEmpty());
    }

    // A console that goes away (a pager quit, `| head`) ends nothing: the player starts, plays the
    // file it was given, and ends when asked, and its log file holds every line it logged.
    void aClosedOutputEndsNothing() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", "{\"musicSourceDir\":\"\"}"));
        const QString track = xdg.root.path() + "/tone.mp3";
        QVERIFY(QFile::copy(fixturePath("audio/tone.mp3"), track));
        QProcessEnvironment env = xdg.processEnvironment();
        env.insert("CORVANE_AUDIO_SINK", "fakesink");
        PipedPlayer player(env, {track});
        QVERIFY(player.isStarted());
        QTRY_VERIFY_WITH_TIMEOUT((player.readOnce(), !player.out().isEmpty()), waitMs);
        player.closeOutput();
        const QString logPath = xdg.appDir() + "/log.txt";
        // Logged after the console went: the window, and the track played.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath).contains("Main window loaded") && readAll(logPath).contains("played tone"), waitMs);
        QVERIFY(!player.status());
        ::kill(player.pid(), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(player.status(), waitMs);
        QVERIFY2(WIFEXITED(*player.status()) && WEXITSTATUS(*player.status()) == 0,
                 qPrintable(QString::number(*player.status())));
        // Each line printed before the console went is in the file too: a message's first line after
        // its time stamp, the further lines of a message of several as they are.
        const QByteArray log = readAll(logPath);
        for (const QByteArray& line : player.out().split('\n'))
            if (line.endsWith("\x1b[0m") && player.out().contains(line + '\n'))
                QVERIFY2(log.contains("] " + line + "\n") || log.contains("\n" + line + "\n"), line.constData());
    }

    // A console that takes nothing holds nothing: with a pipe nobody reads, closed descriptors,
    // /dev/full or a paused terminal, a first scan of a big music folder ends, the given track
    // plays, the log file gets every line, and SIGTERM ends the player in bounded time with 0. Debug
    // lines on make the console's share of the scan many times what a pipe or a socket holds.
    void aConsoleThatTakesNothingHoldsNothing_data() {
        QTest::addColumn<QByteArray>("kind");
        for (const char* kind : {"unread pipe", "closed stdout and stderr", "closed stdout", "/dev/full", "paused terminal"})
            QTest::newRow(kind) << QByteArray(kind);
    }
    void aConsoleThatTakesNothingHoldsNothing() {
        QFETCH(QByteArray, kind);
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        const QString music = xdg.root.path() + "/Music";
        QDir().mkpath(music);
        const QByteArray tone = readAll(fixturePath("audio/tone.mp3"));
        for (int i = 0; i < 4000; ++i)
            QVERIFY(writeAll(music + QStringLiteral("/track %1.mp3").arg(i, 4, 10, QLatin1Char('0')), tone));
        QVERIFY(writeAll(xdg.appDir() + "/config.json",
                         "{\"musicSourceDir\":\"" + music.toUtf8() + "\",\"logging.isLogDebug\":true}"));
        QProcessEnvironment env = perturbed(xdg.processEnvironment());
        env.insert("CORVANE_AUDIO_SINK", "fakesink");
        StuckConsolePlayer player(env, {music + "/track 0000.mp3"}, kind);
        QVERIFY(player.pid() > 0);
        const QString logPath = xdg.appDir() + "/log.txt";
        const QString cache = xdg.appDir() + "/cached_file_info.json";
        QTRY_VERIFY_WITH_TIMEOUT(readAll(logPath).contains("Main window loaded") && readAll(logPath).contains("played "), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(cache).contains("\"track 3999.mp3\""), waitMs); // the scan ended
        QVERIFY(!player.status());

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(player.pid(), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(player.status(), waitMs);
        QVERIFY2(sinceSignal.elapsed() < sigtermBoundMs, qPrintable(QString::number(sinceSignal.elapsed())));
        QVERIFY2(WIFEXITED(*player.status()) && WEXITSTATUS(*player.status()) == 0, qPrintable(QString::number(*player.status())));
        QVERIFY(readAll(logPath).contains("Got music files without cache"));
    }

    void invalidConfigStopsStartUp() {
        TempXdg xdg;
        QDir().mkpath(xdg.appDir());
        QVERIFY(writeAll(xdg.appDir() + "/config.json", "{\"volume\":1}"));
        QProcess p;
        p.setProcessEnvironment(xdg.processEnvironment());
        p.start(CORVANE_BINARY, {});
        QVERIFY(p.waitForFinished(20000));
        QVERIFY(p.exitCode() != 0);
        const QByteArray out = p.readAllStandardOutput();
        QCOMPARE(readAll(xdg.appDir() + "/config.json"), QByteArray("{\"volume\":1}"));
        // The failure and, on the next line, its reason reach the log file too.
        const QByteArray failed = "Start-up failed: Exception: Invalid config\x1b[0m";
        const QByteArray reason = "The settings file " + xdg.appDir().toUtf8() + "/config.json has no \"musicSourceDir\" key\x1b[0m";
        QVERIFY2(out.contains(failed + "\n\x1b[31m" + reason + "\n"), out.constData());
        const QByteArray log = readAll(xdg.appDir() + "/log.txt");
        const QList<QByteArray> lines = stampedLinesInOrder(log, {failed, reason});
        QVERIFY2(lines.size() == 2, log.constData());
        QVERIFY(log.contains(lines.at(0) + "\n" + lines.at(1) + "\n"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
