#pragma once

#include "platform/audio/NativeChannel.h"

#include <QString>

#include <map>
#include <memory>

class GstAudioPlayer;

// The native audio player plugin over GStreamer. It answers the audio channel's methods (each
// call's map names its player under "playerId") for any number of players, one GstAudioPlayer
// each, and sends every player's events on its own event channel (AudioChannel.h). A player
// comes into being with the first call that names it, so chunks, flushes and proxies may arrive
// before "create".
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

Q_SIGNALS:
    // The sound server asked a player's sink to pause (it corked the stream) or to play again:
    // what the audio session turns into interruptions.
    void streamStateRequested(bool playing);

private:
    GstAudioPlayer& _player(const QString& playerId);

    std::map<QString, std::unique_ptr<GstAudioPlayer>> _players;
    bool _isShutDown = false;
    QString _initError;
};
