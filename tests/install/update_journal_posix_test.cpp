#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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
        EXPECT_EQ(test::gameFolders(install.path()), update.oldFolders);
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

std::string linkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// Links the plan replaces go into the backup as links, where a relative one points nowhere, and
// come back as the same links when the apply fails: one to a sibling, and one that dangled all
// along.
TEST(UpdateJournalPosix, ALinkComesBackFromTheBackupAsTheSameLink) {
    test::TempDir install;
    test::LogCapture log;
    test::writeText(install.file("lib/libgame.so.1"), "the library");
    ASSERT_EQ(::symlink("libgame.so.1", install.file("lib/libgame.so").c_str()), 0);
    ASSERT_EQ(::symlink("../nowhere/settings.ini", install.file("settings.ini").c_str()), 0);
    std::vector<InstallPlanItem> plan = {
        test::downloadItem(install.path(), "lib/libgame.so", "a file now"),
        test::downloadItem(install.path(), "settings.ini", "a file too"),
        test::downloadItem(install.path(), "zlast.dat", "never staged")};
    ASSERT_EQ(::unlink(plan[2].stagedPath.c_str()), 0);

    UpdateTransaction tx(install.path());
    std::string failedPath;
    std::string error;
    EXPECT_FALSE(applyInstallPlan(tx, plan, failedPath, error));
    EXPECT_EQ(failedPath, "zlast.dat");
    EXPECT_FALSE(tx.rollbackPending) << error;
    EXPECT_EQ(linkTarget(install.file("lib/libgame.so")), "libgame.so.1");
    EXPECT_EQ(linkTarget(install.file("settings.ini")), "../nowhere/settings.ini");
    EXPECT_EQ(test::readText(install.file("lib/libgame.so.1")), "the library");
    EXPECT_TRUE(test::transactionClosed(tx));
}

// A link inside the backup folder must not carry a step outside it: the rollback would move
// whatever the link reaches into the install folder.
TEST(UpdateJournalPosix, JournalStepThroughALinkIsRefused) {
    test::TempDir outer;
    const std::string game = outer.file("game");
    test::writeText(outer.file("elsewhere/secret.txt"), "not the launcher's");
    UpdateTransaction tx(game);
    test::writeText(joinPath(game, "data/keep.txt"), "kept");
    std::filesystem::create_directories(tx.backupDir);
    ASSERT_EQ(::symlink(outer.file("elsewhere").c_str(), joinPath(tx.backupDir, "data").c_str()),
              0);
    ASSERT_EQ(::symlink(outer.file("elsewhere").c_str(), joinPath(game, "out").c_str()), 0);

    for (const std::string step : {"B data/secret.txt", "N out/secret.txt"}) {
        SCOPED_TRACE(step);
        test::writeText(tx.journalPath, "QMJOURNAL 1\nR " + game + "\n" + step + "\n");
        std::string error;
        EXPECT_FALSE(rollbackInterruptedUpdate(tx, error));
        EXPECT_EQ(error, "unsafe path in update journal: " + step.substr(2));
        EXPECT_EQ(test::readText(outer.file("elsewhere/secret.txt")), "not the launcher's");
        EXPECT_FALSE(test::fileExists(joinPath(game, "data/secret.txt")));
    }
}

// The last step of a deferred apply makes every moved entry durable. When a folder cannot be
// synced (here: it was renamed away behind the apply's back), the message names that folder and
// the log the system's code for it.
TEST(UpdateJournalPosix, FailedDurabilityNamesTheFolderAndItsCode) {
    test::TempDir install;
    test::LogCapture log;
    const std::vector<InstallPlanItem> plan = {
        test::downloadItem(install.path(), "newdir/x.dat", "new")};
    UpdateTransaction tx(install.path());
    tx.afterFileOperation = [&](std::size_t) {
        if (test::fileExists(install.file("newdir/x.dat"))) {
            std::filesystem::rename(install.file("newdir"), install.file("renamed"));
        }
        return true;
    };
    std::string failedPath;
    std::string error;
    EXPECT_FALSE(applyInstallPlan(tx, plan, failedPath, error));
    EXPECT_EQ(error, "cannot write the new file");
    EXPECT_EQ(failedPath, install.file("newdir"));
    EXPECT_TRUE(log.contains("[ERROR] Apply: cannot make the moved files durable in " +
                             install.file("newdir") + " (error " + std::to_string(ENOENT) + ")"))
        << log.text();
}

// A write-through move whose rename happened but whose sync failed (a socket cannot be opened
// to be synced) reports the sync's code, and the file where it now is, not a copy fallback's
// failure on a source that is gone.
TEST(UpdateJournalPosix, MoveThatHappenedButIsNotDurableSaysSo) {
    test::TempDir dir;
    const std::string socketPath = dir.file("s.sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    const std::string target = dir.file("moved.sock");
    EXPECT_FALSE(moveFileReplacing(socketPath, target));
    EXPECT_EQ(os::lastErrorCode(), static_cast<std::uint32_t>(ENXIO));
    namespace fs = std::filesystem;
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath)));
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(target)));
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
