#pragma once

#include "platform/media/BaseAudioHandler.h"

#include <QDBusConnection>

#include <chrono>
#include <functional>
#include <memory>

// How the media notification behaves. Linux shows it through MPRIS, which has a counterpart only
// for `notificationClickOpensWindow` (the player can be raised); the rest is kept as given.
struct AudioServiceConfig {
    QString notificationChannelId{};
    QString notificationChannelName{};
    QString notificationIcon{};
    bool resumeOnClick = false;
    bool showNotificationBadge = false;
    bool notificationClickOpensWindow = false;
    bool notificationOngoing = false;
    bool stopForegroundOnPause = false;
    std::chrono::seconds fastForwardInterval{10};
    std::chrono::seconds rewindInterval{10};
    bool preloadArtwork = false;
};

// Starts the media notification: builds the handler and gives it the desktop's media controls.
class AudioService {
public:
    // Without a connected bus the handler still works, only without media controls.
    template <class Handler>
    static std::shared_ptr<Handler> init(const std::function<std::shared_ptr<Handler>()>& builder, AudioServiceConfig config,
                                         const QDBusConnection& bus = sessionBus()) {
        std::shared_ptr<Handler> handler = builder();
        attach(*handler, std::move(config), bus);
        return handler;
    }

    // The configuration of the last start.
    static const AudioServiceConfig& config();

    // The desktop's session bus. Without an address libdbus starts one with dbus-launch, forking
    // and allocating before its exec: the sanitizers' allocator is not fork-safe, so in a process
    // with threads the child can wait forever on a lock another thread held, and start-up on the
    // child. A sanitizer build therefore connects only to a bus that is already there.
    static QDBusConnection sessionBus();

private:
    static void attach(BaseAudioHandler& handler, AudioServiceConfig config, const QDBusConnection& bus);
};
