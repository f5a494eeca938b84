#include "launcher/install/update_journal.h"

#include <unordered_set>
#include <utility>

#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/install/apply_steps.h"
#include "launcher/install/install_files.h"
#include "launcher/install/journal_format.h"

namespace qm {

namespace {

// The folders whose entries a batch of moves without write-through changed, with their
// ancestors up to the install root (a move may have created folders on its way there).
class TouchedFolders {
  public:
    explicit TouchedFolders(const std::string& installRoot)
        : root_(parentFolderOf(joinPath(installRoot, "x"))) {}

    void addParentOf(const std::string& path) {
        std::string folder = parentFolderOf(path);
        while (folder.size() >= root_.size() && folders_.insert(folder).second) {
            std::string up = parentFolderOf(folder);
            if (folder == root_ || up == folder) {
                break;
            }
            folder = std::move(up);
        }
    }

    // A folder that was removed has nothing left to sync; its parent holds the removal.
    void addRemoved(const std::string& folder) {
        folders_.erase(folder);
        addParentOf(folder);
    }

    // False at the first folder that cannot be synced, named in `failedFolder`.
    bool sync(std::string& failedFolder) const {
        for (const std::string& folder : folders_) {
            if (!os::syncDirectory(folder)) {
                failedFolder = folder;
                return false;
            }
        }
        return true;
    }

  private:
    std::string root_;
    std::unordered_set<std::string> folders_;
};

bool keepGoing(UpdateTransaction& transaction, std::size_t operationsDone) {
#ifdef QM_TEST_HOOKS
    return !transaction.afterFileOperation || transaction.afterFileOperation(operationsDone);
#else
    (void)transaction;
    (void)operationsDone;
    return true;
#endif
}

// Writes the header, the root line and every step, then makes the journal durable.
bool writeJournal(UpdateTransaction& transaction, const std::vector<ApplyStep>& steps) {
    const std::string header = std::string(kJournalHeader) + "\n";
    if (!transaction.journalHandle.write(header.data(), header.size()) ||
        !appendJournalLine(transaction, 'R', transaction.installRoot)) {
        return false;
    }
    for (const ApplyStep& step : steps) {
        if (!appendJournalLine(transaction, static_cast<char>(step.kind), step.path)) {
            return false;
        }
    }
    return transaction.journalHandle.flush() &&
           os::syncDirectory(parentFolderOf(transaction.journalPath));
}

// Carries out the steps of one apply in their order. Each operation returns false once the
// apply has ended: failed (and rolled back) or abandoned by the test hook.
class Applier {
  public:
    Applier(UpdateTransaction& transaction, const std::vector<InstallPlanItem>& plan,
            std::string& failedPath, std::string& error)
        : tx_(transaction),
          plan_(plan),
          failedPath_(failedPath),
          error_(error),
          deferred_(os::kDeferredMoveDurability),
          touched_(transaction.installRoot) {}

    bool run(const std::vector<ApplyStep>& steps) {
        if (!keepGoing(tx_, operationsDone_)) {
            return abandoned();
        }
        // With deferred durability the moves into the backup reach the disk before anything
        // else changes, so a new file is never on disk while the move that saved the file it
        // replaced is not; the rest is durable before apply returns and the commit removes the
        // journal. A crash at any point leaves steps that did or did not happen, and the
        // rollback handles both.
        std::size_t i = 0;
        for (; i < steps.size() && steps[i].kind == JournalStepKind::MoveAside; ++i) {
            if (!moveAside(steps[i])) {
                return false;
            }
        }
        if (deferred_ && !makeDurable(false)) {
            return false;
        }
        for (; i < steps.size(); ++i) {
            const ApplyStep& step = steps[i];
            bool ok = true;
            switch (step.kind) {
                case JournalStepKind::RemoveFolder:
                    ok = removeFolder(step);
                    break;
                case JournalStepKind::CreateFolder:
                    ok = createFolder(step);
                    break;
                case JournalStepKind::Place:
                    ok = place(step);
                    break;
                case JournalStepKind::MoveAside:
                    ok = moveAside(step);
                    break;
            }
            if (!ok) {
                return false;
            }
        }
        return !deferred_ || makeDurable(true);
    }

  private:
    bool moveAside(const ApplyStep& step) {
        const InstallPlanItem& item = plan_[step.item];
        const std::string backupPath = joinPath(tx_.backupDir, step.path);
        // The backup folder was emptied before, so the move never needs to replace anything.
        if (!ensureFolderOf(backupPath) ||
            !os::moveFile(item.targetPath, backupPath, deferred_ ? 0u : os::MoveWriteThrough)) {
            return fail(step.path, "file is in use or read-only",
                        "Apply: cannot move aside " + displayPath(step.path));
        }
        touched_.addParentOf(item.targetPath);
        touched_.addParentOf(backupPath);
        return next();
    }

    bool removeFolder(const ApplyStep& step) {
        const std::string folder = joinPath(tx_.installRoot, step.path);
        if (!os::removeDirectory(folder)) {
            if (step.item != ApplyStep::kNoItem) {
                const std::string& path = plan_[step.item].file.path;
                return fail(path, "cannot write the new file",
                            "Apply: cannot place " + displayPath(path));
            }
            // Only tidiness is lost: the folder was found empty a moment ago, so something
            // else writes there now, and its content stays where it is.
            logWarn("Apply: cannot remove the emptied folder " + displayPath(step.path) +
                    " (error " + std::to_string(os::lastErrorCode()) + ")");
            return next();
        }
        touched_.addRemoved(folder);
        return next();
    }

    bool createFolder(const ApplyStep& step) {
        const std::string folder = joinPath(tx_.installRoot, step.path);
        if (!os::createDirectory(folder)) {
            const std::string& path = plan_[step.item].file.path;
            return fail(path, "cannot write the new file",
                        "Apply: cannot place " + displayPath(path));
        }
        touched_.addParentOf(folder);
        return next();
    }

    bool place(const ApplyStep& step) {
        const InstallPlanItem& item = plan_[step.item];
        const unsigned flags = os::MoveReplaceExisting | (deferred_ ? 0u : os::MoveWriteThrough);
        if (!os::setExecutable(item.stagedPath, item.file.executable) ||
            !moveOrCopy(item.stagedPath, item.targetPath, flags)) {
            return fail(step.path, "cannot write the new file",
                        "Apply: cannot place " + displayPath(step.path));
        }
        touched_.addParentOf(item.stagedPath);
        touched_.addParentOf(item.targetPath);
        return next();
    }

    bool makeDurable(bool withData) {
        std::string folder = tx_.installRoot;
        if ((withData && !os::syncWrittenData(tx_.installRoot)) || !touched_.sync(folder)) {
            return fail(folder, "cannot write the new file",
                        "Apply: cannot make the moved files durable in " + folder);
        }
        return true;
    }

    bool ensureFolderOf(const std::string& path) {
        std::string folder = parentFolderOf(path);
        if (knownFolders_.count(folder) != 0) {
            return true;
        }
        if (!makeFolders(folder)) {
            return false;
        }
        knownFolders_.insert(std::move(folder));
        return true;
    }

    bool next() { return keepGoing(tx_, ++operationsDone_) || abandoned(); }

    bool abandoned() {
        error_ = "apply abandoned";
        return false;
    }

    // Logs the failed operation with the system's code, then undoes everything done.
    bool fail(const std::string& path, const std::string& error, const std::string& logText) {
        const std::uint32_t code = os::lastErrorCode();
        failedPath_ = path;
        error_ = error;
        logError(logText + " (error " + std::to_string(code) + ")");
        std::string rollbackError;
        if (!rollbackInterruptedUpdate(tx_, rollbackError)) {
            tx_.rollbackPending = true;
            error_ = rollbackError;
        }
        return false;
    }

    UpdateTransaction& tx_;
    const std::vector<InstallPlanItem>& plan_;
    std::string& failedPath_;
    std::string& error_;
    const bool deferred_;
    TouchedFolders touched_;
    std::unordered_set<std::string> knownFolders_;
    std::size_t operationsDone_ = 0;
};

}  // namespace

UpdateTransaction::UpdateTransaction(const std::string& root)
    : UpdateTransaction(root, root.empty() ? std::string() : stateFolderIn(root)) {}

UpdateTransaction::UpdateTransaction(const std::string& root, const std::string& stateDir)
    : installRoot(root) {
    // Without an install folder every path below would be relative to the working folder.
    if (!installRoot.empty() && !stateDir.empty()) {
        backupDir = joinPath(backupFolderInState(stateDir), "tx");
        journalPath = journalPathInState(stateDir);
    }
}

bool moveFileReplacing(const std::string& from, const std::string& to) {
    return moveOrCopy(from, to, os::MoveReplaceExisting | os::MoveWriteThrough);
}

bool appendJournalLine(UpdateTransaction& transaction, char kind, const std::string& text) {
    if (!transaction.journalHandle.isOpen()) {
        return false;
    }
    const std::string line = journalLine(kind, text) + "\n";
    return transaction.journalHandle.write(line.data(), line.size());
}

bool applyInstallPlan(UpdateTransaction& transaction, const std::vector<InstallPlanItem>& plan,
                      std::string& failedPath, std::string& error) {
    failedPath.clear();
    transaction.rollbackPending = false;
    if (transaction.installRoot.empty()) {
        error = "cannot write the update journal";
        return false;
    }

    if (os::isRegularFile(transaction.journalPath)) {
        logWarn("Found an interrupted update; rolling back");
        if (!rollbackInterruptedUpdate(transaction, error)) {
            transaction.rollbackPending = true;
            return false;
        }
    }

    removePathTree(transaction.backupDir);
    if (!ensureDirectory(transaction.backupDir) ||
        !ensureParentDirectory(transaction.journalPath)) {
        error = "cannot create " + displayPath("launcher/state/backup");
        return false;
    }

    if (!transaction.journalHandle.open(transaction.journalPath, os::FileMode::CreateShareRead)) {
        error = "cannot create the update journal";
        return false;
    }

    // The whole journal is on disk before the first file it describes is touched: after a power
    // loss every moved file is then described, and steps whose move never happened are harmless
    // to the rollback.
    const std::vector<ApplyStep> steps = orderApplySteps(transaction.installRoot, plan);
    if (!writeJournal(transaction, steps)) {
        transaction.journalHandle.close();
        os::deleteFile(transaction.journalPath);
        error = "cannot write the update journal";
        return false;
    }

    if (!Applier(transaction, plan, failedPath, error).run(steps)) {
        return false;
    }
    transaction.journalHandle.flush();
    transaction.journalHandle.close();
    return true;
}

void commitTransaction(UpdateTransaction& transaction) {
    transaction.journalHandle.close();
    if (transaction.journalPath.empty()) {
        return;
    }
    os::deleteFile(transaction.journalPath);
    // The journal's removal must be on disk before the backups go: a journal that outlived its
    // backups after a power loss would roll the new version back only half way.
    os::syncDirectory(parentFolderOf(transaction.journalPath));
    removePathTree(transaction.backupDir);
}

}  // namespace qm
