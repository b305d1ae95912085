/*
 * Brings a started window to one named Settings or Sync screen and returns a token that holds it
 * there. show() picks the page by the prefix of the name: Settings screens are opened through the
 * page's own calls, while Sync screens are posed by writing into the rig's NetworkState, with a
 * Partner as the second device once a connection is needed. An empty token means the screen did
 * not appear, so success has to return something non-null. The caller keeps the token while it
 * needs the screen, because releasing it puts the logger's path back or makes the sync state
 * inactive.
 */
#include "view/management_screens_helpers.h"
#include "logic/slowdown.h"

#include "logic/Syncing.h"
#include "logic/async.h"
#include "logic/utils_host.h"
#include "logic/udp/UdpHandler.h"
#include "logic/ws/WsHandler.h"
#include "states/AppState.h"
#include "states/NetworkState.h"
#include "view/KeyBindingsModel.h"
#include "view/SettingsBridge.h"
#include "view/SyncModel.h"

#include <QFile>
#include <QtTest>

namespace managementscreens {
namespace {
constexpr int waitMs = 5000 * sanitizerSlowdown;

bool waitFor(WindowRig& rig, const QString& name) {
    return QTest::qWaitFor([&] { return rig.item(name) != nullptr; }, waitMs);
}

// Leaves the rig's own state inactive again before it goes, as the partner does.
struct Deactivate {
    NetworkState* state;
    ~Deactivate() {
        if (state->_syncing) state->_syncing->active = false;
    }
};

std::shared_ptr<void> showSettings(WindowRig& rig, const QString& screen) {
    rig.app().appState()->_pageOnTap(Pages::settings);
    SettingsBridge& page = *rig.app().settingsPage();
    if (screen == QStringLiteral("settings_main") || screen == QStringLiteral("settings_licenses")) {
        if (!waitFor(rig, QStringLiteral("settingsMain"))) return {};
        if (screen == QStringLiteral("settings_licenses")) {
            if (registeredLicenses().isEmpty()) waitForTask(addLicense());
            page.openLicenses();
            if (!waitFor(rig, QStringLiteral("licensesPage"))) return {};
        }
        // Nothing needs keeping here; the int only makes the token non-null, which the caller
        // reads as success.
        return std::make_shared<int>();
    }
    if (screen == QStringLiteral("settings_log")) {
        // A log of its own, with a line of each kind; the logger gets its file back afterwards.
        struct LogFile {
            // Read when the LogFile is made, so that has to happen before setLogFilepath() below;
            // from then on a failed open or wait restores the path too.
            QString kept = Logger::logFilepath();
            ~LogFile() { Logger::setLogFilepath(kept); }
        };
        auto log = std::make_shared<LogFile>();
        QFile file(rig.config.logFilepath());
        if (!file.open(QIODevice::WriteOnly)) return {};
        for (int i = 1; i <= 40; ++i)
            file.write("[26-09-23_20:12:0" + QByteArray::number(i % 10) + "] FsSource: scanned folder " + QByteArray::number(i) + "\x1b[0m\n");
        file.write("[26-09-23_20:12:41] \x1b[32mSyncing: 5 files received\x1b[0m\n");
        file.write("[26-09-23_20:12:42] \x1b[33mConfig: No bgImagePath in config\x1b[0m\n");
        file.write("[26-09-23_20:12:43] \x1b[31mException (cover): <b>not an image</b>\x1b[0m\n");
        file.write("[26-09-23_20:12:44] \x1b[34m[DEBUG]: lang: en\x1b[0m\n");
        file.close();
        Logger::setLogFilepath(rig.config.logFilepath());
        page.openSubPage(Settings::logPage);
        return waitFor(rig, QStringLiteral("settingsLog")) ? log : nullptr;
    }
    page.openSubPage(Settings::keyBindingsPage);
    if (!waitFor(rig, QStringLiteral("keyBindingsTable"))) return {};
    if (screen == QStringLiteral("settings_keydialog")) {
        rig.app().keyBindings()->add(QStringLiteral("back"));
        if (!waitFor(rig, QStringLiteral("keyMappingDialog"))) return {};
        rig.key(Qt::Key_H, Qt::ControlModifier);
    }
    return std::make_shared<int>();
}

std::shared_ptr<void> showSync(WindowRig& rig, const QString& screen) {
    NetworkState& net = *rig.app().networkState();
    rig.config.networkInterfaces = {{QStringLiteral("eth0"), {QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.7")}}};
    // The two sample addresses stay only for the pairing screen; the others use the loopback
    // address, where the partner's server is reached.
    if (screen != QStringLiteral("sync_pairing")) rig.config.networkInterfaces = {{QStringLiteral("lo"), {lo}}};
    net.tryInit();
    rig.app().appState()->_pageOnTap(Pages::sync);
    // The Deactivate passed in is a temporary that gets copied, and its destructor sets active to
    // false at the end of this statement, so activation must come later. When the token goes, the
    // pair destroys the Partner first and the stored Deactivate after it.
    auto kept = std::make_shared<std::pair<Deactivate, std::unique_ptr<Partner>>>(Deactivate{&net}, nullptr);
    if (screen == QStringLiteral("sync_error")) {
        net.networkError = NetworkError::networkUnreachable;
        notify(net);
        return waitFor(rig, QStringLiteral("syncErrorBody")) ? kept : nullptr;
    }
    if (screen == QStringLiteral("sync_pairing")) return waitFor(rig, QStringLiteral("syncPairingView")) ? kept : nullptr;
    activateWithoutMulticast(net);
    if (screen == QStringLiteral("sync_candidates") || screen == QStringLiteral("sync_connecting")) {
        net._addPairCandidate(PairCandidate(QStringLiteral("Living room"), lo, 40101, 40102, rig.syncClockMs));
        net._addPairCandidate(PairCandidate(QStringLiteral("Phone"), lo, 40103, 40104, rig.syncClockMs));
        net._pairRequestHandler(lo, 40103);
        if (screen == QStringLiteral("sync_connecting")) {
            net.chosenCandidate = net.pairCandidates->first();
            notify(net);
            return waitFor(rig, QStringLiteral("syncConnectingView")) ? kept : nullptr;
        }
        return waitFor(rig, QStringLiteral("syncCard")) ? kept : nullptr;
    }
    kept->second = std::make_unique<Partner>();
    Partner& partner = *kept->second;
    // Comes before acceptAsync(): the partner's chosenCandidate must already name our address and
    // server port when our connection arrives.
    partner.choose(net);
    const PairCandidate c = partner.candidate(rig.syncClockMs);
    net._addPairCandidate(c);
    net._pairRequestHandler(c.ip, c.wsPort);
    waitForTask(rig.app().syncPage()->acceptAsync(net.pairCandidatesList().first().toMap()));
    if (!waitFor(rig, QStringLiteral("syncButtonsBody"))) return {};
    // Added before the sync_connected return, so both the connected and the progress screen carry
    // the two errors.
    net._notifyUiCallback({SyncNotify::addError, QStringLiteral("Could not write Music/Road trip/03 Intro.mp3")});
    net._notifyUiCallback({SyncNotify::addError, QStringLiteral("The partner has no file Music/Evening.m3u")});
    if (screen == QStringLiteral("sync_connected")) return kept;
    // No transfer runs: the flag, the text and the counts are set by hand to show 3 of 5 files,
    // and notify() makes the page pick them up.
    net._syncing->wsHandler->isSyncing = true;
    net.syncText = QStringLiteral("Downloading files");
    net.progressDone = 3;
    net.progressTotal = 5;
    notify(net);
    return waitFor(rig, QStringLiteral("syncProgressBody")) ? kept : nullptr;
}
} // namespace

void notify(NetworkState& state) { state._notifyUiCallback({SyncNotify::setText, state.syncText}); }

void activateWithoutMulticast(NetworkState& state) {
    // The server has to listen first, since its port is read right after for the UDP handler;
    // active is set last, when both are in place.
    waitForTask(state._syncing->wsHandler->startServer());
    state._syncing->udpHandler->wsPort = state._syncing->wsHandler->serverPort();
    state._syncing->active = true;
}

Partner::Partner() {
    config.networkInterfaces = {{QStringLiteral("lo"), {lo}}};
    config.deviceName = QStringLiteral("Laptop");
    // config is filled before it is passed in, and being declared ahead of state it is destroyed
    // after it. The callback is a coroutine that finishes at once.
    state = std::make_unique<NetworkState>(config, []() -> QCoro::Task<> { co_return; }, nullptr);
    state->tryInit();
    activateWithoutMulticast(*state);
}

Partner::~Partner() {
    state->_syncing->active = false;
}

PairCandidate Partner::candidate(qint64 seenAt) const {
    return {QStringLiteral("Laptop"), lo, state->_syncing->wsHandler->serverPort(), 0, seenAt};
}

void Partner::choose(NetworkState& us) {
    state->chosenCandidate = PairCandidate(QStringLiteral("Desk"), lo, us._syncing->wsHandler->serverPort(), 0, steadyClockMs());
}

std::shared_ptr<void> show(WindowRig& rig, const QString& screen) {
    if (screen.startsWith(QStringLiteral("settings_"))) return showSettings(rig, screen);
    if (screen.startsWith(QStringLiteral("sync_"))) return showSync(rig, screen);
    return {};
}
} // namespace managementscreens
