/*
 * Derives what the sync page shows from the network and application state, and passes presses on
 * to the network state. Each change in either state is announced by one signal, after which the
 * page reads all its properties again. Operations that are awaited follow one pattern: a flag is
 * raised, the network call or question runs, and the flag is lowered if the model still exists.
 * Separately, the model watches for the connection ending, which finishes an unpairing and makes
 * an open clean question void.
 */
#include "view/SyncModel.h"

#include "logic/async.h"
#include "logic/lang/Lang.h"
#include "states/AppState.h"
#include "states/NetworkState.h"
#include "view/WindowHost.h"

#include <QPointer>

SyncModel::SyncModel(NetworkState& network, AppState& appState, WindowHost& host, QObject* parent)
    : QObject(parent), _network(network), _appState(appState), _host(host) {
    connect(&network, &NetworkState::changed, this, &SyncModel::_networkChanged);
    connect(&appState, &AppState::changed, this, &SyncModel::changed);
    // Starts from the present state, so the end of a connection made before this model existed is
    // noticed too.
    _wasConnected = _isConnected();
}

bool SyncModel::_isConnected() const { return _network.isShowSyncPage(); }

// Compares with the state at the last signal, so only the step from connected to not connected
// counts as an end. This is the one place where the unpairing flag is lowered.
void SyncModel::_networkChanged() {
    const bool connected = _isConnected();
    if (_wasConnected && !connected) {
        ++_connectionEnds;
        _unpairing = false;
    }
    _wasConnected = connected;
    Q_EMIT changed();
}

void SyncModel::_set(bool& flag, bool value) {
    flag = value;
    Q_EMIT changed();
}

// The order is the priority: a missing music folder hides an error, and an error hides the pairing
// steps. With a candidate chosen but no connection yet the answer is "connecting".
QString SyncModel::view() const {
    if (_appState.isShowChooseMusicDir()) return QStringLiteral("chooseDir");
    if (_network.networkError != NetworkError::none) return QStringLiteral("error");
    if (!_network.hasChosenCandidate()) return QStringLiteral("pairing");
    if (!_network.isShowSyncPage()) return QStringLiteral("connecting");
    return _network.isSyncing() ? QStringLiteral("progress") : QStringLiteral("connected");
}

QString SyncModel::errorText() const {
    const Lang& l = lang();
    const QString second = QStringLiteral(".\n") + l.Connect_to_the_network_and_press_Retry;
    switch (_network.networkError) {
    case NetworkError::noIp:
        return l.No_network_connection + QStringLiteral(" (") + l.IP_address_not_found + u')' + second;
    case NetworkError::networkUnreachable:
        return l.No_network_connection + QStringLiteral(" (") + l.Network_unreachable + u')' + second;
    case NetworkError::badActivation: return l.phrase__bad_activation + second;
    case NetworkError::none: return {};
    }
    // Reached only by an error value that has no case above.
    return l.Unknown_error;
}

bool SyncModel::showProgress() const { return _network.progressTotal >= 1; }

// A total below 1 gives 0, which avoids dividing by zero. 3 of 8 files give 0.375, and 9 of 8 are
// held to 1.
double SyncModel::progressValue() const {
    if (_network.progressTotal < 1) return 0;
    return std::clamp(double(_network.progressDone) / _network.progressTotal, 0.0, 1.0);
}

// One lock for all three modes: while any of them is starting, asking or running, synchronize,
// download and clean are all refused.
bool SyncModel::isModeBusy() const { return _modeStarting || _askingClean || _network.isSyncing(); }

void SyncModel::selectIp(const QString& ip) {
    gLogger().view(QStringLiteral("selected"));
    _network.changeIp(ip);
}

void SyncModel::activate() {
    if (_activating) return;
    startWithoutWaiting(activateAsync(), QStringLiteral("activate"), _logger);
}

QCoro::Task<> SyncModel::activateAsync() {
    if (_activating) co_return;
    gLogger().view(QStringLiteral("Activate btn clicked"));
    // The model may be destroyed while the network call is awaited, so its members may be touched
    // afterwards only if this pointer is still set.
    QPointer<SyncModel> self(this);
    _set(_activating, true);
    auto activating = _network.activateNetwork();
    co_await std::move(activating);
    if (self) _set(_activating, false);
}

void SyncModel::deactivate() { _network.deactivate(); }

void SyncModel::pair(const QVariantMap& candidate) { _network.pairWith(candidate); }

void SyncModel::accept(const QVariantMap& candidate) {
    if (_accepting) return;
    startWithoutWaiting(acceptAsync(candidate), QStringLiteral("accept"), _logger);
}

// The map is taken by value because the coroutine can outlive the caller's argument. A candidate
// the network state does not find in its list ends the call before the flag is raised.
QCoro::Task<> SyncModel::acceptAsync(QVariantMap map) {
    if (_accepting) co_return;
    const std::optional<PairCandidate> candidate = _network._listed(map);
    if (!candidate) co_return;
    QPointer<SyncModel> self(this);
    _set(_accepting, true);
    auto accepting = _network.accept(*candidate);
    co_await std::move(accepting);
    if (self) _set(_accepting, false);
}

void SyncModel::cancel() { _network.cancelPairing(); }

void SyncModel::unpair() {
    if (_unpairing || !_isConnected()) return;
    // Raised before the call: if the connection ended within it, _networkChanged would lower the
    // flag first, and raising it afterwards would leave it stuck.
    _set(_unpairing, true);
    _network.unpairChannel();
}

void SyncModel::retry() {
    if (_retrying) return;
    startWithoutWaiting(retryAsync(), QStringLiteral("retry"), _logger);
}

QCoro::Task<> SyncModel::retryAsync() {
    if (_retrying) co_return;
    QPointer<SyncModel> self(this);
    _set(_retrying, true);
    auto retrying = _network.retry();
    co_await std::move(retrying);
    if (self) _set(_retrying, false);
}

void SyncModel::synchronize() {
    if (isModeBusy()) return;
    // Covers only the call itself; once a run is under way, isSyncing() keeps the modes busy.
    _set(_modeStarting, true);
    _network.sync();
    _set(_modeStarting, false);
}

void SyncModel::download() {
    if (isModeBusy()) return;
    _set(_modeStarting, true);
    _network.download();
    _set(_modeStarting, false);
}

void SyncModel::clean() {
    if (isModeBusy()) return;
    startWithoutWaiting(cleanAsync(), QStringLiteral("clean"), _logger);
}

QCoro::Task<> SyncModel::cleanAsync() {
    if (isModeBusy()) co_return;
    const Lang& l = lang();
    // Remembers which connection the question is about. If the count is 2 here and the partner
    // drops and reconnects while the dialog is open, it becomes 3, and a yes is discarded although
    // a connection exists again.
    const quint64 connection = _connectionEnds;
    QPointer<SyncModel> self(this);
    _set(_askingClean, true);
    auto asking = _host.showConfirmDialog(l.Remove_extra_files_that_the_partner_does_not_have__q,
                                          l.See + QStringLiteral(" \"") + l.About_modes + u'"', l.Ok, l.Cancel);
    const std::optional<bool> yes = co_await std::move(asking);
    if (!self) co_return;
    // A dialog closed without an answer gives an empty optional, which differs from true and so
    // counts as a no. The run is checked again because one may have begun while the question was
    // open.
    _set(_askingClean, false);
    // The question was about the partner of that moment.
    if (yes != true || connection != _connectionEnds || !_isConnected() || _network.isSyncing()) {
        gLogger().view(QStringLiteral("Clean canceled"));
        co_return;
    }
    gLogger().view(QStringLiteral("Clean confirmed"));
    _network.clean();
}

void SyncModel::openModesInfo() {
    gLogger().view(QStringLiteral("More about modes btn"));
    _host.pushRoute(QStringLiteral("ModesInfoDialog"), WindowHost::RouteKind::dialog);
}
