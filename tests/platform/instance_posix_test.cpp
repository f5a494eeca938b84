#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

#include "launcher/core/paths.h"
#include "launcher/platform/activation_watch_posix.h"
#include "launcher/platform/instance.h"
#include "launcher/platform/instance_folder_posix.h"
#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm::os {
namespace {

std::string uniqueName(const std::string& what) {
    return "QuillmereTest_" + std::to_string(currentProcessId()) + "_" + what;
}

// A request a holder's watch answered; how many batches the watch saw.
int answeredRequests(InstanceLock& lock, const std::string& name, bool& delivered) {
    std::atomic<int> seen{0};
    auto watch = ActivationWatch::start(lock, [&] { ++seen; });
    delivered = watch != nullptr && activateFirstInstance(name, "unused");
    watch.reset();
    return seen.load();
}

TEST(InstanceLockPosix, ARequestCountsOnlyWhenTheHolderAnswers) {
    const std::string name = uniqueName("activate");
    auto lock = std::move(acquireInstanceLock(name).lock);
    ASSERT_NE(lock, nullptr);
    EXPECT_GE(lock->activationHandle(), 0);
    EXPECT_FALSE(lock->takeActivationRequest());

    bool delivered = false;
    EXPECT_EQ(answeredRequests(*lock, name, delivered), 1);
    EXPECT_TRUE(delivered);

    // A holder that does not look (still starting) leaves the request unanswered: the start
    // is told, and the request is still seen later.
    EXPECT_FALSE(activateFirstInstance(name, "unused"));
    EXPECT_TRUE(lock->takeActivationRequest());
    EXPECT_FALSE(lock->takeActivationRequest());

    // A closing holder keeps the lock but answers no more.
    lock->stopAnswering();
    EXPECT_FALSE(activateFirstInstance(name, "unused"));
    EXPECT_EQ(acquireInstanceLock(name).status, InstanceLockStatus::HeldElsewhere);
    lock.reset();
    EXPECT_EQ(acquireInstanceLock(name).status, InstanceLockStatus::Acquired);
}

// Points XDG_RUNTIME_DIR at a folder of the test's own for the test's duration.
class RuntimeFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = environmentVariable("XDG_RUNTIME_DIR");
        ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
        ASSERT_TRUE(setEnvironmentVariable("XDG_RUNTIME_DIR", runtime.path()));
    }
    void TearDown() override { setEnvironmentVariable("XDG_RUNTIME_DIR", saved); }

    test::TempDir runtime;
    std::optional<std::string> saved;
};

TEST_F(RuntimeFolderTest, LockSurvivesTheFilesOfACrashedHolder) {
    const std::string name = uniqueName("stale");
    const std::string socketPath = runtime.file(name + ".sock");
    // What a holder that crashed leaves: its lock file, unlocked, and a socket file no one
    // listens on.
    test::writeText(runtime.file(name + ".lock"), "");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    ASSERT_TRUE(test::fileExists(socketPath));
    EXPECT_FALSE(activateFirstInstance(name, "unused")) << "no one listens on a stale socket";

    auto lock = std::move(acquireInstanceLock(name).lock);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(acquireInstanceLock(name).status, InstanceLockStatus::HeldElsewhere);
    bool delivered = false;
    EXPECT_EQ(answeredRequests(*lock, name, delivered), 1);
    EXPECT_TRUE(delivered);

    lock.reset();
    EXPECT_FALSE(test::fileExists(socketPath)) << "a clean exit removes its files";
    EXPECT_FALSE(test::fileExists(runtime.file(name + ".lock")));
    EXPECT_EQ(acquireInstanceLock(name).status, InstanceLockStatus::Acquired);
}

TEST_F(RuntimeFolderTest, RuntimeFolderOthersCanWriteToIsNotUsed) {
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0777), 0);
    const std::string name = uniqueName("shared");

    auto lock = std::move(acquireInstanceLock(name).lock);
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(test::fileExists(runtime.file(name + ".lock")));
    bool delivered = false;
    answeredRequests(*lock, name, delivered);
    EXPECT_TRUE(delivered);

    // The folder used instead is this user's alone.
    std::string error;
    const std::string fallback = lockFolder(defaultLockFolderPlaces(), false, error);
    ASSERT_FALSE(fallback.empty()) << error;
    EXPECT_NE(fallback, runtime.path());
    struct stat info {};
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 022, 0u);
    EXPECT_TRUE(test::fileExists(fallback + "/" + name + ".lock"));
    lock.reset();
    EXPECT_FALSE(test::fileExists(fallback + "/" + name + ".lock"));
}

// A lock that cannot be taken for a reason other than another holder is a failure with the
// reason, never taken for a second instance (which would end without a word).
TEST_F(RuntimeFolderTest, ALockFileThatCannotBeOpenedIsAFailureWithTheReason) {
    const std::string name = uniqueName("blocked");
    ASSERT_TRUE(ensureDirectory(runtime.file(name + ".lock")));
    const InstanceLockAttempt attempt = acquireInstanceLock(name);
    EXPECT_EQ(attempt.status, InstanceLockStatus::Failed);
    EXPECT_EQ(attempt.lock, nullptr);
    EXPECT_NE(attempt.error.find(runtime.file(name + ".lock")), std::string::npos) << attempt.error;

    const InstanceLockAttempt unusable = acquireInstanceLock("a/b");
    EXPECT_EQ(unusable.status, InstanceLockStatus::Failed);
    EXPECT_FALSE(unusable.error.empty());
}

}  // namespace
}  // namespace qm::os
