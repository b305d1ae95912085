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
    // the chunks pushed from now on feed the source set next, as `play` (its byte-stream state,
    // which replaces the one before) lets them.
    void prepare(std::unique_ptr<ByteStreamPlay> play);
    ByteStreamPlay& byteStreamPlay() { return *_byteStreamPlay; }
    // Set the source, wait until prepared, answer the player's duration.
    QCoro::Task<std::optional<std::chrono::microseconds>> setUrl(QString url);
    QCoro::Task<std::optional<std::chrono::microseconds>> setFilePath(QString path);
    // `length`: the one the stream's source gave, if any.
    QCoro::Task<std::optional<std::chrono::microseconds>> setByteStream(std::optional<std::chrono::microseconds> length);
    QCoro::Task<qint64> pushBuffer(QByteArray bytes);
    QCoro::Task<> flushBuffers();
    QCoro::Task<> setHttpProxy(QString proxy);

private:
    // Answers the player's duration once the source that `setting` sets is prepared.
    QCoro::Task<std::optional<std::chrono::microseconds>> _durationOnceSet(QCoro::Task<> setting);

    PlayState _playState = PlayState::idle;
    std::unique_ptr<AudioPlayer> _audioPlayer;
    std::unique_ptr<ByteStreamPlay> _byteStreamPlay = std::make_unique<ByteStreamPlay>();
};
