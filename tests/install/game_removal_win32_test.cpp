#include <gtest/gtest.h>

#include "install/game_removal_fixture.h"
#include "launcher/platform/files.h"

namespace qm {
namespace {

using test::GameRemovalFixture;

// A game file held open by another program stays, is reported, and the records stay with it so
// that a later attempt still knows the game's files.
TEST_F(GameRemovalFixture, AFileInUseStaysAndKeepsTheRecords) {
    test::Release release;
    release.files = {{"data/a.pak", "a"}, {"data/b.pak", "b"}};
    install(release);
    writeRecords();
    os::File held;
    ASSERT_TRUE(held.open(dir.file("data/b.pak"), os::FileMode::ReadExclusiveWrite));

    EXPECT_FALSE(remove());
    EXPECT_TRUE(report.problem.empty()) << report.problem;
    EXPECT_EQ(report.removedFiles, 1u);
    ASSERT_EQ(report.notRemoved.size(), 1u);
    EXPECT_EQ(report.notRemoved[0].rfind("data/b.pak: ", 0), 0u) << report.notRemoved[0];
    EXPECT_FALSE(test::fileExists(dir.file("data/a.pak")));
    EXPECT_TRUE(test::fileExists(dir.file("launcher/state/installed-manifest.json")));
    EXPECT_TRUE(test::fileExists(dir.file("launcher.log")));
}

}  // namespace
}  // namespace qm
