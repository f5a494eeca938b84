#include "launcher/platform/instance_folder_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"

namespace qm::os {
namespace {

// The shared-temp place is a folder below a temporary folder of the test's own, so the real
// /tmp/quillmere-<uid> of this machine is never touched.
class LockFolderTest : public ::testing::Test {
  protected:
    LockFolderPlaces places() const { return {"", "", shared}; }

    test::TempDir root;
    const std::string shared = root.file("quillmere-" + std::to_string(::getuid()));
};

TEST_F(LockFolderTest, TheSharedTempFolderIsMadeForThisUserAlone) {
    std::string error;
    EXPECT_EQ(lockFolder(places(), false, error), "") << "not made without create";
    EXPECT_FALSE(error.empty());

    error.clear();
    EXPECT_EQ(lockFolder(places(), true, error), shared) << error;
    struct stat info {};
    ASSERT_EQ(::lstat(shared.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder of this user that others could write to is closed to them first.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    EXPECT_EQ(lockFolder(places(), true, error), shared) << error;
    ASSERT_EQ(::lstat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Another user could make the shared-temp name first. Then it is not used, and the reason names
// the folder, instead of the launcher acting as if another copy held the lock.
TEST_F(LockFolderTest, ASharedTempNameSomeoneElseMadeIsRefusedWithTheReason) {
    ASSERT_EQ(::symlink(root.path().c_str(), shared.c_str()), 0);
    std::string error;
    EXPECT_EQ(lockFolder(places(), true, error), "");
    EXPECT_NE(error.find(shared), std::string::npos) << error;
    ASSERT_EQ(::unlink(shared.c_str()), 0);

    test::writeText(shared, "");
    error.clear();
    EXPECT_EQ(lockFolder(places(), true, error), "");
    EXPECT_NE(error.find(shared), std::string::npos) << error;
    ASSERT_EQ(::unlink(shared.c_str()), 0);

    // Only the superuser can make a folder that belongs to another user.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
        error.clear();
        EXPECT_EQ(lockFolder(places(), true, error), "");
        EXPECT_NE(error.find(shared), std::string::npos) << error;
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
}

TEST_F(LockFolderTest, ARuntimeFolderOfThisUserClosedToOthersComesFirst) {
    test::TempDir runtime;
    test::TempDir userRuntime;
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(userRuntime.path().c_str(), 0700), 0);
    std::string error;
    EXPECT_EQ(lockFolder({runtime.path(), userRuntime.path(), shared}, true, error),
              runtime.path());
    // One that others can write to, or that is missing, is passed over.
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0777), 0);
    EXPECT_EQ(lockFolder({runtime.path(), userRuntime.path(), shared}, true, error),
              userRuntime.path());
    EXPECT_EQ(lockFolder({root.file("missing"), "", shared}, true, error), shared);
}

}  // namespace
}  // namespace qm::os
