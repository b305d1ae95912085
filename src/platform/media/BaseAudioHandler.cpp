/*
 * Stores what is published before emitting, so a slot that reads it back already sees the new
 * value.
 */
#include "platform/media/BaseAudioHandler.h"

void BaseAudioHandler::publishPlaybackState(MediaPlaybackState state) {
    _playbackState = std::move(state);
    Q_EMIT playbackStateChanged();
}

void BaseAudioHandler::publishMediaItem(MediaItem item) {
    _mediaItem = std::move(item);
    Q_EMIT mediaItemChanged();
}

void BaseAudioHandler::clearMediaItem() {
    if (!_mediaItem) return;
    _mediaItem.reset();
    Q_EMIT mediaItemChanged();
}
