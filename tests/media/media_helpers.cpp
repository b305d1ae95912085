/*
 * Stands in for the player, the session bus and the MPRIS client in the media tests. The fake
 * controls log calls as strings, the bus class starts a private dbus-daemon and ties its end to
 * that of this process, and the other helpers act as clients of a player living in this same
 * process. Whatever waits for an answer must therefore keep the event loop running, or the player
 * could not reply.
 */
#include "media_helpers.h"

#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

// A QCoro task starts at once, so the name is in calls when this returns, awaited or not. The
// co_return is what makes the body a coroutine that yields a task.
QCoro::Task<> FakePlaybackControls::togglePlayback() {
    calls << QStringLiteral("togglePlayback");
    co_return;
}
QCoro::Task<> FakePlaybackControls::pause() {
    calls << QStringLiteral("pause");
    co_return;
}
QCoro::Task<> FakePlaybackControls::resume() {
    calls << QStringLiteral("resume");
    co_return;
}
QCoro::Task<> FakePlaybackControls::playNext() {
    calls << QStringLiteral("playNext");
    co_return;
}
QCoro::Task<> FakePlaybackControls::playPrev() {
    calls << QStringLiteral("playPrev");
    co_return;
}
QCoro::Task<> FakePlaybackControls::seek(double fraction) {
    calls << QStringLiteral("seek(%1)").arg(fraction);
    co_return;
}
// Only logs: the position field keeps its value, so a test that needs another position sets the
// field itself.
void FakePlaybackControls::setPosition(qint64 ms) { calls << QStringLiteral("setPosition(%1)").arg(ms); }
QCoro::Task<> FakePlaybackControls::stopWith_n(PlayState playState) {
    calls << QStringLiteral("stopWith_n(%1)").arg(enumName(playState));
    co_return;
}

PrivateSessionBus::PrivateSessionBus() {
    QProcess daemon;
    // With --fork the started process exits once the bus runs in the background, so its end is the
    // sign to read the output.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--fork"), QStringLiteral("--print-pid")});
    // Nothing of this process talks D-Bus yet, so blocking here stalls no one.
    if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return;
    const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The address comes from the first line and the pid from the second; with fewer lines _pid
    // stays 0 and isRunning() answers false.
    if (lines.size() < 2) return;
    _address = lines[0].trimmed();
    _pid = lines[1].trimmed().toLongLong();
    qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8());
    _endWithThisProcess();
}

// The bus ends only once this process has: a GLib thread of ours (GIO's settings backend, loaded
// for a proxy look-up) may still hold a connection to it, and GDBus ends the process when that
// connection closes. A watcher waits for the end of a pipe that only this process holds open.
PrivateSessionBus::~PrivateSessionBus() = default;

void PrivateSessionBus::_endWithThisProcess() {
    int hold[2];
    // Both ends close on exec. If the watcher inherited the write end, its own read would never
    // reach end of file.
    if (::pipe2(hold, O_CLOEXEC) != 0) return;
    const QByteArray script = "read -r _; kill " + QByteArray::number(_pid);
    char sh[] = "sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(script.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard input loses the close-on-exec flag, so the read end survives into the
    // shell.
    posix_spawn_file_actions_adddup2(&actions, hold[0], STDIN_FILENO);
    pid_t watcher = 0;
    if (::posix_spawnp(&watcher, "sh", &actions, nullptr, argv, environ) == 0) _holdFd = hold[1];
    else ::close(hold[1]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(hold[0]);
}

QString playerctl(const QStringList& args, int* exitCode, const QString& player) {
    QProcess process;
    // The spy must exist before the start, or an early end would be missed. Its wait runs the
    // event loop, which a blocking waitForFinished would not.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral("playerctl"), (player.isEmpty() ? QStringList{} : QStringList{QStringLiteral("-p"), player}) + args);
    if (finished.isEmpty()) finished.wait(15000);
    if (exitCode) *exitCode = finished.isEmpty() ? -1 : process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QDBusMessage callWithLoop(QDBusConnection& client, const QString& service, const QString& interface,
                          const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/mpris/MediaPlayer2"), interface, method);
    call.setArguments(args);
    return client.call(call, QDBus::BlockWithGui, 10000);
}

MprisSignalWatcher::MprisSignalWatcher(QDBusConnection client) {
    const QString path = QStringLiteral("/org/mpris/MediaPlayer2");
    // The empty service name matches signals from any sender on this path.
    isWatching = client.connect(QString(), path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("PropertiesChanged"), this,
                                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))) &&
                 client.connect(QString(), path, QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Seeked"),
                                this, SLOT(onSeeked(qlonglong)));
}

void MprisSignalWatcher::onPropertiesChanged(const QString& interface, const QVariantMap& changedProperties, const QStringList&) {
    if (interface == QLatin1String("org.mpris.MediaPlayer2.Player")) changed << changedProperties;
    else if (interface == sentinelInterface) lastSentinel = changedProperties.value(QStringLiteral("n")).toInt();
}

void MprisSignalWatcher::onSeeked(qlonglong position) { seeked << position; }
