#pragma once
// Progress records that long steps hand to their callers.

#include <cstdint>
#include <string>

namespace qm {

// Filled by the file comparison of the install planner.
struct VerifyProgress {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint32_t filesDone = 0;
    std::uint32_t filesTotal = 0;
};

// Filled by the download engine.
struct DownloadProgress {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint32_t filesDone = 0;
    std::uint32_t filesTotal = 0;
    std::string currentFile;
    double bytesPerSecond = 0.0;
    // Every transfer waits for an update service that is busy or stopped answering.
    bool waitingForService = false;
};

}  // namespace qm
