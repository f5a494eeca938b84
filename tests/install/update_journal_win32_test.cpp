/*
 * Checks on Windows that applying an install plan fails, leaves the old tree in place and closes
 * the transaction when another handle holds a file it must replace.
 */
#include <gtest/gtest.h>

#include "install/journal_fixture.h"
#include "launcher/install/update_journal.h"
#include "launcher/platform/files.h"

namespace qm {
namespace {

// A file another program holds open without delete sharing cannot be moved aside.
TEST(UpdateJournalWin32, FileInUseFailsTheApplyAndRollsBack) {
    test::TempDir install;
    test::LogCapture log;
    const test::StagedUpdate update = test::stageUpdate(install.path());
    os::File holder;
    ASSERT_TRUE(
        holder.open(joinPath(install.path(), "sub/rep2.dat"), os::FileMode::ReadExclusiveWrite));

    UpdateTransaction tx(install.path());
    std::string failedPath;
    std::string error;
    EXPECT_FALSE(applyInstallPlan(tx, update.plan, failedPath, error));
    EXPECT_EQ(error, "file is in use or read-only");
    EXPECT_EQ(failedPath, "sub/rep2.dat");
    // The log writes the path with backslashes, while failedPath keeps the plan's forward slashes.
    EXPECT_TRUE(log.contains("[ERROR] Apply: cannot move aside sub\\rep2.dat (error "));
    holder.close();
    // After the failed apply, the game files must equal the tree staged before the update.
    EXPECT_EQ(test::gameFiles(install.path()), update.oldTree);
    EXPECT_TRUE(test::transactionClosed(tx));
}

}  // namespace
}  // namespace qm
