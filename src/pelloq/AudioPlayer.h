#pragma once

#include "logic/Exception.h"
#include "pelloq/AudioEvent.h"
#include "pelloq/Equalizer.h"
#include "pelloq/PelloqPlatform.h"
#include "pelloq/PlayerSource.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class Completion;

// The host-side front of one native audio player, reached only through the audio channel.
//
// Construction starts the native "create" without waiting. The operations marked "waits" queue
// behind it and go out in the order they were made; pushBuffer, flushBuffers and setHttpProxy
// go out at once, so they may reach the native side before "create". Events and errors of the
// native player arrive as eventReceived and eventError, in arrival order.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultPreparedLimit{30'000};

    explicit AudioPlayer(std::shared_ptr<PelloqPlatform> platform, QObject* parent = nullptr);
    ~AudioPlayer() override;

    const QString& playerId() const { return _playerId; }
    // The last source handed over; cleared when playback completes.
    const std::optional<PlayerSource>& source() const { return _source; }
    // The last volume set, 1.0 at first.
    double volume() const { return _volume; }
    // Exists once the native player has been created (wait for waitCreated() first).
    Equalizer* equalizer() const { return _equalizer.get(); }

    // Completes once "create" has been answered; fails as it failed.
    QCoro::Task<> waitCreated() const;

    // The set-source operations wait, then answer once the native player reports itself prepared.
    // An error event, no prepared report within the limit, or a newer set-source operation fails
    // them. Each numbers its source in the call ("source"); from its start on, events and errors
    // the native player tagged with an older source are dropped.
    QCoro::Task<> setSource(PlayerSource source);
    // Only http and https URLs; the URL is percent-encoded once (encodeUrlOnce).
    QCoro::Task<> setSourceUrl(QString url);
    // The path as it is.
    QCoro::Task<> setSourceDeviceFile(QString path);
    // `length`: the one the stream's source gave, if any; a stream never flushed ends once it
    // has played out there.
    QCoro::Task<> setSourceByteStream(std::optional<std::chrono::microseconds> length = std::nullopt);

    // Chunks and flushes carry the number of the source set last: the native player keeps them
    // for it while that set is still on its way (it waits for the creation, these do not), and
    // drops them once that source was replaced or its stream ended.
    // One chunk of a byte stream, copied once; answers the native player's integer:
    // AudioChannel::droppedChunk for a chunk it dropped, else the bytes waiting to be decoded.
    QCoro::Task<qint64> pushBuffer(const QByteArray& bytes);
    // The same for a chunk given as numbers, of which each keeps its low 8 bits.
    QCoro::Task<qint64> pushBuffer(const QList<int>& values);
    QCoro::Task<> flushBuffers();
    // The proxy URL, "" for none.
    QCoro::Task<> setHttpProxy(QString proxy);

    // These wait.
    QCoro::Task<> resume();
    QCoro::Task<> pause();
    QCoro::Task<> stop();
    // Sent in whole milliseconds, truncated.
    QCoro::Task<> seek(std::chrono::microseconds position);
    // None while the native player knows no duration.
    QCoro::Task<std::optional<std::chrono::microseconds>> getDuration();
    // Stored at once, then sent once created.
    QCoro::Task<> setVolume(double volume);

    // How long a set-source operation waits for the prepared report.
    void setPreparedLimit(std::chrono::milliseconds limit) { _preparedLimit = limit; }

Q_SIGNALS:
    void eventReceived(const AudioEvent& event);
    void eventError(const QString& message);

private:
    QCoro::Task<> _create();
    QCoro::Task<Json> _call(QString method, Json args = Json::object());
    QCoro::Task<Json> _callWhenCreated(QString method, Json args = Json::object());
    QCoro::Task<> _setSourceAndWaitPrepared(QString method, Json args);
    std::shared_ptr<AudioEventStream> _eventStream() const;

    std::shared_ptr<PelloqPlatform> _platform;
    QString _playerId;
    std::optional<PlayerSource> _source;
    double _volume = 1.0;
    std::unique_ptr<Equalizer> _equalizer;
    std::shared_ptr<Completion> _created;
    std::chrono::milliseconds _preparedLimit = defaultPreparedLimit;
    qint64 _setNumber = 0;                   // of the last set-source operation
    std::shared_ptr<Completion> _preparing;  // its prepared wait
};

// A failure of one player: "AudioPlayerException(\n\t<the player's source>, \n\t<the cause>".
class AudioPlayerException : public AppException {
public:
    AudioPlayerException(const AudioPlayer& player, const QString& cause);
};

// A URL for the native player, encoded exactly once: a URL that decodes to something else is
// taken as already encoded and kept; otherwise (also when its escapes are malformed) every
// character that may not stand in a URI is percent-encoded as UTF-8, delimiters kept.
QString encodeUrlOnce(const QString& url);
