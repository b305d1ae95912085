#pragma once

#include "logic/Logger.h"
#include "logic/audioNotificationHandler.h"
#include "logic/MusicItem.h"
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
class Playback : public QObject, public PlaybackControls {
    Q_OBJECT
public:
    using Notify = std::function<void()>;
    using NotifyPosition = std::function<void(qint64 ms)>;
    // The source of a track; throws AppException for an id no source has.
    using SourceLookup = std::function<Source*(const MusicItem&)>;
    // Writes a learnt duration into the tag cache of the track's own folder; answers success.
    using DurationCacheUpdate = std::function<bool(const MusicItem&)>;

    Playback(Notify notify, DownloadsState& downloads, std::unique_ptr<AudioPlayer> audioPlayer = std::make_unique<AudioPlayer>(),
             ProgressCounter::Clock clock = steadyClockMs, QObject* parent = nullptr);
    ~Playback() override;

    // The media-notification handler, once it linked itself; none without media controls.
    MyAudioHandler* notifications = nullptr;
    PlaybackPlayer player;
    SourceLookup getSourceByMi;
    DurationCacheUpdate updateCachedInfoMiDuration;
    NotifyPosition notifyPosition;
    PlaybackQueue queue;
    int durationsVersion = 0;
    bool isProcessing = false;

    bool isIdle() const { return player.playState == PlayState::idle; }
    PlayState playState() const override { return player.playState; }
    bool canNext() const override { return !isIdle() && queue.canNext(); }
    bool canPrev() const override { return !isIdle() && (queue.canPrev() || _canSelfPlay()); }
    MusicItemPtr getCurrentMusicItem() const override;
    MusicItemPtr findMusicItem(const QString& id) const { return queue.findMusicItem(id); }
    double volume() const { return player.audioPlayer->volume(); }
    Equalizer* equalizer() const { return player.audioPlayer->equalizer(); }
    double progressRatio() const { return _progressCounter.getProgressRatio(); }
    QString progressFormatted() const;
    qint64 positionMs() const override { return _progressCounter.currMillisecs(); }
    ProgressCounter& progressCounter() { return _progressCounter; }

    void load(const MusicItemList& list) { queue.items = list; }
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
    void setNotifications(MyAudioHandler* handler) override { notifications = handler; }
    QCoro::Task<bool> removeItemsFromQueue(QList<int> indices);
    QCoro::Task<> removeSourceItemsFromQueue(QString sourceId);

    QCoro::Task<> setFileSourceAsync(MusicItemPtr track);
    QCoro::Task<> setUrlSourceAsync(MusicItemPtr track);
    QCoro::Task<> setByteStreamSourceAsync(MusicItemPtr track);
    QCoro::Task<qint64> pushBufferAsync(QByteArray bytes) { return player.pushBuffer(std::move(bytes)); }
    QCoro::Task<> flushBuffersAsync() { return player.flushBuffers(); }
    QCoro::Task<> setHttpProxy(QString proxy) { return player.setHttpProxy(std::move(proxy)); }
    QCoro::Task<> setVolume(double volume) { return player.audioPlayer->setVolume(volume); }

    // How long a pause waits for the source's "BeforePauseAsync".
    std::chrono::milliseconds beforePauseLimit{2000};

private:
    bool _canSelfPlay() const { return _progressCounter.currMillisecs() > 5000; }
    QCoro::Task<> _playCurrentTrack_n() { return playByIdx_n(queue.currentIdx); }
    QCoro::Task<> _playMusicItem(MusicItemPtr track);
    QCoro::Task<> _pause();
    QCoro::Task<> _resume();
    QCoro::Task<> _proceed();
    QCoro::Task<> _updateNotificationsState();
    QCoro::Task<> _triggerEvent(MusicItemPtr track, QString name);
    void _learnDuration(MusicItem& track, std::optional<std::chrono::microseconds> duration, const QString& logText);
    void _onUpdateCallback(qint64 ms);
    void _notify() { if (_notify_) _notify_(); }

    Notify _notify_;
    DownloadsState& _downloads;
    ProgressCounter _progressCounter;
    Logger _logger{QStringLiteral("📙 Playback: ")};
};
