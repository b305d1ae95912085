#pragma once

#include "logic/Json.h"
#include "pelloq/AudioEvent.h"
#include "platform/audio/NativeChannel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>

// The parsed events of one native player, in arrival order, with the errors of its channel.
// Events and errors that the native player tagged with another source than the current one
// belong to a source the player has left: they are dropped. Untagged ones always pass.
class AudioEventStream : public QObject {
    Q_OBJECT
public:
    explicit AudioEventStream(NativeChannel* channel, QString channelName);

    // The parse of one event map; an unknown "event" fails with "Event Method does not exist <name>".
    static AudioEvent parse(const Json& event);

    // The number of the source set last (0 before any).
    void setSource(qint64 source) { _source = source; }

Q_SIGNALS:
    void event(const AudioEvent& event);
    void error(const QString& message);

private:
    // False for a map tagged with another source.
    bool _isCurrent(const Json& tagged) const;

    QString _channelName;
    qint64 _source = 0;
};

// Calls over the audio method channel: every call sends "playerId" first, then its own keys.
class MethodChannelPelloqPlatform {
public:
    explicit MethodChannelPelloqPlatform(NativeChannel* channel) : _channel(channel) {}

    QCoro::Task<Json> call(QString method, QString playerId, Json args = Json::object());

protected:
    QPointer<NativeChannel> _channel;
};

// Opens a player's event channel, "<base>/events/<playerId>".
class EventChannelPelloqPlatform {
public:
    explicit EventChannelPelloqPlatform(NativeChannel* channel) : _eventChannel(channel) {}

    static QString eventChannelName(const QString& playerId);
    std::shared_ptr<AudioEventStream> openEventStream(const QString& playerId);

private:
    QPointer<NativeChannel> _eventChannel;
};

// The equalizer calls of any player; holds no state.
class EqualizerPlatform {
public:
    explicit EqualizerPlatform(MethodChannelPelloqPlatform& methods) : _methods(methods) {}

    // A missing or non-integer answer fails.
    QCoro::Task<int> getNumberOfBands(QString playerId);
    // The native map; "gain" holds [lowest, highest, default, step] in dB.
    QCoro::Task<Json> getLimits(QString playerId);
    QCoro::Task<> setEnabled(QString playerId, bool isEnabled);
    // `band` holds any of "frequency", "bandwidth" (Hz) and "gain" (dB).
    QCoro::Task<> setBand(QString playerId, int bandIndex, Json band);
    // At least "gain" and "frequency"; a missing answer fails.
    QCoro::Task<Json> getBand(QString playerId, int bandIndex);

private:
    MethodChannelPelloqPlatform& _methods;
};

// The channel side of every player: method calls, event streams by player id, the equalizer. The
// composition root makes one over the native audio plugin and hands it to every AudioPlayer.
class PelloqPlatform : public MethodChannelPelloqPlatform, public EventChannelPelloqPlatform {
public:
    explicit PelloqPlatform(NativeChannel* channel)
        : MethodChannelPelloqPlatform(channel), EventChannelPelloqPlatform(channel), equalizer(*this) {}
    PelloqPlatform(const PelloqPlatform&) = delete;
    PelloqPlatform& operator=(const PelloqPlatform&) = delete;

    EqualizerPlatform equalizer;
    std::map<QString, std::shared_ptr<AudioEventStream>> eventStreams;
};
