#include "launcher/install/update_journal.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "launcher/core/file_io.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

constexpr std::string_view kJournalHeader = "QMJOURNAL 1";
constexpr std::uint64_t kMaxJournalBytes = 67108864;

struct JournalStep {
    char kind = 0;
    std::string path;
};

std::string parentFolderOf(const std::string& path) {
    return pathToUtf8(pathFromUtf8(path).parent_path());
}

// Trailing separators go (down to a drive root), and letter case is folded where the file
// system folds it, so "C:\Games\Q\" and "c:\games\q" name one folder and "/srv/q/" and "/srv/q"
// another spelling of the same.
std::string comparableRoot(std::string root) {
    while (root.size() > 3 && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }
    return os::kPathsIgnoreCase ? asciiLower(root) : root;
}

std::string withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// A journal that holds no more than the start of its header line was cut short before it was
// flushed; since no file is touched before the flush, nothing needs to be undone.
bool isTornHeader(const std::string& text) {
    const std::string fullHeader = std::string(kJournalHeader) + "\n";
    return text.size() < fullHeader.size() && fullHeader.compare(0, text.size(), text) == 0;
}

// Folders known to exist during one apply, so that each is made (or checked) only once.
class FolderMaker {
  public:
    bool ensureParentOf(const std::string& path) {
        std::string parent = parentFolderOf(path);
        if (known_.count(parent) != 0) {
            return true;
        }
        if (!ensureParentDirectory(path)) {
            return false;
        }
        known_.insert(std::move(parent));
        return true;
    }

  private:
    std::unordered_set<std::string> known_;
};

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

    bool sync() const {
        for (const std::string& folder : folders_) {
            if (!os::syncDirectory(folder)) {
                return false;
            }
        }
        return true;
    }

  private:
    std::string root_;
    std::unordered_set<std::string> folders_;
};

std::string comparablePath(const std::string& path) {
    return os::kPathsIgnoreCase ? asciiLower(path) : path;
}

// True when a new file would be placed inside a folder that is, before the apply, a file the
// plan moves aside (a file replaced by a folder). Placing every file only after all old ones
// went aside would let such a plan succeed where the plan order makes it fail, and its rollback
// could then not put the file back over the folder.
bool placesBelowAMovedFile(const std::vector<InstallPlanItem>& plan,
                           const std::vector<bool>& movesAside) {
    std::unordered_set<std::string> moved;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (movesAside[i]) {
            moved.insert(comparablePath(plan[i].file.path));
        }
    }
    for (const InstallPlanItem& item : plan) {
        if (item.action != InstallAction::Download) {
            continue;
        }
        const std::string path = comparablePath(item.file.path);
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            if (moved.count(path.substr(0, slash)) != 0) {
                return true;
            }
        }
    }
    return false;
}

// A move that falls back to copy and delete where a move cannot work (another volume).
bool moveOrCopy(const std::string& from, const std::string& to, unsigned moveFlags) {
    if (os::moveFile(from, to, moveFlags)) {
        return true;
    }
    if (!os::copyFile(from, to, false)) {
        return false;
    }
    os::deleteFile(from);
    return true;
}

bool placeFile(const std::string& from, const std::string& to, bool writeThrough) {
    return moveOrCopy(from, to,
                      os::MoveReplaceExisting | (writeThrough ? os::MoveWriteThrough : 0u));
}

bool keepGoing(UpdateTransaction& transaction, std::size_t operationsDone) {
#ifdef QM_TEST_HOOKS
    return !transaction.afterFileOperation || transaction.afterFileOperation(operationsDone);
#else
    (void)transaction;
    (void)operationsDone;
    return true;
#endif
}

void rollBackAfterFailure(UpdateTransaction& transaction) {
    std::string ignored;
    rollbackInterruptedUpdate(transaction, ignored);
}

// Writes the header, the root line and every step of the plan, then makes the journal durable.
// `movesAside[i]` says whether item i replaces or removes an existing file.
bool writeJournal(UpdateTransaction& transaction, const std::vector<InstallPlanItem>& plan,
                  const std::vector<bool>& movesAside) {
    const std::string header = std::string(kJournalHeader) + "\n";
    if (!transaction.journalHandle.write(header.data(), header.size()) ||
        !appendJournalLine(transaction, 'R', transaction.installRoot)) {
        return false;
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (movesAside[i] && !appendJournalLine(transaction, 'B', plan[i].file.path)) {
            return false;
        }
        if (plan[i].action == InstallAction::Download &&
            !appendJournalLine(transaction, 'N', plan[i].file.path)) {
            return false;
        }
    }
    return transaction.journalHandle.flush() &&
           os::syncDirectory(parentFolderOf(transaction.journalPath));
}

}  // namespace

UpdateTransaction::UpdateTransaction(const std::string& root) : installRoot(root) {
    // Without an install folder every path below would be relative to the working folder.
    if (!installRoot.empty()) {
        backupDir = joinPath(backupFolderIn(installRoot), "tx");
        journalPath = journalPathIn(installRoot);
    }
}

bool moveFileReplacing(const std::string& from, const std::string& to) {
    return moveOrCopy(from, to, os::MoveReplaceExisting | os::MoveWriteThrough);
}

bool appendJournalLine(UpdateTransaction& transaction, char kind, const std::string& text) {
    if (!transaction.journalHandle.isOpen()) {
        return false;
    }
    std::string line;
    line.reserve(text.size() + 3);
    line += kind;
    line += ' ';
    line += text;
    line += '\n';
    return transaction.journalHandle.write(line.data(), line.size());
}

bool applyInstallPlan(UpdateTransaction& transaction, const std::vector<InstallPlanItem>& plan,
                      std::string& failedPath, std::string& error) {
    failedPath.clear();
    if (transaction.installRoot.empty()) {
        error = "cannot write the update journal";
        return false;
    }

    if (os::isRegularFile(transaction.journalPath)) {
        logWarn("Found an interrupted update; rolling back");
        if (!rollbackInterruptedUpdate(transaction, error)) {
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
    std::vector<bool> movesAside(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        movesAside[i] = os::isRegularFile(plan[i].targetPath);
    }
    if (!writeJournal(transaction, plan, movesAside)) {
        transaction.journalHandle.close();
        os::deleteFile(transaction.journalPath);
        error = "cannot write the update journal";
        return false;
    }

    std::size_t operationsDone = 0;
    if (!keepGoing(transaction, operationsDone)) {
        error = "apply abandoned";
        return false;
    }

    FolderMaker folders;
    // Each step returns false once the apply has ended (failed and rolled back, or abandoned).
    const auto moveAside = [&](const InstallPlanItem& item, bool writeThrough,
                               TouchedFolders* touched) {
        const std::string& path = item.file.path;
        const std::string backupPath = joinPath(transaction.backupDir, path);
        // The backup folder was emptied above, so the move never needs to replace anything.
        if (!folders.ensureParentOf(backupPath) ||
            !os::moveFile(item.targetPath, backupPath, writeThrough ? os::MoveWriteThrough : 0u)) {
            const std::uint32_t code = os::lastErrorCode();
            failedPath = path;
            error = "file is in use or read-only";
            logError("Apply: cannot move aside " + displayPath(path) + " (error " +
                     std::to_string(code) + ")");
            rollBackAfterFailure(transaction);
            return false;
        }
        if (touched != nullptr) {
            touched->addParentOf(item.targetPath);
            touched->addParentOf(backupPath);
        }
        if (!keepGoing(transaction, ++operationsDone)) {
            error = "apply abandoned";
            return false;
        }
        return true;
    };
    const auto place = [&](const InstallPlanItem& item, bool writeThrough,
                           TouchedFolders* touched) {
        const std::string& path = item.file.path;
        if (!folders.ensureParentOf(item.targetPath) ||
            !os::setExecutable(item.stagedPath, item.file.executable) ||
            !placeFile(item.stagedPath, item.targetPath, writeThrough)) {
            const std::uint32_t code = os::lastErrorCode();
            failedPath = path;
            error = "cannot write the new file";
            logError("Apply: cannot place " + displayPath(path) + " (error " +
                     std::to_string(code) + ")");
            rollBackAfterFailure(transaction);
            return false;
        }
        if (touched != nullptr) {
            touched->addParentOf(item.stagedPath);
            touched->addParentOf(item.targetPath);
        }
        if (!keepGoing(transaction, ++operationsDone)) {
            error = "apply abandoned";
            return false;
        }
        return true;
    };
    const auto makeDurable = [&](const TouchedFolders& touched, bool withData) {
        if ((withData && !os::syncWrittenData(transaction.installRoot)) || !touched.sync()) {
            const std::uint32_t code = os::lastErrorCode();
            error = "cannot write the new file";
            logError("Apply: cannot make the moved files durable (error " + std::to_string(code) +
                     ")");
            rollBackAfterFailure(transaction);
            return false;
        }
        return true;
    };

    if (os::kDeferredMoveDurability && !placesBelowAMovedFile(plan, movesAside)) {
        // Moves without write-through, made durable in two steps: every old file goes aside and
        // those moves reach the disk before the first new file is placed, so a placed file is
        // never on disk while the move that saved the file it replaced is not. The new files'
        // data and their folder entries are durable before apply returns and the commit
        // removes the journal. A crash at any point leaves moves that did or did not happen,
        // and the rollback handles both.
        TouchedFolders touched(transaction.installRoot);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (movesAside[i] && !moveAside(plan[i], false, &touched)) {
                return false;
            }
        }
        if (!makeDurable(touched, false)) {
            return false;
        }
        for (const InstallPlanItem& item : plan) {
            // A removal is complete once the file is in the backup folder.
            if (item.action == InstallAction::Download && !place(item, false, &touched)) {
                return false;
            }
        }
        if (!makeDurable(touched, true)) {
            return false;
        }
    } else {
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (movesAside[i] && !moveAside(plan[i], true, nullptr)) {
                return false;
            }
            if (plan[i].action == InstallAction::Download && !place(plan[i], true, nullptr)) {
                return false;
            }
        }
    }

    transaction.journalHandle.flush();
    transaction.journalHandle.close();
    return true;
}

bool rollbackInterruptedUpdate(UpdateTransaction& transaction, std::string& error) {
    transaction.journalHandle.close();

    std::string text;
    if (transaction.journalPath.empty() ||
        !readFile(transaction.journalPath, text, kMaxJournalBytes)) {
        return true;
    }

    std::vector<JournalStep> steps;
    std::string recordedRoot;
    if (!isTornHeader(text)) {
        std::size_t start = 0;
        bool first = true;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string line =
                withoutCarriageReturn(std::string_view(text).substr(start, end - start));
            start = end + 1;
            if (first) {
                if (line != kJournalHeader) {
                    error = "update journal is unreadable";
                    return false;
                }
                first = false;
                continue;
            }
            if (line.size() < 3 || line[1] != ' ') {
                continue;
            }
            if (line[0] == 'B' || line[0] == 'N') {
                steps.push_back({line[0], line.substr(2)});
            } else if (line[0] == 'R') {
                recordedRoot = line.substr(2);
            }
        }
    }

    if (!recordedRoot.empty() &&
        comparableRoot(recordedRoot) != comparableRoot(transaction.installRoot)) {
        logWarn("Rollback: journal written for " + recordedRoot + ", replaying in " +
                transaction.installRoot);
    }

    std::unordered_set<std::string> movedAside;
    for (const JournalStep& step : steps) {
        if (step.kind == 'B') {
            movedAside.insert(step.path);
        }
    }

    bool failed = false;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const std::string target = joinPath(transaction.installRoot, it->path);
        const std::string backup = joinPath(transaction.backupDir, it->path);
        if (os::isRegularFile(backup)) {
            if (!ensureParentDirectory(target) || !moveFileReplacing(backup, target)) {
                error = "could not restore " + displayPath(it->path);
                logError("Rollback: " + error);
                failed = true;
            }
            continue;
        }
        // A new file is deleted only when no earlier version was moved aside for its path: with
        // such a step and no backup left, the file is that earlier version, already restored
        // by a previous rollback, or never moved at all.
        if (it->kind == 'N' && os::isRegularFile(target) && movedAside.count(it->path) == 0) {
            if (!os::deleteFile(target)) {
                error = "could not remove " + displayPath(it->path);
                failed = true;
            }
        }
    }
    if (failed) {
        return false;
    }

    os::deleteFile(transaction.journalPath);
    removePathTree(transaction.backupDir);
    logInfo("Rollback complete (" + std::to_string(steps.size()) + " journal steps)");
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
