#pragma once
// Zstandard output of the release tool: a file's ".zst" copy, and a patch that rebuilds a file
// from an earlier version of it (one frame made with that version as its reference, what
// `zstd --patch-from=OLD` makes). Long-distance matching is on for both; each frame is made by
// one thread at a level that depends only on the sizes, so equal inputs give equal bytes on any
// machine.

#include <atomic>
#include <cstdint>
#include <string>

namespace qm::publish {

// The largest reference plus file a patch may span: the launcher's decoder takes windows up to
// 2 GiB, and a patch's window must cover the reference and the file together.
inline constexpr std::uint64_t kPatchSpanLimit = 1ull << 31;

struct ZstdOutput {
    std::uint64_t size = 0;
    std::string sha256;
    bool complete = false;  // false: stopped early, the target is incomplete
};

// What a frame may cost: the result is incomplete (`out.complete` false, the target to be
// discarded) when it is larger than `outputLimit`, and encoding stops early once that is sure.
// Patches, and copies without a `quickEnough` to meet, of sources (with their reference) up to
// 8 MiB are encoded thoroughly; everything else quickly, and again thoroughly when the quick
// frame is larger than `quickEnough` or `outputLimit` (the smaller frame is kept).
struct ZstdBudget {
    std::uint64_t outputLimit = UINT64_MAX;
    std::uint64_t quickEnough = UINT64_MAX;
};

// Compresses `source` into `target`; with `referencePath` not empty, against that file (whose
// size plus the source's must stay within kPatchSpanLimit). A copy of a source that a sample
// shows to be incompressible is not attempted (`out.complete` false). `bytesRead` grows as the
// source is consumed.
bool zstdEncodeFile(const std::string& source, const std::string& referencePath,
                    const std::string& target, const ZstdBudget& budget,
                    std::atomic<std::uint64_t>& bytesRead, ZstdOutput& out, std::string& error);

}  // namespace qm::publish
