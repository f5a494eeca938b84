#include <unistd.h>

#include <gtest/gtest.h>

#include "launcher/core/paths.h"
#include "support/test_support.h"

namespace qm {
namespace {

// Moving or deleting a link acts on the link: a link inside the folder is inside, whatever it
// points to, but nothing is inside that is reached through a linked folder.
TEST(IsEntryStrictlyInsidePosix, DoesNotFollowTheLastLinkOnly) {
    test::TempDir dir;
    const std::string root = dir.file("install");
    ASSERT_TRUE(ensureDirectory(root));
    ASSERT_TRUE(ensureDirectory(dir.file("outside")));
    ASSERT_EQ(::symlink("../outside", dir.file("install/out").c_str()), 0);

    EXPECT_FALSE(isStrictlyInside(root, dir.file("install/out")));
    EXPECT_TRUE(isEntryStrictlyInside(root, dir.file("install/out")));
    EXPECT_FALSE(isEntryStrictlyInside(root, dir.file("install/out/x.dat")));
}

}  // namespace
}  // namespace qm
