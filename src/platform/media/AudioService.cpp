#include "platform/media/AudioService.h"

#include "logic/Logger.h"
#include "platform/media/MprisService.h"

#include <QDBusError>

namespace {
AudioServiceConfig& storedConfig() {
    static AudioServiceConfig config;
    return config;
}
} // namespace

const AudioServiceConfig& AudioService::config() { return storedConfig(); }

void AudioService::attach(BaseAudioHandler& handler, AudioServiceConfig config, const QDBusConnection& bus) {
    storedConfig() = std::move(config);
    if (!bus.isConnected()) {
        Logger(QStringLiteral("🎛 MPRIS: "))
            .warn(QStringLiteral("No D-Bus session bus, running without desktop media controls: ") + bus.lastError().message());
        return;
    }
    new MprisService(handler, bus, storedConfig().notificationClickOpensWindow);
}
