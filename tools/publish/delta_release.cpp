#include "tools/publish/delta_release.h"

#include "launcher/core/json.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/update/integrity.h"
#include "launcher/update/manifest_payload.h"
#include "tools/publish/encode_pool.h"
#include "tools/publish/lzma_encode.h"
#include "tools/publish/object_store.h"
#include "tools/publish/zstd_encode.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace qm::publish {

namespace {

bool readJsonFile(const fs::path& path, JsonValue& root) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseJson(text, root) && root.type == JsonType::Object;
}

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// One piece of work for the pool: a file's .zst copy, or one of its patches.
struct DeltaJob {
    std::size_t file = 0;
    std::string from;  // empty: the copy
    fs::path source;
    fs::path reference;
    fs::path target;
    std::uint64_t size = 0;
    ZstdOutput output;
};

// A patch is worth a request only when it saves at least half of what the file costs alone.
bool patchPays(const PublishedFile& file, std::uint64_t patchSize) {
    return patchSize < file.fetchSize() / 2;
}

// Past `outputLimit` the output would not be kept. A large file's quick frame is made again
// thoroughly where that pays: a copy more than a tenth larger than the .lzma copy (on game data
// the thorough level closes most of that gap), or a patch carrying much new content (over a
// sixteenth of the file), of which the thorough level saves a fifth; a patch of small changes is
// mostly long matches, found as well at any level.
ZstdBudget budgetFor(const DeltaJob& job, const PublishedFile& file) {
    ZstdBudget budget;
    if (job.from.empty()) {
        budget.outputLimit = file.size - file.size / 10;
        if (file.lzmaSize != 0) {
            budget.quickEnough = file.lzmaSize + file.lzmaSize / 10;
        }
    } else {
        budget.outputLimit = file.downloadSize() / 2;
        budget.quickEnough = file.size / 16;
    }
    return budget;
}

// Removes a patch that is not kept, and the folders it leaves empty up to `staging`.
void discard(const fs::path& patch, const fs::path& staging) {
    std::error_code ec;
    fs::remove(patch, ec);
    for (fs::path folder = patch.parent_path(); folder != staging && fs::is_empty(folder, ec);
         folder = folder.parent_path()) {
        fs::remove(folder, ec);
    }
}

bool linkOrCopy(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
        error = "cannot keep " + from.string() + " for later patches: " + ec.message();
        return false;
    }
    return true;
}

// delta/ of the new channel: the releases patched from now, and the content of each of their
// versions that files/ does not hold (those are the next build's bases).
bool writeHistory(const fs::path& staging, const std::vector<ReleaseFiles>& releases,
                  const ReleaseHistory& history, const std::vector<PublishedFile>& files,
                  std::string& error) {
    if (releases.empty()) {
        return true;
    }
    std::set<std::string> current;
    for (const PublishedFile& file : files) {
        current.insert(file.sha256);
    }
    const fs::path folder = staging / "delta";
    std::error_code ec;
    fs::create_directories(folder / "bases", ec);
    if (ec) {
        error = "cannot create " + (folder / "bases").string() + ": " + ec.message();
        return false;
    }
    // A version kept as an object (carried into the staging folder) needs no copy here.
    const ObjectStore objects(staging);
    std::set<std::string> kept;
    for (const ReleaseFiles& release : releases) {
        for (const auto& entry : release) {
            const std::string& sha256 = entry.second;
            const auto base = history.bases.find(sha256);
            if (current.count(sha256) != 0 || base == history.bases.end() || objects.has(sha256) ||
                !kept.insert(sha256).second) {
                continue;
            }
            if (!linkOrCopy(base->second, folder / "bases" / sha256, error)) {
                return false;
            }
        }
    }
    std::ofstream out(folder / "releases.json", std::ios::binary | std::ios::trunc);
    out << releaseHistoryText(releases);
    out.close();
    if (!out) {
        error = "cannot write " + (folder / "releases.json").string();
        return false;
    }
    return true;
}

// The jobs for every file: its copy when the name is free, and a patch from each earlier version
// the releases name and the channel still holds.
std::vector<DeltaJob> planJobs(const fs::path& staging, const std::vector<ReleaseFiles>& releases,
                               const ReleaseHistory& history,
                               const std::set<std::string>& lowerPaths,
                               const std::vector<PublishedFile>& files) {
    std::vector<DeltaJob> jobs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PublishedFile& file = files[i];
        const fs::path source = staging / "files" / file.path;
        if (file.size != 0 && lowerPaths.count(asciiLower(file.path + ".zst")) == 0) {
            jobs.push_back({i, "", source, {}, source.string() + ".zst", file.size, {}});
        }
        std::set<std::string> bases;
        for (const ReleaseFiles& release : releases) {
            const auto old = release.find(file.path);
            if (old == release.end() || old->second == file.sha256 ||
                !bases.insert(old->second).second) {
                continue;
            }
            const auto base = history.bases.find(old->second);
            std::error_code ec;
            if (base == history.bases.end() ||
                fs::file_size(base->second, ec) + file.size > kPatchSpanLimit || ec) {
                continue;
            }
            jobs.push_back({i,
                            old->second,
                            source,
                            base->second,
                            staging / patchPath(file.path, old->second),
                            file.size,
                            {}});
        }
    }
    return jobs;
}

}  // namespace

void readReleaseHistory(const fs::path& channel, ReleaseHistory& out) {
    out = ReleaseHistory{};
    JsonValue manifest;
    if (!readJsonFile(channel / "manifest.json", manifest) || !manifest.has("files") ||
        manifest.at("files").type != JsonType::Array) {
        return;
    }
    // A version's content: the current file, a kept base, else its object.
    const ObjectStore objects(channel);
    const auto addBase = [&](const std::string& sha256, const fs::path& file) {
        if (out.bases.count(sha256) != 0) {
            return;
        }
        if (isRegularFile(file)) {
            out.bases.emplace(sha256, file);
        } else if (objects.has(sha256)) {
            out.bases.emplace(sha256, objects.pathOf(sha256));
        }
    };
    ReleaseFiles current;
    for (const JsonValue& entry : manifest.at("files").elements) {
        if (entry.type != JsonType::Object || !entry.hasString("path") ||
            !entry.hasString("sha256")) {
            continue;
        }
        const std::string path = entry.at("path").text;
        const std::string sha256 = asciiLower(entry.at("sha256").text);
        current[path] = sha256;
        if (isHashText(sha256) && isSafeRelativePath(path)) {
            addBase(sha256, channel / "files" / path);
        }
    }
    out.releases.push_back(std::move(current));

    JsonValue remembered;
    if (!readJsonFile(channel / "delta" / "releases.json", remembered) ||
        !remembered.has("releases") || remembered.at("releases").type != JsonType::Array) {
        return;
    }
    for (const JsonValue& release : remembered.at("releases").elements) {
        const JsonValue* files = objectMember(release, "files");
        if (files == nullptr || files->type != JsonType::Object) {
            continue;
        }
        ReleaseFiles older;
        for (const auto& [path, sha256] : files->members) {
            if (sha256.type != JsonType::String || !isHashText(sha256.text)) {
                continue;
            }
            older[path] = sha256.text;
            addBase(sha256.text, channel / "delta" / "bases" / sha256.text);
        }
        out.releases.push_back(std::move(older));
    }
}

bool writeCopiesAndPatches(const fs::path& staging, const ReleaseHistory& history,
                           const std::set<std::string>& lowerPaths, const DeltaOptions& options,
                           std::vector<PublishedFile>& files, std::ostream& out,
                           std::string& error) {
    const std::size_t depth = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(options.history, 0)), history.releases.size());
    const std::vector<ReleaseFiles> releases(history.releases.begin(),
                                             history.releases.begin() + static_cast<long>(depth));
    std::vector<DeltaJob> jobs = planJobs(staging, releases, history, lowerPaths, files);
    std::vector<std::uint64_t> sizes;
    std::error_code ec;
    for (const DeltaJob& job : jobs) {
        sizes.push_back(job.size);
        fs::create_directories(job.target.parent_path(), ec);
        if (ec) {
            error = "cannot create " + job.target.parent_path().string() + ": " + ec.message();
            return false;
        }
    }
    out << "Zstandard copies and patches\n";
    const bool made = runOnAllCores(
        sizes,
        [&](std::size_t index, std::atomic<std::uint64_t>& bytesRead, std::string& jobError) {
            DeltaJob& job = jobs[index];
            return zstdEncodeFile(job.source.string(), job.reference.string(), job.target.string(),
                                  budgetFor(job, files[job.file]), bytesRead, job.output, jobError);
        },
        out, options.terminal, error);
    if (!made) {
        return false;
    }
    // Copies first (a patch is weighed against the file's download with its copy), then
    // patches, each in job order: the manifest does not depend on which core finished first.
    for (const DeltaJob& job : jobs) {
        PublishedFile& file = files[job.file];
        if (job.from.empty() && job.output.complete &&
            compressionSavesEnough(file.size, job.output.size)) {
            file.zstdSize = job.output.size;
            file.zstdSha256 = job.output.sha256;
        } else if (job.from.empty()) {
            fs::remove(job.target, ec);
        }
    }
    std::size_t patchCount = 0;
    std::uint64_t patchBytes = 0;
    for (const DeltaJob& job : jobs) {
        PublishedFile& file = files[job.file];
        if (job.from.empty()) {
            continue;
        }
        if (!job.output.complete || !patchPays(file, job.output.size)) {
            discard(job.target, staging);
            continue;
        }
        file.patches.push_back({job.from, job.output.size, job.output.sha256});
        ++patchCount;
        patchBytes += job.output.size;
    }
    out << patchCount << " patches (" << patchBytes << " bytes) from " << releases.size()
        << " earlier releases\n";
    return writeHistory(staging, releases, history, files, error);
}

}  // namespace qm::publish
