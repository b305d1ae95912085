#include "plugin_source_helpers.h"

#include "pelloq/AudioPlayer.h"

PluginSourceRig::PluginSourceRig(std::function<void()> onPlaybackChange)
    : audioPlatform(std::make_shared<PelloqPlatform>(&nativeAudio)),
      playback(std::move(onPlaybackChange), downloads, std::make_unique<AudioPlayer>(audioPlatform)),
      cache(dir.path() + QStringLiteral("/cache")) {}

PluginSourceEnv PluginSourceRig::env(AutoplayChoice* autoplay) {
    return PluginSourceEnv{playback, downloads, registrar, cache, autoplay};
}
