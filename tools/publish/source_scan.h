#pragma once
// Collects the files of a game build and applies the rules the launcher applies to a manifest:
// safe relative paths, no two paths equal but for letter case, sizes up to 1e12 bytes.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qm::publish {

inline constexpr std::uint64_t kMaxFileSize = 1000000000000ull;

struct SourceFile {
    std::string path;        // manifest path, '/'-separated
    std::string sourcePath;  // where the bytes are read from
    std::uint64_t size = 0;
    bool executable = false;
};

// True for the launcher's programs, with or without ".exe", in any letter case: the window and the
// updater are published through the launcher manifest only, and launchers never take any of them
// (the headless front-end included) from the game manifest.
bool isLauncherProgramName(const std::string& relativePath);

// Every regular file below `folder`, sorted by path bytes. Protected paths and the launcher's own
// programs are left out with a warning on `warnings`. False with a message naming the path for
// anything the launcher would refuse.
bool scanGameFolder(const std::string& folder, std::vector<SourceFile>& out, std::ostream& warnings,
                    std::string& error);

// The launcher's and updater's executables found directly in `folder`.
bool scanLauncherFolder(const std::string& folder, std::vector<SourceFile>& out,
                        std::string& error);

}  // namespace qm::publish
