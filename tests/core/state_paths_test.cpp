/*
 * Checks that each state-path function, given a config whose install folder is a fresh temporary
 * folder, returns exactly the path that folder builds for the expected relative location.
 */
#include "launcher/core/state_paths.h"

#include <gtest/gtest.h>

#include "launcher/core/config.h"
#include "support/test_support.h"

namespace qm {
namespace {

TEST(StatePaths, EveryEntryLiesInTheStateFolderWithNativeSeparators) {
    test::TempDir dir;
    LauncherConfig config;
    config.installDir = dir.folder();

    struct Case {
        std::string (*function)(const LauncherConfig&);
        const char* relative;
    };
    // The staging folder is expected under "cache", so a rename of any state file or folder on
    // either side makes its row fail.
    const Case cases[] = {
        {stateFolder, "launcher/state"},
        {backupFolder, "launcher/state/backup"},
        {stagingFolder, "launcher/state/cache"},
        {changelogCachePath, "launcher/state/changelog.json"},
        {changelogSeenPath, "launcher/state/changelog-seen.txt"},
        {installedManifestPath, "launcher/state/installed-manifest.json"},
        {installedManifestSignaturePath, "launcher/state/installed-manifest.json.sig"},
        {hashCachePath, "launcher/state/hashcache.txt"},
        {journalPath, "launcher/state/update-journal.txt"},
    };
    for (const Case& c : cases) {
        // Streaming the relative text names the failing row, since all rows share one loop.
        EXPECT_EQ(c.function(config), dir.file(c.relative)) << c.relative;
    }
}

}  // namespace
}  // namespace qm
