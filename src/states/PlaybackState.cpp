#include "states/PlaybackState.h"

#include "logic/MusicItem.h"
#include "logic/utils.h"

#include "logic/async.h"
#include "logic/audioNotificationHandler.h"

PlaybackState::PlaybackState(std::shared_ptr<MyAudioHandler> audioHandler, DownloadsState& downloads,
                             std::unique_ptr<AudioPlayer> audioPlayer, QObject* parent)
    : QObject(parent),
      _playback(std::make_unique<Playback>([this] { update(); }, downloads, std::move(audioPlayer))),
      _audioHandler(std::move(audioHandler)) {
    connect(_playback.get(), &Playback::positionChanged, this, &PlaybackState::positionChanged);
    if (_audioHandler) startWithoutWaiting(_audioHandler->initAsync(*_playback), QStringLiteral("initAsync"));
}

PlaybackState::~PlaybackState() = default;

bool PlaybackState::isIdle() const { return _playback->isIdle(); }
QVariantMap PlaybackState::currentTrack() const {
    const MusicItemPtr track = _playback->getCurrentMusicItem();
    if (!track) return {};
    return {{QStringLiteral("sourceId"), track->sourceId},
            {QStringLiteral("id"), track->id},
            {QStringLiteral("title"), track->title()},
            {QStringLiteral("artistName"), track->artistName()},
            {QStringLiteral("subtitle"), track->subtitle().value_or(QString())},
            {QStringLiteral("duration"), formatDuration(track->duration.count())},
            {QStringLiteral("elapsed"), _playback->progressFormatted()}};
}
