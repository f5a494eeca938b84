/*
 * Compares the install folder with a manifest for the verify or repair step. It publishes the
 * Verifying status, forwards buildInstallPlan's progress to the application, logs how many
 * manifest entries were skipped, and saves the hash cache when it changed.
 */
#include "launcher/install/verification.h"

#include <string>

#include "launcher/core/launcher_app.h"
#include "launcher/core/log.h"
#include "launcher/core/state_paths.h"

namespace qm {

bool verifyInstallation(LauncherApp& app, const Manifest& manifest, HashCache& cache, bool repair,
                        std::vector<InstallPlanItem>& plan,
                        std::vector<UnplaceableFile>* unplaceable) {
    app.setStatus(LauncherPhase::Verifying,
                  repair ? "Checking every game file..." : "Verifying game files...", "", 0.0);

    std::vector<std::string> skipped;
    // The application's stop flag is passed through, so a stop ends the comparison early with a
    // result other than kPlanComplete, and the function then returns false.
    const int result = buildInstallPlan(
        app.config.installDir, cache, manifest, stagingFolder(app.config), repair,
        [&app](const VerifyProgress& progress) { app.applyVerifyProgress(progress); },
        app.stopRequested, plan, skipped, unplaceable);

    if (!skipped.empty()) {
        logWarn(std::to_string(skipped.size()) +
                " manifest entries skipped (player data / launcher state)");
    }
    // Hashes computed before a stop are kept too: the next check need not read those files again.
    if (cache.changed) {
        saveHashCache(cache, hashCachePath(app.config));
    }
    return result == kPlanComplete;
}

}  // namespace qm
