#pragma once
// Verification: the update run's step that compares the install folder with a manifest while
// showing progress, reports what it refused to touch and keeps the hash cache on disk. Repair
// files is the same step with every file hashed again.

#include <vector>

#include "launcher/install/install_plan.h"
#include "launcher/update/hash_cache.h"
#include "launcher/update/manifest.h"

namespace qm {

class LauncherApp;

// Builds the install plan for `manifest` in the application's install folder, publishing the
// Verifying status and its progress. True when the comparison ran to the end (the plan is valid,
// possibly empty); false when the application's stop flag stopped it, or when a game file cannot
// be placed: `unplaceable` (when given) then names those files.
bool verifyInstallation(LauncherApp& app, const Manifest& manifest, HashCache& cache, bool repair,
                        std::vector<InstallPlanItem>& plan,
                        std::vector<UnplaceableFile>* unplaceable = nullptr);

}  // namespace qm
