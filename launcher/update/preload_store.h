#pragma once
// The pre-load store below the state folder: objects of the next release, each under its own
// SHA-256 ("<h0h1>/<sha256>"), fetched while the current release is installed and taken at
// update time instead of the network. An object gets its name only once its bytes hash to it;
// until then it is "<sha256>.part", which a later start resumes.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "launcher/install/install_plan.h"
#include "launcher/update/manifest.h"

namespace qm {

// One payload the next release needs.
struct PreloadObject {
    std::string sha256;
    std::uint64_t size = 0;
    std::string name;  // the file it is for, with ".zst", ".lzma" or ".patch" (log lines)
};

// What `upcoming` needs that an install of `installed` does not already hold: for each file
// that differs, its patch from the installed version when one is offered, else its smallest
// copy. Each object once.
std::vector<PreloadObject> objectsToPreload(const Manifest& upcoming, const Manifest& installed);

// Hash texts of every payload the manifest names.
std::unordered_set<std::string> payloadHashes(const Manifest& manifest);

std::string storedObjectPath(const std::string& store, const std::string& sha256);
std::string storedPartPath(const std::string& store, const std::string& sha256);

// Gives each complete part of `objects` its object name when its bytes hash to it; a complete
// part that does not is deleted. Returns the bytes the store now holds of `objects` (kept objects
// and parts).
std::uint64_t keepCompletedParts(const std::string& store,
                                 const std::vector<PreloadObject>& objects);

// Deletes every object and part whose hash is not in `keep`, and anything else found there.
// Returns how many entries went.
std::size_t pruneStore(const std::string& store, const std::unordered_set<std::string>& keep);

struct PreloadTaken {
    std::uint32_t files = 0;
    std::uint64_t bytes = 0;  // what the download would have fetched for them
};

// At update time: each Download item of `plan` whose patch or copy is in the store is staged
// from it, and verified as a download is; an object that does not verify is deleted (the item
// is then downloaded as usual). Items already staged are left to the download engine.
PreloadTaken takeFromStore(const std::string& store, const std::vector<InstallPlanItem>& plan,
                           const std::atomic<bool>& stopFlag);

}  // namespace qm
