/*
 * Tests verifyInstallation on a three-file install whose manifest is built from the same contents
 * written to disk, so the install starts out matching. The fixture records the headline of every
 * snapshot the app publishes. The tests cover an unchanged install, Repair mode against a cache
 * that hides damage, skipped manifest entries, and a stop request. They check the returned plan,
 * the final snapshot, the log and the hash cache saved to disk.
 */
#include "launcher/install/verification.h"

#include <gtest/gtest.h>

#include "install/install_fixture.h"
#include "launcher/core/launcher_app.h"
#include "launcher/core/state_paths.h"
#include "launcher/platform/files.h"

namespace qm {
namespace {

class VerificationTest : public ::testing::Test {
  protected:
    VerificationTest() {
        app.config.installDir = dir.path();
        const std::map<std::string, std::string> files = {
            {"game.pak", "the game"}, {"data/a.dat", "alpha"}, {"data/b.dat", "beta"}};
        test::writeTree(dir.path(), files);
        for (const auto& [path, content] : files) {
            manifest.files.push_back(test::entryFor(path, content));
        }
        // Each snapshot adds its headline, so a test can check which headline the run published
        // first.
        app.setSnapshotListener([this] { headlines.push_back(app.copySnapshot().headline); });
    }

    // Reads the cache file back from hashCachePath, showing what verifyInstallation saved rather
    // than the in-memory cache.
    HashCache savedCache() {
        HashCache saved;
        loadHashCache(saved, hashCachePath(app.config));
        return saved;
    }

    test::TempDir dir;
    test::LogCapture log;
    LauncherApp app;
    Manifest manifest;
    HashCache cache;
    std::vector<InstallPlanItem> plan;
    std::vector<std::string> headlines;
};

TEST_F(VerificationTest, UnchangedInstallationYieldsAnEmptyPlanAndKeepsItsHashes) {
    ASSERT_TRUE(verifyInstallation(app, manifest, cache, false, plan));
    EXPECT_TRUE(plan.empty());
    ASSERT_FALSE(headlines.empty());
    EXPECT_EQ(headlines.front(), "Verifying game files...");
    const LauncherSnapshot snapshot = app.copySnapshot();
    EXPECT_EQ(snapshot.phase, LauncherPhase::Verifying);
    EXPECT_DOUBLE_EQ(snapshot.progress, 1.0);
    EXPECT_EQ(snapshot.detail, "3 of 3 files");
    EXPECT_FALSE(log.contains("skipped"));
    // One saved entry per manifest file: game.pak, data/a.dat and data/b.dat.
    EXPECT_EQ(savedCache().entries.size(), 3u);
}

// The cache says a damaged file is fine (as after a change that kept its size and write time): a
// normal check trusts the cache, Repair files reads every file and finds the damage.
TEST_F(VerificationTest, RepairHashesEveryFileAndFindsWhatTheCacheHides) {
    test::writeText(dir.file("data/a.dat"), "ALPHA");
    os::FileAttributes attributes;
    ASSERT_TRUE(os::queryFileAttributes(dir.file("data/a.dat"), attributes));
    // Stores the hash of the original "alpha" under the damaged file's current size and write
    // time, so a check that trusts the cache sees nothing wrong.
    rememberHash(cache, "data/a.dat", attributes.size, attributes.lastWriteTime,
                 test::entryFor("data/a.dat", "alpha").sha256);
    ASSERT_TRUE(verifyInstallation(app, manifest, cache, false, plan));
    EXPECT_TRUE(plan.empty());

    headlines.clear();
    ASSERT_TRUE(verifyInstallation(app, manifest, cache, true, plan));
    EXPECT_EQ(headlines.front(), "Checking every game file...");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].file.path, "data/a.dat");
    // A file to replace is staged in the staging folder under its own path plus ".qmtmp".
    EXPECT_EQ(plan[0].stagedPath, joinPath(stagingFolder(app.config), "data/a.dat.qmtmp"));
    // The damaged file's real hash is on disk now, so the next normal check sees it too.
    cache = savedCache();
    ASSERT_TRUE(verifyInstallation(app, manifest, cache, false, plan));
    EXPECT_EQ(plan.size(), 1u);
}

TEST_F(VerificationTest, SkippedEntriesAreCountedInOneWarning) {
    manifest.files.push_back(test::entryFor("saved_accounts.qmg", "accounts"));
    manifest.removed = {"../outside.dat", "launcher.json"};
    ASSERT_TRUE(verifyInstallation(app, manifest, cache, false, plan));
    EXPECT_TRUE(plan.empty());
    // One warning carries the count rather than one line per entry.
    EXPECT_TRUE(log.contains("[WARN] 2 manifest entries skipped (player data / launcher state)"));
}

TEST_F(VerificationTest, StoppedVerificationStillSavesTheHashesItHas) {
    // The player-data entry goes first, and the test expects its skip warning even though the run
    // is stopped.
    manifest.files.insert(manifest.files.begin(), test::entryFor("saved_accounts.qmg", "x"));
    // known.dat is only in the cache, not the manifest, so finding it in the saved file shows the
    // stopped run still wrote the cache it was given.
    rememberHash(cache, "known.dat", 1, 2, test::entryFor("known.dat", "k").sha256);
    app.stopRequested = true;

    // A stop request makes verification return false.
    EXPECT_FALSE(verifyInstallation(app, manifest, cache, false, plan));
    EXPECT_TRUE(log.contains("[WARN] 1 manifest entries skipped (player data / launcher state)"));
    EXPECT_TRUE(findHash(savedCache(), "known.dat").has_value());
}

}  // namespace
}  // namespace qm
