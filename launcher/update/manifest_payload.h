#pragma once
// The forms in which a file's bytes travel: the file itself, its .lzma copy, its .zst copy, or a
// patch against an earlier version. Launchers that know only .lzma copies read the manifest's
// "lzma" objects and bundles of .lzma payloads; the "zstd" and "patches" keys and bundles marked
// "payload": "zstd" are for launchers that know them, and the others ignore them.

#include <cstdint>
#include <functional>
#include <string>

#include "launcher/core/json_document.h"
#include "launcher/update/manifest.h"

namespace qm {

enum class PayloadKind : std::int32_t {
    Plain = 0,  // the file itself
    Lzma = 1,   // path + ".lzma"
    Zstd = 2,   // path + ".zst"
};

// The copy a launcher fetches for a file by itself: the .zst copy, else the .lzma copy, else the
// file.
PayloadKind preferredPayload(const ManifestFile& file);
// What a bundle carries for one of its members.
PayloadKind bundlePayload(const ManifestFile& file, const ManifestBundle& bundle);
// The bytes of that payload on the service, and their hash text.
std::uint64_t payloadSize(const ManifestFile& file, PayloadKind kind);
const std::string& payloadSha256(const ManifestFile& file, PayloadKind kind);
// What the service appends to the file's path for the payload ("", ".lzma", ".zst").
const char* payloadSuffix(PayloadKind kind);

// Where a patch lies below the channel root: "patches/" + the file's path + "/" + the base's
// hash text + ".zst". A folder per file keeps patch names apart from each other and from files/
// (a path that is a file in a release cannot also be a folder in it).
std::string patchPath(const std::string& filePath, const std::string& fromSha256);

// Where the payload whose hash text is `sha256` lies below the channel root in a manifest's
// objects folder: the folder, the hash's first two digits, "/", the hash. Such a name never stands
// for other bytes, so every cache on the way may keep it for good.
std::string objectPath(const std::string& objectsFolder, const std::string& sha256);

// Every payload the manifest names (each file itself, its .zst and .lzma copies, its patches,
// then the bundles) with its hash text and its legacy place below the channel root.
void forEachPayload(
    const Manifest& manifest,
    const std::function<void(const std::string& sha256, const std::string& legacyPath)>& visit);

// The manifest's "objects" folder, normalised and ending in '/'; empty (with `valid` false) when
// the key is there but not a safe relative folder. Empty with `valid` true when there is no key.
std::string readObjectsFolder(JsonNode root, bool& valid);

// Reads the "zstd" and "patches" keys of each element of the manifest's "files" array into the
// parsed entry of the same index. An entry that is not valid is left out; the count of those left
// out is returned.
std::size_t readPayloadExtensions(JsonNode fileElements, std::vector<ManifestFile>& files);

}  // namespace qm
