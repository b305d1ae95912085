#include "platform/media/AudioService.h"

#include "logic/Logger.h"
#include "logic/slowdown.h"
#include "platform/media/MprisService.h"

#include <QDBusError>
#include <QFileInfo>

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
// or the user's bus socket it looks for without one.
bool sessionBusIsThere() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return !address.contains(QLatin1String("autolaunch:"));
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty()) return false;
    const QFileInfo socket(runtimeDir + QStringLiteral("/bus"));
    return socket.exists() && !socket.isFile() && !socket.isDir();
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
