#pragma once

#include "logic/EventRegistrar.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/PluginSource.h"
#include "logic/webFileCache.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "states/DownloadsState.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

// The application's parts a plugin source works with, real and sound-less: the native player,
// downloads, playback, a picture cache in a folder of its own and a registrar.
struct PluginSourceRig {
    // `onPlaybackChange` is the playback's listener.
    explicit PluginSourceRig(std::function<void()> onPlaybackChange = [] {});
    PluginSourceEnv env(AutoplayChoice* autoplay = nullptr);

    QTemporaryDir dir;
    NativeAudioPlugin nativeAudio;
    std::shared_ptr<PelloqPlatform> audioPlatform;
    DownloadsState downloads;
    Playback playback;
    WebFileCache cache;
    EventRegistrar registrar;
};
