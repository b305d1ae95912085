/*
 * Runs LAN sync for the page: it finds an address, builds the UDP and WebSocket handlers, and
 * turns their callbacks into observable state. The usual path is tryInit, activateNetwork, then
 * pair or accept, then sync, download or clean over the open channel. Discovery reports fill
 * pairCandidates, a timer removes stale entries, and the end of a channel clears the chosen
 * partner. Coroutines here can resume after the object or its Syncing is gone, so they hold
 * QPointers and check them after a wait before touching members.
 */
#include "states/NetworkState.h"

#include "logic/Exception.h"
#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "logic/ws/FileListInfoDTO.h"

#include <QCoroTimer>
#include <QPointer>

#include <algorithm>

namespace {
const QString multicastGroup = QStringLiteral("224.0.0.251");

// Built on the first call and shared by all NetworkState objects.
Logger& globalLogger() {
    static Logger logger;
    return logger;
}
} // namespace

NetworkState::NetworkState(Config& config_, std::function<QCoro::Task<>()> reloadFsSource_, PriorityDialogHost* dialogs,
                           Clock clock, QObject* parent)
    : QObject(parent), config(config_), reloadFsSource(std::move(reloadFsSource_)), _dialogs(dialogs),
      _clock(std::move(clock)) {
    // The default for retry; it can be replaced because it is a public member.
    refreshInterfaces = [this] { return config.updateIps(); };
}

// The handlers' callbacks capture this and use members such as _logger, which are declared after
// _syncing and would be destroyed before it. Resetting _syncing here ends the handlers while those
// members still exist.
NetworkState::~NetworkState() {
    if (_checkPairTimer) _checkPairTimer->stop();
    _syncing.reset();
}

// Takes the first known address and builds the handlers, without activating them. With no address,
// _syncing is left as it is and only the error is set; retry clears the old handlers before it
// calls this.
void NetworkState::tryInit() {
    const QStringList ips = config.allIps();
    if (!ips.isEmpty()) {
        networkError = NetworkError::none;
        ip = ips.first();
        _init(config);
    } else {
        networkError = NetworkError::noIp;
        _logger.log(QStringLiteral("NetworkError. Private IP address cannot be found"));
    }
    _n();
}

// Builds a fresh, inactive Syncing around the current ip. Callbacks that lead to a coroutine start
// it without waiting, so the handler that reports is not held up.
void NetworkState::_init(Config& cfg) {
    // Handlers made before are gone with their sockets and server before the new ones bind.
    if (_checkPairTimer) _checkPairTimer->stop();
    _syncing.reset();
    const QString own = ip.value_or(QString());
    auto udp = std::make_unique<UdpHandler>(
        own, multicastGroup, Config::udpPort, cfg.deviceName, [this](const PairCandidate& c) { _addPairCandidate(c); },
        [this](const QString& peerIp, int wsPort) { _pairRequestHandler(peerIp, wsPort); },
        [this](NetworkError error) { startWithoutWaiting(_setNetworkError(error), QStringLiteral("_setNetworkError"), _logger); },
        _clock);
    // The lambdas read the directories through this pointer when called, so a directory changed
    // later is picked up without new handlers. An unset directory is given as an empty string.
    Config* c = &cfg;
    auto ws = std::make_unique<WsHandler>(
        own, [c] { return c->musicSourceDirectory.value_or(QString()); },
        [this] { startWithoutWaiting(_wsCloseHandler(), QStringLiteral("_wsCloseHandler"), _logger); },
        [this] { _wsConnectHandler(); }, [c] { return c->playlistsDirectory.value_or(QString()); },
        [this](QString question) { return _interruptCallback(std::move(question)); },
        [this](const UiNotification& n) { _notifyUiCallback(n); },
        [this]() -> std::optional<QString> {
            // Gives the handler the chosen partner's address as it is at the time of the call, or
            // none while nobody is chosen.
            if (!chosenCandidate) return std::nullopt;
            return chosenCandidate->ip;
        });
    _syncing = std::make_unique<Syncing>(std::move(udp), std::move(ws));
}

// The address can change only while sync is inactive. It is written to both handlers as well,
// since each got its own copy of the setting when it was built.
void NetworkState::changeIp(const QString& newIp) {
    if (isNetworkActivated()) {
        _logger.warn(QStringLiteral("changeIp refused while LAN sync is active"));
        return;
    }
    ip = newIp;
    if (_syncing) {
        _syncing->udpHandler->ip = newIp;
        _syncing->wsHandler->ip = newIp;
    }
    _n();
}

QCoro::Task<> NetworkState::activateNetwork() {
    // Does nothing without handlers or when already active, so a repeated call is harmless.
    if (!_syncing || _syncing->active) co_return;
    QPointer<NetworkState> self(this);
    // A retry during the wait may replace _syncing; the guarded pointer then shows that this
    // activation belongs to the old one.
    QPointer<Syncing> syncing(_syncing.get());
    try {
        auto activating = syncing->activateNetwork();
        co_await std::move(activating);
    } catch (const std::exception& e) {
        if (!self) co_return;
        // A failed activation becomes an observable error and does not reach the caller. The timer
        // is not started on this path.
        networkError = NetworkError::badActivation;
        const QString text = dynamic_cast<const AppException*>(&e) ? static_cast<const AppException&>(e).text()
                                                                   : QString::fromUtf8(e.what());
        _logger.error(QStringLiteral("Error activating network: ") + text);
        _n();
        co_return;
    }
    // If the handlers were replaced meanwhile, the timer must not be started on behalf of the old
    // ones.
    if (!self || syncing != _syncing.get()) co_return;
    // The timer is made once and reused by later activations, so its signal is connected only
    // once.
    if (!_checkPairTimer) {
        _checkPairTimer = std::make_unique<QTimer>();
        _checkPairTimer->setInterval(checkPeriodMs);
        QObject::connect(_checkPairTimer.get(), &QTimer::timeout, this, &NetworkState::_checkPairCandidates);
    }
    _checkPairTimer->start();
    _n();
}

// Stops the stale check first, then waits for the handlers to close, and clears the partner and
// the candidates only after that. Reports that arrive during the wait are therefore cleared too.
QCoro::Task<> NetworkState::deactivateNetwork() {
    if (_checkPairTimer) _checkPairTimer->stop();
    if (!_syncing) co_return;
    QPointer<NetworkState> self(this);
    auto deactivating = _syncing->deactivateNetwork();
    co_await std::move(deactivating);
    if (!self) co_return;
    chosenCandidate.reset();
    pairCandidates = std::make_shared<CandidateList>();
    // The list is empty again, so the next time it fills up may be logged once more.
    _listFullLogged = false;
    _n();
}

// Chooses a candidate and starts asking it to connect. Only one can be chosen at a time; the
// request loop runs on until a connection starts, the choice is cleared or the handlers go.
void NetworkState::pair(const PairCandidate& candidate) {
    if (!isNetworkActivated() || chosenCandidate) {
        _logger.warn(QStringLiteral("pair refused: not active or a candidate is chosen"));
        return;
    }
    chosenCandidate = candidate;
    _n();
    startWithoutWaiting(_sendPairRequestsTillAcceptOrCancel(), QStringLiteral("_sendPairRequestsTillAcceptOrCancel"), _logger);
}

QCoro::Task<> NetworkState::_sendPairRequestsTillAcceptOrCancel() {
    QPointer<NetworkState> self(this);
    // Each loop takes a new number. If the user cancels and pairs again within one wait, the older
    // loop finds that _pairing has moved on and ends at its next test of the condition.
    const quint64 loop = ++_pairing;
    while (self && loop == _pairing && chosenCandidate && _syncing &&
           !_syncing->wsHandler->isConnectionOpenOrConnecting()) {
        // Waits before each request, so the first goes out about 40 ms after pair and the others
        // follow at that pace.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(requestPeriodMs);
        co_await timer;
        // The wait may have outlived the object, the handlers or the choice, and the next line
        // needs all three.
        if (!self || !_syncing || !chosenCandidate) co_return;
        _syncing->udpHandler->sendPairRequest(chosenCandidate->ip, chosenCandidate->udpPort);
    }
}

// Answers a device that asked to pair by connecting to its WebSocket port. The partner becomes
// chosen only once the connection stands, unlike in pair, where it is chosen first.
QCoro::Task<> NetworkState::accept(PairCandidate candidate) {
    const auto listed = std::find(pairCandidates->begin(), pairCandidates->end(), candidate);
    // Only a device that asked to pair just now, and only while nothing else is going on.
    if (!isNetworkActivated() || chosenCandidate || isShowSyncPage() || _accepting || listed == pairCandidates->end() ||
        !listed->isAcceptState(_clock())) {
        _logger.warn(QStringLiteral("accept refused: ") + candidate.name);
        co_return;
    }
    // A copy is needed because the list may be replaced or trimmed during the wait, which would
    // leave the iterator dangling.
    const PairCandidate partner = *listed;
    QPointer<NetworkState> self(this);
    QPointer<Syncing> syncing(_syncing.get());
    // Blocks a second accept while this one is still connecting; chosenCandidate cannot do that,
    // as it is set only at the end.
    _accepting = true;
    auto connecting = syncing->wsHandler->connect(partner.ip, partner.wsPort);
    const bool ok = co_await std::move(connecting);
    if (!self) co_return;
    _accepting = false;
    // The connection may have closed again, or the handlers may have been replaced, before this
    // resumes; then no partner is recorded.
    if (!ok || syncing != _syncing.get() || !isShowSyncPage()) co_return;
    chosenCandidate = partner;
    _n();
}

// Serves both the user's cancel and the end of a channel. Clearing the choice is also what stops
// the request loop. Without a choice it changes nothing and sends no signal.
void NetworkState::_unsetChosenCandidate() {
    if (!chosenCandidate) {
        _logger.log(QStringLiteral("chosenCandidate is null"));
        return;
    }
    chosenCandidate->setToPairState();
    chosenCandidate.reset();
    _n();
}

// Only starts closing the channel and does not wait. The chosen partner is cleared later, when the
// handler reports the close to _wsCloseHandler.
QCoro::Task<> NetworkState::unpair() {
    if (_syncing) startWithoutWaiting(_syncing->wsHandler->closeCurrChannel(), QStringLiteral("unpair"), _logger);
    co_return;
}

// Like download and clean, passes the request to the WebSocket handler and then signals, so that
// the page reads isSyncing again.
void NetworkState::sync() {
    if (!_syncing) return;
    _syncing->wsHandler->sync();
    _n();
}

void NetworkState::download() {
    if (!_syncing) return;
    _syncing->wsHandler->download();
    _n();
}

void NetworkState::clean() {
    if (!_syncing) return;
    _syncing->wsHandler->clean();
    _n();
}

// Deactivates before destroying, so the handlers can finish closing. It also works when sync was
// never activated.
QCoro::Task<> NetworkState::_closeHandlers() {
    if (!_syncing) co_return;
    QPointer<NetworkState> self(this);
    auto deactivating = deactivateNetwork();
    co_await std::move(deactivating);
    if (self) _syncing.reset();
}

// Starts over after an error: close the old handlers, read the interfaces again, then choose an
// address and build anew. The interfaces have to be read before tryInit, which takes its address
// from config.
QCoro::Task<> NetworkState::retry() {
    QPointer<NetworkState> self(this);
    // The old handlers let go of their socket and server before new ones are made.
    auto closing = _closeHandlers();
    co_await std::move(closing);
    if (!self) co_return;
    if (refreshInterfaces) {
        auto refreshing = refreshInterfaces();
        co_await std::move(refreshing);
        if (!self) co_return;
    }
    tryInit();
}

// These four let the page start a coroutine without holding its task; the name passed along labels
// it for startWithoutWaiting.
void NetworkState::activate() { startWithoutWaiting(activateNetwork(), QStringLiteral("activateNetwork"), _logger); }
void NetworkState::deactivate() { startWithoutWaiting(deactivateNetwork(), QStringLiteral("deactivateNetwork"), _logger); }
void NetworkState::unpairChannel() { startWithoutWaiting(unpair(), QStringLiteral("unpair"), _logger); }
void NetworkState::retryInit() { startWithoutWaiting(retry(), QStringLiteral("retry"), _logger); }

// Looks the page's map up in the current list. The result is a copy of the listed entry, so it has
// the UDP port and times that the map lacks.
std::optional<PairCandidate> NetworkState::_listed(const QVariantMap& map) const {
    const PairCandidate wanted(map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("ip")).toString(),
                               map.value(QStringLiteral("wsPort")).toInt(), 0, 0);
    const auto it = std::find(pairCandidates->begin(), pairCandidates->end(), wanted);
    if (it == pairCandidates->end()) return std::nullopt;
    return *it;
}

void NetworkState::pairWith(const QVariantMap& map) {
    // A candidate that dropped out of the list between drawing and click is ignored.
    if (const auto candidate = _listed(map)) pair(*candidate);
}

void NetworkState::acceptFrom(const QVariantMap& map) {
    if (const auto candidate = _listed(map)) startWithoutWaiting(accept(*candidate), QStringLiteral("accept"), _logger);
}

QVariantList NetworkState::pairCandidatesList() const {
    QVariantList list;
    // Read once, so that every row is judged at the same moment.
    const qint64 now = _clock();
    for (const PairCandidate& c : *pairCandidates)
        list.append(QVariantMap{{QStringLiteral("name"), c.name},
                                {QStringLiteral("ip"), c.ip},
                                {QStringLiteral("wsPort"), c.wsPort},
                                {QStringLiteral("isAcceptState"), c.isAcceptState(now)}});
    return list;
}

void NetworkState::_wsConnectHandler() {
    _printPairCandidates();
    _n();
}

// Runs at the end of a channel, whichever side closed it. The partner is cleared, which makes
// pairing possible again.
QCoro::Task<> NetworkState::_wsCloseHandler() {
    // Raised before the dialog is closed, so that a waiting _interruptCallback sees the change
    // when it resumes and drops its answer.
    ++_channelEnds;
    // The run that asked has ended: its question goes with it.
    if (_dialogOpen && _dialogs) _dialogs->closePriorityDialog();
    _unsetChosenCandidate();
    _printPairCandidates();
    _n();
    co_return;
}

// The error is set after the deactivation, so when the page sees it, the candidates and the
// partner are already gone.
QCoro::Task<> NetworkState::_setNetworkError(NetworkError error) {
    QPointer<NetworkState> self(this);
    auto deactivating = deactivateNetwork();
    co_await std::move(deactivating);
    if (!self) co_return;
    networkError = error;
    _n();
}

// Turns the sync engine's notices into the progress properties. Each notice ends in one changed
// signal, including those that alter nothing visible.
void NetworkState::_notifyUiCallback(const UiNotification& notification) {
    const QString body = notification.body.value_or(QString());
    switch (notification.type) {
    case SyncNotify::start:
        syncText.clear();
        progressDone = 0;
        progressTotal = 0;
        // A new list for each run, so errors of the last run do not carry over.
        syncErrors = std::make_shared<QStringList>();
        syncText = lang().Preparation;
        break;
    case SyncNotify::finish:
        // The run may have changed files on disk, so the source is read again, without waiting for
        // it here.
        if (reloadFsSource) startWithoutWaiting(reloadFsSource(), QStringLiteral("reloadFsSource"), _logger);
        break;
    case SyncNotify::setText:
        syncText = body;
        _logger.log(body);
        break;
    case SyncNotify::setProgress: {
        // The body has the form done/total. "3/10" gives 3 of 10, and "12/10" is held at 10 of 10.
        // Text with another number of parts, or with a part that is no integer, leaves the last
        // progress standing.
        const QStringList parts = body.split(QLatin1Char('/'));
        _logger.log(QStringLiteral("syncProgress: ") + parts.join(QStringLiteral(", ")));
        bool doneOk = false, totalOk = false;
        const int done = parts.size() == 2 ? parts[0].toInt(&doneOk) : 0;
        const int total = parts.size() == 2 ? parts[1].toInt(&totalOk) : 0;
        if (doneOk && totalOk) {
            // A negative total becomes 0, which also keeps the upper bound of the clamp from
            // falling below its lower one.
            progressTotal = std::max(total, 0);
            progressDone = std::clamp(done, 0, progressTotal);
        }
        break;
    }
    case SyncNotify::addError:
        // Keeps the first 1000 errors for the page; later ones go only to the log, so a run with
        // very many failures cannot grow the list without end.
        if (syncErrors->size() < maxSyncErrors)
            syncErrors->append(body);
        else
            _logger.error(QStringLiteral("Sync error: ") + body);
        break;
    }
    _n();
}

// Answers a question the sync engine asks in the middle of a run. Only the playlist conflict is
// known; other questions get an empty string. The run waits for this answer, so each path has to
// return one.
QCoro::Task<QString> NetworkState::_interruptCallback(QString question) {
    _logger.log(QStringLiteral("_interruptCallback arg=") + question);
    if (question != QStringLiteral("playlists_conflict")) co_return QString();
    // With no dialog host, or with a question already on screen, the answer is none at once and no
    // second dialog opens.
    if (!_dialogs || _dialogOpen) co_return syncPriority::none;
    QPointer<NetworkState> self(this);
    // The count of ended channels marks the run that asks. If it is 2 now and 3 after the wait,
    // that run is over and the answer must not be used for another.
    const quint64 channel = _channelEnds;
    _dialogOpen = true;
    _n();
    auto asking = _dialogs->showPriorityDialog();
    const std::optional<QString> result = co_await std::move(asking);
    if (!self) co_return syncPriority::none;
    _dialogOpen = false;
    if (channel != _channelEnds) {
        _logger.log(QStringLiteral("The channel ended while asking: the answer is dropped"));
        _n();
        co_return syncPriority::none;
    }
    // A dialog closed without a choice counts as none, and so does a value outside the known
    // priorities.
    QString answer = result.value_or(syncPriority::none);
    if (answer != syncPriority::self && answer != syncPriority::partner && answer != syncPriority::asIs)
        answer = syncPriority::none;
    _logger.log(QStringLiteral("syncPriority=") + answer);
    _n();
    co_return answer;
}

void NetworkState::_printPairCandidates() {
    _logger.log(QStringLiteral("Start: Pair Candidates"));
    const qint64 now = _clock();
    for (const PairCandidate& c : *pairCandidates)
        globalLogger().log(QStringLiteral("PairCandidate:\nDevice name: ") + c.name + QStringLiteral("\nIP: ") + c.ip +
                           QStringLiteral("\nWs port: ") + QString::number(c.wsPort) + QStringLiteral("\nUdp port: ") +
                           QString::number(c.udpPort) + QStringLiteral("\nRequested: ") +
                           (c.isAcceptState(now) ? QStringLiteral("true") : QStringLiteral("false")));
    _logger.log(QStringLiteral("End: Pair Candidates"));
}

// Handles each sighting of a device. A known one only gets a newer lastSeen, so a pairing request
// it made stays in force. A new one goes into a copy that replaces the list, so whoever holds the
// old pointer keeps an unchanged set of entries.
void NetworkState::_addPairCandidate(const PairCandidate& candidate) {
    const auto it = std::find(pairCandidates->begin(), pairCandidates->end(), candidate);
    if (it != pairCandidates->end()) {
        it->lastSeen = candidate.lastSeen;
    } else if (pairCandidates->size() >= maxCandidates) {
        if (!_listFullLogged)
            _logger.warn(QStringLiteral("Pair candidate list is full (") + QString::number(maxCandidates) +
                         QStringLiteral("): new devices are not listed"));
        _listFullLogged = true;
        return;
    } else {
        auto next = std::make_shared<CandidateList>(*pairCandidates);
        next->append(candidate);
        pairCandidates = std::move(next);
    }
    _n();
}

// Marks the device as wanting to pair, which lets accept go through for a while. The match is by
// address and port because a request carries no name here. A device that is not listed yet is not
// added.
void NetworkState::_pairRequestHandler(const QString& peerIp, int wsPort) {
    auto next = std::make_shared<CandidateList>(*pairCandidates);
    const qint64 now = _clock();
    for (PairCandidate& c : *next)
        if (c.ip == peerIp && c.wsPort == wsPort) c.markRequested(now);
    pairCandidates = std::move(next);
    _n();
}

// Runs every 40 ms while sync is active. It ends old pairing requests and drops devices that have
// gone silent.
void NetworkState::_checkPairCandidates() {
    // The list is left alone while a connection is opening or open.
    if (isShowSyncPage()) return;
    CandidateList next = *pairCandidates;
    const qint64 now = _clock();
    bool changed = false;
    // Goes from the end, so removing an entry does not shift those still to be visited.
    for (qsizetype i = next.size() - 1; i >= 0; --i) {
        PairCandidate& c = next[i];
        // A requestedAt of 0 means that no request is pending, so such entries are passed over and
        // do not count as a change.
        if (c.requestedAt != 0 && now >= c.requestedAt + PairCandidate::acceptStateMs) {
            c.requestedAt = 0;
            changed = true;
        }
        // With a limit of 800 ms and now at 10000, an entry last seen at 9200 stays and one seen
        // at 9199 goes.
        if (c.lastSeen < now - candidateTimeoutMs) {
            next.removeAt(i);
            changed = true;
        }
    }
    // Most ticks change nothing, and without this return the page would rebuild its list at each
    // one.
    if (!changed) return;
    pairCandidates = std::make_shared<CandidateList>(std::move(next));
    if (pairCandidates->size() < maxCandidates) _listFullLogged = false;
    _n();
}
