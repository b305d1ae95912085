#include "platform/media/AudioService.h"

#include "logic/Logger.h"
#include "logic/slowdown.h"
#include "platform/media/MprisService.h"

#include <QDBusError>

#include <sys/stat.h>
#include <unistd.h>

namespace {
AudioServiceConfig& storedConfig() {
    static AudioServiceConfig config;
    return config;
}
} // namespace

const AudioServiceConfig& AudioService::config() { return storedConfig(); }

namespace {
#ifdef CORVANE_SANITIZED
constexpr auto noBusName = "corvane-no-session-bus";

// Whether libdbus finds the bus without starting one: a given address that is not "autolaunch:",
// or the one it looks for without an address, a socket of this user's at $XDG_RUNTIME_DIR/bus.
bool sessionBusIsThere() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return !address.contains("autolaunch:");
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    struct stat socket {};
    return !runtimeDir.isEmpty() && ::stat((runtimeDir + "/bus").constData(), &socket) == 0 && S_ISSOCK(socket.st_mode) &&
           socket.st_uid == ::getuid();
}
#endif
} // namespace

QDBusConnection AudioService::sessionBus() {
#ifdef CORVANE_SANITIZED
    // A connection that was never made: not connected.
    if (!sessionBusIsThere()) return QDBusConnection(QLatin1String(noBusName));
#endif
    return QDBusConnection::sessionBus();
}

void AudioService::attach(BaseAudioHandler& handler, AudioServiceConfig config, const QDBusConnection& bus) {
    storedConfig() = std::move(config);
    if (!bus.isConnected()) {
        QString why = bus.lastError().message();
#ifdef CORVANE_SANITIZED
        if (!sessionBusIsThere()) why = QStringLiteral("none is running, and a sanitizer build does not start one");
#endif
        Logger(QStringLiteral("🎛 MPRIS: ")).warn(QStringLiteral("No D-Bus session bus, running without desktop media controls: ") + why);
        return;
    }
    new MprisService(handler, bus, storedConfig().notificationClickOpensWindow);
}
