/*
 * Reads the optional zstd and patch entries of a manifest's files, and maps each payload form of a
 * file to its size, hash and place below the channel root. A size of zero marks a copy the
 * manifest does not offer. That is how preferredPayload, bundlePayload and forEachPayload decide
 * which forms exist. readPayloadExtensions fills files already parsed from the same "files" array,
 * pairing them by index.
 */
#include "launcher/update/manifest_payload.h"

#include <unordered_set>

#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/update/integrity.h"

namespace qm {

namespace {

// Sizes above this are refused as out of range rather than cast to an integer.
constexpr double kMaxPayloadSize = 1000000000000.0;

// A size and hash pair as the manifest writes them; false when either is missing or out of
// range (a fraction of a byte counts as none).
bool readSizeAndHash(JsonNode object, std::uint64_t& size, std::string& sha256) {
    const JsonNode sizeNode = object.find("size");
    if (sizeNode.type() != JsonType::Number) {
        return false;
    }
    const double number = sizeNode.number();
    sha256 = asciiLower(object.stringOr("sha256", ""));
    // The negated comparison also rejects NaN, zero and negative sizes; a size such as 1.9 passes
    // and the cast below cuts it to 1.
    if (!isHashText(sha256) || !(number >= 1.0) || number > kMaxPayloadSize) {
        return false;
    }
    size = static_cast<std::uint64_t>(number);
    return true;
}

// Counts what is left out: a "zstd" object that is not valid drops the copy (the file is then
// fetched as before), a patch element that is not valid drops that patch.
std::size_t readExtensions(JsonNode element, ManifestFile& file) {
    std::size_t dropped = 0;
    if (const JsonNode zstd = element.objectMember("zstd"); zstd.exists()) {
        // readSizeAndHash may already have written the hash when it fails, so both fields are
        // reset to mark the copy as absent.
        if (!readSizeAndHash(zstd, file.zstdSize, file.zstdSha256)) {
            file.zstdSize = 0;
            file.zstdSha256.clear();
            ++dropped;
        }
    }
    const JsonNode patches = element.find("patches");
    if (!patches.isArray()) {
        return dropped;
    }
    std::unordered_set<std::string> bases;
    // Of two patches from one base, the first valid one is kept and each later one is counted as
    // dropped.
    for (const JsonNode item : patches.elements()) {
        ManifestPatch patch;
        patch.from = asciiLower(item.stringOr("from", ""));
        // A base equal to the file itself would never be used; a second patch from one base
        // could only disagree with the first.
        if (!item.isObject() || !isHashText(patch.from) ||
            !readSizeAndHash(item, patch.size, patch.sha256) || patch.from == file.sha256 ||
            !bases.insert(patch.from).second) {
            ++dropped;
            continue;
        }
        file.patches.push_back(std::move(patch));
    }
    return dropped;
}

}  // namespace

PayloadKind preferredPayload(const ManifestFile& file) {
    if (file.zstdSize != 0) {
        return PayloadKind::Zstd;
    }
    return file.lzmaSize != 0 ? PayloadKind::Lzma : PayloadKind::Plain;
}

PayloadKind bundlePayload(const ManifestFile& file, const ManifestBundle& bundle) {
    // A bundle not marked for zstd payloads carries the .lzma copy or the file itself, even when
    // the file has a .zst copy.
    if (bundle.zstdPayloads) {
        return preferredPayload(file);
    }
    return file.lzmaSize != 0 ? PayloadKind::Lzma : PayloadKind::Plain;
}

std::uint64_t payloadSize(const ManifestFile& file, PayloadKind kind) {
    switch (kind) {
        case PayloadKind::Lzma:
            return file.lzmaSize;
        case PayloadKind::Zstd:
            return file.zstdSize;
        case PayloadKind::Plain:
            break;
    }
    return file.size;
}

const std::string& payloadSha256(const ManifestFile& file, PayloadKind kind) {
    switch (kind) {
        case PayloadKind::Lzma:
            return file.lzmaSha256;
        case PayloadKind::Zstd:
            return file.zstdSha256;
        case PayloadKind::Plain:
            break;
    }
    return file.sha256;
}

const char* payloadSuffix(PayloadKind kind) {
    switch (kind) {
        case PayloadKind::Lzma:
            return ".lzma";
        case PayloadKind::Zstd:
            return ".zst";
        case PayloadKind::Plain:
            break;
    }
    return "";
}

std::uint64_t downloadSize(const ManifestFile& file) {
    return payloadSize(file, preferredPayload(file));
}

std::string patchPath(const std::string& filePath, const std::string& fromSha256) {
    return "patches/" + filePath + "/" + fromSha256 + ".zst";
}

std::string objectPath(const std::string& objectsFolder, const std::string& sha256) {
    // objectsFolder already ends in '/', as readObjectsFolder returns it; with "objects/" and a
    // hash starting "3f", the result is "objects/3f/" followed by the hash.
    return objectsFolder + sha256.substr(0, 2) + "/" + sha256;
}

void forEachPayload(
    const Manifest& manifest,
    const std::function<void(const std::string& sha256, const std::string& legacyPath)>& visit) {
    for (const ManifestFile& file : manifest.files) {
        visit(file.sha256, "files/" + file.path);
        // The file itself is always visited, its copies only when their size is nonzero; nothing
        // is deduplicated, so a hash named twice is visited twice.
        for (const PayloadKind kind : {PayloadKind::Zstd, PayloadKind::Lzma}) {
            if (payloadSize(file, kind) != 0) {
                visit(payloadSha256(file, kind), "files/" + file.path + payloadSuffix(kind));
            }
        }
        for (const ManifestPatch& patch : file.patches) {
            visit(patch.sha256, patchPath(file.path, patch.from));
        }
    }
    for (const ManifestBundle& bundle : manifest.bundles) {
        visit(bundle.sha256, "files/" + bundle.path);
    }
}

std::string readObjectsFolder(JsonNode root, bool& valid) {
    valid = true;
    const JsonNode value = root.find("objects");
    if (!value.exists()) {
        return {};
    }
    std::string folder =
        value.type() == JsonType::String ? normalizeRelativePath(value.text()) : "";
    // A size below two rejects an empty value and a lone "/". The trailing slash is cut off before
    // the safety check, and a value that is not a string arrives here empty.
    if (folder.size() < 2 || folder.back() != '/' ||
        !isSafeRelativePath(folder.substr(0, folder.size() - 1))) {
        valid = false;
        return {};
    }
    return folder;
}

std::size_t readPayloadExtensions(JsonNode fileElements, std::vector<ManifestFile>& files) {
    std::size_t dropped = 0;
    std::size_t index = 0;
    for (const JsonNode element : fileElements.elements()) {
        // Once every parsed file has been paired, any further elements are ignored; with fewer
        // elements than files, the later files keep their extension fields untouched.
        if (index == files.size()) {
            break;
        }
        dropped += readExtensions(element, files[index++]);
    }
    return dropped;
}

}  // namespace qm
