/*
 * Plays a queue of tracks: starting one asks its source to set up the player with a file, a URL or
 * a byte stream, then starts the player and a ticker that reports the position. The track's end
 * may come from the ticker, from the player's report that the audio ended or from a seek to the
 * very end; a shared flag lets the first of them move the queue on. While a track is being
 * prepared, a processing flag makes further plays refuse. Lengths learnt from the source, the
 * player, the frames or the end of the audio are merged into the track on the way. Methods that
 * wait hold a guarded pointer to the object, since it may be destroyed before they resume.
 */
#include "logic/playback/Playback.h"

#include "logic/Exception.h"
#include "logic/Source.h"
#include "logic/async.h"
#include "logic/utils.h"

#include <algorithm>
#include <cmath>
#include "states/DownloadsState.h"

using namespace std::chrono;

namespace {
// The log form of a duration; "null" for none.
QString logDuration(std::optional<microseconds> d) { return d ? durationText(*d) : QStringLiteral("null"); }

QString q(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Truncates, so 2,999,999 µs is 2 s; lengths that differ only within one second compare equal
// through it.
qint64 wholeSeconds(microseconds d) { return duration_cast<seconds>(d).count(); }
// Truncates as well: 1,999 µs is 1 ms, and anything below 1,000 µs is 0, which
// setFileSourceAsync() takes as no length.
qint64 wholeMs(microseconds d) { return duration_cast<milliseconds>(d).count(); }
} // namespace

// Wires the queue, the ticker and the player to this object; no track starts here. The clock is
// handed to the ticker, so the caller decides what measures the position.
Playback::Playback(Notify notify, DownloadsState& downloads, std::unique_ptr<AudioPlayer> audioPlayer,
                   ProgressCounter::Clock clock, QObject* parent)
    : QObject(parent), _player(std::move(audioPlayer)), _notify_(std::move(notify)), _downloads(downloads),
      _progressCounter(std::move(clock)) {
    _queue.onIndexChange = [this](int index) { Q_EMIT currentIndexChanged(index); };
    _progressCounter.addUpdateCallback([this](qint64 ms) { _onUpdateCallback(ms); });
    // The audio's own end may have been taken already; without the check the queue would move on
    // twice for one track.
    _progressCounter.addEndCallback([this](qint64) {
        if (_takeTrackEnd()) startWithoutWaiting(_proceed(), QStringLiteral("_proceed"), _logger);
    });
    connect(&_player.audioPlayer(), &AudioPlayer::eventReceived, this, &Playback::_onPlayerEvent);
    // An error event has no play waiting for it, so the stop is started here and its outcome goes
    // to the log.
    connect(&_player.audioPlayer(), &AudioPlayer::eventError, this, [this](const QString& message) {
        _logger.exception(QStringLiteral("AudioPlayer event error"), message);
        startWithoutWaiting(stopWith_n(PlayState::notReady), QStringLiteral("stopWith_n"), _logger);
    });
}

// The ticker's callbacks hold a bare `this`, so it is stopped before the members go.
Playback::~Playback() { _progressCounter.cancel(); }

// Throws when no sources were given, so callers must expect an exception even before the source
// itself is asked anything.
Source& Playback::_getSourceByMi(const MusicItem& track) const {
    if (!_sources) throw AppException(QStringLiteral("No source for ") + q(track.sourceId));
    return _sources->getSourceByMi(track);
}

// Gives the dummy item when the queue has no current track, so callers use the result without
// testing it for null.
MusicItemPtr Playback::getCurrentMusicItem() const {
    return _queue.hasValidIndex() ? _queue.getCurrentMusicItem() : MusicItem::dummy();
}

// The ticker counts milliseconds and the formatter is given microseconds: 1,500 ms goes in as
// 1,500,000.
QString Playback::progressFormatted() const { return formatDuration(_progressCounter.currMillisecs() * 1000); }

void Playback::addAll_n(const MusicItemList& list) {
    _queue.addAll(list);
    _notify();
}

void Playback::addAllNext_n(const MusicItemList& list) {
    _queue.addAllNext(list);
    _notify();
}

void Playback::clearQueue_n() {
    _queue.clear();
    _notify();
}

QCoro::Task<> Playback::toggleRepeat() {
    _queue.toggleRepeat();
    _notify();
    auto updating = _updateNotificationsState();
    co_await std::move(updating);
}

// Prepares and starts the track at `index`. A call made while another track is being prepared, or
// with an index outside the queue, is logged and changes nothing. If the source fails, the player
// stops as notReady and the source is told with a PlayFailure event.
QCoro::Task<> Playback::playByIdx_n(int index) {
    if (_isProcessing) {
        _logger.error(QStringLiteral("isProcessing"));
        co_return;
    }
    if (index < 0 || index >= _queue.items.size()) {
        _logger.error(QStringLiteral("playByIdx_n(): index ") + QString::number(index) + QStringLiteral(" is outside the queue"));
        co_return;
    }
    _queue.setCurrIdx(index);
    const MusicItemPtr track = getCurrentMusicItem();
    _logger.log(QStringLiteral("Playing ") + q(track->title()) + QStringLiteral(", id=") + q(track->id));
    // Set before the first wait, so a call arriving while this one is suspended is refused. Each
    // way out below must clear it, or no later play would start.
    _isProcessing = true;
    // Forgets the stream that played before; a late duration report from the player then finds no
    // stream to change.
    _stream.reset();
    // What played before is over: the screens and the media controls show the track being tried
    // from its start, not playing until it plays; chunks pushed from now on are its own.
    _progressCounter.cancel();
    _progressCounter.setCurrMillisecs(0);
    _player.prepare();
    _notify();
    // Not waited for: the media controls must not delay asking the source.
    startWithoutWaiting(_updateNotificationsState(), QStringLiteral("_updateNotificationsState"), _logger);
    // The coroutine can resume after this object was destroyed; after each wait, `self` is tested
    // before a member is touched.
    QPointer<Playback> self(this);
    // Carries the exception out of the handler, because the failure path below has to wait for the
    // source's event.
    std::exception_ptr failure;
    try {
        _logger.debug(QStringLiteral("setPlaybackSourceAsync"));
        auto preparing = _getSourceByMi(*track).setPlaybackSourceAsync(track);
        co_await std::move(preparing);
        if (!self) co_return;
        _logger.debug(QStringLiteral("_playMusicItem"));
        // A failure to start the player is dealt with inside _playMusicItem(), which stops as
        // notReady and returns normally; it does not come back here as an exception, so no
        // PlayFailure event follows it.
        auto playing = _playMusicItem(track);
        co_await std::move(playing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        _logger.exception(QStringLiteral("trying to play. Aborting play"), exceptionText(failure));
        startWithoutWaiting(stopWith_n(PlayState::notReady), QStringLiteral("stopWith_n"), _logger);
        try {
            // Asks for the current item anew, since the queue may have changed while the play was
            // being prepared.
            auto failing = _triggerEvent(getCurrentMusicItem(), SourceEvent::PlayFailure);
            co_await std::move(failing);
        } catch (...) {
            // Even when the source throws on the event, the flag is cleared before the exception
            // goes on; otherwise playing would stay blocked.
            if (self) _isProcessing = false;
            throw;
        }
        if (self) _isProcessing = false;
        co_return;
    }
    // Cleared before the notifications, so that whoever reacts to them by starting another track
    // is not refused.
    _isProcessing = false;
    _logger.log(QStringLiteral("playByIdx_n(): state ") + enumToString(_player.playState()));
    _notify();
    auto updating = _updateNotificationsState();
    co_await std::move(updating);
}

// Starts the player on the source already set, then the ticker. The ticker starts only after
// play() has returned, so the position does not run ahead while the player is still starting.
QCoro::Task<> Playback::_playMusicItem(MusicItemPtr track) {
    QPointer<Playback> self(this);
    bool failed = false;
    try {
        _logger.debug(QStringLiteral("_playback.play()"));
        // A new track starts from 0: an unknown length must not inherit the old track's end.
        _progressCounter.cancel();
        _progressCounter.setCurrMillisecs(0);
        // Allows one end to be taken for the new track; left set, neither the ticker nor the
        // audio's end would move the queue on.
        _isTrackEnded = false;
        auto playing = _player.play();
        co_await std::move(playing);
        if (!self) co_return;
        // A stream ends with its audio, as does a file that played none before; a file at its
        // length, to the millisecond.
        if (_stream || track->hasPlayedNoAudio()) _progressCounter.tickOpen(wholeMs(track->duration));
        else _progressCounter.tickTillMs(wholeMs(track->duration));
    } catch (...) {
        if (!self) co_return;
        _logger.error(QStringLiteral("Exception in ._playMusicItem():\n") + exceptionText(std::current_exception()) +
                      QStringLiteral("\nEnd of Exception"));
        // The handler only notes the failure. Stopping needs a wait, so it happens after the
        // handler.
        failed = true;
    }
    if (failed) { // a coroutine may not co_await inside a handler
        auto stopping = stopWith_n(PlayState::notReady);
        co_await std::move(stopping);
    }
}

// The check comes before the queue is reordered: a refused call must leave the order and the
// current index as they were for the track being prepared.
QCoro::Task<> Playback::shuffle() {
    if (_isProcessing) {
        _logger.error(QStringLiteral("shuffle(): isProcessing"));
        co_return;
    }
    _queue.shuffle();
    auto playing = _playCurrentTrack_n();
    co_await std::move(playing);
}

QCoro::Task<> Playback::playNext() {
    if (_isProcessing) {
        _logger.error(QStringLiteral("playNext(): isProcessing"));
        co_return;
    }
    // With no next track the call does nothing and what plays goes on. This differs from
    // _proceed(), which stops at the end of the queue.
    if (_queue.next()) {
        auto playing = _playCurrentTrack_n();
        co_await std::move(playing);
    }
}

QCoro::Task<> Playback::playPrev() {
    if (_isProcessing) {
        _logger.error(QStringLiteral("playPrev(): isProcessing"));
        co_return;
    }
    // When the track may play itself again it restarts, and the queue's index stays; only
    // otherwise does the queue step back.
    if (_canSelfPlay()) {
        auto restarting = _restartTrack();
        co_await std::move(restarting);
    } else if (_queue.prev()) {
        auto playing = _playCurrentTrack_n();
        co_await std::move(playing);
    }
}

// A track that has ended or failed has nothing to seek in: it plays again from its start.
QCoro::Task<> Playback::_restartTrack() {
    const PlayState state = _player.playState();
    // The remaining states go to seek(0), which acts only when playing or paused and otherwise
    // logs a warning, so an idle player stays idle.
    auto restarting = state == PlayState::endOfQueue || state == PlayState::notReady ? _playCurrentTrack_n() : seek(0);
    co_await std::move(restarting);
}

// One button for all states: it pauses, resumes, cancels a track still loading, retries a failed
// one or starts a finished queue over. What it does depends solely on the player's state at the
// moment of the call.
QCoro::Task<> Playback::togglePlayback() {
    _logger.debug(QStringLiteral("togglePlayback"));
    switch (_player.playState()) {
    case PlayState::playing: {
        auto pausing = _pause();
        co_await std::move(pausing);
        break;
    }
    case PlayState::pause: {
        auto resuming = _resume();
        co_await std::move(resuming);
        break;
    }
    case PlayState::idle:
        _logger.log(QStringLiteral("Toggling playback in idle PlayState"));
        break;
    case PlayState::notReady: {
        _logger.log(QStringLiteral("Toggling playback in notReady PlayState"));
        auto playing = _playCurrentTrack_n();
        co_await std::move(playing);
        break;
    }
    // Toggling while loading means giving up: the track's download for playing, if there is one,
    // is aborted first, then the player stops as notReady. The next toggle then takes the notReady
    // branch and tries the track again.
    case PlayState::loading: {
        if (_queue.hasValidIndex()) {
            const MusicItemPtr track = _queue.getCurrentMusicItem();
            const QString key = DownloadsState::fmt(DownloadType::play, track->sourceId, track->id);
            if (_downloads.has(key)) _downloads.removeAndSafeAbort_n(key);
        }
        auto stopping = stopWith_n(PlayState::notReady);
        co_await std::move(stopping);
        break;
    }
    case PlayState::endOfQueue: {
        _logger.log(QStringLiteral("Toggling playback in endOfQueue PlayState"));
        // Checked before the index goes back to 0, so that a refused toggle does not move the
        // queue away from the track being prepared.
        if (_isProcessing) {
            _logger.error(QStringLiteral("togglePlayback() (endOfQueue): isProcessing"));
            break;
        }
        _queue.setCurrIdx(0);
        auto playing = _playCurrentTrack_n();
        co_await std::move(playing);
        break;
    }
    }
}

// Takes both arguments by value: the coroutine may still need them after the caller's own are
// gone. A missing source shows up as an exception when the caller waits for the task, so callers
// wait inside a try block.
QCoro::Task<> Playback::_triggerEvent(MusicItemPtr track, QString name) {
    auto triggering = _getSourceByMi(*track).triggerEventAsync(std::move(name), SourceEventArgs());
    co_await std::move(triggering);
}

// Lets the source prepare for the pause, but neither its failure nor its slowness can prevent it:
// an exception or a time-out is logged and the player pauses all the same. Compare _resume(),
// where a failing source cancels the action.
QCoro::Task<> Playback::_pause() {
    QPointer<Playback> self(this);
    try {
        auto asking = _triggerEvent(getCurrentMusicItem(), SourceEvent::BeforePauseAsync);
        auto waiting = waitAtMost(std::move(asking), _beforePauseLimit, QStringLiteral("in onBeforePauseAsync()"));
        const bool inTime = co_await std::move(waiting);
        // The time in this text is fixed; it does not follow _beforePauseLimit when that is
        // changed.
        if (!inTime && self) _logger.exception(QStringLiteral("in onBeforePauseAsync()"), QStringLiteral("TimeoutException after 0:00:02.000000"));
    } catch (...) {
        if (self) _logger.exception(QStringLiteral("in onBeforePauseAsync()"), exceptionText(std::current_exception()));
    }
    if (!self) co_return;
    // Stopped only after the source has answered, as the audio plays on until then, and before the
    // player's own pause, so that the ticker cannot end the track while the pause is under way.
    _progressCounter.cancel();
    auto pausing = _player.pause();
    co_await std::move(pausing);
    if (!self) co_return;
    _logger.log(QStringLiteral("pause(): state ") + enumToString(_player.playState()));
    _notify();
    auto updating = _updateNotificationsState();
    co_await std::move(updating);
}

// The source is asked first and its exception leaves the track paused. Unlike in _pause(), its
// answer has no time limit here. An exception of the player itself is only logged, and the
// resulting state is still shown.
QCoro::Task<> Playback::_resume() {
    QPointer<Playback> self(this);
    try {
        auto asking = _triggerEvent(getCurrentMusicItem(), SourceEvent::BeforeResumeAsync);
        co_await std::move(asking);
    } catch (...) {
        if (self)
            _logger.exception(QStringLiteral("in onBeforeResumeAsync(). Aborting _resume()"), exceptionText(std::current_exception()));
        co_return;
    }
    if (!self) co_return;
    try {
        _progressCounter.resume();
        auto resuming = _player.resume();
        co_await std::move(resuming);
    } catch (...) {
        if (self) _logger.log(QStringLiteral("Exception while resuming: ") + exceptionText(std::current_exception()));
    }
    if (!self) co_return;
    _logger.log(QStringLiteral("resume(): state ") + enumToString(_player.playState()));
    _notify();
    auto updating = _updateNotificationsState();
    co_await std::move(updating);
}

// Moves to a fraction of the track, 0 being the start and 1 the end. The source may carry out the
// seek itself; otherwise the player does. Fractions outside the range are dropped without a log
// entry.
QCoro::Task<> Playback::seek(double fraction) {
    _logger.log(QStringLiteral("seek from: ") + QString::number(fraction));
    // In the other states there is no running or paused audio to move in; _restartTrack() replays
    // ended and failed tracks for this reason.
    if (_player.playState() != PlayState::playing && _player.playState() != PlayState::pause) {
        _logger.warn(QStringLiteral("Bad playState for seeking: ") + enumToString(_player.playState()));
        co_return;
    }
    // NaN passes both comparisons below, and its milliseconds would be undefined.
    if (!std::isfinite(fraction)) {
        _logger.warn(QStringLiteral("seek(): the fraction is not a number from 0 to 1: ") + QString::number(fraction));
        co_return;
    }
    if (fraction < 0 || fraction > 1) co_return;
    QPointer<Playback> self(this);
    auto asking = _player.audioPlayer().getDuration();
    const std::optional<microseconds> realDuration = co_await std::move(asking);
    if (!self) co_return;
    _logger.log(QStringLiteral("seek realDuration: ") + logDuration(realDuration));
    // Only a known length of zero forbids the seek; when the player cannot tell its length, the
    // seek goes ahead with the ticker's length.
    if (realDuration && realDuration->count() == 0) {
        _logger.warn(QStringLiteral("Prohibit seek. Bad realDuration: ") + logDuration(realDuration));
        _notify();
        co_return;
    }
    if (fraction == 1) {
        // As if the ticker had reached the end: the position shows the end, then the queue moves on.
        _progressCounter.cancel();
        // The end may have been reached while the duration was being asked for; then the queue is
        // already moving and must not move again.
        if (!_takeTrackEnd()) co_return;
        _progressCounter.setCurrMillisecs(_progressCounter.endMillisecs());
        startWithoutWaiting(_proceed(), QStringLiteral("_proceed"), _logger);
        co_return;
    }
    // Measured against the ticker's end, not the duration just read from the player, so it matches
    // the position shown: 0.25 of 200,000 ms is 50,000 ms. A fraction of a millisecond is cut off.
    const qint64 target = qint64(fraction * double(_progressCounter.endMillisecs()));
    try {
        auto overriding = _getSourceByMi(*getCurrentMusicItem()).seekAsync(target);
        // An answer of true means the source has done the seek, so neither the player nor the
        // position is touched here.
        if (co_await std::move(overriding)) {
            if (self) _logger.blue(QStringLiteral("overriden seekAsync"));
            co_return;
        }
    } catch (...) {
        if (self) _logger.exception(QStringLiteral("in seekAsync()."), exceptionText(std::current_exception()));
        // A source that throws ends the seek; the player is not tried in its place.
        co_return;
    }
    if (!self) co_return;
    _logger.log(QStringLiteral("Actual seek to: ") + logDuration(milliseconds(target)));
    try {
        auto seeking = _player.seek(milliseconds(target));
        co_await std::move(seeking);
    } catch (...) {
        if (self) _logger.log(QStringLiteral("Excetption in playback.seek(): ") + exceptionText(std::current_exception()));
        // Passed on to the caller; the position below is therefore left where it was when the
        // player did not seek.
        throw;
    }
    if (!self) co_return;
    // Moved only once the player has seeked, so the position shown does not run ahead of the
    // audio.
    setPosition(target);
    _notify();
    auto updating = _updateNotificationsState();
    co_await std::move(updating);
}

void Playback::setPosition(qint64 ms) {
    _logger.debug(QStringLiteral("setPosition: ") + QString::number(ms));
    // An active ticker goes on counting from the new position; a stopped one, as in a pause, only
    // takes the value, so a seek while paused does not set the position running.
    if (_progressCounter.isActive())
        _progressCounter.tickFrom(ms);
    else
        _progressCounter.setCurrMillisecs(ms);
}

// Moves on after a track's end, however it came. The queue decides whether there is something to
// play; if not, the player stops as endOfQueue only when the current track is the last one: index
// 2 of 3 items, for example.
QCoro::Task<> Playback::_proceed() {
    if (_isProcessing) {
        _logger.error(QStringLiteral("_proceed(): isProcessing"));
        co_return;
    }
    if (_queue.proceed()) {
        auto playing = _playCurrentTrack_n();
        co_await std::move(playing);
    } else if (_queue.currentIdx == _queue.items.size() - 1) {
        auto stopping = stopWith_n(PlayState::endOfQueue);
        co_await std::move(stopping);
    }
}

// Stops the ticker before waiting for the player, so that no end of track is reported during the
// stop. It returns without waiting for the media controls.
QCoro::Task<> Playback::stopWith_n(PlayState state) {
    QPointer<Playback> self(this);
    _progressCounter.cancel();
    auto stopping = _player.stopWith(state);
    co_await std::move(stopping);
    if (!self) co_return;
    _logger.log(QStringLiteral("_stopWith(): playState=") + enumToString(_player.playState()));
    _notify();
    startWithoutWaiting(_updateNotificationsState(), QStringLiteral("_updateNotificationsState"), _logger);
}

// Returns true when the queue still holds tracks after the removal; false means either that the
// call was refused or that the queue is now empty, in which case the player goes idle.
QCoro::Task<bool> Playback::removeItemsFromQueue(QList<int> indices) {
    _logger.log(QStringLiteral("Remove item from queue"));
    // All indices are checked before the first removal, so one bad index leaves the whole queue
    // untouched.
    for (int index : indices) {
        if (index < 0 || index >= _queue.items.size()) {
            _logger.error(QStringLiteral("removeItemFromQueue(): index ") + QString::number(index) + QStringLiteral(" is outside the queue"));
            co_return false;
        }
    }
    // Read before the removals, because they can change which index is current.
    const bool wasCurrent = indices.contains(_queue.currentIdx);
    // Only the track being prepared is protected; others may be removed while it loads.
    if (_isProcessing && wasCurrent) {
        _logger.error(QStringLiteral("removeItemFromQueue(): isProcessing"));
        co_return false;
    }
    for (int index : indices) {
        _logger.log(QStringLiteral("idx=") + q(QString::number(index)), QStringLiteral("yellow"));
        _queue.removeAt(index);
    }
    ++_queue.version;
    if (!_queue.isEmpty()) {
        if (wasCurrent) {
            auto playing = _playCurrentTrack_n();
            co_await std::move(playing);
        } else {
            _notify();
            auto updating = _updateNotificationsState();
            co_await std::move(updating);
        }
        co_return true;
    }
    // With nothing left to play, downloads made for playing serve no one, so they are aborted
    // before the player goes idle.
    _downloads.removeAndAbortByType_n(DownloadType::play);
    auto stopping = stopWith_n(PlayState::idle);
    co_await std::move(stopping);
    co_return false;
}

// Removes the tracks of one source. If the current track is among them, the track that is current
// afterwards starts in its place, paused again if the player was paused before.
QCoro::Task<> Playback::removeSourceItemsFromQueue(QString sourceId) {
    _logger.log(QStringLiteral("removeSourceItemsFromQueue"));
    if (_queue.isEmpty()) co_return;
    const MusicItemPtr current = _queue.hasValidIndex() ? _queue.getCurrentMusicItem() : nullptr;
    // Decided before the removal, while the index still points at the track that was playing.
    const bool currentGoes = current && current->sourceId == sourceId;
    if (_isProcessing && currentGoes) {
        _logger.error(QStringLiteral("removeSourceItemsFromQueue(): isProcessing"));
        co_return;
    }
    _queue.removeSourceItems(sourceId);
    if (!_queue.isEmpty()) {
        if (currentGoes) {
            // Read before the new track starts, since starting it changes the player's state.
            const bool wasPaused = _player.playState() == PlayState::pause;
            const QPointer<Playback> self(this);
            auto playing = _playCurrentTrack_n();
            co_await std::move(playing);
            if (wasPaused && self) {
                auto pausing = _pause();
                co_await std::move(pausing);
            }
        }
        co_return;
    }
    _downloads.removeAndAbortByType_n(DownloadType::play);
    auto stopping = stopWith_n(PlayState::idle);
    co_await std::move(stopping);
}

// Gives the player a file and settles the track's length. The lengths come in a fixed order:
// frames first when the file is an MP3 not measured yet, then the player's value, and the larger
// change of the two decides what is recorded. Throws when there is no path, when the player
// refuses the file, or when the length is below a millisecond and the file is not known to hold no
// audio.
QCoro::Task<> Playback::setFileSourceAsync(MusicItemPtr track) {
    if (!track->filepath) throw AppException(QStringLiteral("setFileSourceAsync(): the track has no file path"));
    // Kept from before the offers below, which change the track's own length, so that the
    // difference can be told afterwards.
    const microseconds knownLength = track->duration;
    // Marks the play as a file's: duration reports are then ignored, and the end of the audio is
    // treated as that of a file.
    _stream.reset();
    QPointer<Playback> self(this);
    const bool isMp3 = track->extension.compare(QLatin1String(".mp3"), Qt::CaseInsensitive) == 0;
    _playedSlack = Mp3PlayedSlack{MusicItem::playedSlack};
    // Numbers this reading. If file A starts reading 1 and file B reading 2, a late answer for A
    // finds 1 against 2 and is dropped, so B never gets A's slack.
    ++_slackRead;
    if (isMp3) startWithoutWaiting(_readPlayedSlack(*track->filepath, _slackRead), QStringLiteral("_readPlayedSlack"), _logger);
    auto setting = _player.setFilePath(*track->filepath);
    std::optional<microseconds> d;
    std::exception_ptr refused;
    try {
        d = co_await std::move(setting);
    } catch (...) {
        // Kept rather than handled here, because looking into the file's frames needs a wait.
        refused = std::current_exception();
    }
    if (!self) co_return;
    if (refused) {
        // A refused MP3 is examined once: when it is already known to hold no audio, there is
        // nothing left to learn.
        if (isMp3 && !track->hasPlayedNoAudio()) {
            auto checking = _takeFileWithoutAudio(track);
            co_await std::move(checking);
        }
        // The play fails whatever the frames showed; examining them only corrects the track's
        // length.
        std::rethrow_exception(refused);
    }
    _logger.log(QStringLiteral("setFileSourceAsync() real duration: ") + logDuration(d));
    // The frames of an MP3 are read only when nothing has measured them yet: a walk over a long
    // file takes a while, and it tells the same until the file changes (the scan reads it anew then).
    LengthChange change = LengthChange::none;
    if (isMp3 && !track->hasMeasuredLength()) {
        try {
            auto measuring = readMp3LengthAsync(*track->filepath);
            const Mp3Length frames = co_await std::move(measuring);
            if (!self) co_return;
            change = track->offerMp3Length(frames);
        } catch (...) {
            if (!self) co_return;
            // Not fatal: the length from the player, or the one the track already had, is used
            // instead.
            _logger.warn(QStringLiteral("setFileSourceAsync() frames not measured: ") + exceptionText(std::current_exception()));
        }
    }
    // After the frames: the player's guess must not stand against them.
    if (d) change = std::max(change, track->offerLength(*d, LengthOrigin::player));
    if (d && *d != track->duration)
        _logger.log(QStringLiteral("setFileSourceAsync() the player's duration ") + logDuration(d) +
                    QStringLiteral(", the track's ") + logDuration(track->duration));
    _fileLengthLearnt(*track, knownLength, change);
    // The ticker times a file to the millisecond: only a length below one is none. A file that
    // played no audio before plays again with an open ticker, to end with its audio.
    if (wholeMs(track->duration) <= 0 && !track->hasPlayedNoAudio())
        throw AppException(QStringLiteral("logger.error: Trying to play item with not positive duration"));
}

// The play waits for no worker: the slack is there long before the audio ends, and until it
// is, the one of any file holds.
QCoro::Task<> Playback::_readPlayedSlack(QString path, int read) {
    QPointer<Playback> self(this);
    try {
        auto reading = readMp3PlayedSlackAsync(std::move(path));
        const Mp3PlayedSlack slack = co_await std::move(reading);
        if (self && read == _slackRead) _playedSlack = slack;
    } catch (...) {
        if (self) _logger.warn(QStringLiteral("The slack of the file was not read: ") + exceptionText(std::current_exception()));
    }
}

// Records the outcome of a new length. `knownLength` must be the length from before the change, as
// the track already carries the new one.
void Playback::_fileLengthLearnt(const MusicItem& track, microseconds knownLength, LengthChange change) {
    if (change == LengthChange::none) return;
    // Compares whole seconds: 200.1 s to 200.9 s leaves the version as it is, while 199.9 s to
    // 200.1 s raises it.
    if (wholeSeconds(track.duration) != wholeSeconds(knownLength)) {
        _logger.warn(QStringLiteral("Got real duration"));
        ++_durationsVersion;
    }
    // Other kinds of change stay in memory; only a changed length is written to the cache.
    if (change != LengthChange::length) return;
    // The answer is the write's own, which ends on the writer's thread.
    auto tell = [logger = _logger](bool updated) mutable {
        logger.warn(QStringLiteral("Is cached info updated: ") + (updated ? QStringLiteral("true") : QStringLiteral("false")));
    };
    // Without a cache, or when it does not accept the update, no writer will answer, so the
    // "false" is reported here.
    if (!_durationCache || !_durationCache->updateCachedInfoMiDuration(track, tell)) tell(false);
}

// A file that played no audio at all (its headers tell a length its media data does not hold)
// shows no length, and the tag cache keeps that it played none, until the file changes.
void Playback::_fileWithoutAudio(MusicItem& track) {
    _logger.warn(QStringLiteral("The file played no audio: ") + track.id);
    // The position may have advanced although nothing was heard, so it returns to the start.
    _progressCounter.setCurrMillisecs(0);
    // Already recorded by an earlier play; writing it again would tell the cache nothing new.
    if (track.hasPlayedNoAudio()) return;
    const microseconds knownLength = track.duration;
    track.setLength(microseconds(0), LengthOrigin::played);
    // Passing the strongest kind of change makes sure the result reaches the cache.
    _fileLengthLearnt(track, knownLength, LengthChange::length);
}

// The player finds no stream in an MP3 of only a header frame, whatever length its headers tell:
// the frames show it holds no audio.
QCoro::Task<> Playback::_takeFileWithoutAudio(MusicItemPtr track) {
    QPointer<Playback> self(this);
    try {
        auto measuring = readMp3LengthAsync(*track->filepath);
        const Mp3Length frames = co_await std::move(measuring);
        // Only frames that were read and hold no audio clear the length. If reading fails, the
        // track keeps what it had, because a refusal by the player alone proves nothing about the
        // audio.
        if (self && frames.isWithoutAudio) _fileWithoutAudio(*track);
    } catch (...) {
        if (self) _logger.warn(QStringLiteral("setFileSourceAsync() frames not read: ") + exceptionText(std::current_exception()));
    }
}

// The absence of a plugin number is what tells the shared method that this is a URL and not a byte
// stream.
QCoro::Task<> Playback::setUrlSourceAsync(MusicItemPtr track) {
    if (!track->url()) throw AppException(QStringLiteral("setUrlSourceAsync(): the track has no URL"));
    auto setting = _setStreamSourceAsync(std::move(track), std::nullopt);
    co_await std::move(setting);
}

// `plugin` is the number of the worker that sets the stream, 0 for the host's own code; the player
// needs it to know whose chunks to accept.
QCoro::Task<> Playback::setByteStreamSourceAsync(MusicItemPtr track, int plugin) {
    auto setting = _setStreamSourceAsync(std::move(track), plugin);
    co_await std::move(setting);
}

// A plugin's script sends a copy of the queue's track: the length belongs to the queue's, which
// the screens and the media controls show.
MusicItemPtr Playback::_queueTrackOf(const MusicItemPtr& sent) const {
    const MusicItemPtr current = getCurrentMusicItem();
    // The same source and id in a different object is a copy. Anything else, including a track
    // that is not the current one, is used as sent.
    const bool isCopy = current != sent && current->sourceId == sent->sourceId && current->id == sent->id;
    return isCopy ? current : sent;
}

// Shared by URLs and byte streams. It first decides whether the source itself gave a length: such
// a length is kept and at most refined by the player, while without one the player's estimate is
// used and may change during the play.
QCoro::Task<> Playback::_setStreamSourceAsync(MusicItemPtr sent, std::optional<int> plugin) {
    // Tests whether a number was given, not its value, so a byte stream set by the host with
    // number 0 counts as one too.
    const bool isByteStream = plugin.has_value();
    const MusicItemPtr track = _queueTrackOf(sent);
    // The player's own estimate, sent back, is no length of the source's.
    const bool isEcho = _isEstimated(track) && sent->durationInSeconds() == track->durationInSeconds();
    // If the player estimated 183 s and a script sends the track back with 183 s, that is the
    // estimate returning; the length stays open and later reports may still correct it.
    const bool hasSourceLength = sent->duration.count() > 0 && !isEcho;
    const LengthHolder holder = hasSourceLength ? LengthHolder::stream : LengthHolder::estimatedStream;
    if (hasSourceLength) {
        // A length from the source ends the track's status as estimated, so sending it again is
        // not mistaken for an echo.
        _setEstimated(track, false);
        if (track->offerLength(sent->duration, LengthOrigin::given, holder) != LengthChange::none) ++_durationsVersion;
    }
    // Set before the player prepares: its first reports come meanwhile.
    _stream = Stream{track, hasSourceLength};
    QPointer<Playback> self(this);
    // A byte stream its plugin never flushes ends once played out: at once at its source's length.
    const auto sourceLength = hasSourceLength ? std::optional(track->duration) : std::nullopt;
    // The URL is read from the track that was sent, which may be a copy, while the lengths go to
    // the queue's own track.
    auto setting = isByteStream ? _player.setByteStream(sourceLength, *plugin) : _player.setUrl(*sent->url());
    const std::optional<microseconds> d = co_await std::move(setting);
    if (!self) co_return;
    _logger.log((isByteStream ? QStringLiteral("playFromByteStreamAsync() real duration: ")
                              : QStringLiteral("playFromUrlAsync() real duration: ")) + logDuration(d));
    // Another source may have been set, or the stream ended, during the wait; the answer then
    // belongs to a play that is over. A missing or zero duration tells nothing either.
    if (!d || d->count() <= 0 || !_stream || _stream->track != track) co_return;
    if (!hasSourceLength) {
        _setStreamLength(track, *d, LengthOrigin::player);
    } else if (track->offerLength(*d, LengthOrigin::player, holder) != LengthChange::none) {
        ++_durationsVersion; // the source's whole seconds, to the millisecond
    } else if (track->duration != *d) {
        // A stream's frames are not at hand: the length its source gave stands.
        _logger.warn(QStringLiteral("The player's duration is a guess; the track keeps its own: ") + logDuration(track->duration));
    }
}

// An entry whose track is gone locks to null and so matches no existing track.
bool Playback::_isEstimated(const MusicItemPtr& track) const {
    return std::any_of(_estimatedLengths.begin(), _estimatedLengths.end(),
                       [&](const std::weak_ptr<MusicItem>& held) { return held.lock() == track; });
}

// Drops the track's old entry and those of tracks that no longer exist before adding, so a track
// is held at most once and the list does not grow with dead ones. The weak pointers keep no track
// alive.
void Playback::_setEstimated(const MusicItemPtr& track, bool isEstimated) {
    std::erase_if(_estimatedLengths, [&](const std::weak_ptr<MusicItem>& held) {
        const MusicItemPtr other = held.lock();
        return !other || other == track;
    });
    if (isEstimated) _estimatedLengths.push_back(track);
}

// A length the player tells of a stream without one from its source: its estimate while it
// plays, where its audio ended once it has; answers whether it changed.
bool Playback::_setStreamLength(const MusicItemPtr& track, microseconds length, LengthOrigin origin) {
    const bool isChanged = track->offerLength(length, origin, LengthHolder::estimatedStream) != LengthChange::none;
    // Goes by the origin the track holds after the offer, not by the one passed in, since the
    // offer may have been turned down. Once the length comes from audio that was played out, the
    // mark is removed.
    _setEstimated(track, track->lengthOrigin() == LengthOrigin::player);
    if (!isChanged) return false;
    ++_durationsVersion;
    // While a play is being prepared the ticker still times the track before.
    if (!_isProcessing) _progressCounter.setOpenLength(wholeMs(length));
    return true;
}

// Takes in the player's reports: a duration may update a stream's length, and completion may end
// the track. A finished seek is only logged, as seek() itself has already set the position.
void Playback::_onPlayerEvent(const AudioEvent& event) {
    switch (event.eventType) {
    case AudioEventType::seekComplete: _logger.warn(QStringLiteral("seekComplete=") + q(event.toString())); break;
    case AudioEventType::duration:
        if (event.duration) _onStreamLength(*event.duration);
        break;
    case AudioEventType::complete: _onAudioEnd(event.position); break;
    default: break;
    }
}

void Playback::_onStreamLength(microseconds length) {
    // The order matters: the last condition makes the change, so it is reached only for a stream
    // without a length from its source and with a positive report. An unchanged length ends here
    // too, which spares the screens a needless update.
    if (!_stream || _stream->hasSourceLength || length.count() <= 0 || !_setStreamLength(_stream->track, length, LengthOrigin::player))
        return;
    _logger.log(QStringLiteral("The player's duration: ") + logDuration(length));
    // The play being prepared tells the screens and the media controls once it is done.
    if (_isProcessing) return;
    _notify();
    startWithoutWaiting(_updateNotificationsState(), QStringLiteral("_updateNotificationsState"), _logger);
}

// A track ends with its audio or at its length, whichever comes first; a file's audio that ended
// first tells its length, as a stream's does when its source gave none.
void Playback::_onAudioEnd(std::optional<microseconds> played) {
    // Taking the end comes last because it uses it up: a report arriving during preparation, in a
    // pause or with no current track must leave the end available for the real one.
    if (_isProcessing || _player.playState() != PlayState::playing || !_queue.hasValidIndex() || !_takeTrackEnd()) return;
    _logger.log(QStringLiteral("The audio ended at ") + logDuration(played));
    // Emptied at once, so that a duration report after the end cannot overwrite the length found
    // here.
    const std::optional<Stream> stream = std::exchange(_stream, std::nullopt);
    const MusicItemPtr track = stream ? stream->track : getCurrentMusicItem();
    _progressCounter.cancel();
    if (played && played->count() > 0) {
        if (!stream) {
            // Copied before the offer in the next statement changes it.
            const microseconds knownLength = track->duration;
            _fileLengthLearnt(*track, knownLength, track->offerLength(*played, LengthOrigin::played, LengthHolder::file,
                                                                          _playedSlack.slack, _playedSlack.from));
        } else if (!stream->hasSourceLength) {
            // Where the audio ended replaces the estimate made during the play; a stream whose
            // source gave a length keeps that.
            _setStreamLength(track, *played, LengthOrigin::played);
        }
        // It ended where its audio did, whatever length it showed.
        _progressCounter.setCurrMillisecs(wholeMs(*played));
    } else if (played && !stream) {
        // An end reported at exactly zero means nothing was heard. When the player reports no
        // position at all, the length is left alone, since that proves nothing.
        _fileWithoutAudio(*track);
    }
    _notify();
    startWithoutWaiting(_updateNotificationsState(), QStringLiteral("_updateNotificationsState"), _logger);
    // Started last, so the finished track's final length and position are shown before the next
    // one replaces them.
    startWithoutWaiting(_proceed(), QStringLiteral("_proceed"), _logger);
}

// Answers true to the first caller and false to later ones until _playMusicItem() resets the flag.
// If the audio of a 200,000 ms track ends at 199,980, the player's report wins; if the ticker gets
// to 200,000 first, the later report is ignored.
bool Playback::_takeTrackEnd() {
    return !std::exchange(_isTrackEnded, true);
}

// Runs on the ticker's updates, so the media controls get only the position here; a change of
// state or track goes through _updateNotificationsState().
void Playback::_onUpdateCallback(qint64 ms) {
    Q_EMIT positionChanged(ms);
    if (_notifications) _notifications->updateControlsIfChanged(milliseconds(ms));
}

// Reads the player's state, the track and the position when it runs, so callers must have changed
// them beforehand. Without media controls it does nothing.
QCoro::Task<> Playback::_updateNotificationsState() {
    if (!_notifications) co_return;
    auto updating = _notifications->setUniversalState(_player.playState(), getCurrentMusicItem(),
                                                     milliseconds(_progressCounter.currMillisecs()));
    co_await std::move(updating);
}
