#pragma once

#include "logic/Logger.h"
#include "logic/playback/Playback.h"

#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <memory>

class Config;
class DownloadsState;
class MyAudioHandler;

// The observable face of playback: owns the controller and notifies whenever it does. The 10 ms
// position has its own signals so that a tick does not rebuild everything. It also keeps the
// stored volume and mute flag, applied to the player once at start whatever the layout.
class PlaybackState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isIdle READ isIdle NOTIFY changed)
    Q_PROPERTY(bool canPrev READ canPrev NOTIFY changed)
    Q_PROPERTY(bool canNext READ canNext NOTIFY changed)
    // The PlayState by position (playing 0, pause 1, idle 2, notReady 3, loading 4, endOfQueue 5).
    Q_PROPERTY(int playState READ playState NOTIFY changed)
    Q_PROPERTY(int repeat READ repeat NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(int queueCount READ queueCount NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString artist READ artist NOTIFY changed)
    Q_PROPERTY(QString durationText READ durationText NOTIFY changed)
    Q_PROPERTY(double progressRatio READ progressRatio NOTIFY progressChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY progressChanged)
    Q_PROPERTY(double volume READ volume NOTIFY changed)
    Q_PROPERTY(double storedVolume READ storedVolume NOTIFY changed)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
public:
    // How long a seek may take before the slider lets go of its thumb anyway.
    static constexpr std::chrono::milliseconds seekLimit{5000};

    // `audioPlayer` becomes the controller's player; the stored volume is applied to it at once.
    PlaybackState(std::shared_ptr<MyAudioHandler> audioHandler, DownloadsState& downloads,
                  std::unique_ptr<AudioPlayer> audioPlayer, Config& config, QObject* parent = nullptr);
    ~PlaybackState() override;

    Playback& playback() { return *_playback; }
    // The number of places the widest view of the position can show (its width in device
    // pixels): a tick reaches progressChanged only when it moves the position to another of them
    // or to another whole second. 0 (no window): every tick does.
    void setProgressSteps(int steps) { _progressSteps = steps; }
    const std::shared_ptr<MyAudioHandler>& audioHandler() const { return _audioHandler; }
    void update() { Q_EMIT changed(); }
    // The current track for the screens: sourceId, id, title, artistName, subtitle, duration
    // ("m:ss") and elapsed ("m:ss"); empty without one. Its texts, like title and artist, are
    // each one line (a file name may hold line breaks): every place shows them on one.
    Q_INVOKABLE QVariantMap currentTrack() const;

    bool isIdle() const { return _playback->isIdle(); }
    bool canPrev() const { return _playback->canPrev(); }
    bool canNext() const { return _playback->canNext(); }
    int playState() const { return int(_playback->playState()); }
    int repeat() const { return int(_playback->queue().repeat); }
    int currentIndex() const { return _playback->queue().currentIdx; }
    int queueCount() const { return int(_playback->queue().items.size()); }
    QString title() const;
    QString artist() const;
    QString durationText() const;
    double progressRatio() const { return _playback->progressRatio(); }
    QString positionText() const { return _playback->progressFormatted(); }
    double volume() const { return _playback->volume(); }
    // "volume" of the settings: a number clamped to 0..1, else 1.0.
    double storedVolume() const;
    // "isMuted" of the settings: a bool, else false.
    bool isMuted() const;

    // The transport controls; each is started without waiting, its failure logged.
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void playPrev();
    Q_INVOKABLE void playNext();
    Q_INVOKABLE void shuffle();
    Q_INVOKABLE void toggleRepeat();
    Q_INVOKABLE void playByIdx(int index);
    // Seeks to the fraction; seekEnded follows once the seek ended, failed, or took longer than
    // seekLimit.
    Q_INVOKABLE void seek(double fraction);
    // The slider's label at a fraction of the current track: the time framed by two spaces each side.
    Q_INVOKABLE QString positionLabel(double fraction) const;
    // The end of a volume drag: applies and stores the volume, and unmutes.
    Q_INVOKABLE void endVolumeDrag(double volume);
    // Mutes (volume 0) or restores the stored volume; stores the flag.
    Q_INVOKABLE void toggleMute();

    // Internals, exposed for tests.
    QCoro::Task<> _seek(double fraction, std::chrono::milliseconds limit);
    QCoro::Task<> _endVolumeDrag(double volume);

Q_SIGNALS:
    void changed();
    void positionChanged(qint64 ms);
    void progressChanged();
    void seekEnded();

private:
    void _start(QCoro::Task<> task, const QString& where);
    bool _isNewProgress(qint64 ms);

    mutable Logger _logger{QStringLiteral("PlaybackState: ")};
    std::unique_ptr<Playback> _playback;
    std::shared_ptr<MyAudioHandler> _audioHandler;
    Config& _config;
    int _progressSteps = 0;
    // What the views were last told: the whole second and the step of the position.
    qint64 _shownSecond = -1;
    qint64 _shownStep = -1;
};
