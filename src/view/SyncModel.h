#pragma once

#include "logic/Logger.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class AppState;
class NetworkState;
class WindowHost;

// What the Sync page shows of the network state and the presses it passes on (singleton
// "SyncPage"). It keeps nothing of LAN sync itself; it only holds each operation off while the
// same one is still running, so a double click cannot accept or start a run twice.
class SyncModel : public QObject {
    Q_OBJECT
    // "chooseDir", "error", "pairing", "connecting", "connected" or "progress".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY changed)
    Q_PROPERTY(bool isActivating READ isActivating NOTIFY changed)
    Q_PROPERTY(bool isAccepting READ isAccepting NOTIFY changed)
    Q_PROPERTY(bool isRetrying READ isRetrying NOTIFY changed)
    Q_PROPERTY(bool isUnpairing READ isUnpairing NOTIFY changed)
    Q_PROPERTY(bool isModeBusy READ isModeBusy NOTIFY changed)

public:
    SyncModel(NetworkState& network, AppState& appState, WindowHost& host, QObject* parent = nullptr);

    QString view() const;
    QString errorText() const;
    bool showProgress() const;
    // Files done over files in total, held to 0..1.
    double progressValue() const;
    bool isActivating() const { return _activating; }
    bool isAccepting() const { return _accepting; }
    bool isRetrying() const { return _retrying; }
    bool isUnpairing() const { return _unpairing; }
    bool isModeBusy() const;

    Q_INVOKABLE void selectIp(const QString& ip);
    Q_INVOKABLE void activate();
    Q_INVOKABLE void deactivate();
    Q_INVOKABLE void pair(const QVariantMap& candidate);
    Q_INVOKABLE void accept(const QVariantMap& candidate);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void unpair();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void synchronize();
    Q_INVOKABLE void download();
    // Asks first; only a yes on the same connection starts the run.
    Q_INVOKABLE void clean();
    Q_INVOKABLE void openModesInfo();

    QCoro::Task<> activateAsync();
    QCoro::Task<> acceptAsync(QVariantMap candidate);
    QCoro::Task<> retryAsync();
    QCoro::Task<> cleanAsync();

Q_SIGNALS:
    void changed();

private:
    void _networkChanged();
    void _set(bool& flag, bool value);
    bool _isConnected() const;

    NetworkState& _network;
    AppState& _appState;
    WindowHost& _host;
    bool _activating = false;
    bool _accepting = false;
    bool _retrying = false;
    bool _unpairing = false;
    bool _modeStarting = false;
    bool _askingClean = false;
    bool _wasConnected = false;
    quint64 _connectionEnds = 0; // raised whenever the connection ends
    Logger _logger{QStringLiteral("SyncPage: ")};
};
