#include "pelloq/AudioEvent.h"

QString toString(AudioEventType type) {
    static const char* const names[] = {"log", "position", "duration", "seekComplete", "complete", "prepared"};
    return QStringLiteral("AudioEventType.") + QLatin1String(names[int(type)]);
}

QString durationText(std::chrono::microseconds duration) {
    const qint64 us = duration.count();
    const qint64 magnitude = us < 0 ? -us : us;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(us < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 3'600'000'000)
        .arg(magnitude / 60'000'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude / 1'000'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 1'000'000, 6, 10, QLatin1Char('0'));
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
