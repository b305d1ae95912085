#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <set>

// The media controls the desktop may show, one per action.
enum class MediaControl { skipToPrevious, play, pause, stop, skipToNext };
// Actions the desktop may offer besides the shown controls.
enum class MediaAction { seek };
enum class AudioProcessingState { idle, loading, ready, completed };

// What the desktop shows of playback. The initial value (no controls, idle) shows nothing.
struct MediaPlaybackState {
    QList<MediaControl> controls{};
    std::set<MediaAction> systemActions{};
    // At the moment of publishing; while playing it moves on by itself.
    std::chrono::milliseconds position{0};
    AudioProcessingState processingState = AudioProcessingState::idle;
    bool playing = false;

    bool operator==(const MediaPlaybackState&) const = default;
};

// The track the desktop shows.
struct MediaItem {
    QString id{};
    QString title{};
    QString album{};
    QString artist{};
    std::chrono::microseconds duration{0};
    QUrl art{};  // a file URL; empty for none
    bool playable = true;

    bool operator==(const MediaItem&) const = default;
};

// The handler the desktop's media controls talk to: it holds the latest published playback state
// and media item, tells the controls of each new one, and answers their requests.
class BaseAudioHandler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const MediaPlaybackState& playbackState() const { return _playbackState; }
    const std::optional<MediaItem>& mediaItem() const { return _mediaItem; }

    void publishPlaybackState(MediaPlaybackState state);
    void publishMediaItem(MediaItem item);
    // Nothing is current: the desktop shows no track.
    void clearMediaItem();

    // The position now, read live while something plays.
    virtual std::chrono::milliseconds livePosition() const = 0;
    // Whether skipping is allowed now. Read live, as the player's own buttons are: the published
    // state may hold no controls (the queue's end) while a skip still works.
    virtual bool canSkipToPrevious() const = 0;
    virtual bool canSkipToNext() const = 0;

    // Requests of the media controls.
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> playPause() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> skipToNext() = 0;
    virtual QCoro::Task<> skipToPrevious() = 0;
    // To a position of the current item; at or beyond its end the item ends.
    virtual QCoro::Task<> seek(std::chrono::milliseconds position) = 0;

Q_SIGNALS:
    void playbackStateChanged();
    void mediaItemChanged();
    // What canSkipToPrevious and canSkipToNext answer may have changed.
    void skipsMayHaveChanged();
    // The desktop asked to show the window.
    void raiseRequested();

private:
    MediaPlaybackState _playbackState{};
    std::optional<MediaItem> _mediaItem{};
};
