#include "logic/audioNotificationHandler.h"

QCoro::Task<std::shared_ptr<MyAudioHandler>> initAudioService() {
    co_return std::shared_ptr<MyAudioHandler>();
}
