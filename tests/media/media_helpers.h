#pragma once

#include "logic/audioNotificationHandler.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A playback controller that records what it is asked to do and changes nothing by itself.
class FakePlaybackControls : public PlaybackControls {
public:
    PlayState state = PlayState::idle;
    bool prev = false;
    bool next = false;
    qint64 position = 0;
    MusicItemPtr current = MusicItem::dummy();
    PlaybackNotifications* notifications = nullptr;
    // "togglePlayback", "seek(0.25)", "stopWith_n(notReady)", … in order.
    QStringList calls;

    PlayState playState() const override { return state; }
    bool canPrev() const override { return prev; }
    bool canNext() const override { return next; }
    qint64 positionMs() const override { return position; }
    MusicItemPtr getCurrentMusicItem() const override { return current; }
    QCoro::Task<> togglePlayback() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> resume() override;
    QCoro::Task<> playNext() override;
    QCoro::Task<> playPrev() override;
    QCoro::Task<> seek(double fraction) override;
    void setPosition(qint64 ms) override;
    QCoro::Task<> stopWith_n(PlayState playState) override;
    void setNotifications(PlaybackNotifications* handler) override { notifications = handler; }
};

// A D-Bus session bus of the test's own, made the session bus of this process and of the
// programs it starts. Make it before anything touches QDBusConnection::sessionBus(). It ends
// after this process has ended, whenever the object goes.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    bool isRunning() const { return _pid > 0; }
    const QString& address() const { return _address; }

private:
    void _endWithThisProcess();

    QString _address;
    qint64 _pid = 0;
    int _holdFd = -1; // open until this process ends
};

// Runs `playerctl -p <player> <args>` (without -p for an empty player) while this process's event loop keeps answering it.
// Answers its trimmed standard output; `exitCode` gets its exit code (-1 when it did not end).
QString playerctl(const QStringList& args, int* exitCode = nullptr, const QString& player = QStringLiteral("corvane"));

// Calls a method on another connection while this thread's event loop runs, so that an object
// of this process can answer it.
QDBusMessage callWithLoop(QDBusConnection& client, const QString& service, const QString& interface,
                          const QString& method, const QVariantList& args = {});

// Records the PropertiesChanged and Seeked signals of the MPRIS player as a client sees them.
// A PropertiesChanged for `sentinelInterface` is a test's marker: its "n" lands in lastSentinel.
class MprisSignalWatcher : public QObject {
    Q_OBJECT
public:
    static inline const QString sentinelInterface = QStringLiteral("org.corvane.test.Sentinel");

    explicit MprisSignalWatcher(QDBusConnection client);

    bool isWatching = false;  // both signals are subscribed
    QList<QVariantMap> changed;  // each signal's changed Player properties
    QList<qlonglong> seeked;
    int lastSentinel = 0;

private Q_SLOTS:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changedProperties, const QStringList& invalidated);
    void onSeeked(qlonglong position);
};
