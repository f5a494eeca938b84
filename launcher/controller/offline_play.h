#pragma once
// Whether the game may start without the update service: only an installation that still matches
// the last manifest the launcher installed and whose signature still verifies.

#include <string>

#include "launcher/controller/snapshot.h"

namespace qm {

class LauncherApp;

// The update run's last step when the service is not configured (NotConfigured) or could not be
// reached (Unavailable); `reason` is the fetch error or the configuration problem. Reports only
// through the snapshot.
void playOffline(LauncherApp& app, UpdateServiceState state, const std::string& reason);

}  // namespace qm
