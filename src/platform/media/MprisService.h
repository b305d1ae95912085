#pragma once

#include "logic/Logger.h"
#include "platform/media/BaseAudioHandler.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class MprisPlayerAdaptor;

// The desktop's media controls on Linux: an MPRIS2 player on a D-Bus bus that shows what the
// handler publishes and hands the controls' requests to it (media keys, shell widgets, playerctl).
class MprisService : public QObject {
    Q_OBJECT
public:
    static constexpr auto serviceName = "org.mpris.MediaPlayer2.corvane";
    static constexpr auto objectPath = "/org/mpris/MediaPlayer2";
    static constexpr auto playerInterface = "org.mpris.MediaPlayer2.Player";
    // A published position further than this from where playback should be is a jump.
    static constexpr std::chrono::milliseconds seekTolerance{500};
    // Monotonic milliseconds; only differences matter.
    using Clock = std::function<qint64()>;

    // Registers on the bus under the service name, or under the name with ".instance<pid>" when
    // another process holds it; a child of the handler.
    MprisService(BaseAudioHandler& handler, QDBusConnection bus, bool canRaise, Clock clock = {});
    ~MprisService() override;

    // The bus name held; empty when registration failed.
    const QString& busName() const { return _busName; }
    bool canRaise() const { return _canRaise; }

    // The object path that names a track on the bus: the hash of its id keeps any id valid.
    static QDBusObjectPath trackId(const QString& id);

    // Values of the Player interface.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qlonglong positionUs() const;
    bool canGoNext() const;
    bool canGoPrevious() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const;

    // Requests of the Root and Player interfaces.
    void raise();
    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    void previous();
    void seekBy(qlonglong offsetUs);
    void setPosition(const QDBusObjectPath& track, qlonglong positionUs);

private:
    void _register();
    bool _hasControl(MediaControl control) const;
    QVariantMap _playerProperties() const;
    void _onPlaybackStateChanged();
    void _sendChangedProperties();
    void _start(QCoro::Task<> task, const QString& request);

    BaseAudioHandler& _handler;
    QDBusConnection _bus;
    bool _canRaise;
    Clock _clock;
    MprisPlayerAdaptor* _player;
    Logger _logger{QStringLiteral("🎛 MPRIS: ")};
    QString _busName;
    // The changeable Player properties as last sent in PropertiesChanged.
    QVariantMap _sent;
    // The last published playback state, when it came, and the item it belonged to: the base
    // from which the next one is judged a jump.
    std::optional<MediaPlaybackState> _lastState;
    qint64 _lastStateAtMs = 0;
    QString _lastStateItemId;
};

// org.mpris.MediaPlayer2
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), _service(service) {}

    bool canQuit() const { return false; }
    bool canRaise() const { return _service->canRaise(); }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Corvane"); }
    QString desktopEntry() const { return QStringLiteral("corvane"); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise() { _service->raise(); }
    // The player is closed only from its window (CanQuit is false).
    void Quit() {}

private:
    MprisService* _service;
};

// org.mpris.MediaPlayer2.Player
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoPrevious)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    explicit MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), _service(service) {}

    QString playbackStatus() const { return _service->playbackStatus(); }
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return _service->metadata(); }
    qlonglong position() const { return _service->positionUs(); }
    bool canGoNext() const { return _service->canGoNext(); }
    bool canGoPrevious() const { return _service->canGoPrevious(); }
    bool canPlay() const { return _service->canPlay(); }
    bool canPause() const { return _service->canPause(); }
    bool canSeek() const { return _service->canSeek(); }
    bool canControl() const { return true; }

public Q_SLOTS:
    void Play() { _service->play(); }
    void Pause() { _service->pause(); }
    void PlayPause() { _service->playPause(); }
    void Stop() { _service->stop(); }
    void Next() { _service->next(); }
    void Previous() { _service->previous(); }
    void Seek(qlonglong Offset) { _service->seekBy(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) { _service->setPosition(TrackId, Position); }

Q_SIGNALS:
    void Seeked(qlonglong Position);

private:
    MprisService* _service;
};
