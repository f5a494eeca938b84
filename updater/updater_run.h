#pragma once
// One hand-over: wait for the launcher to end, check the staged launcher's hash, swap the
// executables keeping the previous one, and start the launcher again with the result.

#include <vector>

#include "native_text.h"

namespace qm::updater {

enum UpdaterExitCode : int {
    Replaced = 0,
    ArgumentsRejected = 2,
    HashCheckFailed = 3,
    MoveAsideFailed = 4,
    MoveInFailed = 5,
};

// Runs the whole sequence for the arguments (program name first) and returns the exit code.
int runUpdater(const std::vector<NativeString>& arguments);

}  // namespace qm::updater
