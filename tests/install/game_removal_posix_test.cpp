#include <gtest/gtest.h>
#include <unistd.h>

#include "install/game_removal_fixture.h"

namespace qm {
namespace {

using test::GameRemovalFixture;

// A listed path that reaches through a link never removes what the link points at, even when
// the link itself lies inside the install folder: the player made it, so it stays as well.
TEST_F(GameRemovalFixture, NeverRemovesThroughALinkNorTheLink) {
    test::TempDir outside;
    test::writeText(outside.file("data/a.pak"), "outside");
    test::writeText(outside.file("b.pak"), "outside");
    test::Release release;
    release.files = {{"data/a.pak", "a"}, {"b.pak", "b"}, {"c.pak", "c"}};
    install(release);
    ASSERT_EQ(::unlink(dir.file("data/a.pak").c_str()), 0);
    ASSERT_EQ(::rmdir(dir.file("data").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("data").c_str(), dir.file("data").c_str()), 0);
    ASSERT_EQ(::unlink(dir.file("b.pak").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("b.pak").c_str(), dir.file("b.pak").c_str()), 0);

    ASSERT_TRUE(remove()) << report.problem;
    EXPECT_EQ(report.removedFiles, 1u);
    EXPECT_FALSE(test::fileExists(dir.file("c.pak")));
    EXPECT_EQ(test::readText(outside.file("data/a.pak")), "outside");
    EXPECT_EQ(test::readText(outside.file("b.pak")), "outside");
    EXPECT_EQ(test::readText(dir.file("b.pak")), "outside");
}

}  // namespace
}  // namespace qm
