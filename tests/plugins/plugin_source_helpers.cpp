/*
 * Assembles a real playback stack without sound, loads the end-to-end fixture plugin into it
 * against a local HTTP server, and takes both down again. A rig hands out its parts as the
 * plugin's environment, loadE2ePlugin makes the proxy and the source from it in a fixed order, and
 * e2eStreamTrack makes the tracks that plugin plays. dropPlugins stops playback and empties the
 * queue before it lets go of the sources, and then of the workers.
 */
#include "plugin_source_helpers.h"

#include "logic/async.h"
#include "logic/plugins/JsLibs.h"
#include "logic/plugins/JsText.h"
#include "pelloq/AudioPlayer.h"
#include "testutil.h"

PluginSourceRig::PluginSourceRig(std::function<void()> onPlaybackChange)
    : audioPlatform(std::make_shared<PelloqPlatform>(&nativeAudio)),
      playback(std::move(onPlaybackChange), downloads, std::make_unique<AudioPlayer>(audioPlatform)),
      cache(dir.path() + QStringLiteral("/cache")) {}

PluginSourceEnv PluginSourceRig::env(AutoplayChoice* autoplay) {
    return PluginSourceEnv{playback, downloads, registrar, cache, autoplay};
}

std::shared_ptr<PluginSource> loadE2ePlugin(PluginSourceRig& rig, const TestHttpServer& server, const QString& id,
                                            std::shared_ptr<DartJsProxy>& into, const QString& beforeInit) {
    // `into` is set before anything can fail, so the caller can still shut the worker down when
    // this returns null.
    into = DartJsProxy::self(id);
    waitForTask(into->initAsync(loadJsLibs(), {QStringLiteral("net")}));
    auto loaded = PluginSource::create(id, into, id, JsonStorage::empty(), rig.env(), PluginSourceHooks{});
    waitForTask(loaded->initAsync());
    QString address = server.url(QString());
    if (address.endsWith(u'/')) address.chop(1);
    // The address is set before the script is loaded, so that its top-level code can already read
    // it. Without a trailing slash, `server + '/audio/tone.mp3'` has a single one.
    waitForTask(into->runCodeInAsyncFunc(QStringLiteral("globalThis.server = %1;").arg(jsLiteral(address))));
    if (!waitForTask(into->loadPlugin(QStringLiteral(CORVANE_FIXTURES_DIR "/plugins/source_e2e_plugin.js")))) return nullptr;
    if (!beforeInit.isEmpty()) waitForTask(into->runCodeInAsyncFunc(beforeInit));
    waitForTask(loaded->afterPluginLoaded());
    return loaded;
}

MusicItemPtr e2eStreamTrack(const TestHttpServer& server, const QString& id, Json props, int duration, const QString& sourceId,
                            const QString& query) {
    Json json{{"id", id.toStdString()}, {"title", id.toStdString()}, {"props", std::move(props)},
              {"url", (server.url(QStringLiteral("/audio/tone.mp3")) + query).toStdString()}};
    if (duration > 0) json["duration"] = duration;
    return MusicItem::fromJson(json, sourceId);
}

std::optional<std::chrono::microseconds> toneLength(int times) {
    QTemporaryDir dir;
    const QString joined = dir.filePath(QStringLiteral("joined.mp3"));
    // An MP3 is a run of frames, so the file's bytes repeated decode as the tone repeated.
    if (!writeAll(joined, readAll(fixturePath(QStringLiteral("audio/tone.mp3"))).repeated(times))) return std::nullopt;
    return gstDecodedLength(joined);
}

void dropPlugins(Playback& playback, std::initializer_list<std::shared_ptr<PluginSource>*> sources,
                 std::initializer_list<std::shared_ptr<DartJsProxy>*> proxies) {
    waitForTask(playback.stopWith_n(PlayState::idle));
    playback.clearQueue_n();
    for (auto* held : sources) held->reset();
    for (auto* held : proxies) {
        if (*held) (*held)->shutdown();
        held->reset();
    }
}

EndsRecorder::EndsRecorder(Playback& playback)
    : connection(QObject::connect(&playback.player().audioPlayer(), &AudioPlayer::eventReceived, [this](const AudioEvent& e) {
          // A position of -1 µs marks an end reported without a position.
          if (e.eventType == AudioEventType::complete) positions << e.position.value_or(std::chrono::microseconds(-1));
      })) {}

// The slot uses this object and was connected without a context object, so nothing else ends the
// connection.
EndsRecorder::~EndsRecorder() { QObject::disconnect(connection); }
