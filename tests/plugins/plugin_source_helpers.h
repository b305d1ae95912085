#pragma once

#include "logic/EventRegistrar.h"
#include "logic/IsolateMessager.h"
#include "logic/playback/Playback.h"
#include "logic/plugins/PluginSource.h"
#include "logic/webFileCache.h"
#include "net_helpers.h"
#include "pelloq/PelloqPlatform.h"
#include "platform/audio/NativeAudioPlugin.h"
#include "states/DownloadsState.h"

#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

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

// The test plugin of tests/fixtures/plugins/source_e2e_plugin.js, loaded as `id` from `server`
// (serving its routes) into `into`; `beforeInit` runs in its engine before the plugin's init.
std::shared_ptr<PluginSource> loadE2ePlugin(PluginSourceRig& rig, const TestHttpServer& server, const QString& id,
                                            std::shared_ptr<DartJsProxy>& into, const QString& beforeInit = {});
// A track of that plugin's that fetches the server's one-second tone (at `query` appended to its
// address) and plays it as `props` say; a duration of 0 gives it none.
MusicItemPtr e2eStreamTrack(const TestHttpServer& server, const QString& id, Json props, int duration = 1,
                            const QString& sourceId = QStringLiteral("e2e"), const QString& query = {});
// The decoded length of `times` copies of the one-second tone, one after the other.
std::optional<std::chrono::microseconds> toneLength(int times);

// Between tests: playback stopped, its queue cleared, the sources dropped and the plugins' workers shut down.
void dropPlugins(Playback& playback, std::initializer_list<std::shared_ptr<PluginSource>*> sources,
                 std::initializer_list<std::shared_ptr<DartJsProxy>*> proxies);

// Where each stream's audio ended, as the player reports it, while it lives.
struct EndsRecorder {
    explicit EndsRecorder(Playback& playback);
    ~EndsRecorder();
    EndsRecorder(const EndsRecorder&) = delete;
    EndsRecorder& operator=(const EndsRecorder&) = delete;
    QList<std::chrono::microseconds> positions;
    QMetaObject::Connection connection;
};
