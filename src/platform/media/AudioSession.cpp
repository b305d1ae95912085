#include "platform/media/AudioSession.h"

bool AudioSession::activate() {
    _isActive = true;
    return true;
}

bool AudioSession::deactivate() {
    _isActive = false;
    return true;
}

void AudioSession::onStreamStateRequested(bool playing) {
    // A cork asks to hold playback until the other stream is done: a pause, not a duck.
    if (_isActive) Q_EMIT interruption(InterruptionType::pause, !playing);
}
