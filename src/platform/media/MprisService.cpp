/*
 * Carries playback between the handler and D-Bus in both directions. Outward, a published change
 * makes _sendChangedProperties compare a fresh snapshot of the Player values with the last one and
 * send only the differences; the position is not in that snapshot and is corrected through Seeked.
 * Inward, a bus call passes from an adaptor to a request method here, which starts the handler's
 * coroutine without waiting for it. Values are read from the handler at each query, and what is
 * stored here serves to spot changes.
 */
#include "platform/media/MprisService.h"

#include "logic/async.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

using namespace std::chrono;

MprisService::MprisService(BaseAudioHandler& handler, QDBusConnection bus, bool canRaise, Clock clock)
    : QObject(&handler), _handler(handler), _bus(std::move(bus)), _canRaise(canRaise),
      _clock(clock ? std::move(clock) : Clock(&steadyClockMs)) {
    // The adaptors are children of this object, which is how ExportAdaptors in _register() finds
    // them, so both must exist before that call.
    new MprisRootAdaptor(this);
    _player = new MprisPlayerAdaptor(this);
    connect(&handler, &BaseAudioHandler::playbackStateChanged, this, &MprisService::_onPlaybackStateChanged);
    connect(&handler, &BaseAudioHandler::mediaItemChanged, this, &MprisService::_sendChangedProperties);
    connect(&handler, &BaseAudioHandler::skipsMayHaveChanged, this, &MprisService::_sendChangedProperties);
    // Taken before a name is claimed: the first PropertiesChanged then carries only what changed
    // since start-up.
    _sent = _playerProperties();
    _register();
}

MprisService::~MprisService() {
    // Without a name _register() has left no object on the bus either, so there is nothing to
    // undo.
    if (_busName.isEmpty()) return;
    _bus.unregisterService(_busName);
    _bus.unregisterObject(QLatin1String(objectPath));
}

void MprisService::_register() {
    // The object is exported before a name is asked for, so a client that sees the name appear can
    // call the player at once.
    if (!_bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportAdaptors)) {
        _logger.error(QStringLiteral("Can't register the player object: ") + _bus.lastError().message());
        return;
    }
    const QString name = QLatin1String(serviceName);
    // The second copy of the player on one desktop gets a name of its own, as MPRIS asks.
    const QString instanceName = name + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
    for (const QString& candidate : {name, instanceName}) {
        if (_bus.registerService(candidate)) {
            _busName = candidate;
            _logger.log(QStringLiteral("Media controls on D-Bus as ") + candidate);
            return;
        }
    }
    // The error is read before the object is withdrawn, while it still tells of the failed name.
    _logger.error(QStringLiteral("Can't take a D-Bus name: ") + _bus.lastError().message());
    _bus.unregisterObject(QLatin1String(objectPath));
}

QDBusObjectPath MprisService::trackId(const QString& id) {
    const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDBusObjectPath(QStringLiteral("/org/corvane/track/") + QString::fromLatin1(hash));
}

bool MprisService::_hasControl(MediaControl control) const {
    return _handler.playbackState().controls.contains(control);
}

QString MprisService::playbackStatus() const {
    const MediaPlaybackState& state = _handler.playbackState();
    // The playing flag wins over the processing state, so a track that is still loading shows as
    // Playing. Loading or completed without it gives Stopped, not Paused.
    if (state.playing) return QStringLiteral("Playing");
    if (state.processingState == AudioProcessingState::ready) return QStringLiteral("Paused");
    return QStringLiteral("Stopped");
}

QVariantMap MprisService::metadata() const {
    const auto& item = _handler.mediaItem();
    if (!item) return {};
    QVariantMap map{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId(item->id))},
        {QStringLiteral("xesam:title"), item->title},
        {QStringLiteral("xesam:artist"), QStringList{item->artist}},
        {QStringLiteral("xesam:album"), item->album},
    };
    // A zero duration sends no length at all, rather than a track of length 0.
    if (item->duration > 0us) map.insert(QStringLiteral("mpris:length"), qlonglong(item->duration.count()));
    if (!item->art.isEmpty()) map.insert(QStringLiteral("mpris:artUrl"), item->art.toString(QUrl::FullyEncoded));
    return map;
}

qlonglong MprisService::positionUs() const {
    if (_handler.playbackState().processingState == AudioProcessingState::idle) return 0;
    return duration_cast<microseconds>(_handler.livePosition()).count();
}

bool MprisService::canGoNext() const { return _handler.canSkipToNext(); }
bool MprisService::canGoPrevious() const { return _handler.canSkipToPrevious(); }
// Either control is enough for both answers, so CanPlay and CanPause don't change when a pause
// button takes the place of a play button.
bool MprisService::canPlay() const { return _hasControl(MediaControl::play) || _hasControl(MediaControl::pause); }
bool MprisService::canPause() const { return canPlay(); }

bool MprisService::canSeek() const {
    return _handler.mediaItem() && _handler.playbackState().systemActions.contains(MediaAction::seek);
}

QVariantMap MprisService::_playerProperties() const {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoPrevious()},
        {QStringLiteral("CanPlay"), canPlay()},
        {QStringLiteral("CanPause"), canPause()},
        {QStringLiteral("CanSeek"), canSeek()},
    };
}

void MprisService::_onPlaybackStateChanged() {
    const MediaPlaybackState& state = _handler.playbackState();
    const qint64 nowMs = _clock();
    const QString itemId = _handler.mediaItem() ? _handler.mediaItem()->id : QString();
    // Properties go out first, so a client knows the new status and track before Seeked reaches
    // it.
    _sendChangedProperties();
    // Clients move the position on by themselves while playing and hold it while paused; a
    // position off that course (a seek, a repeated track) needs Seeked.
    if (_lastState && _lastState->processingState == AudioProcessingState::ready &&
        state.processingState == AudioProcessingState::ready && _lastStateItemId == itemId) {
        // Last published at 10000 ms while playing, 2000 ms ago, the expected position is 12000
        // ms. A new 12300 is within the tolerance; a new 30000 is a jump and sends
        // Seeked(30000000).
        const milliseconds expected = _lastState->position + (_lastState->playing ? milliseconds(nowMs - _lastStateAtMs) : 0ms);
        if (abs(state.position - expected) > seekTolerance)
            Q_EMIT _player->Seeked(duration_cast<microseconds>(state.position).count());
    }
    // Kept at every publish, jump or not, so the next comparison starts from the latest published
    // position.
    _lastState = state;
    _lastStateAtMs = nowMs;
    _lastStateItemId = itemId;
}

// Qt sends no PropertiesChanged for adaptor properties; clients that follow the player need it.
void MprisService::_sendChangedProperties() {
    const QVariantMap now = _playerProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (_sent.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    }
    if (changed.isEmpty()) return;
    _sent = now;
    if (_busName.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(objectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last argument names properties that changed without a value given; it is empty because
    // each change carries its value.
    signal << QString::fromLatin1(playerInterface) << changed << QStringList();
    _bus.send(signal);
}

void MprisService::_start(QCoro::Task<> task, const QString& request) {
    _logger.debug(QStringLiteral("Request: ") + request);
    startWithoutWaiting(std::move(task), QStringLiteral("MPRIS ") + request, _logger);
}

void MprisService::raise() {
    if (_canRaise) Q_EMIT _handler.raiseRequested();
}

void MprisService::play() { _start(_handler.play(), QStringLiteral("Play")); }
void MprisService::pause() { _start(_handler.pause(), QStringLiteral("Pause")); }
void MprisService::playPause() { _start(_handler.playPause(), QStringLiteral("PlayPause")); }
void MprisService::stop() { _start(_handler.stop(), QStringLiteral("Stop")); }
void MprisService::next() { _start(_handler.skipToNext(), QStringLiteral("Next")); }
void MprisService::previous() { _start(_handler.skipToPrevious(), QStringLiteral("Previous")); }

// The offset is relative: at 3000 ms an offset of -5000000 µs gives -2000 ms, which is raised to
// 0.
void MprisService::seekBy(qlonglong offsetUs) {
    if (!canSeek()) return;
    // Before the start means the start; beyond the end ends the track, as Next would.
    const milliseconds target = std::max(0ms, _handler.livePosition() + duration_cast<milliseconds>(microseconds(offsetUs)));
    _start(_handler.seek(target), QStringLiteral("Seek"));
}

void MprisService::setPosition(const QDBusObjectPath& track, qlonglong positionUs) {
    if (!canSeek()) return;
    // canSeek() has checked that there is a current item, so `item` holds a value here.
    const auto& item = _handler.mediaItem();
    // A request meant for the track before is stale: the position would land in the wrong track.
    if (track != trackId(item->id)) {
        _logger.warn(QStringLiteral("SetPosition for another track: ") + track.path());
        return;
    }
    // Out of range is ignored as MPRIS asks, not clamped as in seekBy. The duration itself is
    // still in range.
    if (positionUs < 0 || positionUs > item->duration.count()) return;
    _start(_handler.seek(duration_cast<milliseconds>(microseconds(positionUs))), QStringLiteral("SetPosition"));
}
