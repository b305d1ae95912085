#pragma once

#include "logic/Logger.h"
#include "logic/MusicItem.h"
#include "logic/enums.h"
#include "logic/playback/PlaybackControls.h"
#include "logic/webFileCache.h"
#include "platform/media/AudioSession.h"
#include "platform/media/BaseAudioHandler.h"

#include <QCoroTask>
#include <QVarLengthArray>
#include <chrono>
#include <functional>
#include <memory>
#include <span>

// Reports the current track and play state to the desktop's media controls, answers their
// requests with the controller's own operations, and pauses playback when another sound takes
// over. Made once at start and linked with the controller by initAsync; from then on the
// controller must live as long as the handler.
class MyAudioHandler : public BaseAudioHandler, public PlaybackNotifications {
    Q_OBJECT
public:
    using AssetLoader = std::function<QByteArray()>;

    static constexpr auto placeholderAsset = ":/assets/images/logo_ky_512_gaps_gray.png";
    static constexpr auto placeholderKey = "thumbnail_placeholder";
    static constexpr auto thumbnailKeyPrefix = "thumbnail_";
    static constexpr std::chrono::seconds placeholderMaxAge{2'592'000};
    static constexpr std::chrono::seconds thumbnailMaxAge{86'400};

    // Covers go to `cache`; initAsync follows `session`; `loadPlaceholder` gives the placeholder
    // picture's bytes (by default the bundled asset).
    MyAudioHandler(WebFileCache& cache, AudioSession& session, AssetLoader loadPlaceholder = {});

    // Links the handler and the controller, and follows the audio session.
    QCoro::Task<> initAsync(PlaybackControls& playback);
    // Publishes what belongs to the play state; the controller calls it after each change.
    QCoro::Task<> setUniversalState(PlayState playState, MusicItemPtr track, std::chrono::milliseconds position) override;
    // Runs on every position tick: publishes only when the controls changed.
    void updateControlsIfChanged(std::chrono::milliseconds position) override;
    void playbackChanged() override { Q_EMIT skipsMayHaveChanged(); }
    // The web-file cache was emptied: the shown track's picture is written again, so the
    // published address names a file.
    void rewriteArt();

    QList<MediaControl> _getControls() const;
    static QList<MediaControl> _getControlsPure(PlayState playState, bool canPrev, bool canNext);
    static bool isControlsEqual(std::span<const MediaControl> a, std::span<const MediaControl> b);

    bool isIgnoreNextResume() const { return _isIgnoreNextResume; }

    std::chrono::milliseconds livePosition() const override;
    bool canSkipToPrevious() const override { return playback && playback->canPrev(); }
    bool canSkipToNext() const override { return playback && playback->canNext(); }
    QCoro::Task<> play() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> playPause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> skipToNext() override;
    QCoro::Task<> skipToPrevious() override;
    QCoro::Task<> seek(std::chrono::milliseconds position) override;

private:
    // At most three: previous, one of play, pause and stop, next.
    using Controls = QVarLengthArray<MediaControl, 3>;
    static Controls controlsOf(PlayState playState, bool canPrev, bool canNext);
    Controls _currentControls() const;

    QCoro::Task<> _setPlayStateAsync(MusicItemPtr track, std::chrono::milliseconds position, bool playing);
    void _publishMedia(const MusicItemPtr& track);
    std::optional<CachedWebFile> _placeholderFile();
    std::optional<CachedWebFile> _thumbnailFile(const PictureTag& picture);
    void _setIdleState();
    void _setStopState();
    void _setLoadingState();
    QCoro::Task<> _pause();
    void _onInterruption(AudioSession::InterruptionType type, bool begin);
    void _onBecomingNoisy();
    bool _isPlaying() const;

    PlaybackControls* playback = nullptr;
    AudioSession* session = nullptr;
    bool _isIgnoreNextResume = false;

    Logger _logger{QStringLiteral("🍭 AudioNotification: ")};
    WebFileCache& _cache;
    AudioSession& _session;
    AssetLoader _loadPlaceholder;
    // The cache key of the cover shown last; one cover is kept at a time.
    QString _thumbnailKey;
    // The track of the published media item.
    MusicItemPtr _mediaTrack;
};

// Starts the media notification (desktop media controls when there is a session bus) and
// answers its handler, which keeps covers in `cache` and follows `session`.
QCoro::Task<std::shared_ptr<MyAudioHandler>> initAudioService(WebFileCache& cache, AudioSession& session);
