#pragma once

#include "logic/playback/Playback.h"

#include <QObject>
#include <QVariantMap>
#include <memory>

class DownloadsState;
class MyAudioHandler;

// The observable face of playback: owns the controller and notifies whenever it does. The 10 ms
// position has its own signal so that a tick does not rebuild everything.
class PlaybackState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY changed)
    // The PlayState by position (playing 0, pause 1, idle 2, notReady 3, loading 4, endOfQueue 5).
    Q_PROPERTY(int playState READ playStateIndex NOTIFY changed)
public:
    // `audioPlayer` becomes the controller's player.
    PlaybackState(std::shared_ptr<MyAudioHandler> audioHandler, DownloadsState& downloads,
                  std::unique_ptr<AudioPlayer> audioPlayer, QObject* parent = nullptr);
    ~PlaybackState() override;

    Playback& playback() { return *_playback; }
    const std::shared_ptr<MyAudioHandler>& audioHandler() const { return _audioHandler; }
    void update() { Q_EMIT changed(); }
    bool isIdle() const;
    int playStateIndex() const { return int(_playback->playState()); }
    // The current track for the screens: sourceId, id, title, artistName, subtitle, duration
    // ("m:ss") and elapsed ("m:ss"); empty without one.
    Q_INVOKABLE QVariantMap currentTrack() const;

Q_SIGNALS:
    void changed();
    void positionChanged(qint64 ms);

private:
    std::unique_ptr<Playback> _playback;
    std::shared_ptr<MyAudioHandler> _audioHandler;
};
