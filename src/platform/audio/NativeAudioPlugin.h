#pragma once

#include "platform/audio/NativeChannel.h"

#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class Completion;
class GstAudioPlayer;

// The native audio player plugin over GStreamer. It answers the audio channel's methods (each
// call's map names its player under "playerId") for any number of players, one GstAudioPlayer
// each, and sends every player's events on its own event channel (AudioChannel.h). A player
// comes into being with the first call that names it, so chunks, flushes and proxies may arrive
// before "create".
//
// GStreamer starts on a thread of its own (reading its plugin registry, or rebuilding it from every
// plugin when it is missing, takes long); calls made meanwhile wait and then run in their order.
//
// The sink is chosen by CORVANE_AUDIO_SINK (see GstAudioPlayer.h).
class NativeAudioPlugin : public NativeChannel {
    Q_OBJECT
public:
    explicit NativeAudioPlugin(QObject* parent = nullptr);
    ~NativeAudioPlugin() override;

    QCoro::Task<Json> invokeMethod(QString method, Json args) override;

    // Sets every pipeline to NULL; later calls fail.
    void shutdown();

    // How long an unflushed byte stream stands played out before it ends, for every player
    // (GstAudioPlayer::defaultDryLimit unless set).
    void setStreamDryLimit(std::chrono::milliseconds limit);

    // GStreamer is still starting for a plugin that went: a process that has shut everything else
    // down ends without waiting for it.
    static bool isStartAbandoned();

Q_SIGNALS:
    // The sound server asked a player's sink to pause (it corked the stream) or to play again:
    // what the audio session turns into interruptions.
    void streamStateRequested(bool playing);

private:
    GstAudioPlayer& _player(const QString& playerId);
    // Waits until GStreamer has started and every call that waited before this one has gone on.
    QCoro::Task<> _waitStarted();

    std::map<QString, std::unique_ptr<GstAudioPlayer>> _players;
    std::optional<std::chrono::milliseconds> _dryLimit;
    bool _isShutDown = false;
    QString _initError;
    std::shared_ptr<Completion> _started;  // settles on this thread once GStreamer has started
    int _callsWaiting = 0;
    // What the starting thread and the plugin share: once the plugin went, the thread touches
    // nothing of it.
    struct StartHandoff {
        std::mutex mutex;
        bool isPluginGone = false;
        bool isDone = false;
    };
    std::shared_ptr<StartHandoff> _handoff;
    std::thread _starter;
};
