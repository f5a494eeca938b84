// Linux resolves symbolic links in the folder arguments, because the updater's own folder comes
// from /proc/self/exe, which always names the real path.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "updater_options.h"

namespace qm::updater {
namespace {

TEST(UpdaterOptionsPosix, FoldersReachedThroughALinkNameTheRealFolder) {
    qm::test::TempDir dir;
    std::filesystem::create_directories(dir.file("real/launcher/state"));
    // The temporary folder itself may be reached through a link.
    const std::string base = std::filesystem::canonical(dir.path()).string();
    const std::string real = base + "/real";
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);

    EXPECT_EQ(folderArgument(link + "/"), real);
    // The staged file may be missing: its folder still resolves.
    EXPECT_EQ(folderArgument(link + "/launcher/state/QuillmereLauncher.new"),
              real + "/launcher/state/QuillmereLauncher.new");
    // Letter case is not folded: another spelling is another (here missing) folder.
    EXPECT_EQ(folderArgument(dir.file("REAL")), base + "/REAL");
}

}  // namespace
}  // namespace qm::updater
