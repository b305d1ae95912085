#pragma once

#include <QString>
#include <QtGlobal>

// The words both ends of the native audio player's channels use: the host side (pelloq) sends
// the methods and parses the events, the native player answers the one and sends the other.
// Literals, so that copies share their text (they are passed by value into coroutines).
namespace AudioChannel {

// The method channel shared by every player; each player's events come on its own channel.
inline const QString name = QStringLiteral("corvane.audio");
inline QString eventChannelName(const QString& playerId) { return name + QStringLiteral("/events/") + playerId; }

// Every method call's map names its player under this key.
inline constexpr const char* playerIdKey = "playerId";

// A set-source call may number its source (an integer) under this key. The native player then
// puts that number under the same key into every event map of the source and into the details
// of its errors, so that reports of a source the player has left are told apart.
inline constexpr const char* sourceKey = "source";

// "pushBuffer" and "flushBuffers" may name the byte stream they belong to by its source number
// under the same key: one whose set has not come yet keeps them for it (a set waits for the
// player's creation, they do not), one that was replaced or ended drops them.
// "setSourceByteStream" is prepared at once; its data may come before, while or after it.

// "pushBuffer" answers this for a chunk the player dropped (its stream was replaced or has ended);
// a chunk taken, or kept for a set on its way, answers the bytes waiting to be decoded, 0 or more.
inline constexpr qint64 droppedChunk = -1;

// "setSourceByteStream" may give the length the stream's source gave (an integer, ms) under this
// key: a stream that is never flushed then ends once it has played out at that length.
inline constexpr const char* lengthKey = "length";

namespace Method {
inline const QString create = QStringLiteral("create");
inline const QString setSourceUrl = QStringLiteral("setSourceUrl");
inline const QString setSourceByteStream = QStringLiteral("setSourceByteStream");
inline const QString pushBuffer = QStringLiteral("pushBuffer");
inline const QString flushBuffers = QStringLiteral("flushBuffers");
inline const QString setHttpProxy = QStringLiteral("setHttpProxy");
inline const QString resume = QStringLiteral("resume");
inline const QString pause = QStringLiteral("pause");
inline const QString stop = QStringLiteral("stop");
inline const QString seek = QStringLiteral("seek");
inline const QString getDuration = QStringLiteral("getDuration");
inline const QString setVolume = QStringLiteral("setVolume");
inline const QString eqGetNumberOfBands = QStringLiteral("equalizer.getNumberOfBands");
inline const QString eqGetLimits = QStringLiteral("equalizer.getLimits");
inline const QString eqSetEnabled = QStringLiteral("equalizer.setEnabled");
inline const QString eqSetBand = QStringLiteral("equalizer.setBand");
inline const QString eqGetBand = QStringLiteral("equalizer.getBand");
} // namespace Method

// An event is a map: the name under "event", for some events a "value".
namespace Event {
inline const QString onDuration = QStringLiteral("audio.onDuration");
inline const QString onCurrentPosition = QStringLiteral("audio.onCurrentPosition");
// The source's audio has played to its end; "value": the position it ended at, in ms, when known.
inline const QString onComplete = QStringLiteral("audio.onComplete");
inline const QString onSeekComplete = QStringLiteral("audio.onSeekComplete");
inline const QString onPrepared = QStringLiteral("audio.onPrepared");
inline const QString onLog = QStringLiteral("audio.onLog");
} // namespace Event

} // namespace AudioChannel
