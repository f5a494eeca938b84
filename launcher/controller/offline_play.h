#pragma once
// Whether the game may start without the update service, or while it offers only an earlier
// release than the installed one: only an installation that still matches the last manifest the
// launcher installed and whose signature still verifies.

#include <cstdint>
#include <string>

#include "launcher/controller/snapshot.h"

namespace qm {

class LauncherApp;

// The update run's last step when the service is not configured (NotConfigured) or could not be
// reached (Unavailable); `reason` is the fetch error or the configuration problem. Reports only
// through the snapshot.
void playOffline(LauncherApp& app, UpdateServiceState state, const std::string& reason);

// The update run's last step when the service offered `offeredBuild`, lower than the installed
// `installedBuild` (a cache that still serves the last release, most likely): nothing is
// installed, one WARN line names both builds, and Play is allowed when the installation verifies.
void playOnEarlierRelease(LauncherApp& app, std::int32_t offeredBuild, std::int32_t installedBuild);

}  // namespace qm
