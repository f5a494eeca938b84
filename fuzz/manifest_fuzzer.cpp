// The manifest, in its three uses: the game manifest and the stored installed manifest (both
// planned against an install folder) and the launcher manifest (whose entries name the launcher's
// own programs). Whatever the document holds, it is refused with a known message or accepted with
// every invariant of the model (safe and normalised paths, no two files equal but for letter case,
// hash texts, sizes in range, bundles that add up and claim each file once, a staging file of its
// own for every download); the release tool's writer writes an accepted manifest so
// that it reads back equal; and a plan made from it acts only strictly inside the install folder
// (also where a folder in it is a link to outside), never on protected paths or the launcher's
// own programs, and leaves the folder as it was.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"
#include "launcher/core/names.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/install/install_plan.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest.h"
#include "tools/publish/documents.h"

namespace fs = std::filesystem;

namespace {

using qm::fuzz::printable;

constexpr std::uint64_t kMaxFileSize = 1000000000000ull;

bool isKnownRefusal(const std::string& error) {
    static const std::vector<std::string> kMessages = {
        "manifest is not valid JSON",
        "manifest entry is not an object",
        "unsafe path in manifest: ",
        "bad hash or size in manifest: ",
        "duplicate path in manifest: ",
        "bad compressed copy in manifest: ",
        "unsafe removed path in manifest: ",
        "manifest has no files",
        "path in manifest lies below another file: ",
    };
    for (const std::string& message : kMessages) {
        if (message.back() == ' ' ? error.starts_with(message) : error == message) {
            return true;
        }
    }
    return false;
}

void checkPath(const std::string& path, const char* what) {
    FUZZ_CHECK(qm::isSafeRelativePath(path) && qm::normalizeRelativePath(path) == path,
               std::string(what) + " path " + printable(path));
}

void checkFiles(const qm::Manifest& manifest) {
    FUZZ_CHECK(!manifest.files.empty(), "accepted without files");
    std::set<std::string> folded;
    for (const qm::ManifestFile& file : manifest.files) {
        checkPath(file.path, "file");
        FUZZ_CHECK(folded.insert(qm::asciiLower(file.path)).second,
                   "two files equal but for letter case: " + printable(file.path));
        FUZZ_CHECK(qm::isHashText(file.sha256) && file.size <= kMaxFileSize,
                   "hash or size of " + printable(file.path));
        FUZZ_CHECK(file.lzmaSize == 0
                       ? file.lzmaSha256.empty()
                       : qm::isHashText(file.lzmaSha256) && file.lzmaSize <= kMaxFileSize,
                   "compressed copy of " + printable(file.path));
    }
    // A file that is also a folder of another could never be placed.
    for (const std::string& path : folded) {
        const auto below = folded.lower_bound(path + "/");
        FUZZ_CHECK(below == folded.end() || !below->starts_with(path + "/"),
                   "the file " + printable(path) + " is a folder of " + printable(*below));
    }
    for (const std::string& path : manifest.removed) {
        checkPath(path, "removed");
    }
}

void checkBundles(const qm::Manifest& manifest) {
    std::map<std::string, const qm::ManifestFile*> files;
    for (const qm::ManifestFile& file : manifest.files) {
        files[file.path] = &file;
    }
    std::set<std::string> claimed;
    for (const qm::ManifestBundle& bundle : manifest.bundles) {
        checkPath(bundle.path, "bundle");
        FUZZ_CHECK(bundle.path.starts_with("_bundles/") && bundle.path.size() > 9,
                   "bundle path " + printable(bundle.path));
        FUZZ_CHECK(qm::isHashText(bundle.sha256) && bundle.size >= 1 && bundle.size <= 67108864,
                   "hash or size of bundle " + printable(bundle.path));
        FUZZ_CHECK(!bundle.members.empty() && bundle.members.size() == bundle.memberSizes.size(),
                   "members of bundle " + printable(bundle.path));
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < bundle.members.size(); ++i) {
            const auto file = files.find(bundle.members[i]);
            FUZZ_CHECK(file != files.end() && claimed.insert(bundle.members[i]).second,
                       "member " + printable(bundle.members[i]) + " unknown or claimed twice");
            FUZZ_CHECK(bundle.memberSizes[i] == qm::downloadSize(*file->second),
                       "size of member " + printable(bundle.members[i]));
            sum += bundle.memberSizes[i];
        }
        FUZZ_CHECK(sum == bundle.size, "bundle " + printable(bundle.path) + " does not add up");
    }
}

// Every download has a staging file of its own, in any letter case (Windows folds it), and none
// lies below another: a single file stages as "<path>.qmtmp" (its compressed copy as
// "<path>.qmtmp.lzma"), a bundle under its own path. Protected files and the launcher's programs
// are never downloaded for the game.
void checkStagingNames(const qm::Manifest& manifest) {
    std::map<std::string, std::string> names;  // folded staging name -> what stages there
    const auto add = [&](const std::string& name, const std::string& what) {
        const auto [found, added] = names.emplace(qm::asciiLower(name), what);
        FUZZ_CHECK(added, printable(what) + " and " + printable(found->second) +
                              " share the staging file " + printable(name));
    };
    for (const qm::ManifestFile& file : manifest.files) {
        if (!qm::isProtectedPath(file.path) && !qm::isLauncherExecutable(file.path)) {
            add(file.path + ".qmtmp", file.path);
            if (file.lzmaSize != 0) {
                add(file.path + ".qmtmp.lzma", file.path);
            }
        }
    }
    for (const qm::ManifestBundle& bundle : manifest.bundles) {
        add(bundle.path, bundle.path);
    }
    for (const auto& [name, what] : names) {
        // Names that start with this one and a slash sort right after it.
        const auto below = names.lower_bound(name + "/");
        FUZZ_CHECK(below == names.end() || !below->first.starts_with(name + "/"),
                   "the staging file of " + printable(what) + " is a folder of the one of " +
                       printable(below->second));
    }
}

// The release tool's writer, given what the launcher read.
std::string writtenAgain(const qm::Manifest& manifest) {
    qm::publish::ReleaseHeader header;
    header.version = manifest.versionInfo.version;
    header.build = manifest.versionInfo.build;
    header.protocolBuild = manifest.versionInfo.protocolBuild;
    header.channel = manifest.versionInfo.channel;
    header.generatedAt = manifest.generatedAt;
    std::vector<qm::publish::PublishedFile> files;
    for (const qm::ManifestFile& file : manifest.files) {
        qm::publish::PublishedFile published;
        published.path = file.path;
        published.size = file.size;
        published.sha256 = file.sha256;
        published.lzmaSize = file.lzmaSize;
        published.lzmaSha256 = file.lzmaSha256;
        published.zstdSize = file.zstdSize;
        published.zstdSha256 = file.zstdSha256;
        for (const qm::ManifestPatch& patch : file.patches) {
            published.patches.push_back({patch.from, patch.size, patch.sha256});
        }
        published.executable = file.executable;
        files.push_back(std::move(published));
    }
    std::vector<qm::publish::PublishedBundle> bundles;
    for (const qm::ManifestBundle& bundle : manifest.bundles) {
        bundles.push_back({bundle.path, bundle.size, bundle.sha256, bundle.members});
    }
    return qm::publish::manifestText(header, files, manifest.removed, bundles);
}

void checkRoundTrip(const qm::Manifest& manifest) {
    const std::string text = writtenAgain(manifest);
    qm::Manifest back;
    std::string error;
    FUZZ_CHECK(qm::parseManifest(text, back, error),
               "the written manifest is refused (" + error + "): " + printable(text));
    const qm::VersionInfo& a = manifest.versionInfo;
    const qm::VersionInfo& b = back.versionInfo;
    FUZZ_CHECK(a.version == b.version && a.build == b.build && a.protocolBuild == b.protocolBuild &&
                   a.channel == b.channel && manifest.generatedAt == back.generatedAt,
               "the header reads back otherwise: " + printable(text));
    FUZZ_CHECK(back.files.size() == manifest.files.size() && back.removed == manifest.removed &&
                   back.bundles.size() == manifest.bundles.size(),
               "the lists read back otherwise: " + printable(text));
    for (std::size_t i = 0; i < back.files.size(); ++i) {
        const qm::ManifestFile& x = manifest.files[i];
        const qm::ManifestFile& y = back.files[i];
        // "critical" is the service's own mark; the release tool does not write it.
        FUZZ_CHECK(x.path == y.path && x.size == y.size && x.sha256 == y.sha256 &&
                       x.lzmaSize == y.lzmaSize && x.lzmaSha256 == y.lzmaSha256 &&
                       x.zstdSize == y.zstdSize && x.zstdSha256 == y.zstdSha256 &&
                       x.executable == y.executable,
                   "file " + printable(x.path) + " reads back otherwise");
        FUZZ_CHECK(x.patches.size() == y.patches.size(),
                   "the patches of " + printable(x.path) + " read back otherwise");
        for (std::size_t k = 0; k < x.patches.size(); ++k) {
            FUZZ_CHECK(x.patches[k].from == y.patches[k].from &&
                           x.patches[k].size == y.patches[k].size &&
                           x.patches[k].sha256 == y.patches[k].sha256,
                       "a patch of " + printable(x.path) + " reads back otherwise");
        }
    }
    for (std::size_t i = 0; i < back.bundles.size(); ++i) {
        const qm::ManifestBundle& x = manifest.bundles[i];
        const qm::ManifestBundle& y = back.bundles[i];
        FUZZ_CHECK(x.path == y.path && x.size == y.size && x.sha256 == y.sha256 &&
                       x.members == y.members && x.memberSizes == y.memberSizes,
                   "bundle " + printable(x.path) + " reads back otherwise");
    }
}

void checkLauncherEntries(const qm::Manifest& manifest) {
    const std::string launcher = qm::asciiLower(qm::launcherExecutableName());
    const std::string updater = qm::asciiLower(qm::updaterExecutableName());
    for (const qm::ManifestFile& file : manifest.files) {
        const std::string name = qm::asciiLower(file.path);
        FUZZ_CHECK(qm::isLauncherExecutable(file.path) == (name == launcher || name == updater) &&
                       qm::isUpdaterExecutable(file.path) == (name == updater),
                   "launcher program or not: " + printable(file.path));
    }
}

// Names, sizes and link targets of everything below `folder`.
std::map<std::string, std::string> listing(const std::string& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        std::string what = fs::is_symlink(status) ? fs::read_symlink(it->path(), ec).string()
                           : fs::is_directory(status)
                               ? "folder"
                               : std::to_string(fs::file_size(it->path(), ec));
        entries[it->path().string()] = what;
    }
    return entries;
}

struct InstallFolder {
    qm::fuzz::ScratchFolder scratch{"manifest"};
    std::string root = scratch.pathOf("game");
    std::string canonicalRoot;
    std::string staging = scratch.pathOf("state/cache");
    std::map<std::string, std::string> contents;

    InstallFolder() {
        scratch.write("game/a.txt", "hello");
        scratch.write("game/Data/x.bin", "data");
        scratch.write("game/launcher.json", "{}");
        scratch.write("game/launcher/state/hashcache.txt", "QMHASHCACHE 1\n");
        scratch.write("game/saves/slot.qmg", "player data");
        scratch.write("game/" + qm::launcherExecutableName(), "launcher");
        scratch.write("outside/victim.txt", "outside");
        std::error_code ec;
        fs::create_directory_symlink(scratch.pathOf("outside"), root + "/link", ec);
        canonicalRoot = fs::canonical(root).string();
        contents = listing(scratch.path());
    }
};

void checkPlan(const InstallFolder& folder, const qm::Manifest& manifest) {
    qm::HashCache cache;
    std::vector<qm::InstallPlanItem> plan;
    std::vector<std::string> skipped;
    const std::atomic<bool> stop{false};
    // A game file that cannot be placed ends planning with its own result; only a stop may cut
    // it short.
    FUZZ_CHECK(qm::buildInstallPlan(folder.root, cache, manifest, folder.staging, false, nullptr,
                                    stop, plan, skipped) != qm::kPlanStopped,
               "planning stopped without a stop request");
    std::set<std::string> listed;
    for (const qm::ManifestFile& file : manifest.files) {
        listed.insert(file.path);
    }
    const std::set<std::string> removed(manifest.removed.begin(), manifest.removed.end());
    for (const qm::InstallPlanItem& item : plan) {
        const std::string& path = item.file.path;
        std::error_code ec;
        const std::string physical = fs::weakly_canonical(item.targetPath, ec).string();
        FUZZ_CHECK(item.targetPath.starts_with(folder.root + "/") &&
                       physical.starts_with(folder.canonicalRoot + "/"),
                   "plan acts on " + printable(item.targetPath) + " for " + printable(path));
        FUZZ_CHECK(!qm::isProtectedPath(path) && !qm::isLauncherExecutable(path),
                   "plan touches the protected or launcher path " + printable(path));
        if (item.action == qm::InstallAction::Download) {
            FUZZ_CHECK(
                listed.count(path) == 1 && item.stagedPath.starts_with(folder.staging + "/"),
                "download of " + printable(path) + " staged at " + printable(item.stagedPath));
        } else {
            FUZZ_CHECK(removed.count(path) == 1, "removal of an unlisted " + printable(path));
        }
    }
    FUZZ_CHECK(listing(folder.scratch.path()) == folder.contents, "planning changed the folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const InstallFolder folder;
    qm::Manifest manifest;
    std::string error;
    if (!qm::parseManifest(std::string(reinterpret_cast<const char*>(data), size), manifest,
                           error)) {
        FUZZ_CHECK(isKnownRefusal(error), "unknown message " + printable(error));
        return 0;
    }
    FUZZ_CHECK(error.empty(), "accepted with the message " + printable(error));
    checkFiles(manifest);
    checkBundles(manifest);
    checkStagingNames(manifest);
    checkRoundTrip(manifest);
    checkLauncherEntries(manifest);
    checkPlan(folder, manifest);
    return 0;
}
