#pragma once

#include "logic/Config.h"
#include "logic/Logger.h"
#include "logic/PairCandidate.h"
#include "logic/PriorityDialogHost.h"
#include "logic/Syncing.h"
#include "logic/UiNotification.h"
#include "logic/async.h"
#include "logic/enums.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// The observable state of LAN sync and the only door to it: the Sync page reads its properties
// and calls its operations; the discovery endpoint and the sync engine report into it.
class NetworkState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int networkError READ networkErrorValue NOTIFY changed)
    Q_PROPERTY(bool isNetworkActivated READ isNetworkActivated NOTIFY changed)
    Q_PROPERTY(QString ip READ ipText NOTIFY changed)
    Q_PROPERTY(QStringList ips READ ips NOTIFY changed)
    Q_PROPERTY(QVariantList pairCandidates READ pairCandidatesList NOTIFY changed)
    Q_PROPERTY(bool hasChosenCandidate READ hasChosenCandidate NOTIFY changed)
    Q_PROPERTY(QString chosenCandidateName READ chosenCandidateName NOTIFY changed)
    Q_PROPERTY(bool isShowSyncPage READ isShowSyncPage NOTIFY changed)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY changed)
    Q_PROPERTY(QString syncText MEMBER syncText NOTIFY changed)
    Q_PROPERTY(int progressDone MEMBER progressDone NOTIFY changed)
    Q_PROPERTY(int progressTotal MEMBER progressTotal NOTIFY changed)
    Q_PROPERTY(QStringList syncErrors READ syncErrorsList NOTIFY changed)

public:
    using Clock = std::function<qint64()>;
    using CandidateList = QList<PairCandidate>;
    static constexpr int checkPeriodMs = 40;
    static constexpr int requestPeriodMs = 40;
    static constexpr qint64 candidateTimeoutMs = 800;
    static constexpr int maxCandidates = 64;
    static constexpr int maxSyncErrors = 1000;

    // `dialogs` asks the priority question (none: the question is answered "none"); `clock` gives
    // the steady milliseconds the candidate times are kept in.
    NetworkState(Config& config, std::function<QCoro::Task<>()> reloadFsSource, PriorityDialogHost* dialogs,
                 Clock clock = steadyClockMs, QObject* parent = nullptr);
    ~NetworkState() override;

    Config& config;
    std::unique_ptr<Syncing> _syncing; // none while no address has been found
    std::optional<QString> ip;
    std::shared_ptr<CandidateList> pairCandidates = std::make_shared<CandidateList>();
    std::optional<PairCandidate> chosenCandidate;
    QString syncText;
    int progressDone = 0;
    int progressTotal = 0;
    std::shared_ptr<QStringList> syncErrors = std::make_shared<QStringList>();
    NetworkError networkError = NetworkError::none;
    std::function<QCoro::Task<>()> reloadFsSource;
    std::unique_ptr<QTimer> _checkPairTimer;
    // Re-reads the machine's interfaces before Retry; tests replace it.
    std::function<QCoro::Task<>()> refreshInterfaces;

    void tryInit();
    void _init(Config& config);
    Q_INVOKABLE void changeIp(const QString& ip);
    QCoro::Task<> activateNetwork();
    QCoro::Task<> deactivateNetwork();
    void pair(const PairCandidate& candidate);
    QCoro::Task<> accept(PairCandidate candidate);
    void _unsetChosenCandidate();
    QCoro::Task<> unpair();
    void sync();
    void download();
    void clean();
    QCoro::Task<> retry();

    // The page's calls: a candidate is the map of the `pairCandidates` property.
    Q_INVOKABLE void activate();
    Q_INVOKABLE void deactivate();
    Q_INVOKABLE void pairWith(const QVariantMap& candidate);
    Q_INVOKABLE void acceptFrom(const QVariantMap& candidate);
    Q_INVOKABLE void cancelPairing() { _unsetChosenCandidate(); }
    Q_INVOKABLE void unpairChannel();
    Q_INVOKABLE void startSync() { sync(); }
    Q_INVOKABLE void startDownload() { download(); }
    Q_INVOKABLE void startClean() { clean(); }
    Q_INVOKABLE void retryInit();

    void _wsConnectHandler();
    QCoro::Task<> _wsCloseHandler();
    QCoro::Task<> _setNetworkError(NetworkError error);
    void _notifyUiCallback(const UiNotification& notification);
    QCoro::Task<QString> _interruptCallback(QString question);
    void _printPairCandidates();
    void _addPairCandidate(const PairCandidate& candidate);
    void _pairRequestHandler(const QString& ip, int wsPort);
    void _checkPairCandidates();

    bool isNetworkActivated() const { return _syncing && _syncing->active; }
    bool isShowSyncPage() const { return _syncing && _syncing->wsHandler->isConnectionOpenOrConnecting(); }
    bool isSyncing() const { return _syncing && _syncing->wsHandler->isSyncing; }
    int networkErrorValue() const { return int(networkError); }
    QString ipText() const { return ip.value_or(QString()); }
    QStringList ips() const { return config.allIps(); }
    QVariantList pairCandidatesList() const;
    bool hasChosenCandidate() const { return chosenCandidate.has_value(); }
    QString chosenCandidateName() const { return chosenCandidate ? chosenCandidate->name : QString(); }
    QStringList syncErrorsList() const { return *syncErrors; }
    bool isPriorityDialogOpen() const { return _dialogOpen; }
    // The listed candidate a page map names (name, ip, wsPort); none when it is gone.
    std::optional<PairCandidate> _listed(const QVariantMap& candidate) const;

Q_SIGNALS:
    void changed();

private:
    void _n() { Q_EMIT changed(); }
    QCoro::Task<> _sendPairRequestsTillAcceptOrCancel();
    QCoro::Task<> _closeHandlers();

    PriorityDialogHost* _dialogs;
    Clock _clock;
    bool _dialogOpen = false;
    bool _listFullLogged = false;
    bool _accepting = false;
    quint64 _channelEnds = 0; // raised at every end of a channel
    quint64 _pairing = 0;     // tells a request loop from a newer one
    Logger _logger{QStringLiteral("NetworkState: ")};
};
