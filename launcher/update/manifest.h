#pragma once
// The manifest model shared by the game manifest, the launcher manifest and the stored copy of
// the installed manifest, and its validation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/update/version_info.h"

namespace qm {

// A patch that rebuilds a file from one earlier version of it: a Zstandard frame made with that
// version as its reference, at patchPath(file, from) below the channel root.
struct ManifestPatch {
    std::string from;  // hash text of the earlier version
    std::uint64_t size = 0;
    std::string sha256;  // hash text of the patch's bytes
};

struct ManifestFile {
    std::string path;  // normalised, letter case as written
    std::uint64_t size = 0;
    std::string sha256;  // hash text
    bool critical = false;
    std::uint64_t lzmaSize = 0;  // 0: no compressed copy
    std::string lzmaSha256;
    // Staged with execute permission on systems that keep it (from "executable": true);
    // Windows has no such bit and ignores it.
    bool executable = false;
    // The Zstandard copy at path + ".zst" (from "zstd"); 0: none. Preferred over the .lzma one.
    std::uint64_t zstdSize = 0;
    std::string zstdSha256;
    std::vector<ManifestPatch> patches;  // from "patches", in the manifest's order
};

struct ManifestBundle {
    std::string path;  // "_bundles/..."
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<std::string> members;
    // The payload size of each member (see bundlePayload), filled by the parser.
    std::vector<std::uint64_t> memberSizes;
    // From "payload": "zstd": members are carried as their preferred payload. Without it, as the
    // first launchers read bundles: the .lzma copy when there is one, else the file.
    bool zstdPayloads = false;
};

struct Manifest {
    std::int32_t schema = 1;
    std::string product;
    VersionInfo versionInfo;
    std::string generatedAt;
    // "expires" as written; none means the manifest never expires. A value that is not a string
    // is kept as an empty text, which no expiry check accepts.
    std::optional<std::string> expires;
    std::vector<ManifestFile> files;
    std::vector<std::string> removed;
    std::vector<ManifestBundle> bundles;
    // From "objects": the folder below the channel root, ending in '/', where every payload of
    // this manifest also lies under its own hash (see objectPath). Empty: the legacy paths only.
    std::string objects;
};

enum class ManifestFetchResult : std::int32_t {
    Fetched = 0,
    FetchFailed = 1,
    SignatureRejected = 2,
    Invalid = 3,
    // Signed and well formed, but of another channel or expired.
    Refused = 4,
    // Genuine, of the configured channel and unexpired, but of a lower build than the installed
    // one: most likely a cache still serving an earlier release. Nothing is installed from it,
    // and it is no attack the player need hear of.
    Stale = 5,
};

// Parses and validates a manifest document. On false `error` says why and `out` must not be
// used. An invalid bundle list only drops all bundles (with a WARN line); it never fails.
bool parseManifest(const std::string& text, Manifest& out, std::string& error);

// Bytes fetched for a file by itself: its preferred payload (see manifest_payload.h).
std::uint64_t downloadSize(const ManifestFile& file);

}  // namespace qm
