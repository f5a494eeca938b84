#pragma once
// Taking the game out of an install folder when the launcher is uninstalled: the files the
// updates placed (as the installed manifest lists them) and the launcher's own records (state
// folder, log, installed version). Every other file in the folder is the player's and stays. The
// launcher's programs, assets and settings belong to whatever installed them, which removes them
// after this.

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/core/config.h"

namespace qm {

struct GameRemovalReport {
    std::size_t removedFiles = 0;
    // Listed files that are still there, each "path: reason" (in use, say).
    std::vector<std::string> notRemoved;
    // Why nothing was removed (the list of game files could not be read); empty otherwise.
    std::string problem;
};

// Removes, below `config.installDir`, the regular files the installed manifest lists (never a
// protected path, a launcher program, a folder, a link, or anything whose folder lies outside the
// install folder), then the folders that this emptied, then the launcher's records. An update
// that was interrupted is rolled back first, so that its files are the listed ones again.
// Without an installed manifest there are no game files, and only the records go. True when
// everything listed is gone; otherwise the records are kept as well, so that the list survives
// for another attempt.
bool removeInstalledGame(const LauncherConfig& config, GameRemovalReport& report);

}  // namespace qm
