// Replaying the update journal backwards: restoring what went into the backup, deleting what was
// placed, and putting folders back as they were.

#include <unordered_map>
#include <unordered_set>

#include "launcher/core/file_io.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/install/install_files.h"
#include "launcher/install/journal_format.h"
#include "launcher/install/update_journal.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

constexpr std::uint64_t kMaxJournalBytes = 67108864;

// Trailing separators go (down to a drive root), and letter case is folded where the file
// system folds it, so "C:\Games\Q\" and "c:\games\q" name one folder and "/srv/q/" and "/srv/q"
// another spelling of the same.
std::string comparableRoot(std::string root) {
    while (root.size() > 3 && (root.back() == '\\' || root.back() == '/')) {
        root.pop_back();
    }
    return os::kPathsIgnoreCase ? asciiLower(root) : root;
}

bool isFileOrLink(os::EntryType type) {
    return type == os::EntryType::File || type == os::EntryType::Link;
}

// A step may act only on an entry strictly inside the install root and, when it can touch a
// backup, strictly inside the backup folder: a journal is a file on disk like any other, and a
// damaged or planted one must not reach anything else. The apply writes manifest paths in their
// normalised form ('/' only), and for such a safe path the answer depends only on its folder
// (the entry itself is never followed), so each folder is resolved once.
class StepChecker {
  public:
    explicit StepChecker(const UpdateTransaction& transaction) : tx_(transaction) {}

    bool isSafe(const JournalStep& step) {
        if (!isSafeRelativePath(step.path) || normalizeRelativePath(step.path) != step.path ||
            !inside(tx_.installRoot, step.path, inRoot_)) {
            return false;
        }
        const bool touchesBackup =
            step.kind == JournalStepKind::MoveAside || step.kind == JournalStepKind::Place;
        return !touchesBackup || inside(tx_.backupDir, step.path, inBackup_);
    }

  private:
    static bool inside(const std::string& base, const std::string& path,
                       std::unordered_map<std::string, bool>& byFolder) {
        const std::size_t slash = path.rfind('/');
        const auto [found, added] =
            byFolder.try_emplace(path.substr(0, slash == std::string::npos ? 0 : slash), false);
        if (added) {
            found->second = isEntryStrictlyInside(base, joinPath(base, path));
        }
        return found->second;
    }

    const UpdateTransaction& tx_;
    std::unordered_map<std::string, bool> inRoot_;
    std::unordered_map<std::string, bool> inBackup_;
};

class Replay {
  public:
    Replay(const UpdateTransaction& transaction, const std::vector<JournalStep>& steps)
        : tx_(transaction) {
        for (const JournalStep& step : steps) {
            if (step.kind == JournalStepKind::MoveAside) {
                movedAside_.insert(step.path);
            }
        }
    }

    void undo(const JournalStep& step) {
        const std::string target = joinPath(tx_.installRoot, step.path);
        switch (step.kind) {
            case JournalStepKind::MoveAside:
            case JournalStepKind::Place:
                undoFileStep(step, target);
                break;
            case JournalStepKind::CreateFolder:
                // Emptied by the steps undone before it, unless something else wrote there
                // meanwhile: then it stays, and so does what is in it.
                if (!isProtectedFolder(step.path) &&
                    os::entryType(target) == os::EntryType::Directory) {
                    os::removeDirectory(target);
                }
                break;
            case JournalStepKind::RemoveFolder: {
                const os::EntryType type = os::entryType(target);
                if (type != os::EntryType::Directory &&
                    (type != os::EntryType::Missing || !makeFolders(target))) {
                    failRestore(step.path);
                }
                break;
            }
        }
    }

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

  private:
    void undoFileStep(const JournalStep& step, const std::string& target) {
        // Tested without following links: a link went into the backup as a link, may point
        // nowhere from there, and comes back as the same link.
        const std::string backup = joinPath(tx_.backupDir, step.path);
        if (isFileOrLink(os::entryType(backup))) {
            if (!makeFolders(parentFolderOf(target)) || !moveFileReplacing(backup, target)) {
                failRestore(step.path);
            }
            return;
        }
        // A new file is deleted only when no earlier version was moved aside for its path: with
        // such a step and no backup left, the file is that earlier version, already restored
        // by a previous rollback, or never moved at all.
        if (step.kind == JournalStepKind::Place && isFileOrLink(os::entryType(target)) &&
            movedAside_.count(step.path) == 0 && !os::deleteFile(target)) {
            error_ = "could not remove " + displayPath(step.path);
            failed_ = true;
        }
    }

    void failRestore(const std::string& path) {
        error_ = "could not restore " + displayPath(path);
        logError("Rollback: " + error_);
        failed_ = true;
    }

    const UpdateTransaction& tx_;
    std::unordered_set<std::string> movedAside_;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

bool rollbackInterruptedUpdate(UpdateTransaction& transaction, std::string& error) {
    transaction.journalHandle.close();

    if (transaction.journalPath.empty() ||
        os::entryType(transaction.journalPath) == os::EntryType::Missing) {
        return true;
    }
    // A journal that is there but cannot be read (too large, locked by another program) is a
    // rollback that could not run, never nothing to undo: the backups it names must stay.
    std::string text;
    if (!readFile(transaction.journalPath, text, kMaxJournalBytes)) {
        error = "update journal cannot be read";
        return false;
    }

    JournalContent journal;
    if (parseJournal(text, journal) == JournalParse::Unreadable) {
        error = "update journal is unreadable";
        return false;
    }

    // Every step is checked before any is acted on: a journal with one step outside the install
    // folder is not the one the apply wrote, and none of its steps can be trusted.
    bool refused = false;
    StepChecker checker(transaction);
    for (const JournalStep& step : journal.steps) {
        if (!checker.isSafe(step)) {
            const std::string line = journalLine(static_cast<char>(step.kind), step.path);
            logError("Rollback: unsafe journal step refused: " + line);
            error = "unsafe path in update journal: " + step.path;
            refused = true;
        }
    }
    if (refused) {
        return false;
    }

    if (!journal.recordedRoot.empty() &&
        comparableRoot(journal.recordedRoot) != comparableRoot(transaction.installRoot)) {
        logWarn("Rollback: journal written for " + journal.recordedRoot + ", replaying in " +
                transaction.installRoot);
    }

    Replay replay(transaction, journal.steps);
    for (auto it = journal.steps.rbegin(); it != journal.steps.rend(); ++it) {
        replay.undo(*it);
    }
    if (replay.failed()) {
        error = replay.error();
        return false;
    }

    os::deleteFile(transaction.journalPath);
    removePathTree(transaction.backupDir);
    logInfo("Rollback complete (" + std::to_string(journal.steps.size()) + " journal steps)");
    return true;
}

}  // namespace qm
