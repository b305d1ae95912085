#pragma once

#include "logic/Logger.h"
#include "logic/ID3/mp3Duration.h"
#include "logic/MusicItem.h"
#include "logic/playback/PlaybackControls.h"
#include "logic/playback/PlaybackLinks.h"
#include "logic/playback/PlaybackPlayer.h"
#include "logic/playback/PlaybackQueue.h"
#include "logic/playback/ProgressCounter.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class DownloadsState;
class Source;

// The play-state machine: owns the queue, the player wrapper and the position ticker. One play
// operation runs at a time (isProcessing); pause, resume, seek and ticks may interleave with it.
// Its state is read through the accessors and changed only by its operations.
class Playback : public QObject, public PlaybackControls {
    Q_OBJECT
public:
    using Notify = std::function<void()>;

    Playback(Notify notify, DownloadsState& downloads, std::unique_ptr<AudioPlayer> audioPlayer,
             ProgressCounter::Clock clock = steadyClockMs, QObject* parent = nullptr);
    ~Playback() override;

    // Where tracks find their source; without one every play fails.
    void setSourceLookup(SourceLookup* sources) { _sources = sources; }
    // Where learnt lengths of file tracks go; without one they are only kept on the track.
    void setDurationCache(DurationCache* cache) { _durationCache = cache; }

    // The media notification, once it linked itself; none without media controls.
    PlaybackNotifications* notifications() const { return _notifications; }
    const PlaybackPlayer& player() const { return _player; }
    const PlaybackQueue& queue() const { return _queue; }
    // For plugin sources, which edit the queue as their scripts ask.
    PlaybackQueue& editQueue() { return _queue; }
    // Incremented when playing a track changes its length: a file's to other whole seconds, a
    // stream's at each change.
    int durationsVersion() const { return _durationsVersion; }
    bool isProcessing() const { return _isProcessing; }

    bool isIdle() const { return _player.playState() == PlayState::idle; }
    PlayState playState() const override { return _player.playState(); }
    bool canNext() const override { return !isIdle() && _queue.canNext(); }
    bool canPrev() const override { return !isIdle() && (_queue.canPrev() || _canSelfPlay()); }
    MusicItemPtr getCurrentMusicItem() const override;
    MusicItemPtr findMusicItem(const QString& id) const { return _queue.findMusicItem(id); }
    double volume() const { return _player.audioPlayer().volume(); }
    Equalizer* equalizer() const { return _player.audioPlayer().equalizer(); }
    double progressRatio() const { return _progressCounter.getProgressRatio(); }
    QString progressFormatted() const;
    qint64 positionMs() const override { return _progressCounter.currMillisecs(); }
    const ProgressCounter& progressCounter() const { return _progressCounter; }

    void load(const MusicItemList& list) { _queue.items = list; }
    // Makes the index current without playing it.
    void setCurrIdx(int index) { _queue.setCurrIdx(index); }
    void addAll_n(const MusicItemList& list);
    void addAllNext_n(const MusicItemList& list);
    void clearQueue_n();
    QCoro::Task<> toggleRepeat();

    QCoro::Task<> playByIdx_n(int index);
    QCoro::Task<> shuffle();
    QCoro::Task<> playNext() override;
    QCoro::Task<> playPrev() override;
    QCoro::Task<> togglePlayback() override;
    QCoro::Task<> pause() override { return _pause(); }
    QCoro::Task<> resume() override { return _resume(); }
    QCoro::Task<> seek(double fraction) override;
    void setPosition(qint64 ms) override;
    QCoro::Task<> stopWith_n(PlayState state) override;
    void setNotifications(PlaybackNotifications* notifications) override { _notifications = notifications; }
    QCoro::Task<bool> removeItemsFromQueue(QList<int> indices);
    QCoro::Task<> removeSourceItemsFromQueue(QString sourceId);

    // A file plays until its audio ends or the ticker reaches its length (to the millisecond),
    // whichever comes first: the player's length, or its MP3 frames' where the player could only
    // guess. The frames are read only for a track whose length nothing has measured yet; audio that
    // ended first makes the length played the track's. A length that changes goes to the tag cache.
    QCoro::Task<> setFileSourceAsync(MusicItemPtr track);
    // A stream plays until the player reports the end of its audio. Its length is the one its
    // source gave (the track's "duration"); without one it is the player's estimate, and once
    // the stream has ended the length played. `track` may be the source's copy of the queue's.
    QCoro::Task<> setUrlSourceAsync(MusicItemPtr track);
    // `plugin`: the worker number of the plugin that sets it (DartJsProxy::serial), 0 for the host's own code.
    QCoro::Task<> setByteStreamSourceAsync(MusicItemPtr track, int plugin = 0);
    // A chunk or flush of `plugin` feeds the byte stream as the play's byte-stream state
    // (ByteStreamPlay) lets it; one that feeds nothing is answered ByteStreamPlay::refused for a
    // chunk and false for a flush.
    QCoro::Task<qint64> pushBufferAsync(QByteArray bytes, int plugin = 0) { return _player.pushBuffer(std::move(bytes), plugin); }
    QCoro::Task<bool> flushBuffersAsync(int plugin = 0) { return _player.flushBuffers(plugin); }
    // The play's byte-stream state: a plugin source tells it that the play's request went to its plugin.
    ByteStreamPlay& byteStreamPlay() { return _player.byteStreamPlay(); }
    QCoro::Task<> setHttpProxy(QString proxy) { return _player.setHttpProxy(std::move(proxy)); }
    QCoro::Task<> setVolume(double volume) { return _player.audioPlayer().setVolume(volume); }

    // How long a pause waits for the source's "BeforePauseAsync"; 2 s unless set.
    void setBeforePauseLimit(std::chrono::milliseconds limit) { _beforePauseLimit = limit; }

Q_SIGNALS:
    // Every tick of the position ticker.
    void positionChanged(qint64 ms);
    // Every time the queue's index is set, also to the same index.
    void currentIndexChanged(int index);

private:
    bool _canSelfPlay() const { return _progressCounter.currMillisecs() > 5000; }
    // The track's source; throws AppException when there is none.
    Source& _getSourceByMi(const MusicItem& track) const;
    QCoro::Task<> _playCurrentTrack_n() { return playByIdx_n(_queue.currentIdx); }
    QCoro::Task<> _restartTrack();
    QCoro::Task<> _playMusicItem(MusicItemPtr track);
    QCoro::Task<> _pause();
    QCoro::Task<> _resume();
    QCoro::Task<> _proceed();
    QCoro::Task<> _updateNotificationsState();
    QCoro::Task<> _triggerEvent(MusicItemPtr track, QString name);
    // `plugin` sets a byte stream; none: the URL is set.
    QCoro::Task<> _setStreamSourceAsync(MusicItemPtr sent, std::optional<int> plugin);
    // A file's length changed from `knownLength`: the views learn other whole seconds, the tag cache a change to store.
    void _fileLengthLearnt(const MusicItem& track, std::chrono::microseconds knownLength, LengthChange change);
    QCoro::Task<> _readPlayedSlack(QString path, int read);
    QCoro::Task<> _takeFileWithoutAudio(MusicItemPtr track);
    void _fileWithoutAudio(MusicItem& track);
    MusicItemPtr _queueTrackOf(const MusicItemPtr& sent) const;
    void _onPlayerEvent(const AudioEvent& event);
    void _onStreamLength(std::chrono::microseconds length);
    void _onAudioEnd(std::optional<std::chrono::microseconds> played);
    // The track being played ends once: false when its end came already (the ticker, its audio, seek(1)).
    bool _takeTrackEnd();
    bool _setStreamLength(const MusicItemPtr& track, std::chrono::microseconds length, LengthOrigin origin);
    bool _isEstimated(const MusicItemPtr& track) const;
    void _setEstimated(const MusicItemPtr& track, bool isEstimated);
    void _onUpdateCallback(qint64 ms);
    void _notify() {
        if (_notify_) _notify_();
        if (_notifications) _notifications->playbackChanged();
    }

    PlaybackNotifications* _notifications = nullptr;
    PlaybackPlayer _player;
    Notify _notify_;
    SourceLookup* _sources = nullptr;
    DurationCache* _durationCache = nullptr;
    DownloadsState& _downloads;
    PlaybackQueue _queue;
    ProgressCounter _progressCounter;
    // The stream the player holds for the play under way; none for a file.
    struct Stream {
        MusicItemPtr track;    // the queue's own track
        bool hasSourceLength;  // the player's lengths do not replace the one its source gave
    };
    std::optional<Stream> _stream;
    // How much shorter than its length the file being played may end and have played to it; an
    // MP3's own, and the length its headers give, are read as it is set (the read numbered _slackRead).
    Mp3PlayedSlack _playedSlack{MusicItem::playedSlack};
    int _slackRead = 0;
    // Tracks whose length is only the player's estimate of a stream that has not ended: sent back
    // by a source, it is no length of the source's.
    std::vector<std::weak_ptr<MusicItem>> _estimatedLengths;
    int _durationsVersion = 0;
    bool _isProcessing = false;
    bool _isTrackEnded = false; // the track being played has ended

    std::chrono::milliseconds _beforePauseLimit{2000};
    Logger _logger{QStringLiteral("📙 Playback: ")};
};
