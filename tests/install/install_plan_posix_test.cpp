#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install/install_fixture.h"
#include "launcher/core/paths.h"
#include "launcher/install/install_plan.h"

namespace qm {
namespace {

// The planner decides "inside the install folder" once per folder; a file that is itself a
// link out of the folder, or any file below a linked folder, must still be refused, both in the
// first half of a large manifest and in the half resolved ahead on the second thread. A game
// file refused so cannot be placed: planning says so and names it, rather than skipping it.
TEST(InstallPlanPosix, LinksOutOfTheInstallFolderCannotBePlacedInLargeManifests) {
    test::TempDir install;
    test::TempDir outside;
    test::writeTree(outside.path(), {{"secret.bin", "s"}});
    test::writeTree(install.path(), {{"data/a.bin", "a"}, {"data/b.bin", "b"}});
    ASSERT_EQ(::symlink(joinPath(outside.path(), "secret.bin").c_str(),
                        joinPath(install.path(), "data/link.bin").c_str()),
              0);
    ASSERT_EQ(::symlink(outside.path().c_str(), joinPath(install.path(), "linked").c_str()), 0);

    Manifest manifest;
    const std::vector<std::string> refused = {"data/link.bin", "linked/secret.bin"};
    manifest.files = {test::entryFor("data/a.bin", "a"), test::entryFor(refused[0], "s"),
                      test::entryFor(refused[1], "s")};
    // Missing files in between push the second half of the entries onto the second thread.
    for (int i = 0; i < 5000; ++i) {
        manifest.files.push_back(test::entryFor("pad/f" + std::to_string(i), "p"));
    }
    manifest.files.push_back(test::entryFor("data/b.bin", "b"));
    manifest.files.push_back(test::entryFor(refused[0], "s"));
    manifest.files.push_back(test::entryFor(refused[1], "s"));

    std::vector<InstallPlanItem> plan;
    std::vector<std::string> skipped;
    std::vector<UnplaceableFile> unplaceable;
    test::LogCapture log;
    ASSERT_EQ(test::planWithoutCache(install.path(), manifest, plan, skipped, &unplaceable),
              kPlanUnplaceable);
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(test::pathsOf(unplaceable),
              (std::vector<std::string>{refused[0], refused[1], refused[0], refused[1]}));
    EXPECT_EQ(unplaceable[0].reason,
              "it would lie outside the game folder (a link leads out of it)");
    EXPECT_TRUE(
        log.contains("[ERROR] Game file cannot be placed (it would lie outside the game "
                     "folder (a link leads out of it)): " +
                     displayPath(refused[1])))
        << log.text();
    ASSERT_EQ(plan.size(), 5000u) << "only the missing files are downloaded";
    for (const InstallPlanItem& item : plan) {
        EXPECT_EQ(item.file.path.rfind("pad/", 0), 0u) << item.file.path;
    }
}

}  // namespace
}  // namespace qm
