#pragma once

#include "logic/Json.h"
#include "logic/playback/PlaybackLinks.h"
#include "net_helpers.h"
#include "plugin_source_helpers.h"

#include <QMetaType>

#include <memory>

Q_DECLARE_METATYPE(Json)

// The rig of the byte-stream feeding tests: the e2e test plugin (one, or a second as "other"),
// real playback and player, and a local server whose routes answer "?delay=<ms>" that much later
// and "?tagged" with a tagged MP3 (taggedToneMp3).
struct FeedingRig : SourceLookup {
    FeedingRig();
    ~FeedingRig() override;
    // Between tests: playback stopped, queue cleared, plugins shut down.
    void cleanup();
    // `beforeInit` runs in the plugin's engine before its init.
    void loadSource(const QString& beforeInit = {});
    void loadOther();
    // A track of the plugin's without a length, its bytes fetched at `query` appended to the tone's address.
    MusicItemPtr track(const QString& id, Json props, const QString& query = {});
    Json run(const QString& code);
    // Until the request of a track fed "setFirst" with a gate has set its stream, pushed its bytes and waits.
    void waitUntilGated();
    Source& getSourceByMi(const MusicItem& track) override;

    TestHttpServer server;
    std::unique_ptr<PluginSourceRig> rig;
    Playback* playback = nullptr;
    std::shared_ptr<DartJsProxy> proxy;
    std::shared_ptr<PluginSource> source;
    std::shared_ptr<DartJsProxy> otherProxy;
    std::shared_ptr<PluginSource> other;
    QList<PlayState> playStates;
};

// The ways of feeding that follow the rule, in three groups (one test executable each, so that
// they run side by side): one feeder of the current track; a request that leaves work behind,
// a position listener, a guarded loop; a pump.
enum class FeedingWays { feeders, leftBehind, pumps };
// The rows of each way: Next pressed into the first track at once, while it is pushed, once it was
// flushed, or never, the bytes from a fast server; and while the next track's bytes are still on
// their way from a slow one.
void addFeedingRows(FeedingWays ways);
// Plays the row's three tracks (2, 1 and 1 s): each one played ends where its own audio does,
// with nothing of another's in it and nothing cut.
void playsEachTrackWhole(FeedingRig& f);
// Whether a stream that ended at `ended` played `length` of audio (to the sink's precision).
bool endsNear(std::chrono::microseconds ended, std::chrono::microseconds length);
