#pragma once

#include "logic/enums.h"
#include "logic/playback/ByteStreamPlay.h"
#include "pelloq/AudioPlayer.h"

#include <QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

// The wrapper of the native audio player that holds the one play state of the system; only its
// operations change it.
class PlaybackPlayer {
public:
    explicit PlaybackPlayer(std::unique_ptr<AudioPlayer> audioPlayer) : _audioPlayer(std::move(audioPlayer)) {}

    PlayState playState() const { return _playState; }
    const AudioPlayer& audioPlayer() const { return *_audioPlayer; }
    AudioPlayer& audioPlayer() { return *_audioPlayer; }

    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    QCoro::Task<> stopWith(PlayState state);
    QCoro::Task<> seek(std::chrono::microseconds position);
    // A new track is being made ready: nothing plays as far as anyone can tell until play(), and
    // the play's byte-stream state starts afresh.
    void prepare();
    ByteStreamPlay& byteStreamPlay() { return _byteStreamPlay; }
    // Set the source, wait until prepared, answer the player's duration.
    QCoro::Task<std::optional<std::chrono::microseconds>> setUrl(QString url);
    QCoro::Task<std::optional<std::chrono::microseconds>> setFilePath(QString path);
    // `length`: the one the stream's source gave, if any; `plugin` sets it (0: the host's own code).
    QCoro::Task<std::optional<std::chrono::microseconds>> setByteStream(std::optional<std::chrono::microseconds> length, int plugin);
    // A chunk or flush of `plugin`, as the play's byte-stream state lets it feed the stream; the
    // host's own code (0) feeds the player as it is. A chunk that feeds nothing is answered
    // ByteStreamPlay::refused, a flush false.
    QCoro::Task<qint64> pushBuffer(QByteArray bytes, int plugin);
    QCoro::Task<bool> flushBuffers(int plugin);
    QCoro::Task<> setHttpProxy(QString proxy);

private:
    // Answers the player's duration once the source that `setting` sets is prepared.
    QCoro::Task<std::optional<std::chrono::microseconds>> _durationOnceSet(QCoro::Task<> setting);

    PlayState _playState = PlayState::idle;
    std::unique_ptr<AudioPlayer> _audioPlayer;
    ByteStreamPlay _byteStreamPlay;
};
