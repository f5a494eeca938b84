/*
 * Pushes a built channel folder to a PushTarget. It scans the local files, lists the target, and
 * keeps only the files that differ. Those are hashed in parallel, then uploaded as objects, then
 * other files, then entry documents one by one. Withdrawn documents are deleted last. Each
 * LocalFile carries the PushFile to send, its kind, and whether its MD5 must be compared. Uploader
 * sends one group at a time and sums files and bytes for the closing summary. Any hash failure or
 * misnamed object stops the push before the first upload.
 */
#include "tools/publish/push.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "launcher/core/text.h"
#include "tools/publish/channel_files.h"
#include "tools/publish/file_hashes.h"

namespace qm::publish {
namespace {

namespace fs = std::filesystem;

// An object's name fixes its bytes, so caches may keep it for a year. Every other file is
// revalidated on each request.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";
constexpr const char* kRevalidate = "no-cache";

// The entry documents in the order they go up: what they name is already there, and
// version.json, which announces the release, comes last.
const std::vector<std::string> kEntryDocuments = {
    "launcher-manifest.json", "launcher-manifest.json.sig",
    "upcoming-manifest.json", "upcoming-manifest.json.sig",
    "manifest.json",          "manifest.json.sig",
    "changelog.json",         "version.json"};

// The documents of a staged release, deleted from the target when the channel no longer has them:
// the manifest first, so no launcher pairs it with a missing signature for long.
const char* const kWithdrawnDocuments[] = {"upcoming-manifest.json", "upcoming-manifest.json.sig"};

// Object lies under objects/. Entry is one of kEntryDocuments and is sent last, in order. Other is
// everything else.
enum class Kind { Object, Other, Entry };

struct LocalFile {
    PushFile file;
    Kind kind = Kind::Other;
    bool needsMd5 = false;
    std::string md5;
};

Kind kindOf(const std::string& relative) {
    // rfind starting at position 0 is a prefix test.
    if (relative.rfind("objects/", 0) == 0) {
        return Kind::Object;
    }
    return std::find(kEntryDocuments.begin(), kEntryDocuments.end(), relative) !=
                   kEntryDocuments.end()
               ? Kind::Entry
               : Kind::Other;
}

// "objects/ab/ab12..." names the SHA-256 of its bytes.
bool objectNameMatches(const std::string& relative, const std::string& sha256) {
    // Example: bytes hashing to "ab12…" pass only at exactly "objects/ab/ab12…". A different
    // folder or file name fails.
    return relative == "objects/" + sha256.substr(0, 2) + "/" + sha256;
}

std::string contentTypeOf(const std::string& relative) {
    const auto ends = [&](const std::string& suffix) {
        return relative.size() >= suffix.size() &&
               relative.compare(relative.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends(".json") ? "application/json" : "application/octet-stream";
}

bool scanChannel(const fs::path& folder, std::vector<LocalFile>& out, std::string& error) {
    std::error_code ec;
    // Any error stops the walk and is reported, including one set by is_regular_file or file_size
    // on a single entry.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) {
            continue;
        }
        LocalFile local;
        // Written with '/' so it matches the target's listing keys and the names in
        // kEntryDocuments.
        local.file.relative = it->path().lexically_relative(folder).generic_string();
        local.file.localPath = it->path().string();
        local.file.size = static_cast<std::uint64_t>(it->file_size(ec));
        local.kind = kindOf(local.file.relative);
        local.file.cacheControl = local.kind == Kind::Object ? kImmutable : kRevalidate;
        local.file.contentType = contentTypeOf(local.file.relative);
        out.push_back(std::move(local));
    }
    if (ec) {
        error = folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Hashes the files to send, `jobs` at a time; an object whose bytes do not match its name
// stops the push before anything is sent.
bool hashAll(std::vector<LocalFile*>& files, int jobs, std::string& error) {
    // Each thread takes the next index from the shared atomic counter, so every file is hashed by
    // exactly one thread.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::string firstError;
    auto work = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            LocalFile& local = *files[i];
            FileHashes hashes;
            std::string problem;
            // MD5 is computed only for files that must be compared with the target by MD5.
            const bool read = hashFile(local.file.localPath, local.needsMd5, hashes, problem);
            if (read && local.kind == Kind::Object &&
                !objectNameMatches(local.file.relative, hashes.sha256)) {
                problem = local.file.relative +
                          " does not hold the bytes its name promises (SHA-256 " + hashes.sha256 +
                          "); build the channel again";
            }
            if (problem.empty()) {
                local.file.sha256 = hashes.sha256;
                local.md5 = hashes.md5;
                continue;
            }
            // Only the first problem is kept. The other threads go on hashing the rest, and the
            // push then fails as a whole.
            std::lock_guard lock(mutex);
            if (firstError.empty()) {
                firstError = problem;
            }
        }
    };
    std::vector<std::thread> threads;
    // hardware_concurrency may report 0 and jobs may be 0 or less. The outer max keeps at least
    // one thread.
    const int count = std::max(1, std::min<int>(jobs, std::thread::hardware_concurrency()));
    for (int t = 0; t < count; ++t) {
        threads.emplace_back(work);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    error = firstError;
    return firstError.empty();
}

std::string sizeText(std::uint64_t bytes) {
    return formatBytes(bytes);
}

class Uploader {
  public:
    Uploader(PushTarget& target, std::ostream& out, int jobs, bool dryRun)
        : target_(target), out_(out), jobs_(jobs), dryRun_(dryRun) {}

    bool send(const std::string& what, const std::vector<PushFile>& files, std::string& error) {
        if (files.empty()) {
            return true;
        }
        std::uint64_t total = 0;
        for (const PushFile& file : files) {
            total += file.size;
        }
        out_ << (dryRun_ ? "Would upload " : "Uploading ");
        // A lone file whose name is the label reads "Uploading version.json" instead of "Uploading
        // 1 version.json".
        if (files.size() == 1 && files[0].relative == what) {
            out_ << what;
        } else {
            out_ << files.size() << " " << what;
        }
        out_ << " (" << sizeText(total) << ")\n" << std::flush;
        // A dry run lists each file and counts it as sent, so the summary reports what would go.
        if (dryRun_) {
            for (const PushFile& file : files) {
                out_ << "  " << file.relative << "\n";
            }
            count(files.size(), total);
            return true;
        }
        std::size_t doneFiles = 0;
        std::uint64_t doneBytes = 0;
        // Starting at 0, the first line appears at 10%. Example: with 25 files, the third gives
        // 3*10/25 = 1 and prints. Groups under 10 files print no progress lines.
        int lastTenth = 0;
        return target_.upload(
            files, jobs_,
            [&](const PushFile& file) {
                ++doneFiles;
                doneBytes += file.size;
                count(1, file.size);
                const int tenth = static_cast<int>(doneFiles * 10 / files.size());
                if (tenth != lastTenth && files.size() >= 10) {
                    lastTenth = tenth;
                    out_ << "  " << doneFiles << "/" << files.size() << " " << what << ", "
                         << sizeText(doneBytes) << " of " << sizeText(total) << "\n"
                         << std::flush;
                }
            },
            error);
    }

    std::size_t files() const { return files_; }
    std::uint64_t bytes() const { return bytes_; }

  private:
    void count(std::size_t files, std::uint64_t bytes) {
        files_ += files;
        bytes_ += bytes;
    }

    PushTarget& target_;
    std::ostream& out_;
    int jobs_;
    bool dryRun_;
    std::size_t files_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace

bool pushChannel(const PushOptions& options, PushTarget& target, std::ostream& out,
                 std::string& error) {
    if (!validChannelName(options.channel, error)) {
        return false;
    }
    const fs::path folder = fs::path(options.outRoot) / options.channel;
    std::error_code ec;
    // A missing version.json means no finished build, so nothing is listed or sent.
    if (!fs::is_regular_file(folder / "version.json", ec)) {
        error = (folder / "version.json").string() + " is missing: build the channel first";
        return false;
    }
    std::vector<LocalFile> locals;
    if (!scanChannel(folder, locals, error)) {
        return false;
    }
    out << "Listing " << target.describe() << "\n" << std::flush;
    std::map<std::string, RemoteFile> remote;
    if (!target.list(remote, error)) {
        return false;
    }

    // What must go: objects the target lacks; other files missing there or of another size or
    // MD5. An object already there is never sent again: its name fixes its bytes.
    std::vector<LocalFile*> candidates;
    std::size_t alreadyThere = 0;
    for (LocalFile& local : locals) {
        const auto found = remote.find(local.file.relative);
        // Files absent there are always sent. Objects present there are never sent. Others of a
        // different size are sent without an MD5 check.
        if (found == remote.end()) {
            candidates.push_back(&local);
        } else if (local.kind == Kind::Object) {
            ++alreadyThere;
        } else if (found->second.size != local.file.size) {
            candidates.push_back(&local);
        } else {
            // Same size cannot tell the bytes apart, so only an MD5 comparison decides.
            local.needsMd5 = true;
            candidates.push_back(&local);
        }
    }
    if (!hashAll(candidates, options.jobs, error)) {
        return false;
    }
    std::vector<PushFile> objects;
    std::vector<PushFile> others;
    std::map<std::string, PushFile> entries;
    for (LocalFile* local : candidates) {
        if (local->needsMd5) {
            // at cannot throw here, because needsMd5 is only set for files found in the listing.
            std::string remoteMd5 = remote.at(local->file.relative).md5;
            std::string ignored;
            // When the listing gave no MD5, the target is asked. Its failure is ignored, and the
            // file counts as already there only when both MD5 values are equal.
            if (remoteMd5.empty()) {
                target.remoteMd5(local->file.relative, remoteMd5, ignored);
            }
            if (remoteMd5 == local->md5) {
                ++alreadyThere;
                continue;
            }
        }
        switch (local->kind) {
            case Kind::Object:
                objects.push_back(local->file);
                break;
            case Kind::Other:
                others.push_back(local->file);
                break;
            case Kind::Entry:
                // Keyed by name so they can be sent in kEntryDocuments order below, whatever order
                // the scan found them in.
                entries[local->file.relative] = local->file;
                break;
        }
    }

    Uploader uploader(target, out, options.jobs, options.dryRun);
    // Objects go first, so the files and documents that name them never point at something the
    // target lacks.
    if (!uploader.send("new objects", objects, error) ||
        !uploader.send("changed files", others, error)) {
        return false;
    }
    // One document at a time, in order: each waits for the one before to be in place.
    for (const std::string& name : kEntryDocuments) {
        const auto entry = entries.find(name);
        // Each document is its own send and finishes before the next starts, so version.json goes
        // up only after everything it announces.
        if (entry != entries.end() && !uploader.send(name, {entry->second}, error)) {
            return false;
        }
    }
    // After a release: the upcoming manifest goes once the release it announced is current.
    for (const char* name : kWithdrawnDocuments) {
        std::error_code missing;
        // Deleted only when the target still has the document and the local channel folder no
        // longer does.
        if (remote.count(name) == 0 || fs::exists(folder / name, missing)) {
            continue;
        }
        out << (options.dryRun ? "Would delete " : "Deleting ") << name << "\n" << std::flush;
        if (!options.dryRun && !target.remove(name, error)) {
            return false;
        }
    }
    out << (options.dryRun ? "Dry run: would push " : "Pushed ") << uploader.files() << " files ("
        << sizeText(uploader.bytes()) << ") to " << target.describe() << "; " << alreadyThere
        << " already there.\n"
        << std::flush;
    return true;
}

}  // namespace qm::publish
