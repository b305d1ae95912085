/*
 * Turns the controller's callbacks and position ticks into Qt signals, and passes user commands
 * the other way as coroutine tasks that nobody waits for. The controller reaches update() through
 * the callback it is built with, which emits changed(); its position ticks are re-emitted as they
 * come and filtered before they become progressChanged(). Volume and mute are stored apart in the
 * config, so muting sets the player to 0 while the stored volume stays ready for the unmute.
 * Coroutines that use the object after a suspension check a QPointer first, since it may be gone
 * by then.
 */
#include "states/PlaybackState.h"

#include "logic/Config.h"
#include "logic/MusicItem.h"
#include "logic/async.h"
#include "logic/audioNotificationHandler.h"
#include "logic/utils.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

PlaybackState::PlaybackState(std::shared_ptr<MyAudioHandler> audioHandler, DownloadsState& downloads,
                             std::unique_ptr<AudioPlayer> audioPlayer, Config& config, QObject* parent)
    : QObject(parent),
      _playback(std::make_unique<Playback>([this] { update(); }, downloads, std::move(audioPlayer))),
      _audioHandler(std::move(audioHandler)), _config(config) {
    // positionChanged carries the unfiltered position. The filter records what it lets through, so
    // it must run once per tick: a second call with the same position would answer false.
    connect(_playback.get(), &Playback::positionChanged, this, [this](qint64 ms) {
        Q_EMIT positionChanged(ms);
        if (_isNewProgress(ms)) Q_EMIT progressChanged();
    });
    // Whatever the layout shows, a user who muted starts muted.
    _start(_playback->setVolume(isMuted() ? 0.0 : storedVolume()), u"setVolume"_s);
    // The audio handler is optional. It is handed a reference to the controller, which the member
    // initialisers have built by now.
    if (_audioHandler) startWithoutWaiting(_audioHandler->initAsync(*_playback), QStringLiteral("initAsync"));
}

PlaybackState::~PlaybackState() = default;

QVariantMap PlaybackState::currentTrack() const {
    const MusicItemPtr track = _playback->getCurrentMusicItem();
    if (!track) return {};
    return {{QStringLiteral("sourceId"), track->sourceId},
            {QStringLiteral("id"), track->id},
            {QStringLiteral("title"), oneLine(track->title())},
            {QStringLiteral("artistName"), oneLine(track->artistName())},
            {QStringLiteral("subtitle"), oneLine(track->subtitle().value_or(QString()))},
            {QStringLiteral("duration"), formatDuration(track->duration.count())},
            {QStringLiteral("elapsed"), _playback->progressFormatted()}};
}

// Most 10 ms ticks move the position less than a pixel of any view and leave its time as it
// was: those reach no binding.
bool PlaybackState::_isNewProgress(qint64 ms) {
    // The second is compared apart from the step because on a long track the time text can change
    // while the position stays on its step. With 400 steps, a ratio moving from 0.25 to 0.251
    // stays on step 100 (100.4 is cut off) and passes only if a new second began; at 0.2525 it
    // reaches step 101 and passes.
    const qint64 second = ms / 1000;
    // Without a step count the millisecond itself serves as the step, so a moved position is let
    // through.
    const qint64 step = _progressSteps > 0 ? qint64(_playback->progressRatio() * _progressSteps) : ms;
    if (second == _shownSecond && step == _shownStep) return false;
    _shownSecond = second;
    _shownStep = step;
    return true;
}

// The tasks may outlive the state (the player's creation is still awaited): failures go to the
// process logger.
void PlaybackState::_start(QCoro::Task<> task, const QString& where) { startWithoutWaiting(std::move(task), where); }

QString PlaybackState::title() const { return oneLine(_playback->getCurrentMusicItem()->title()); }

QString PlaybackState::artist() const { return oneLine(_playback->getCurrentMusicItem()->artistName()); }

QString PlaybackState::durationText() const { return formatDuration(_playback->getCurrentMusicItem()->duration.count()); }

double PlaybackState::storedVolume() const {
    const Json stored = _config.getProperty("volume");
    if (!stored.is_number()) {
        // A null value falls back to 1.0 silently; only a value of the wrong type is worth a
        // warning.
        if (!stored.is_null()) _logger.warn(u"\"volume\" is not a number"_s);
        return 1.0;
    }
    const double value = stored.get<double>();
    // The finite check has to come first: std::clamp would hand a NaN back unchanged, since its
    // comparisons with the bounds are false.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0;
}

bool PlaybackState::isMuted() const {
    const Json stored = _config.getProperty("isMuted");
    if (!stored.is_boolean()) {
        if (!stored.is_null()) _logger.warn(u"\"isMuted\" is not a bool"_s);
        return false;
    }
    return stored.get<bool>();
}

void PlaybackState::togglePlayback() { _start(_playback->togglePlayback(), u"togglePlayback"_s); }
void PlaybackState::playPrev() { _start(_playback->playPrev(), u"playPrev"_s); }
void PlaybackState::playNext() { _start(_playback->playNext(), u"playNext"_s); }
void PlaybackState::shuffle() { _start(_playback->shuffle(), u"shuffle"_s); }
void PlaybackState::toggleRepeat() { _start(_playback->toggleRepeat(), u"toggleRepeat"_s); }
void PlaybackState::playByIdx(int index) { _start(_playback->playByIdx_n(index), u"playByIdx_n"_s); }

void PlaybackState::seek(double fraction) { _start(_seek(fraction, seekLimit), u"seek"_s); }

// Waits for the controller's seek for at most `limit`. While the object lives, seekEnded is
// emitted on success, timeout and failure alike, because the slider holds its thumb until it
// arrives. A failure is rethrown after the signal, so that whoever started the task can still log
// it.
QCoro::Task<> PlaybackState::_seek(double fraction, std::chrono::milliseconds limit) {
    const QPointer<PlaybackState> self(this);
    // A fraction that is no number goes on to the controller, which refuses it.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : fraction;
    bool inTime = true;
    try {
        auto task = _playback->seek(clamped);
        const QString where = u"seek"_s;
        auto seeking = waitAtMost(std::move(task), limit, where);
        inTime = co_await std::move(seeking);
    } catch (...) {
        if (self) Q_EMIT self->seekEnded();
        throw;
    }
    // The object may have been destroyed during the wait. The logger and the signal below belong
    // to it, so neither may be touched then.
    if (!self) co_return;
    if (!inTime) _logger.warn(u"seek did not answer in "_s + QString::number(limit.count()) + u" ms"_s);
    Q_EMIT seekEnded();
}

QString PlaybackState::positionLabel(double fraction) const {
    // The fraction is applied in milliseconds and the result multiplied by 1000, as formatDuration
    // takes microseconds: 0.25 of a 200000 ms track is 50000 ms, shown as 0:50.
    const auto ms = qint64(double(_playback->progressCounter().endMillisecs()) * fraction);
    return u"  "_s + formatDuration(ms * 1000) + u"  "_s;
}

void PlaybackState::endVolumeDrag(double volume) { _start(_endVolumeDrag(volume), u"endVolumeDrag"_s); }

QCoro::Task<> PlaybackState::_endVolumeDrag(double volume) {
    const QPointer<PlaybackState> self(this);
    // A volume that is not a finite number counts as full volume, the same fallback as in
    // storedVolume().
    const double clamped = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 1.0;
    auto setting = _playback->setVolume(clamped);
    co_await std::move(setting);
    if (!self) co_return;
    // Stored only after the player has taken the volume: if setVolume throws, the config keeps its
    // old values and changed() is not emitted. Clearing the mute flag keeps it in step with the
    // player, which now plays at the dragged volume.
    _config.saveProperty("volume", clamped);
    _config.saveProperty("isMuted", false);
    Q_EMIT changed();
}

// The old flag picks the new volume, so it is read before it is overwritten. With 0.6 stored and
// no mute, the first call sends 0.0 and stores true, the next sends 0.6 and stores false. Unlike a
// volume drag, the flag is written without awaiting the player's answer.
void PlaybackState::toggleMute() {
    const bool muted = isMuted();
    _start(_playback->setVolume(muted ? storedVolume() : 0.0), u"setVolume"_s);
    _config.saveProperty("isMuted", !muted);
    Q_EMIT changed();
}
