#pragma once
// Installing a plan recoverably: every installed file that is replaced or removed is first
// moved into a backup folder, and a journal on disk describes each step before it happens, so an
// interrupted or failed install can be replayed backwards (now or at the next start). The
// journal's lines are described in journal_format.h, the order of the steps in apply_steps.h.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "launcher/install/install_plan.h"
#include "launcher/platform/files.h"

namespace qm {

struct UpdateTransaction {
    // The state folder is "launcher/state" below the install root.
    explicit UpdateTransaction(const std::string& installRoot);
    // With a state folder of its own (the journal and the backups live there).
    UpdateTransaction(const std::string& installRoot, const std::string& stateDir);

    std::string installRoot;
    std::string backupDir;    // <state>/backup/tx
    std::string journalPath;  // <state>/update-journal.txt
    os::File journalHandle;   // open only while an apply writes the journal
    // Set by a failed apply whose rollback could not undo everything (or that found an
    // interrupted update it could not undo): the journal and the backups stay for the next
    // start, and the apply's error text is the rollback's.
    bool rollbackPending = false;

#ifdef QM_TEST_HOOKS
    // Called once the journal is durable (with 0) and after each file or folder operation of the
    // apply (with the number done so far); returning false abandons the apply on the spot, as a
    // crash would, leaving the journal and the moved files for the next rollback. Only builds
    // with tests have it; crash-consistency tests set it.
    std::function<bool(std::size_t operationsDone)> afterFileOperation;
#endif
};

// Moves `from` over `to`, replacing it, written through; falls back to copying over `to` and
// deleting `from` when the system refuses the move. True when the move or the copy succeeded.
bool moveFileReplacing(const std::string& from, const std::string& to);

// Appends "<kind> <text>\n" to the open journal in one write. False when no journal is open or
// not every byte was written. Not flushed.
bool appendJournalLine(UpdateTransaction& transaction, char kind, const std::string& text);

// Places every staged file of the plan and removes the listed files (and the folders that this
// empties), under the journal. A leftover journal is rolled back first. On failure everything
// done is rolled back; `failedPath` names the item (or the folder) that failed and `error` says
// why; `rollbackPending` tells whether that rollback was complete.
bool applyInstallPlan(UpdateTransaction& transaction, const std::vector<InstallPlanItem>& plan,
                      std::string& failedPath, std::string& error);

// Replays the journal backwards. True when nothing was left to undo or everything was undone
// (the journal and the backups are then gone); false keeps both for the next attempt. A step
// that names a path outside the install root (or, for a backup, outside the backup folder) is
// never acted on: the whole journal is then refused, as a damaged or forged one.
bool rollbackInterruptedUpdate(UpdateTransaction& transaction, std::string& error);

// Makes a successful apply final: closes the journal, deletes it and removes the backups.
void commitTransaction(UpdateTransaction& transaction);

}  // namespace qm
