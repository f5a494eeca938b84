#pragma once
// `quillmere-update remove-game`: the uninstallers' first step (the Windows setup's uninstaller
// and install.sh --uninstall). It refuses while the game runs and otherwise takes the game and the
// launcher's records out of the install folder, keeping the player's files.

#include <string>

#include "launcher/cli/front_end.h"

namespace qm {

// Runs the removal in `installDir` (which holds launcher.json); the caller already holds the
// launcher's single-instance lock, so no launcher can start meanwhile. Returns the exit status.
int runRemoveGame(const std::string& installDir, const FrontEndContext& context);

}  // namespace qm
