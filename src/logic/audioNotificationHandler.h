#pragma once

#include <QCoroTask>
#include <memory>

// The media-notification handler reports the current track and play state to the desktop.
class MyAudioHandler;

// Starts the media-notification service. Until the desktop media controls exist this gives none.
QCoro::Task<std::shared_ptr<MyAudioHandler>> initAudioService();
