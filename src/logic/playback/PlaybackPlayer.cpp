#include "logic/playback/PlaybackPlayer.h"

#include "logic/Logger.h"

QCoro::Task<> PlaybackPlayer::play() {
    _playState = PlayState::playing;
    gLogger().debug(QStringLiteral("_playback.play .seek()"));
    auto seeking = _audioPlayer->seek(std::chrono::microseconds(0));
    co_await std::move(seeking);
    auto resuming = _audioPlayer->resume();
    co_await std::move(resuming);
}

QCoro::Task<> PlaybackPlayer::pause() {
    auto pausing = _audioPlayer->pause();
    co_await std::move(pausing);
    _playState = PlayState::pause;
}

QCoro::Task<> PlaybackPlayer::resume() {
    _playState = PlayState::playing;
    auto resuming = _audioPlayer->resume();
    co_await std::move(resuming);
}

QCoro::Task<> PlaybackPlayer::stopWith(PlayState state) {
    auto stopping = _audioPlayer->stop();
    co_await std::move(stopping);
    _playState = state;
}

QCoro::Task<> PlaybackPlayer::seek(std::chrono::microseconds position) {
    gLogger().debug(QStringLiteral("_playback.seek()"));
    auto seeking = _audioPlayer->seek(position);
    co_await std::move(seeking);
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setUrl(QString url) {
    auto setting = _audioPlayer->setSourceUrl(std::move(url));
    co_await std::move(setting);
    auto asking = _audioPlayer->getDuration();
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setFilePath(QString path) {
    auto setting = _audioPlayer->setSourceDeviceFile(std::move(path));
    co_await std::move(setting);
    auto asking = _audioPlayer->getDuration();
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setByteStream() {
    auto setting = _audioPlayer->setSourceByteStream();
    co_await std::move(setting);
    auto asking = _audioPlayer->getDuration();
    co_return co_await std::move(asking);
}

QCoro::Task<qint64> PlaybackPlayer::pushBuffer(QByteArray bytes) {
    auto pushing = _audioPlayer->pushBuffer(bytes);
    co_return co_await std::move(pushing);
}

QCoro::Task<> PlaybackPlayer::flushBuffers() {
    auto flushing = _audioPlayer->flushBuffers();
    co_await std::move(flushing);
}

QCoro::Task<> PlaybackPlayer::setHttpProxy(QString proxy) {
    auto setting = _audioPlayer->setHttpProxy(std::move(proxy));
    co_await std::move(setting);
}
