#include "launcher/update/manifest.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "launcher/core/json_document.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest_payload.h"

namespace qm {

namespace {

constexpr double kMaxFileSize = 1000000000000.0;
constexpr double kMaxBundleSize = 67108864.0;
constexpr const char* kBundlePrefix = "_bundles/";
// The shortest entry a manifest can hold: a path, a 64-digit hash and a size, with their keys.
constexpr std::size_t kMinFileEntryBytes = 64;

// A JSON number, or -1 for a missing key or another type, so that range checks refuse it.
double numberOr(JsonNode object, std::string_view key) {
    const JsonNode value = object.find(key);
    return value.type() == JsonType::Number ? value.number() : -1.0;
}

bool parseFileEntry(JsonNode element, std::unordered_set<std::string>& seenPaths,
                    ManifestFile& file, std::string& error) {
    if (!element.isObject()) {
        error = "manifest entry is not an object";
        return false;
    }
    file.path = normalizeRelativePath(element.stringOr("path", ""));
    file.sha256 = asciiLower(element.stringOr("sha256", ""));
    file.critical = element.boolOr("critical", false);
    file.executable = element.boolOr("executable", false);
    const double size = numberOr(element, "size");

    if (!isSafeRelativePath(file.path)) {
        error = "unsafe path in manifest: " + file.path;
        return false;
    }
    if (!isHashText(file.sha256) || size < 0.0 || size > kMaxFileSize) {
        error = "bad hash or size in manifest: " + file.path;
        return false;
    }
    if (!seenPaths.insert(asciiLower(file.path)).second) {
        error = "duplicate path in manifest: " + file.path;
        return false;
    }
    file.size = static_cast<std::uint64_t>(size);

    const JsonNode lzma = element.objectMember("lzma");
    if (lzma.exists()) {
        const double lzmaSize = numberOr(lzma, "size");
        const std::string lzmaSha256 = asciiLower(lzma.stringOr("sha256", ""));
        if (!isHashText(lzmaSha256) || !(lzmaSize > 0.0) || lzmaSize > kMaxFileSize) {
            error = "bad compressed copy in manifest: " + file.path;
            return false;
        }
        // A fraction of a byte cannot be fetched; a size below 1 must not mean "no copy".
        file.lzmaSize = static_cast<std::uint64_t>(lzmaSize);
        if (file.lzmaSize == 0) {
            error = "bad compressed copy in manifest: " + file.path;
            return false;
        }
        file.lzmaSha256 = lzmaSha256;
    }
    return true;
}

// Each file is placed at its path and staged at "<path>.qmtmp". A file that is also a folder of
// another ("a" and "a/b", in any letter case, as Windows folds it) can never be placed, and a file
// below another's staging name ("x" and "x.qmtmp/y") can never be staged: a release that holds
// either could never install, so it is refused as a whole, naming the file below.
bool findPathClash(const std::vector<ManifestFile>& files, std::string& error) {
    constexpr std::string_view kStagingEnding = ".qmtmp";
    std::unordered_set<std::string> names;
    names.reserve(files.size());
    for (const ManifestFile& file : files) {
        names.insert(asciiLower(file.path));
    }
    for (const ManifestFile& file : files) {
        const std::string path = asciiLower(file.path);
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            const bool belowStaging =
                folder.ends_with(kStagingEnding) &&
                names.count(folder.substr(0, folder.size() - kStagingEnding.size())) != 0;
            if (names.count(folder) != 0 || belowStaging) {
                error = "path in manifest lies below another file: " + file.path;
                return true;
            }
        }
    }
    return false;
}

// Checks one bundle against the file list; members already claimed by an earlier bundle (or
// twice by this one) make it invalid.
bool parseBundle(JsonNode element,
                 const std::unordered_map<std::string, const ManifestFile*>& filesByPath,
                 std::unordered_set<std::string>& claimed, ManifestBundle& bundle) {
    if (!element.isObject() || !element.hasString("sha256")) {
        return false;
    }
    bundle.path = normalizeRelativePath(element.stringOr("path", ""));
    bundle.sha256 = asciiLower(element.stringOr("sha256", ""));
    const double size = numberOr(element, "size");
    // At least one character after the prefix: the prefix alone names the folder, not a file.
    if (bundle.path.size() <= std::string(kBundlePrefix).size() ||
        bundle.path.compare(0, std::string(kBundlePrefix).size(), kBundlePrefix) != 0 ||
        !isSafeRelativePath(bundle.path) || !isHashText(bundle.sha256) || !(size > 0.0) ||
        size > kMaxBundleSize) {
        return false;
    }
    bundle.size = static_cast<std::uint64_t>(size);
    bundle.zstdPayloads = element.stringOr("payload", "") == "zstd";

    const JsonNode members = element.find("members");
    if (!members.isArray()) {
        return false;
    }
    std::uint64_t sum = 0;
    for (const JsonNode member : members.elements()) {
        if (member.type() != JsonType::String) {
            return false;
        }
        std::string name = member.text();
        const auto found = filesByPath.find(name);
        if (found == filesByPath.end() || !claimed.insert(name).second) {
            return false;
        }
        const std::uint64_t memberSize =
            payloadSize(*found->second, bundlePayload(*found->second, bundle));
        bundle.members.push_back(std::move(name));
        bundle.memberSizes.push_back(memberSize);
        sum += memberSize;
    }
    return !bundle.members.empty() && sum == bundle.size;
}

// A bundle is staged under its own path, beside the single files, which are staged as
// "<path>.qmtmp" (and "<path>.qmtmp.lzma"). Bundle names must therefore differ from each other
// and from every file path in more than letter case (Windows folds it), no bundle may be a
// folder of another bundle or of a file, and no bundle may use a single file's staging name.
bool bundlesCollide(const Manifest& manifest) {
    if (manifest.bundles.empty()) {
        return false;
    }
    const auto foldersOf = [](const std::string& path) {
        std::vector<std::string> folders;
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            folders.push_back(path.substr(0, slash));
        }
        return folders;
    };
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> folders;
    for (const ManifestFile& file : manifest.files) {
        const std::string path = asciiLower(file.path);
        names.insert(path);
        for (std::string& folder : foldersOf(path)) {
            folders.insert(std::move(folder));
        }
    }
    std::unordered_set<std::string> bundleNames;
    for (const ManifestBundle& bundle : manifest.bundles) {
        const std::string path = asciiLower(bundle.path);
        const std::string_view view = path;
        if (view.ends_with(".qmtmp") || view.ends_with(".qmtmp.lzma") ||
            path.find(".qmtmp/") != std::string::npos || names.count(path) != 0 ||
            folders.count(path) != 0 || !bundleNames.insert(path).second) {
            return true;
        }
    }
    for (const std::string& path : bundleNames) {
        for (const std::string& folder : foldersOf(path)) {
            if (bundleNames.count(folder) != 0) {
                return true;
            }
        }
    }
    return false;
}

void dropBundles(Manifest& manifest) {
    logWarn("Manifest bundles ignored (invalid list); files will be downloaded one by one");
    manifest.bundles.clear();
}

void parseBundles(JsonNode list, Manifest& manifest) {
    std::unordered_map<std::string, const ManifestFile*> filesByPath;
    filesByPath.reserve(manifest.files.size());
    for (const ManifestFile& file : manifest.files) {
        filesByPath.emplace(file.path, &file);
    }
    std::unordered_set<std::string> claimed;
    for (const JsonNode element : list.elements()) {
        ManifestBundle bundle;
        if (!parseBundle(element, filesByPath, claimed, bundle)) {
            dropBundles(manifest);
            return;
        }
        manifest.bundles.push_back(std::move(bundle));
    }
    if (bundlesCollide(manifest)) {
        dropBundles(manifest);
    }
}

}  // namespace

bool parseManifest(const std::string& text, Manifest& out, std::string& error) {
    out = Manifest{};
    error.clear();
    JsonDocument document;
    if (!document.parse(text) || !document.root().isObject()) {
        error = "manifest is not valid JSON";
        return false;
    }
    const JsonNode root = document.root();

    out.schema = root.intOr("schema", 1);
    out.product = root.stringOr("product", "");
    out.generatedAt = root.stringOr("generatedAt", "");
    if (root.has("expires")) {
        out.expires = root.stringOr("expires", "");
    }
    out.versionInfo.version = root.stringOr("version", out.versionInfo.version);
    out.versionInfo.build = root.intOr("build", out.versionInfo.build);
    out.versionInfo.protocolBuild = root.intOr("protocolBuild", out.versionInfo.protocolBuild);
    out.versionInfo.channel = root.stringOr("channel", out.versionInfo.channel);

    const JsonNode files = root.find("files");
    if (files.isArray()) {
        // Room for as many entries as the text can hold, not for as many elements as it lists:
        // a list of zeros must not reserve hundreds of bytes for each of its two.
        const std::size_t entries = std::min(files.size(), text.size() / kMinFileEntryBytes);
        out.files.reserve(entries);
        std::unordered_set<std::string> seenPaths;
        seenPaths.reserve(entries);
        for (const JsonNode element : files.elements()) {
            ManifestFile file;
            if (!parseFileEntry(element, seenPaths, file, error)) {
                return false;
            }
            out.files.push_back(std::move(file));
        }
        if (findPathClash(out.files, error)) {
            return false;
        }
        if (readPayloadExtensions(files, out.files) != 0) {
            logWarn("Manifest: invalid Zstandard copies or patches ignored");
        }
    }

    bool objectsValid = true;
    out.objects = readObjectsFolder(root, objectsValid);
    if (!objectsValid) {
        logWarn("Manifest: invalid objects folder ignored; files come from their own paths");
    }

    for (const JsonNode element : root.find("removed").elements()) {
        if (element.type() != JsonType::String) {
            continue;
        }
        const std::string path = normalizeRelativePath(element.text());
        if (!isSafeRelativePath(path)) {
            error = "unsafe removed path in manifest: " + path;
            return false;
        }
        out.removed.push_back(path);
    }

    if (out.files.empty()) {
        error = "manifest has no files";
        return false;
    }

    if (const JsonNode bundles = root.find("bundles"); bundles.isArray()) {
        parseBundles(bundles, out);
    }
    return true;
}

}  // namespace qm
