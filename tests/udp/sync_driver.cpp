// A headless copy of LAN sync for end-to-end runs: the network state over temp folders, the
// priority question answered from the arguments. Commands come on stdin, one a line; events go
// to stdout as lines starting "@@ " (the log shares stdout).
//
//   sync_driver --app DIR --music DIR --name NAME [--ip ADDR] [--answer self|partner|asIs|none]
//   commands: activate, deactivate, pair NAME, accept NAME, cancel, unpair, sync, download, clean,
//             state, stats (RSS and the longest event-loop stall), stats reset, quit
#include "logic/Config.h"
#include "logic/PriorityDialogHost.h"
#include "logic/async.h"
#include "states/NetworkState.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {
// Stands in for the priority dialog and answers at once, without suspending, so there is no open
// dialog for closePriorityDialog() to end. The counter goes into the state line, where a test can
// see whether the question came up.
class AnsweringDialogs : public PriorityDialogHost {
public:
    explicit AnsweringDialogs(QString answer) : _answer(std::move(answer)) {}
    int asked = 0;
    QCoro::Task<std::optional<QString>> showPriorityDialog() override {
        ++asked;
        // The word for "no choice" on the command line becomes an empty result, as from a dialog
        // left without an answer.
        if (_answer == QLatin1String("none")) co_return std::nullopt;
        co_return _answer;
    }
    void closePriorityDialog() override {}

private:
    QString _answer;
};

// Writes the line with one call and flushes it: stdout is usually a pipe here and fully buffered,
// so the reading test would otherwise wait for a line that is already written.
void emitLine(const QString& line) {
    const QByteArray bytes = QByteArrayLiteral("@@ ") + line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString snapshot(const NetworkState& s, const AnsweringDialogs& dialogs, int reloads) {
    QStringList candidates;
    for (const QVariant& v : s.pairCandidatesList()) {
        const QVariantMap c = v.toMap();
        candidates << c.value("name").toString() + QLatin1Char('@') + c.value("ip").toString() + QLatin1Char(':') +
                          c.value("wsPort").toString() + (c.value("isAcceptState").toBool() ? "*" : "");
    }
    // Each arg() fills the lowest marker still open, so the calls must keep the order of the
    // numbers. The "-" keeps the chosen field from being empty while no candidate is chosen.
    return QStringLiteral("state error=%1 active=%2 ip=%3 chosen=%4 paired=%5 syncing=%6 progress=%7/%8 errors=%9 asked=%10 "
                          "reloads=%11 candidates=%12")
        .arg(s.networkErrorValue())
        .arg(int(s.isNetworkActivated()))
        .arg(s.ipText(), s.chosenCandidateName().isEmpty() ? QStringLiteral("-") : s.chosenCandidateName())
        .arg(int(s.isShowSyncPage()))
        .arg(int(s.isSyncing()))
        .arg(s.progressDone)
        .arg(s.progressTotal)
        .arg(s.syncErrors->size())
        .arg(dialogs.asked)
        .arg(reloads)
        .arg(candidates.join(QLatin1Char(',')));
}
// "VmRSS" or "VmHWM" of /proc/self/status, in KiB.
qint64 statusKb(const char* key) {
    // For the key "VmRSS:" the line "VmRSS:", a tab and "5120 kB" loses the key and the tab, is
    // trimmed and split at the space, which gives 5120. The answer is -1 when the file does not
    // open or has no such line.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qsizetype(strlen(key)) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption appDir("app", "app folder", "dir"), musicDir("music", "music folder", "dir"),
        name("name", "device name", "name"), ip("ip", "address to use", "ip"), answer("answer", "priority answer", "answer", "none");
    parser.addOptions({appDir, musicDir, name, ip, answer});
    parser.process(app);

    Config config;
    config.appDir = parser.value(appDir);
    QDir().mkpath(config.appDir);
    const QString music = QDir::cleanPath(parser.value(musicDir));
    QDir().mkpath(music + QStringLiteral("/playlists"));
    config.musicSourceDirectory = music;
    config.playlistsDirectory = music + QStringLiteral("/playlists");
    config.deviceName = parser.value(name);
    waitForTask(config.updateIps());
    // A requested address that the interface scan did not find is put in front as an interface of
    // its own, before the state is built on this config.
    if (parser.isSet(ip) && !config.allIps().contains(parser.value(ip)))
        config.networkInterfaces.prepend({QStringLiteral("given"), {parser.value(ip)}});

    AnsweringDialogs dialogs(parser.value(answer));
    int reloads = 0;
    NetworkState state(config, [&reloads]() -> QCoro::Task<> { ++reloads; co_return; }, &dialogs);
    QString last;
    auto report = [&] {
        // Both the change signal and the timer below come here; comparing with the last line keeps
        // a 20 ms timer from flooding the output when nothing has changed.
        const QString now = snapshot(state, dialogs, reloads);
        if (now != last) emitLine(now);
        last = now;
    };
    QObject::connect(&state, &NetworkState::changed, &app, report);
    // The accept state ends without a notification: look again now and then.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, report);
    tick.start(20);

    // The longest gap between the ticks of a 10 ms timer: how long the event loop was held.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer stallTicker;
    QObject::connect(&stallTicker, &QTimer::timeout, &app, [&] {
        // restart() answers the time since the last tick and starts again. A free loop gives about
        // 10 ms; a handler that blocks for 300 ms shows up as about 300 at the next tick, so small
        // values near 10 mean no stall.
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    sinceTick.start();
    stallTicker.start(10);

    // Comes after the signal connections, so the change it announces is reported. The given
    // address then replaces the automatic choice, while the network is still inactive: a change of
    // address is refused once it is active.
    state.tryInit();
    if (parser.isSet(ip)) state.changeIp(parser.value(ip));

    // Looks the name up when the command runs, since candidates come and go, and answers a copy of
    // the first match.
    auto find = [&](const QString& wanted) -> std::optional<QVariantMap> {
        for (const QVariant& v : state.pairCandidatesList())
            if (v.toMap().value("name").toString() == wanted) return v.toMap();
        return std::nullopt;
    };
    auto run = [&](const QString& line) {
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        // All that follows the first space is the argument, so "pair Living Room" looks for
        // "Living Room".
        const QString arg = line.section(QLatin1Char(' '), 1);
        if (command == "activate") {
            state.activate();
        } else if (command == "deactivate") {
            state.deactivate();
        } else if (command == "pair" || command == "accept") {
            const auto candidate = find(arg);
            if (!candidate) {
                emitLine(QStringLiteral("error no candidate ") + arg);
                return;
            }
            command == "pair" ? state.pairWith(*candidate) : state.acceptFrom(*candidate);
        } else if (command == "cancel") {
            state.cancelPairing();
        } else if (command == "unpair") {
            state.unpairChannel();
        } else if (command == "sync") {
            state.startSync();
        } else if (command == "download") {
            state.startDownload();
        } else if (command == "clean") {
            state.startClean();
        } else if (command == "state") {
            // Printed even when nothing has changed, unlike report(), so a test that asks gets a
            // line.
            emitLine(snapshot(state, dialogs, reloads));
        } else if (command == "stats") {
            if (arg == "reset") {
                // The running interval starts again too; otherwise a stall from before the reset
                // would be counted at the next tick.
                longestGap = 0;
                sinceTick.restart();
            }
            emitLine(QStringLiteral("stats rss_kb=%1 peak_kb=%2 stall_ms=%3")
                         .arg(statusKb("VmRSS:"))
                         .arg(statusKb("VmHWM:"))
                         .arg(longestGap));
        } else if (command == "quit") {
            // The closure is a local of this branch and is gone if the coroutine is still
            // suspended when the branch ends. So nothing after the co_await may use a capture;
            // emitLine() and the static quit() need none. The "bye" line comes after the network
            // is down.
            auto closing = [&]() -> QCoro::Task<> {
                co_await state.deactivateNetwork();
                emitLine(QStringLiteral("bye"));
                QCoreApplication::quit();
            };
            startWithoutWaiting(closing(), QStringLiteral("quit"));
        } else {
            emitLine(QStringLiteral("error unknown command ") + command);
        }
    };

    // A blocking reader thread hands each line to the event loop.
    std::thread reader([&app, run] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line).trimmed();
            // The state and its Qt objects belong to the main thread, so the line is queued there
            // and not run here. The copied `run` still refers to main's locals, which must stay
            // alive as long as this thread.
            QMetaObject::invokeMethod(&app, [run, text] { run(text); }, Qt::QueuedConnection);
        }
        // The end of stdin counts as "quit", so the driver does not stay behind when the process
        // that started it goes away.
        QMetaObject::invokeMethod(&app, [run] { run(QStringLiteral("quit")); }, Qt::QueuedConnection);
    });
    // Detached because a blocked getline() cannot be interrupted; a join would hang until stdin
    // closes.
    reader.detach();
    const int code = app.exec();
    // _Exit does not flush stdio, so this has to come first. It also skips destructors, which
    // leaves the locals the reader thread refers to intact.
    std::fflush(stdout);
    std::_Exit(code); // the reader thread may still block on stdin
}
