#pragma once
// The order in which an apply changes the install folder, decided from the plan and the disk
// before the journal is written, so that the journal lists every step in the order it happens:
//   1. every installed file (or link) that the plan replaces or removes goes into the backup;
//   2. folders the update emptied are removed, deepest first, so a file can take a folder's
//      place and no empty folder stays behind;
//   3. for each new file, in plan order, the folders it needs are created and it is placed, so
//      a folder can take the place of a file that went aside in step 1.
// The rollback undoes them in reverse.

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "launcher/install/install_plan.h"
#include "launcher/install/journal_format.h"

namespace qm {

struct ApplyStep {
    static constexpr std::size_t kNoItem = std::numeric_limits<std::size_t>::max();

    JournalStepKind kind = JournalStepKind::Place;
    std::string path;  // relative, '/'
    // The plan item the step serves; for a folder removal, the new file that takes the folder's
    // place, or kNoItem when the folder only goes because the update emptied it.
    std::size_t item = kNoItem;
};

std::vector<ApplyStep> orderApplySteps(const std::string& installRoot,
                                       const std::vector<InstallPlanItem>& plan);

}  // namespace qm
