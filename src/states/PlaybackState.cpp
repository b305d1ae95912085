#include "states/PlaybackState.h"

PlaybackState::PlaybackState(std::shared_ptr<MyAudioHandler> audioHandler, DownloadsState& downloads,
                             std::unique_ptr<AudioPlayer> audioPlayer, QObject* parent)
    : QObject(parent),
      _playback(std::make_unique<Playback>([this] { update(); }, downloads, std::move(audioPlayer))),
      _audioHandler(std::move(audioHandler)) {
    _playback->notifyPosition = [this](qint64 ms) { Q_EMIT positionChanged(ms); };
    // The media-notification handler links itself here once it exists.
}

PlaybackState::~PlaybackState() = default;
