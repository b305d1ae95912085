/*
 * Shows the player's state to the desktop's media controls and carries their requests back to the
 * player. setUniversalState is the way out: it publishes or clears the media item, activates or
 * deactivates the audio session, then publishes a playback state whose controls controlsOf
 * derives. Requests, interruptions and an unplugged headphone are the way in, each checked against
 * the controller's current state before it acts. initAsync has to come first, as it supplies the
 * controller and connects the session; requests that find no controller do nothing.
 */
#include "logic/audioNotificationHandler.h"
#include "logic/Console.h"

#include "logic/async.h"
#include "logic/utils.h"
#include "platform/media/AudioService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMimeDatabase>

#include <algorithm>
#include <cstdio>

using namespace std::chrono;

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString typeName(AudioSession::InterruptionType type) {
    switch (type) {
    case AudioSession::InterruptionType::pause: return QStringLiteral("pause");
    case AudioSession::InterruptionType::duck: return QStringLiteral("duck");
    case AudioSession::InterruptionType::unknown: break;
    }
    return QStringLiteral("unknown");
}

// The file extension of a cover: from its MIME type, or from its bytes when the type names no picture.
QString pictureExtension(const PictureTag& picture) {
    if (const auto known = extensionFromMime(picture.mime)) return *known;
    const QMimeDatabase mimes;
    // An unknown name gives an invalid type with an empty name, so it fails the "image/" test and
    // the bytes decide. If they are no picture either, the extension stays empty.
    QMimeType type = mimes.mimeTypeForName(picture.mime);
    if (!type.name().startsWith(QLatin1String("image/"))) type = mimes.mimeTypeForData(picture.bytes);
    return type.name().startsWith(QLatin1String("image/")) ? type.preferredSuffix() : QString();
}

// A file that cannot be opened gives empty bytes, which _placeholderFile takes as a failed load.
QByteArray loadAsset() {
    QFile file(QLatin1String(MyAudioHandler::placeholderAsset));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// An empty loader is replaced by loadAsset. The session is a QObject and cannot be copied, so it
// must outlive the handler.
MyAudioHandler::MyAudioHandler(WebFileCache& cache, AudioSession& session, AssetLoader loadPlaceholder)
    : _cache(cache), _session(session), _loadPlaceholder(loadPlaceholder ? std::move(loadPlaceholder) : AssetLoader(&loadAsset)) {}

QCoro::Task<> MyAudioHandler::initAsync(PlaybackControls& controller) {
    playback = &controller;
    controller.setNotifications(this);
    session = &_session;
    // Unique connections keep a second initAsync from making one interruption run its handler
    // twice.
    connect(session, &AudioSession::interruption, this, &MyAudioHandler::_onInterruption, Qt::UniqueConnection);
    connect(session, &AudioSession::becomingNoisy, this, &MyAudioHandler::_onBecomingNoisy, Qt::UniqueConnection);
    co_return;
}

// Only playing and pause use `position`; the other states publish the default one. The track may
// be null for idle alone, because _publishMedia dereferences it.
QCoro::Task<> MyAudioHandler::setUniversalState(PlayState playState, MusicItemPtr track, milliseconds position) {
    switch (playState) {
    case PlayState::playing:
    case PlayState::pause: {
        auto task = _setPlayStateAsync(std::move(track), position, playState == PlayState::playing);
        co_await std::move(task);
        break;
    }
    case PlayState::idle:
        // Nothing is current any more.
        _mediaTrack = nullptr;
        // With the remembered track and the item both gone, a later rewriteArt has nothing to
        // bring back.
        clearMediaItem();
        _setIdleState();
        break;
    // The track that ended, or could not be played, stays the current one, stopped with what
    // the controller allows next (play again, previous), as the window offers it; so does the
    // track being made ready.
    case PlayState::endOfQueue:
    case PlayState::notReady:
        _publishMedia(track);
        _setStopState();
        break;
    case PlayState::loading:
        _publishMedia(track);
        _setLoadingState();
        break;
    }
}

// Asks for the session only when playing; a pause leaves it as it is, while the idle, stopped and
// loading states give it up. A refused request is logged and the state is published all the same.
QCoro::Task<> MyAudioHandler::_setPlayStateAsync(MusicItemPtr track, milliseconds position, bool playing) {
    if (playing) {
        _logger.debug(QStringLiteral("isPlaying: true"));
        if (session && session->activate()) _logger.debug(QStringLiteral("Now success"));
        else _logger.log(QStringLiteral("Failed. The request was denied and the app should not play audio"));
    }
    _publishMedia(track);
    publishPlaybackState(MediaPlaybackState{
        .controls = _getControls(),
        .systemActions = {MediaAction::seek},
        .position = position,
        .processingState = AudioProcessingState::ready,
        .playing = playing,
    });
    co_return;
}

// Publishes the current item again so that its art URL is worked out afresh, which writes the
// cover anew if its cached file is gone. Does nothing after idle has cleared the item.
void MyAudioHandler::rewriteArt() {
    if (_mediaTrack && mediaItem()) _publishMedia(_mediaTrack);
}

// Remembers the track for rewriteArt, then publishes its details. A picture without bytes counts
// as none and gets the placeholder; if no file can be had, the item still goes out, with an empty
// art URL.
void MyAudioHandler::_publishMedia(const MusicItemPtr& track) {
    _mediaTrack = track;
    const std::optional<PictureTag> picture = track->picture();
    const auto file = picture && !picture->bytes.isEmpty() ? _thumbnailFile(*picture) : _placeholderFile();
    publishMediaItem(MediaItem{
        .id = track->id,
        .title = track->title(),
        .album = track->album(),
        .artist = track->artistName(),
        .duration = track->duration,
        .art = file ? QUrl::fromLocalFile(file->path) : QUrl(),
        .playable = true,
    });
}

// The loader runs only when the cache has no placeholder. A failed load stores nothing, so the
// next track without a cover tries again.
std::optional<CachedWebFile> MyAudioHandler::_placeholderFile() {
    const QString key = QLatin1String(placeholderKey);
    if (auto cached = _cache.getFileFromCache(key)) return cached;
    const QByteArray bytes = _loadPlaceholder();
    if (bytes.isEmpty()) {
        _logger.error(QStringLiteral("Can't load ") + QLatin1String(placeholderAsset));
        return std::nullopt;
    }
    return _cache.putFile(key, bytes, {}, placeholderMaxAge, QStringLiteral("png"));
}

// A cover is stored under the hash of its bytes: a new cover gets a new file (desktops keep
// pictures by their URL), while pause and resume keep the one they show.
std::optional<CachedWebFile> MyAudioHandler::_thumbnailFile(const PictureTag& picture) {
    const QString key = QLatin1String(thumbnailKeyPrefix) +
                        QString::fromLatin1(QCryptographicHash::hash(picture.bytes, QCryptographicHash::Sha256).toHex());
    // The handler keeps one cover at a time: going from cover A to B removes A's file, and going
    // back to A writes it again. An unchanged key whose file has left the cache falls through to
    // putFile. Tracks without a cover do not come here, so the last cover stays stored meanwhile.
    if (key == _thumbnailKey) {
        if (auto cached = _cache.getFileFromCache(key)) return cached;
    } else if (!_thumbnailKey.isEmpty()) {
        _cache.removeFile(_thumbnailKey);
    }
    _thumbnailKey = key;
    return _cache.putFile(key, picture.bytes, {}, thumbnailMaxAge, pictureExtension(picture));
}

void MyAudioHandler::_setIdleState() {
    // The answer is false both when there is no session yet and when deactivation is refused.
    const bool answer = session && session->deactivate();
    _logger.log(QStringLiteral("_setIdleState session deactivated: ") + boolText(answer));
    publishPlaybackState(MediaPlaybackState{});
}

void MyAudioHandler::_setStopState() {
    const bool answer = session && session->deactivate();
    _logger.log(QStringLiteral("_setStopState session deactivated: ") + boolText(answer));
    publishPlaybackState(MediaPlaybackState{.controls = _getControls(), .processingState = AudioProcessingState::completed});
}

void MyAudioHandler::_setLoadingState() {
    const bool answer = session && session->deactivate();
    _logger.log(QStringLiteral("_setLoadingState session deactivated: ") + boolText(answer));
    publishPlaybackState(MediaPlaybackState{.controls = _getControls(), .processingState = AudioProcessingState::loading});
}

void MyAudioHandler::updateControlsIfChanged(milliseconds position) {
    // Every 10 ms while playing: compared on the stack, a list is made only for a change.
    const Controls controls = _currentControls();
    if (isControlsEqual(controls, playbackState().controls)) return;
    // Starts from the published state so that the other fields carry over, but takes the new
    // position: the copied one dates from the last publication. For example, when a next track
    // appears during play, {pause} becomes {pause, skipToNext} and the state goes out once.
    MediaPlaybackState state = playbackState();
    state.controls = QList<MediaControl>(controls.begin(), controls.end());
    state.position = position;
    publishPlaybackState(std::move(state));
}

QList<MediaControl> MyAudioHandler::_getControls() const {
    const Controls controls = _currentControls();
    return QList<MediaControl>(controls.begin(), controls.end());
}

// Reads the controller's own state, not the one handed to setUniversalState, so the controller
// must already be in the new state when it reports it. Without a controller the list is empty.
MyAudioHandler::Controls MyAudioHandler::_currentControls() const {
    if (!playback) return {};
    return controlsOf(playback->playState(), playback->canPrev(), playback->canNext());
}

QList<MediaControl> MyAudioHandler::_getControlsPure(PlayState playState, bool canPrev, bool canNext) {
    const Controls controls = controlsOf(playState, canPrev, canNext);
    return QList<MediaControl>(controls.begin(), controls.end());
}

// The order is previous, then one main control, then next, so there are one to three entries.
// Paused with a previous track but no next one gives {skipToPrevious, play}.
MyAudioHandler::Controls MyAudioHandler::controlsOf(PlayState playState, bool canPrev, bool canNext) {
    Controls controls;
    if (canPrev) controls.append(MediaControl::skipToPrevious);
    switch (playState) {
    case PlayState::playing: controls.append(MediaControl::pause); break;
    case PlayState::pause:
    case PlayState::notReady:
    case PlayState::endOfQueue: controls.append(MediaControl::play); break;
    case PlayState::idle:
    case PlayState::loading: controls.append(MediaControl::stop); break;
    }
    if (canNext) controls.append(MediaControl::skipToNext);
    return controls;
}

// Lists of different length are unequal, and so are the same controls in another order.
bool MyAudioHandler::isControlsEqual(std::span<const MediaControl> a, std::span<const MediaControl> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Toggles rather than pauses, so callers must test _isPlaying first: in another state the toggle
// could start a track. That test also covers a null controller.
QCoro::Task<> MyAudioHandler::_pause() {
    _logger.log(QStringLiteral("pause. playState: ") + enumToString(playback->playState()) +
                QStringLiteral(", _isIgnoreNextResume=") + boolText(_isIgnoreNextResume));
    co_await playback->togglePlayback();
}

bool MyAudioHandler::_isPlaying() const { return playback && playback->playState() == PlayState::playing; }

void MyAudioHandler::_onInterruption(AudioSession::InterruptionType type, bool begin) {
    writeConsole("--------------\n");
    _logger.log(QStringLiteral("Interruption: type=") + typeName(type) + QStringLiteral(", begin=") + boolText(begin));
    // The end of an interruption does not resume playback.
    if (!begin) return;
    _logger.debug(QStringLiteral("Interruption type: ") + typeName(type));
    // Any type pauses a playing track, duck included. A signal handler cannot wait, so the task
    // runs on and a failure goes to the log.
    if (_isPlaying()) startWithoutWaiting(_pause(), QStringLiteral("interruption pause"), _logger);
    else if (type == AudioSession::InterruptionType::pause) _isIgnoreNextResume = true;
}

void MyAudioHandler::_onBecomingNoisy() {
    if (!_isPlaying()) return;
    _logger.log(QStringLiteral("pause on headphones unplug"));
    startWithoutWaiting(_pause(), QStringLiteral("headphones unplug pause"), _logger);
}

// Requests of the desktop's media controls go to the same operations as the player's buttons.

milliseconds MyAudioHandler::livePosition() const {
    // The published position is a snapshot of the last publication. Five seconds into a track
    // published at 0 it still says 0, so while the state is ready the controller is asked instead.
    if (playback && playbackState().processingState == AudioProcessingState::ready) return milliseconds(playback->positionMs());
    return playbackState().position;
}

QCoro::Task<> MyAudioHandler::play() {
    if (!playback) co_return;
    switch (playback->playState()) {
    case PlayState::pause: co_await playback->resume(); break;
    case PlayState::notReady:
    case PlayState::endOfQueue:
        // Plays the current track again, or the queue from its start.
        co_await playback->togglePlayback();
        break;
    // A toggle here would pause the track or cancel its download, so Play leaves these states
    // alone.
    case PlayState::playing:
    case PlayState::idle:
    case PlayState::loading: break;
    }
}

QCoro::Task<> MyAudioHandler::pause() {
    // Makes a repeated Pause harmless, and covers a null controller too.
    if (!_isPlaying()) co_return;
    co_await playback->pause();
}

QCoro::Task<> MyAudioHandler::playPause() {
    if (!playback) co_return;
    co_await playback->togglePlayback();
}

// Stopped as MPRIS means it: Play afterwards starts the track from its beginning.
QCoro::Task<> MyAudioHandler::stop() {
    if (!playback) co_return;
    switch (playback->playState()) {
    case PlayState::playing:
    // From notReady, play() goes through togglePlayback instead of resume.
    case PlayState::pause: co_await playback->stopWith_n(PlayState::notReady); break;
    case PlayState::loading:
        // The stop control of a track being prepared: toggling cancels its download.
        co_await playback->togglePlayback();
        break;
    case PlayState::idle:
    case PlayState::notReady:
    case PlayState::endOfQueue: break;
    }
}

QCoro::Task<> MyAudioHandler::skipToNext() {
    // Asked of the controller again, since the published controls may lag behind it.
    if (!playback || !playback->canNext()) co_return;
    co_await playback->playNext();
}

QCoro::Task<> MyAudioHandler::skipToPrevious() {
    if (!playback || !playback->canPrev()) co_return;
    co_await playback->playPrev();
}

QCoro::Task<> MyAudioHandler::seek(milliseconds position) {
    if (!playback) co_return;
    // The fraction is taken of the length the ticker times, to the millisecond.
    const MusicItemPtr track = playback->getCurrentMusicItem();
    const qint64 lengthMs = track ? duration_cast<milliseconds>(track->duration).count() : 0;
    // No track or no known length: there is nothing to take a fraction of, and the division below
    // needs a length above zero.
    if (lengthMs <= 0) co_return;
    // 60000 ms of a 240000 ms track gives 0.25; a position past the end gives 1.0 and a negative
    // one 0.0.
    co_await playback->seek(std::clamp(double(position.count()) / double(lengthMs), 0.0, 1.0));
}

// Registers the handler with the audio service under this configuration. No controller is passed
// here; the handler gets it through initAsync.
QCoro::Task<std::shared_ptr<MyAudioHandler>> initAudioService(WebFileCache& cache, AudioSession& session) {
    AudioServiceConfig config{
        .notificationChannelId = QStringLiteral("org.corvane.player.audio"),
        .notificationChannelName = QStringLiteral("Music playback"),
        .notificationIcon = QStringLiteral("mipmap/ic_launcher"),
        .resumeOnClick = true,
        .showNotificationBadge = false,
        .notificationClickOpensWindow = true,
        .notificationOngoing = false,
        .stopForegroundOnPause = true,
        .fastForwardInterval = seconds(10),
        .rewindInterval = seconds(10),
        .preloadArtwork = false,
    };
    // The factory captures the parameters by reference, which holds because this coroutine stays
    // suspended until init has ended.
    co_return AudioService::init<MyAudioHandler>([&] { return std::make_shared<MyAudioHandler>(cache, session); },
                                                 std::move(config));
}
