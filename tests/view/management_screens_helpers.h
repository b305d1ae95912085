#pragma once

#include "logic/Config.h"
#include "logic/PairCandidate.h"
#include "view/window_helpers.h"

#include <memory>

class NetworkState;

namespace managementscreens {
inline const QString lo = QStringLiteral("127.0.0.1");

// The sync server listens and the state counts as active, without a UDP socket: nothing is sent.
void activateWithoutMulticast(NetworkState& state);

// Notifies the state's listeners without changing what it holds.
void notify(NetworkState& state);

// The device on the other end of a sync: its own state with a listening sync server on 127.0.0.1.
struct Partner {
    Partner();
    ~Partner();
    // As `us` hears it at `seenAt` of its clock.
    PairCandidate candidate(qint64 seenAt) const;
    // It pressed Pair on `us`: its server takes our connection (no request is sent).
    void choose(NetworkState& us);

    Config config;
    std::unique_ptr<NetworkState> state;
};

// Puts the window into a screen of the Settings or Sync page ("settings_main", "settings_log",
// "settings_keybindings", "settings_licenses", "settings_keydialog", "sync_error", "sync_pairing",
// "sync_candidates", "sync_connecting", "sync_connected", "sync_progress"). What it returns keeps the
// screen's partner alive; none when the screen did not come up.
[[nodiscard]] std::shared_ptr<void> show(WindowRig& rig, const QString& screen);
} // namespace managementscreens
