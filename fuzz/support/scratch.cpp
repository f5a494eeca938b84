/*
 * Creates a uniquely named folder under /dev/shm, or under the system temporary folder when
 * /dev/shm is absent, writes files into it, and removes it with everything inside when the object
 * is destroyed.
 */
#include "fuzz/support/scratch.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "fuzz/support/check.h"

namespace fs = std::filesystem;

namespace qm::fuzz {

namespace {

fs::path scratchParent() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
        return "/dev/shm";
    }
    // On failure ec is set and an empty path comes back, which leaves the pattern below relative
    // to the working folder.
    return fs::temp_directory_path(ec);
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& purpose) {
    // mkdtemp replaces the six trailing X's in place, which is why it is given the writable buffer
    // of pattern.
    std::string pattern = (scratchParent() / ("qm-fuzz-" + purpose + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        fail(__FILE__, __LINE__, "cannot create a scratch folder from " + pattern);
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ScratchFolder::pathOf(const std::string& relative) const {
    return path_ + "/" + relative;
}

std::string ScratchFolder::write(const std::string& relative, const std::string& bytes) const {
    const std::string path = pathOf(relative);
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close so that a failed flush counts too.
    if (!out) {
        fail(__FILE__, __LINE__, "cannot write the scratch file " + path);
    }
    return path;
}

void ScratchFolder::empty() const {
    std::error_code ec;
    // Removes the entries but not the folder itself, so path() stays usable.
    for (const fs::directory_entry& entry : fs::directory_iterator(path_, ec)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

}  // namespace qm::fuzz
