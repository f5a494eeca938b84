#include "launcher/install/update_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "install/journal_fixture.h"
#include "launcher/core/text.h"
#include "launcher/platform/system.h"

namespace qm {
namespace {

class UpdateJournalTest : public ::testing::Test {
  protected:
    std::string root() const { return dir.path(); }
    std::string backupOf(const std::string& path) const { return joinPath(tx.backupDir, path); }
    std::string journal() const { return test::readText(tx.journalPath); }

    void writeJournal(const std::vector<std::string>& lines, const char* lineEnd = "\n") {
        std::string text;
        for (const std::string& line : lines) {
            text += line + lineEnd;
        }
        test::writeText(tx.journalPath, text);
    }

    test::TempDir dir;
    UpdateTransaction tx{dir.path()};
    test::LogCapture log;
    std::string failedPath;
    std::string error;
};

TEST_F(UpdateJournalTest, TransactionPathsLieInTheStateFolder) {
    EXPECT_EQ(tx.backupDir, joinPath(root(), "launcher/state/backup/tx"));
    EXPECT_EQ(tx.journalPath, joinPath(root(), "launcher/state/update-journal.txt"));
    EXPECT_FALSE(tx.journalHandle.isOpen());
}

TEST_F(UpdateJournalTest, NewFilesWriteHeaderRootTheirNewFoldersAndOneNLineEach) {
    const std::vector<InstallPlanItem> plan = {test::downloadItem(root(), "a.dat", "A"),
                                               test::downloadItem(root(), "sub/b.dat", "BB")};
    ASSERT_TRUE(applyInstallPlan(tx, plan, failedPath, error)) << error;
    EXPECT_EQ(journal(), "QMJOURNAL 1\nR " + root() + "\nN a.dat\nC sub\nN sub/b.dat\n");
    EXPECT_EQ(test::readText(dir.file("sub/b.dat")), "BB");
    EXPECT_FALSE(test::fileExists(plan[1].stagedPath));
    EXPECT_FALSE(tx.journalHandle.isOpen());

    commitTransaction(tx);
    EXPECT_TRUE(test::transactionClosed(tx));
    EXPECT_EQ(test::gameFiles(root()).size(), 2u);
}

// The removal is the move into the backup; the folder it emptied goes too.
TEST_F(UpdateJournalTest, RemovalMovesTheFileIntoTheBackupOnly) {
    test::writeText(dir.file("old/file.dat"), "old content");
    ASSERT_TRUE(
        applyInstallPlan(tx, {test::removeItem(root(), "old/file.dat")}, failedPath, error));
    EXPECT_EQ(journal(), "QMJOURNAL 1\nR " + root() + "\nB old/file.dat\nD old\n");
    EXPECT_FALSE(test::fileExists(dir.file("old")));
    EXPECT_EQ(test::readText(backupOf("old/file.dat")), "old content");
}

// Folders the removals empty go, deepest first, up to the first folder that keeps something;
// the install root, a protected folder and a folder with anything the plan does not know stay.
TEST_F(UpdateJournalTest, EmptiedFoldersGoButNeverTheRootOrAProtectedOne) {
    test::writeTree(root(), {{"only.dat", "the root's last file"},
                             {"a/b/c/x.dat", "x"},
                             {"a/keep.dat", "not in the plan"},
                             {"characterdata/hero.bin", "as a careless plan might list it"},
                             {"mixed/y.dat", "y"}});
    std::filesystem::create_directories(pathFromUtf8(dir.file("mixed/untouched")));
    const std::vector<InstallPlanItem> plan = {test::removeItem(root(), "only.dat"),
                                               test::removeItem(root(), "a/b/c/x.dat"),
                                               test::removeItem(root(), "characterdata/hero.bin"),
                                               test::removeItem(root(), "mixed/y.dat")};
    ASSERT_TRUE(applyInstallPlan(tx, plan, failedPath, error)) << error;
    EXPECT_EQ(journal(), "QMJOURNAL 1\nR " + root() +
                             "\nB only.dat\nB a/b/c/x.dat\nB characterdata/hero.bin\nB mixed/y.dat"
                             "\nD a/b/c\nD a/b\n");
    EXPECT_EQ(test::gameFolders(root()),
              (std::set<std::string>{"a", "characterdata", "mixed", "mixed/untouched"}));
    EXPECT_TRUE(test::fileExists(root()));

    // The rollback brings every folder back with its files.
    ASSERT_TRUE(rollbackInterruptedUpdate(tx, error)) << error;
    EXPECT_EQ(test::gameFiles(root()).size(), 5u);
    EXPECT_EQ(
        test::gameFolders(root()),
        (std::set<std::string>{"a", "a/b", "a/b/c", "characterdata", "mixed", "mixed/untouched"}));
}

TEST_F(UpdateJournalTest, ReplacementKeepsTheOldFileUntilCommit) {
    test::writeText(dir.file("game.pak"), "v1");
    ASSERT_TRUE(
        applyInstallPlan(tx, {test::downloadItem(root(), "game.pak", "v2")}, failedPath, error));
    EXPECT_EQ(journal(), "QMJOURNAL 1\nR " + root() + "\nB game.pak\nN game.pak\n");
    EXPECT_EQ(test::readText(dir.file("game.pak")), "v2");
    EXPECT_EQ(test::readText(backupOf("game.pak")), "v1");
}

TEST_F(UpdateJournalTest, RollbackRestoresBackupsAndDeletesNewFiles) {
    for (const char* lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF" : "LF");
        test::writeText(backupOf("a.dat"), "old a");
        test::writeText(dir.file("a.dat"), "new a");
        test::writeText(dir.file("b.dat"), "new b");
        writeJournal({"QMJOURNAL 1", "R " + root(), "B a.dat", "N a.dat", "N b.dat"}, lineEnd);

        ASSERT_TRUE(rollbackInterruptedUpdate(tx, error)) << error;
        EXPECT_EQ(test::gameFiles(root()),
                  (std::map<std::string, std::string>{{"a.dat", "old a"}}));
        EXPECT_TRUE(test::transactionClosed(tx));
        EXPECT_TRUE(log.contains("[INFO] Rollback complete (3 journal steps)"));
        EXPECT_FALSE(log.contains("[WARN]"));
    }
}

TEST_F(UpdateJournalTest, JournalThatIsNotOneLeavesEverythingAlone) {
    test::writeText(backupOf("a.dat"), "old a");
    test::writeText(dir.file("a.dat"), "new a");
    for (const char* header : {"QMJOURNAL 2", "qmjournal 1", "QMJOURNAL 1 ", "", "B a.dat"}) {
        SCOPED_TRACE(header);
        writeJournal({header, "R " + root(), "B a.dat", "N a.dat"});
        EXPECT_FALSE(rollbackInterruptedUpdate(tx, error));
        EXPECT_EQ(error, "update journal is unreadable");
        EXPECT_EQ(test::readText(dir.file("a.dat")), "new a");
        EXPECT_EQ(test::readText(backupOf("a.dat")), "old a");
        EXPECT_TRUE(test::fileExists(tx.journalPath));
    }
}

// A journal cut short inside its header line was never flushed, and no file is touched before
// the flush: there is nothing to undo, and it must not block every later update.
TEST_F(UpdateJournalTest, JournalCutInsideItsHeaderIsDiscarded) {
    test::writeText(dir.file("a.dat"), "current");
    for (const char* text : {"", "QMJOU", "QMJOURNAL 1"}) {
        SCOPED_TRACE(text);
        test::writeText(tx.journalPath, text);
        EXPECT_TRUE(rollbackInterruptedUpdate(tx, error));
        EXPECT_FALSE(test::fileExists(tx.journalPath));
        EXPECT_EQ(test::readText(dir.file("a.dat")), "current");
    }
}

TEST_F(UpdateJournalTest, MissingJournalIsNothingToUndo) {
    EXPECT_TRUE(rollbackInterruptedUpdate(tx, error));
    EXPECT_FALSE(log.contains("Rollback complete"));
}

TEST_F(UpdateJournalTest, JournalThatCannotBeReadKeepsTheBackupsAndItself) {
    // Over the 64 MiB read limit: the rollback could not run, so nothing may be thrown away and
    // the next apply must not start over the backups.
    test::writeText(backupOf("a.dat"), "old a");
    test::writeText(dir.file("a.dat"), "new a");
    std::string text = "QMJOURNAL 1\nR " + root() + "\nB a.dat\n";
    text.resize(67108865, '\n');
    test::writeText(tx.journalPath, text);

    EXPECT_FALSE(rollbackInterruptedUpdate(tx, error));
    EXPECT_EQ(error, "update journal cannot be read");
    const test::StagedUpdate update = test::stageUpdate(root());
    EXPECT_FALSE(applyInstallPlan(tx, update.plan, failedPath, error));
    EXPECT_TRUE(tx.rollbackPending);
    EXPECT_EQ(test::readText(backupOf("a.dat")), "old a");
    EXPECT_EQ(test::readText(dir.file("a.dat")), "new a");
    EXPECT_EQ(std::filesystem::file_size(tx.journalPath), 67108865u);
}

TEST_F(UpdateJournalTest, JournalFromAnotherFolderIsReplayedHereWithAWarning) {
    std::string otherCase = root();
    for (char& c : otherCase) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    struct Case {
        std::string recordedRoot;
        bool warns;
    };
    const Case cases[] = {
        {root(), false},
        {root() + "/", false},
        {root() + "\\\\", false},
        {otherCase, !os::kPathsIgnoreCase},
        {joinPath(root(), "elsewhere"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordedRoot);
        test::LogCapture caseLog;
        test::writeText(backupOf("a.dat"), "old a");
        test::writeText(dir.file("a.dat"), "new a");
        writeJournal({"QMJOURNAL 1", "R " + c.recordedRoot, "B a.dat", "N a.dat"});
        ASSERT_TRUE(rollbackInterruptedUpdate(tx, error));
        EXPECT_EQ(test::readText(dir.file("a.dat")), "old a");
        EXPECT_EQ(caseLog.contains("[WARN] Rollback: journal written for " + c.recordedRoot +
                                   ", replaying in " + root()),
                  c.warns);
    }
}

// A journal is a file like any other: one with a step outside the install folder (planted, or
// damaged) is not acted on at all, and stays for the run to report. Every case also holds a
// good step, which must not be replayed either.
TEST_F(UpdateJournalTest, JournalStepOutsideTheInstallFolderIsRefused) {
    const std::string game = dir.file("a/b/game");
    UpdateTransaction inGame(game);
    const std::map<std::string, std::string> outside = {
        {"outside.txt", "beside the install folder"}, {"victim.txt", "further out"}};
    struct Case {
        std::string step;
        std::string path;
    };
    const Case cases[] = {
        {"N", "../outside.txt"},
        // Its backup would be <game>/launcher/victim.txt, its target <dir>/victim.txt.
        {"B", "../../../victim.txt"},
        {"N", dir.file("victim.txt")},
        {"N", "sub/../../../../outside.txt"},
        {"D", "../../made-outside"},
        {"C", "../../outside.txt"},
        // Not as the apply writes paths: a backslash is a separator on one system only.
        {"N", "sub\\ok.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step + " " + c.path);
        test::LogCapture caseLog;
        test::writeTree(dir.path(), outside);
        test::writeText(joinPath(game, "launcher/victim.txt"), "planted");
        test::writeText(joinPath(game, "ok.dat"), "new ok");
        test::writeText(joinPath(inGame.backupDir, "ok.dat"), "old ok");
        const std::string journalText =
            "QMJOURNAL 1\nR " + game + "\nB ok.dat\nN ok.dat\n" + c.step + " " + c.path + "\n";
        test::writeText(inGame.journalPath, journalText);

        EXPECT_FALSE(rollbackInterruptedUpdate(inGame, error));
        EXPECT_EQ(error, "unsafe path in update journal: " + c.path);
        EXPECT_TRUE(caseLog.contains("[ERROR] Rollback: unsafe journal step refused: " + c.step +
                                     " " + c.path))
            << caseLog.text();
        EXPECT_EQ(test::readText(inGame.journalPath), journalText);
        EXPECT_EQ(test::readText(joinPath(game, "ok.dat")), "new ok");
        for (const auto& [name, content] : outside) {
            EXPECT_EQ(test::readText(dir.file(name)), content) << name;
        }
        EXPECT_FALSE(test::fileExists(dir.file("made-outside")));
        EXPECT_FALSE(test::fileExists(dir.file("a/made-outside")));
    }
}

TEST_F(UpdateJournalTest, SecondRollbackKeepsWhatAPartlyFailedFirstOneRestored) {
    test::writeText(backupOf("a.dat"), "old a");
    test::writeText(dir.file("a.dat"), "new a");
    test::writeText(backupOf("x.dat"), "old x");
    // A non-empty folder where x.dat belongs cannot be replaced by the restore.
    test::writeText(dir.file("x.dat/blocker"), "in the way");
    writeJournal(
        {"QMJOURNAL 1", "R " + root(), "B a.dat", "N a.dat", "B x.dat", "N x.dat", "N y.dat"});
    test::writeText(dir.file("y.dat"), "new y");

    EXPECT_FALSE(rollbackInterruptedUpdate(tx, error));
    EXPECT_EQ(error, "could not restore x.dat");
    EXPECT_TRUE(log.contains("[ERROR] Rollback: could not restore x.dat"));
    EXPECT_EQ(test::readText(dir.file("a.dat")), "old a");
    EXPECT_FALSE(test::fileExists(dir.file("y.dat")));
    EXPECT_TRUE(test::fileExists(tx.journalPath));

    std::filesystem::remove_all(pathFromUtf8(dir.file("x.dat")));
    ASSERT_TRUE(rollbackInterruptedUpdate(tx, error)) << error;
    EXPECT_EQ(test::gameFiles(root()),
              (std::map<std::string, std::string>{{"a.dat", "old a"}, {"x.dat", "old x"}}));
    EXPECT_TRUE(test::transactionClosed(tx));
}

// The move aside fails for a real reason: once the journal is on disk, a non-empty folder takes
// the place the second file's backup needs.
TEST_F(UpdateJournalTest, FileThatCannotBeMovedAsideFailsAndRollsBack) {
    const test::StagedUpdate update = test::stageUpdate(root());
    // The last replacement: an earlier one is already done and must be undone.
    std::string victim;
    for (const InstallPlanItem& item : update.plan) {
        if (update.oldTree.count(item.file.path) != 0 && item.action == InstallAction::Download) {
            victim = item.file.path;
        }
    }
    ASSERT_FALSE(victim.empty());
    tx.afterFileOperation = [&](std::size_t done) {
        if (done == 0) {
            test::writeText(joinPath(backupOf(victim), "blocker"), "x");
        }
        return true;
    };

    EXPECT_FALSE(applyInstallPlan(tx, update.plan, failedPath, error));
    EXPECT_EQ(error, "file is in use or read-only");
    EXPECT_EQ(failedPath, victim);
    EXPECT_TRUE(
        log.contains("[ERROR] Apply: cannot move aside " + displayPath(victim) + " (error "));
    EXPECT_EQ(test::gameFiles(root()), update.oldTree);
    EXPECT_TRUE(test::transactionClosed(tx));
}

TEST_F(UpdateJournalTest, NewFileThatCannotBePlacedFailsAndRollsBack) {
    test::writeText(dir.file("a.dat"), "old a");
    test::writeText(dir.file("b.dat"), "old b");
    std::vector<InstallPlanItem> plan = {test::downloadItem(root(), "a.dat", "new a"),
                                         test::downloadItem(root(), "b.dat", "new b"),
                                         test::downloadItem(root(), "c.dat", "new c")};
    std::filesystem::remove(pathFromUtf8(plan[1].stagedPath));

    EXPECT_FALSE(applyInstallPlan(tx, plan, failedPath, error));
    EXPECT_EQ(error, "cannot write the new file");
    EXPECT_EQ(failedPath, "b.dat");
    EXPECT_FALSE(tx.rollbackPending);
    EXPECT_TRUE(log.contains("[ERROR] Apply: cannot place b.dat (error "));
    EXPECT_EQ(test::gameFiles(root()),
              (std::map<std::string, std::string>{{"a.dat", "old a"}, {"b.dat", "old b"}}));
    EXPECT_TRUE(test::transactionClosed(tx));
}

// The apply fails, and so does its rollback: that is said, and the journal stays for the next
// start, which finishes the rollback once the obstacle is gone.
TEST_F(UpdateJournalTest, ApplyWhoseRollbackFailsSaysSoAndKeepsTheJournal) {
    test::writeText(dir.file("a.dat"), "old a");
    test::writeText(dir.file("b.dat"), "old b");
    std::vector<InstallPlanItem> plan = {test::downloadItem(root(), "a.dat", "new a"),
                                         test::downloadItem(root(), "b.dat", "new b")};
    std::filesystem::remove(pathFromUtf8(plan[1].stagedPath));
    // Once the new a.dat is placed, a folder with content takes its place, so it cannot be
    // restored.
    tx.afterFileOperation = [&](std::size_t done) {
        if (done == 3) {
            std::filesystem::remove(pathFromUtf8(dir.file("a.dat")));
            test::writeText(dir.file("a.dat/blocker"), "in the way");
        }
        return true;
    };

    EXPECT_FALSE(applyInstallPlan(tx, plan, failedPath, error));
    EXPECT_EQ(failedPath, "b.dat");
    EXPECT_TRUE(tx.rollbackPending);
    EXPECT_EQ(error, "could not restore a.dat");
    EXPECT_TRUE(log.contains("[ERROR] Apply: cannot place b.dat (error "));
    EXPECT_TRUE(log.contains("[ERROR] Rollback: could not restore a.dat"));
    EXPECT_TRUE(test::fileExists(tx.journalPath));
    EXPECT_EQ(test::readText(dir.file("b.dat")), "old b");

    std::filesystem::remove_all(pathFromUtf8(dir.file("a.dat")));
    UpdateTransaction next(root());
    ASSERT_TRUE(rollbackInterruptedUpdate(next, error)) << error;
    EXPECT_EQ(test::gameFiles(root()),
              (std::map<std::string, std::string>{{"a.dat", "old a"}, {"b.dat", "old b"}}));
}

// A folder the new file needs cannot be made (a file the plan does not know has its name): the
// log gives the code the system gave for that, not one left over from an earlier call.
TEST_F(UpdateJournalTest, FolderThatCannotBeMadeLogsTheSystemsCode) {
    test::writeText(dir.file("blocked"), "a file where a folder should be");
    ASSERT_FALSE(applyInstallPlan(tx, {test::downloadItem(root(), "blocked/x.dat", "x")},
                                  failedPath, error));
    EXPECT_EQ(error, "cannot write the new file");
    EXPECT_EQ(failedPath, "blocked/x.dat");
    ASSERT_FALSE(os::createDirectory(dir.file("blocked")));
    EXPECT_TRUE(log.contains("[ERROR] Apply: cannot place " + displayPath("blocked/x.dat") +
                             " (error " + std::to_string(os::lastErrorCode()) + ")"))
        << log.text();
    EXPECT_EQ(test::readText(dir.file("blocked")), "a file where a folder should be");
}

TEST_F(UpdateJournalTest, EmptyInstallRootTouchesNothing) {
    UpdateTransaction rootless("");
    EXPECT_TRUE(rootless.journalPath.empty());
    EXPECT_FALSE(applyInstallPlan(rootless, {}, failedPath, error));
    EXPECT_EQ(error, "cannot write the update journal");
    EXPECT_TRUE(rollbackInterruptedUpdate(rootless, error));
}

// The journal lists every step before the first file is moved, so an apply stopped after any
// number of file operations (without any cleanup, as a crash would) rolls back to the old version.
TEST_F(UpdateJournalTest, ApplyAbandonedAfterAnyOperationRollsBackToTheOldVersion) {
    const std::size_t operations = test::stageUpdate(test::TempDir().path()).fileOperations;
    ASSERT_EQ(operations, 16u);
    for (std::size_t stopAfter = 0; stopAfter <= operations; ++stopAfter) {
        SCOPED_TRACE("stopped after " + std::to_string(stopAfter));
        test::TempDir install;
        const test::StagedUpdate update = test::stageUpdate(install.path());
        std::size_t seen = 0;
        {
            UpdateTransaction applying(install.path());
            applying.afterFileOperation = [&](std::size_t done) {
                seen = done;
                return done < stopAfter;
            };
            EXPECT_FALSE(applyInstallPlan(applying, update.plan, failedPath, error));
        }
        EXPECT_EQ(seen, stopAfter);

        UpdateTransaction next(install.path());
        ASSERT_TRUE(rollbackInterruptedUpdate(next, error)) << error;
        EXPECT_EQ(test::gameFiles(install.path()), update.oldTree);
        EXPECT_EQ(test::gameFolders(install.path()), update.oldFolders);
        EXPECT_TRUE(test::transactionClosed(next));
    }
}

// Also where a file becomes a folder and a folder a file: what stands in the way goes aside
// first.
TEST_F(UpdateJournalTest, CompletedApplyAndCommitLeaveTheNewVersion) {
    const test::StagedUpdate update = test::stageUpdate(root());
    ASSERT_TRUE(applyInstallPlan(tx, update.plan, failedPath, error)) << error;
    EXPECT_EQ(test::gameFiles(root()), update.newTree);
    commitTransaction(tx);
    EXPECT_EQ(test::gameFiles(root()), update.newTree);
    EXPECT_EQ(test::gameFolders(root()), update.newFolders);
    EXPECT_TRUE(test::transactionClosed(tx));
    EXPECT_TRUE(test::readTree(joinPath(root(), "launcher/state/cache")).empty());
}

// An apply that finds the journal of an interrupted one undoes it first, then installs.
TEST_F(UpdateJournalTest, ApplyRollsBackAnInterruptedUpdateFirst) {
    const test::StagedUpdate update = test::stageUpdate(root());
    {
        UpdateTransaction interrupted(root());
        interrupted.afterFileOperation = [](std::size_t done) { return done < 3; };
        ASSERT_FALSE(applyInstallPlan(interrupted, update.plan, failedPath, error));
    }
    // The files moved before the interruption have to be staged again, as a new run would.
    for (const InstallPlanItem& item : update.plan) {
        if (item.action == InstallAction::Download) {
            test::writeText(item.stagedPath, update.newTree.at(item.file.path));
        }
    }
    ASSERT_TRUE(applyInstallPlan(tx, update.plan, failedPath, error)) << error;
    EXPECT_TRUE(log.contains("[WARN] Found an interrupted update; rolling back"));
    EXPECT_TRUE(log.contains("[INFO] Rollback complete (16 journal steps)"));
    EXPECT_EQ(test::gameFiles(root()), update.newTree);
}

}  // namespace
}  // namespace qm
