#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/install_fixture.h"
#include "install/journal_fixture.h"
#include "launcher/install/update_journal.h"

namespace qm {
namespace {

// Runs the apply in a child process that is killed without warning (SIGKILL) right after
// `stopAfter` file operations; true when the child died that way.
bool applyAndKill(const std::string& root, const std::vector<InstallPlanItem>& plan,
                  std::size_t stopAfter) {
    const pid_t child = ::fork();
    if (child == 0) {
        UpdateTransaction tx(root);
        tx.afterFileOperation = [stopAfter](std::size_t done) {
            if (done == stopAfter) {
                ::kill(::getpid(), SIGKILL);
            }
            return true;
        };
        std::string failedPath;
        std::string error;
        applyInstallPlan(tx, plan, failedPath, error);
        ::_exit(3);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(UpdateJournalPosix, ApplyKilledAfterAnyOperationRollsBackToTheOldVersion) {
    const std::size_t operations = test::stageUpdate(test::TempDir().path()).fileOperations;
    for (std::size_t stopAfter = 0; stopAfter <= operations; ++stopAfter) {
        SCOPED_TRACE("killed after " + std::to_string(stopAfter));
        test::TempDir install;
        const test::StagedUpdate update = test::stageUpdate(install.path());
        ASSERT_TRUE(applyAndKill(install.path(), update.plan, stopAfter));

        UpdateTransaction next(install.path());
        std::string error;
        ASSERT_TRUE(rollbackInterruptedUpdate(next, error)) << error;
        EXPECT_EQ(test::gameFiles(install.path()), update.oldTree);
        EXPECT_TRUE(test::transactionClosed(next));
    }
}

// Sets or clears the immutable attribute, which stops even root from renaming the file.
bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A replaced file that cannot be moved aside, as a file locked by an administrator: the apply
// fails on it and puts back what it had already changed.
TEST(UpdateJournalPosix, ImmutableFileFailsTheApplyAndRollsBack) {
    test::TempDir install;
    test::LogCapture log;
    const test::StagedUpdate update = test::stageUpdate(install.path());
    const std::string locked = joinPath(install.path(), "sub/rep2.dat");
    if (!setImmutable(locked, true)) {
        GTEST_SKIP() << "the file system or the user cannot set the immutable attribute";
    }
    UpdateTransaction tx(install.path());
    std::string failedPath;
    std::string error;
    const bool applied = applyInstallPlan(tx, update.plan, failedPath, error);
    setImmutable(locked, false);

    EXPECT_FALSE(applied);
    EXPECT_EQ(error, "file is in use or read-only");
    EXPECT_EQ(failedPath, "sub/rep2.dat");
    EXPECT_TRUE(log.contains("[ERROR] Apply: cannot move aside sub/rep2.dat (error "));
    EXPECT_EQ(test::gameFiles(install.path()), update.oldTree);
    EXPECT_TRUE(test::transactionClosed(tx));
}

TEST(UpdateJournalPosix, PlacedFilesCarryTheManifestsExecutableMode) {
    test::TempDir install;
    std::vector<InstallPlanItem> plan = {test::downloadItem(install.path(), "bin/game", "elf"),
                                         test::downloadItem(install.path(), "data.pak", "data")};
    plan[0].file.executable = true;
    // The staged modes are the opposite of what the manifest asks for.
    ::chmod(plan[1].stagedPath.c_str(), 0755);

    UpdateTransaction tx(install.path());
    std::string failedPath;
    std::string error;
    ASSERT_TRUE(applyInstallPlan(tx, plan, failedPath, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(plan[0].targetPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(plan[1].targetPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace qm
