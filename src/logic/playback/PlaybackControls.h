#pragma once

#include "logic/MusicItem.h"
#include "logic/enums.h"

#include <QCoroTask>
#include <chrono>

class PlaybackNotifications;

// What the media notification needs of the playback controller.
class PlaybackControls {
public:
    virtual ~PlaybackControls() = default;

    virtual PlayState playState() const = 0;
    virtual bool canPrev() const = 0;
    virtual bool canNext() const = 0;
    // The position ticker's position, read live.
    virtual qint64 positionMs() const = 0;
    virtual MusicItemPtr getCurrentMusicItem() const = 0;

    virtual QCoro::Task<> togglePlayback() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> resume() = 0;
    virtual QCoro::Task<> playNext() = 0;
    virtual QCoro::Task<> playPrev() = 0;
    // `fraction` of the track, 0 to 1; 1 ends it.
    virtual QCoro::Task<> seek(double fraction) = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual QCoro::Task<> stopWith_n(PlayState state) = 0;

    // The media notification to tell of every change of the play state; none to stop telling.
    virtual void setNotifications(PlaybackNotifications* notifications) = 0;
};

// What the playback controller tells the media notification.
class PlaybackNotifications {
public:
    virtual ~PlaybackNotifications() = default;

    // After each change of the play state: what belongs to it.
    virtual QCoro::Task<> setUniversalState(PlayState playState, MusicItemPtr track, std::chrono::milliseconds position) = 0;
    // On every position tick.
    virtual void updateControlsIfChanged(std::chrono::milliseconds position) = 0;
    // After each change the screens are told of (the queue's among them): what may be skipped to
    // may have changed.
    virtual void playbackChanged() {}
};
