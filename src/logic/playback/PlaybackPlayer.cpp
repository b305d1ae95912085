/*
 * Runs the native player's operations as awaitable tasks and keeps the play state that goes with
 * them. The source setters share one helper, which waits for the source to be set and then asks
 * for its length. The byte-stream state is brought up to date before the native player is called,
 * and it decides whether a plugin's chunks and flushes get through. An operation that needs its
 * members after a wait first checks that the player still exists.
 */
#include "logic/playback/PlaybackPlayer.h"

#include <QPointer>

#include "logic/Logger.h"

QCoro::Task<> PlaybackPlayer::play() {
    _playState = PlayState::playing;
    gLogger().debug(QStringLiteral("_playback.play .seek()"));
    // The player lives as long as this wrapper: while it is there, so is `this`.
    const QPointer<AudioPlayer> player = _audioPlayer.get();
    auto seeking = player->seek(std::chrono::microseconds(0));
    co_await std::move(seeking);
    if (!player) co_return;
    auto resuming = player->resume();
    co_await std::move(resuming);
}

// The state changes only after the player has paused, so a pause that throws leaves it as it was;
// resume() instead shows playing before it waits.
QCoro::Task<> PlaybackPlayer::pause() {
    const QPointer<AudioPlayer> player = _audioPlayer.get();
    auto pausing = player->pause();
    co_await std::move(pausing);
    if (player) _playState = PlayState::pause;
}

QCoro::Task<> PlaybackPlayer::resume() {
    _playState = PlayState::playing;
    // Nothing of this object is used after the wait, so the player's end needs no check here.
    auto resuming = _audioPlayer->resume();
    co_await std::move(resuming);
}

QCoro::Task<> PlaybackPlayer::stopWith(PlayState state) {
    _byteStreamPlay.streamEnded();
    const QPointer<AudioPlayer> player = _audioPlayer.get();
    auto stopping = player->stop();
    co_await std::move(stopping);
    if (player) _playState = state;
}

QCoro::Task<> PlaybackPlayer::seek(std::chrono::microseconds position) {
    gLogger().debug(QStringLiteral("_playback.seek()"));
    auto seeking = _audioPlayer->seek(position);
    co_await std::move(seeking);
}

void PlaybackPlayer::prepare() {
    _playState = PlayState::loading;
    _byteStreamPlay = ByteStreamPlay();
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setUrl(QString url) {
    _byteStreamPlay.streamEnded();
    return _durationOnceSet(_audioPlayer->setSourceUrl(std::move(url)));
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setFilePath(QString path) {
    _byteStreamPlay.streamEnded();
    return _durationOnceSet(_audioPlayer->setSourceDeviceFile(std::move(path)));
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setByteStream(std::optional<std::chrono::microseconds> length, int plugin) {
    _byteStreamPlay.streamSet(plugin);
    return _durationOnceSet(_audioPlayer->setSourceByteStream(length));
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::_durationOnceSet(QCoro::Task<> setting) {
    // The player may go while its source prepares (the window closed mid-play).
    const QPointer<AudioPlayer> player = _audioPlayer.get();
    co_await std::move(setting);
    // The wrapper may be gone with the player, so an empty length is answered without reading a
    // member.
    if (!player) co_return std::nullopt;
    auto asking = player->getDuration();
    co_return co_await std::move(asking);
}

QCoro::Task<qint64> PlaybackPlayer::pushBuffer(QByteArray bytes, int plugin) {
    // Plugin 0 skips the check. The second argument tells a chunk (false) from a flush (true), and
    // a refusal returns before the native player is asked.
    if (plugin != 0 && !_byteStreamPlay.feeds(plugin, false)) co_return ByteStreamPlay::refused;
    auto pushing = _audioPlayer->pushBuffer(bytes);
    co_return co_await std::move(pushing);
}

QCoro::Task<bool> PlaybackPlayer::flushBuffers(int plugin) {
    if (plugin != 0 && !_byteStreamPlay.feeds(plugin, true)) co_return false;
    auto flushing = _audioPlayer->flushBuffers();
    co_await std::move(flushing);
    co_return true;
}

QCoro::Task<> PlaybackPlayer::setHttpProxy(QString proxy) {
    auto setting = _audioPlayer->setHttpProxy(std::move(proxy));
    co_await std::move(setting);
}
