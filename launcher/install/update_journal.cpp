#include "launcher/install/update_journal.h"

#include <string_view>
#include <unordered_set>

#include "launcher/core/file_io.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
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
        backupDir = joinPath(joinPath(installRoot, "launcher/state/backup"), "tx");
        journalPath = joinPath(joinPath(installRoot, "launcher/state"), "update-journal.txt");
    }
}

bool moveFileReplacing(const std::string& from, const std::string& to) {
    if (os::moveFile(from, to, os::MoveReplaceExisting | os::MoveWriteThrough)) {
        return true;
    }
    if (!os::copyFile(from, to, false)) {
        return false;
    }
    os::deleteFile(from);
    return true;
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
        error = "cannot create launcher/state/backup";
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
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const InstallPlanItem& item = plan[i];
        const std::string& path = item.file.path;

        if (movesAside[i]) {
            const std::string backupPath = joinPath(transaction.backupDir, path);
            // The backup folder was emptied above, so the move never needs to replace anything.
            if (!ensureParentDirectory(backupPath) ||
                !os::moveFile(item.targetPath, backupPath, os::MoveWriteThrough)) {
                const std::uint32_t code = os::lastErrorCode();
                failedPath = path;
                error = "file is in use or read-only";
                logError("Apply: cannot move aside " + path + " (error " + std::to_string(code) +
                         ")");
                rollBackAfterFailure(transaction);
                return false;
            }
            if (!keepGoing(transaction, ++operationsDone)) {
                error = "apply abandoned";
                return false;
            }
        }

        // A removal is complete once the file is in the backup folder.
        if (item.action == InstallAction::Download) {
            if (!ensureParentDirectory(item.targetPath) ||
                !os::setExecutable(item.stagedPath, item.file.executable) ||
                !moveFileReplacing(item.stagedPath, item.targetPath)) {
                const std::uint32_t code = os::lastErrorCode();
                failedPath = path;
                error = "cannot write the new file";
                logError("Apply: cannot place " + path + " (error " + std::to_string(code) + ")");
                rollBackAfterFailure(transaction);
                return false;
            }
            if (!keepGoing(transaction, ++operationsDone)) {
                error = "apply abandoned";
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
                error = "could not restore " + it->path;
                logError("Rollback: could not restore " + it->path);
                failed = true;
            }
            continue;
        }
        // A new file is deleted only when no earlier version was moved aside for its path: with
        // such a step and no backup left, the file is that earlier version, already restored
        // by a previous rollback, or never moved at all.
        if (it->kind == 'N' && os::isRegularFile(target) && movedAside.count(it->path) == 0) {
            if (!os::deleteFile(target)) {
                error = "could not remove " + it->path;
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
