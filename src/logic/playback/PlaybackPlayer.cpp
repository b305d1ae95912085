#include "logic/playback/PlaybackPlayer.h"

#include "logic/Logger.h"

QCoro::Task<> PlaybackPlayer::play() {
    playState = PlayState::playing;
    gLogger().debug(QStringLiteral("_playback.play .seek()"));
    auto seeking = audioPlayer->seek(std::chrono::microseconds(0));
    co_await std::move(seeking);
    auto resuming = audioPlayer->resume();
    co_await std::move(resuming);
}

QCoro::Task<> PlaybackPlayer::pause() {
    auto pausing = audioPlayer->pause();
    co_await std::move(pausing);
    playState = PlayState::pause;
}

QCoro::Task<> PlaybackPlayer::resume() {
    playState = PlayState::playing;
    auto resuming = audioPlayer->resume();
    co_await std::move(resuming);
}

QCoro::Task<> PlaybackPlayer::stopWith(PlayState state) {
    auto stopping = audioPlayer->stop();
    co_await std::move(stopping);
    playState = state;
}

QCoro::Task<> PlaybackPlayer::seek(std::chrono::microseconds position) {
    gLogger().debug(QStringLiteral("_playback.seek()"));
    auto seeking = audioPlayer->seek(position);
    co_await std::move(seeking);
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setUrl(QString url) {
    auto setting = audioPlayer->setSourceUrl(std::move(url));
    co_await std::move(setting);
    auto asking = audioPlayer->getDuration();
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setFilePath(QString path) {
    auto setting = audioPlayer->setSourceDeviceFile(std::move(path));
    co_await std::move(setting);
    auto asking = audioPlayer->getDuration();
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<std::chrono::microseconds>> PlaybackPlayer::setByteStream() {
    auto setting = audioPlayer->setSourceByteStream();
    co_await std::move(setting);
    auto asking = audioPlayer->getDuration();
    co_return co_await std::move(asking);
}

QCoro::Task<qint64> PlaybackPlayer::pushBuffer(QByteArray bytes) {
    auto pushing = audioPlayer->pushBuffer(bytes);
    co_return co_await std::move(pushing);
}

QCoro::Task<> PlaybackPlayer::flushBuffers() {
    auto flushing = audioPlayer->flushBuffers();
    co_await std::move(flushing);
}

QCoro::Task<> PlaybackPlayer::setHttpProxy(QString proxy) {
    auto setting = audioPlayer->setHttpProxy(std::move(proxy));
    co_await std::move(setting);
}
