#include "launcher/install/install_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "install/install_fixture.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"

namespace qm {
namespace {

class InstallPlanTest : public ::testing::Test {
  protected:
    std::string root() const { return dir.path(); }
    std::string staging() const { return joinPath(root(), "launcher/state/cache"); }

    int plan(const Manifest& manifest, bool fullCheck = false) {
        return buildInstallPlan(
            root(), cache, manifest, staging(), fullCheck,
            [this](const VerifyProgress& p) { reports.push_back(p); }, stop, items, skipped);
    }

    test::TempDir dir;
    HashCache cache;
    std::atomic<bool> stop{false};
    std::vector<InstallPlanItem> items;
    std::vector<std::string> skipped;
    std::vector<VerifyProgress> reports;
    test::LogCapture log;
};

TEST_F(InstallPlanTest, DownloadsWhatDiffersThenRemovesWhatExists) {
    test::writeText(dir.file("same.dat"), "same");
    test::writeText(dir.file("data/changed.dat"), "old!");
    test::writeText(dir.file("old.dat"), "bye");
    std::filesystem::create_directories(pathFromUtf8(dir.file("folder.dat")));

    Manifest manifest;
    manifest.files = {test::entryFor("same.dat", "same"),
                      test::entryFor("data/changed.dat", "new!"),
                      test::entryFor("missing.dat", "fresh"), test::entryFor("folder.dat", "x")};
    manifest.removed = {"old.dat", "never-there.dat", "./data"};
    ASSERT_EQ(plan(manifest), 0);

    ASSERT_EQ(items.size(), 4u);
    const char* const expected[] = {"data/changed.dat", "missing.dat", "folder.dat"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i].action, InstallAction::Download);
        EXPECT_EQ(items[i].file.path, expected[i]);
        EXPECT_EQ(items[i].file.sha256, manifest.files[i + 1].sha256);
        EXPECT_EQ(items[i].targetPath, joinPath(root(), expected[i]));
        EXPECT_EQ(items[i].stagedPath, joinPath(staging(), std::string(expected[i]) + ".qmtmp"));
    }
    // A removal names only the path; a missing path or a folder gives nothing.
    EXPECT_EQ(items[3].action, InstallAction::Remove);
    EXPECT_EQ(items[3].file.path, "old.dat");
    EXPECT_EQ(items[3].file.size, 0u);
    EXPECT_TRUE(items[3].file.sha256.empty());
    EXPECT_EQ(items[3].targetPath, joinPath(root(), "old.dat"));
    EXPECT_TRUE(items[3].stagedPath.empty());
    EXPECT_TRUE(skipped.empty());

    // The start and the end are always reported, and the end is exact.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().bytesDone, 0u);
    EXPECT_EQ(reports.back().bytesTotal, 4u + 4u + 5u + 1u);
    EXPECT_EQ(reports.back().bytesDone, reports.back().bytesTotal);
    EXPECT_EQ(reports.back().filesDone, 4u);
    EXPECT_EQ(reports.back().filesTotal, 4u);
}

// The launcher's own programs belong to its self-update (the front-end to whoever installed it):
// the game manifest never places, replaces or removes them, in any letter case.
TEST_F(InstallPlanTest, LauncherProgramsAreNeverPlannedInAnyLetterCase) {
    const std::string launcher = launcherExecutableName();
    const std::string updater = updaterExecutableName();
    const std::string frontEnd = frontEndExecutableName();
    test::writeText(dir.file(updater), "installed updater");
    test::writeText(dir.file(frontEnd), "installed front-end");
    Manifest manifest;
    manifest.files = {test::entryFor(asciiLower(launcher), "x"),
                      test::entryFor(updater, "y"),
                      test::entryFor("./" + launcher, "z"),
                      test::entryFor("QUILLMERE-UPDATE" + frontEnd.substr(16), "game's client"),
                      test::entryFor(".\\" + frontEnd, "w"),
                      test::entryFor("data/a.dat", "a")};
    manifest.removed = {asciiLower(updater), "Quillmere-Update" + frontEnd.substr(16)};

    ASSERT_EQ(plan(manifest), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file.path, "data/a.dat");
    // Silently passed over in the files; listed as skipped in the removals.
    EXPECT_EQ(skipped, manifest.removed);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(reports.back().filesTotal, 1u);
    EXPECT_EQ(test::readText(dir.file(frontEnd)), "installed front-end");

    // Only the launcher and the updater come from the launcher manifest.
    EXPECT_TRUE(isLauncherExecutable("QUILLMERELAUNCHER" + std::string(launcher.substr(17))));
    EXPECT_FALSE(isLauncherExecutable("bin/" + launcher));
    EXPECT_FALSE(isLauncherExecutable(frontEnd));
}

TEST_F(InstallPlanTest, ProtectedEntriesAreSkippedWithAWarning) {
    const std::vector<std::string> protectedPaths = {
        "Saved_Accounts.qmg",           "CharacterData/x.bin", "maps/world.pkx",
        "launcher/state/hashcache.txt", "sub/file.qmtmp",      "launcher.json"};
    Manifest manifest;
    for (const std::string& path : protectedPaths) {
        manifest.files.push_back(test::entryFor(path, "content"));
    }
    manifest.files.push_back(test::entryFor("sub/launcher.json", "content"));
    manifest.removed = {"version.json"};
    test::writeText(dir.file("version.json"), "{}");

    ASSERT_EQ(plan(manifest), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file.path, "sub/launcher.json");
    std::vector<std::string> expectedSkipped = protectedPaths;
    expectedSkipped.push_back("version.json");
    EXPECT_EQ(skipped, expectedSkipped);
    for (const std::string& path : protectedPaths) {
        EXPECT_TRUE(log.contains("[WARN] Manifest entry ignored (player data / launcher state): " +
                                 displayPath(path)))
            << path;
    }
    EXPECT_TRUE(test::fileExists(dir.file("version.json")));
    EXPECT_EQ(reports.back().filesTotal, 1u);
}

// Only player data and launcher state may be left alone. A game file that cannot be placed is
// named, with its reason, and the whole comparison still runs so that every such file is named;
// a removal that leads nowhere is simply not planned.
TEST_F(InstallPlanTest, GameFilesThatCannotBePlacedAreNamedNotSkipped) {
    const std::string longName = "data/" + std::string(300, 'n') + ".dat";
    Manifest manifest;
    manifest.files = {test::entryFor("../escape.dat", "x"), test::entryFor(longName, "x"),
                      test::entryFor("ok.dat", "x"), test::entryFor("a/../../up.dat", "x")};
    manifest.removed = {"../victim.dat"};
    std::vector<UnplaceableFile> unplaceable;
    ASSERT_EQ(buildInstallPlan(root(), cache, manifest, staging(), false, {}, stop, items, skipped,
                               &unplaceable),
              kPlanUnplaceable);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].file.path, "ok.dat");
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(test::pathsOf(unplaceable),
              (std::vector<std::string>{"../escape.dat", longName, "a/../../up.dat"}));
    EXPECT_EQ(unplaceable[0].reason, "not a safe path");
    EXPECT_EQ(unplaceable[1].reason, "its name is longer than the system allows");
    // The log shows the path as the player's system writes it.
    EXPECT_TRUE(log.contains("[ERROR] Game file cannot be placed (not a safe path): .." +
                             std::string(1, os::kPathSeparator) + "escape.dat"))
        << log.text();

    // Without an install folder nothing can be placed.
    manifest.files = {test::entryFor("a.dat", "x")};
    ASSERT_EQ(buildInstallPlan("", cache, manifest, staging(), false, {}, stop, items, skipped,
                               &unplaceable),
              kPlanUnplaceable);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(test::pathsOf(unplaceable), (std::vector<std::string>{"a.dat"}));
}

TEST_F(InstallPlanTest, EmptyManifestReportsNothingToCompare) {
    items.resize(3);
    skipped.resize(2);
    ASSERT_EQ(plan(Manifest{}), 0);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(skipped.empty());
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back().filesTotal, 0u);
    EXPECT_EQ(reports.back().bytesTotal, 0u);
}

// The installed file has the manifest's size but other content; whether that is noticed depends
// on whether the cache entry still describes the file and on fullCheck.
TEST_F(InstallPlanTest, CachedHashIsTrustedOnlyForTheSameWriteTimeAndNeverInFullCheck) {
    struct Case {
        const char* name;
        bool sameWriteTime;
        bool fullCheck;
        bool expectDownload;
    };
    const Case cases[] = {
        {"cache describes the file", true, false, false},
        {"cache from another write time", false, false, true},
        {"full check ignores the cache", true, true, true},
    };
    const ManifestFile entry = test::entryFor("game.pak", "good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeText(dir.file("game.pak"), "evil");
        os::FileAttributes attributes;
        ASSERT_TRUE(os::queryFileAttributes(dir.file("game.pak"), attributes));
        cache = HashCache{};
        rememberHash(cache, "game.pak", attributes.size,
                     attributes.lastWriteTime + (c.sameWriteTime ? 0 : 10000000), entry.sha256);
        cache.changed = false;

        Manifest manifest;
        manifest.files = {entry};
        ASSERT_EQ(plan(manifest, c.fullCheck), 0);
        EXPECT_EQ(items.size(), c.expectDownload ? 1u : 0u);
        // A hashed file is recorded with what it really holds.
        EXPECT_EQ(cache.changed, c.expectDownload);
        if (c.expectDownload) {
            const auto recorded = findHash(cache, hashCacheKey("game.pak"));
            ASSERT_TRUE(recorded.has_value());
            EXPECT_EQ(recorded->sha256, test::entryFor("x", "evil").sha256);
            EXPECT_EQ(recorded->lastWriteTime, attributes.lastWriteTime);
        }
    }
}

TEST_F(InstallPlanTest, SizeMismatchAndMissingFilesAreDecidedWithoutHashing) {
    test::writeText(dir.file("short.dat"), "abc");
    Manifest manifest;
    manifest.files = {test::entryFor("short.dat", "abcd"), test::entryFor("gone.dat", "abcd")};
    ASSERT_EQ(plan(manifest, true), 0);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_FALSE(cache.changed);
    EXPECT_TRUE(cache.entries.empty());
}

TEST_F(InstallPlanTest, MatchingFileIsHashedOnceAndThenAcceptedFromTheCache) {
    test::writeText(dir.file("a.dat"), "alpha");
    const ManifestFile entry = test::entryFor("A.dat", "alpha");
    int hooked = 0;
    const HashProgress hook = [&](std::uint64_t) {
        ++hooked;
        return true;
    };
    EXPECT_TRUE(fileMatchesEntry(cache, entry, dir.file("a.dat"), false, hook));
    EXPECT_TRUE(cache.changed);
    // The cache key folds case, so "a.dat" finds the entry recorded for "A.dat".
    cache.changed = false;
    EXPECT_TRUE(fileMatchesEntry(cache, test::entryFor("a.dat", "alpha"), dir.file("a.dat"), false,
                                 [&](std::uint64_t bytes) {
                                     EXPECT_EQ(bytes, 5u);
                                     return true;
                                 }));
    EXPECT_FALSE(cache.changed);
    EXPECT_GE(hooked, 1);
}

TEST_F(InstallPlanTest, StopRequestEndsThePlanAtTheFirstComparison) {
    test::writeText(dir.file("a.dat"), "alpha");
    Manifest manifest;
    manifest.files = {test::entryFor("a.dat", "alpha"), test::entryFor("b.dat", "beta")};
    stop = true;
    EXPECT_EQ(plan(manifest, true), 1);
    // The stopped hash is not a result: nothing was recorded for it.
    EXPECT_FALSE(cache.changed);
}

}  // namespace
}  // namespace qm
