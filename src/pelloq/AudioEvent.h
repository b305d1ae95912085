#pragma once

#include "logic/utils.h"

#include <QMetaType>
#include <QString>

#include <chrono>
#include <optional>

enum class AudioEventType { log, position, duration, seekComplete, complete, prepared };

// "AudioEventType.<name>".
QString toString(AudioEventType type);

// One parsed event of a native player.
struct AudioEvent {
    AudioEventType eventType;
    std::optional<std::chrono::microseconds> duration;
    std::optional<std::chrono::microseconds> position;
    std::optional<QString> logMessage;
    std::optional<bool> isPrepared;

    bool operator==(const AudioEvent&) const = default;
    // "AudioEvent(eventType: <t>, duration: <d>, position: <p>, logMessage: <m>, isPrepared: <b>)".
    QString toString() const;
};

Q_DECLARE_METATYPE(AudioEvent)

