/*
 * Renders an audio event and its type as one line of text, in which a field the event does not
 * carry is shown as null.
 */
#include "pelloq/AudioEvent.h"

QString toString(AudioEventType type) {
    // Indexed by the enum's value, so the order must match AudioEventType: seekComplete is 3 and
    // picks the fourth name.
    static const char* const names[] = {"log", "position", "duration", "seekComplete", "complete", "prepared"};
    return QStringLiteral("AudioEventType.") + QLatin1String(names[int(type)]);
}

QString AudioEvent::toString() const {
    const QString null = QStringLiteral("null");
    return QStringLiteral("AudioEvent(eventType: ") + ::toString(eventType) +
           QStringLiteral(", duration: ") + (duration ? durationText(*duration) : null) +
           QStringLiteral(", position: ") + (position ? durationText(*position) : null) +
           QStringLiteral(", logMessage: ") + logMessage.value_or(null) +
           QStringLiteral(", isPrepared: ") +
           (isPrepared ? (*isPrepared ? QStringLiteral("true") : QStringLiteral("false")) : null) + QLatin1Char(')');
}
