#pragma once
// The launcher's own update: keeps the launcher and updater executables in the install folder in
// line with the channel's launcher-manifest.json. A new updater is swapped in at once (it is not
// running); a new launcher is staged in the state folder and handed over to the updater, which
// replaces it after this process has ended and starts it again.

#include <curl/curl.h>

namespace qm {

class LauncherApp;
class UpdateHosts;
struct ManifestExpectations;

// Runs on the update worker with the run's easy handle and hosts. The launcher manifest is held to
// the run's expectations like the game manifest. True: go on with the game update. False: end the
// run now; the hand-over has started (closeRequested is published), an error was published, or
// a stop was requested.
bool updateLauncherItself(LauncherApp& app, CURL* curl, UpdateHosts& hosts,
                          const ManifestExpectations& expected);

}  // namespace qm
