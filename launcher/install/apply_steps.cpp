#include "launcher/install/apply_steps.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

// Paths compared the way the file system compares them.
std::string comparable(const std::string& path) {
    return os::kPathsIgnoreCase ? asciiLower(path) : path;
}

// "a/b/c.dat" -> "a", "a/b": the folders a relative path lies in, outermost first.
std::vector<std::string> foldersOf(const std::string& path) {
    std::vector<std::string> folders;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        folders.push_back(path.substr(0, slash));
    }
    return folders;
}

std::size_t depthOf(const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

struct Candidate {
    std::string path;
    std::size_t item = ApplyStep::kNoItem;
};

// The folders that hold nothing once the entries in `gone` went aside, deepest first. A folder
// that will receive a new file, a protected folder, and anything that is not a real folder (a
// link to one) are never among them; entries the plan does not know keep their folder.
std::vector<ApplyStep> emptiedFolders(const std::string& installRoot,
                                      std::unordered_map<std::string, Candidate> candidates,
                                      const std::unordered_set<std::string>& gone,
                                      const std::unordered_set<std::string>& receiving) {
    std::vector<std::pair<std::string, Candidate>> ordered(candidates.begin(), candidates.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        const std::size_t depthA = depthOf(a.first);
        const std::size_t depthB = depthOf(b.first);
        return depthA != depthB ? depthA > depthB : a.first < b.first;
    });

    std::vector<ApplyStep> steps;
    std::unordered_set<std::string> emptied;
    std::vector<os::FolderEntry> entries;
    for (const auto& ordering : ordered) {
        // Not a structured binding: clang 14 cannot capture one in the lambda below.
        const std::string& key = ordering.first;
        const Candidate& candidate = ordering.second;
        const std::string folder = joinPath(installRoot, candidate.path);
        if (receiving.count(key) != 0 || isProtectedFolder(candidate.path) ||
            os::entryType(folder) != os::EntryType::Directory || !os::listFolder(folder, entries)) {
            continue;
        }
        const bool empty = std::all_of(entries.begin(), entries.end(), [&](const auto& entry) {
            const std::string child = key + "/" + comparable(entry.name);
            switch (entry.type) {
                case os::EntryType::Directory:
                    return emptied.count(child) != 0;
                case os::EntryType::File:
                case os::EntryType::Link:
                    return gone.count(child) != 0;
                case os::EntryType::Missing:
                    break;
            }
            return false;
        });
        if (empty) {
            emptied.insert(key);
            steps.push_back({JournalStepKind::RemoveFolder, candidate.path, candidate.item});
        }
    }
    return steps;
}

}  // namespace

std::vector<ApplyStep> orderApplySteps(const std::string& installRoot,
                                       const std::vector<InstallPlanItem>& plan) {
    std::vector<ApplyStep> steps;
    std::unordered_set<std::string> gone;
    std::unordered_set<std::string> receiving;
    std::unordered_map<std::string, Candidate> candidates;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const InstallPlanItem& item = plan[i];
        const bool download = item.action == InstallAction::Download;
        // Links are moved as links: the backup is the link itself, whatever it points to.
        switch (os::entryType(item.targetPath)) {
            case os::EntryType::File:
            case os::EntryType::Link:
                steps.push_back({JournalStepKind::MoveAside, item.file.path, i});
                gone.insert(comparable(item.file.path));
                if (!download) {
                    for (const std::string& folder : foldersOf(item.file.path)) {
                        candidates.try_emplace(comparable(folder), Candidate{folder});
                    }
                }
                break;
            case os::EntryType::Directory:
                // A new file takes a folder's place: the folder must go, once emptied.
                if (download) {
                    candidates[comparable(item.file.path)] = Candidate{item.file.path, i};
                }
                break;
            case os::EntryType::Missing:
                break;
        }
        if (download) {
            for (const std::string& folder : foldersOf(item.file.path)) {
                receiving.insert(comparable(folder));
            }
        }
    }

    const std::vector<ApplyStep> removals =
        emptiedFolders(installRoot, std::move(candidates), gone, receiving);
    steps.insert(steps.end(), removals.begin(), removals.end());

    std::unordered_set<std::string> existing;
    std::unordered_set<std::string> created;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const InstallPlanItem& item = plan[i];
        if (item.action != InstallAction::Download) {
            continue;
        }
        // Below a folder that is missing, every folder is missing too.
        bool missing = false;
        for (const std::string& folder : foldersOf(item.file.path)) {
            const std::string key = comparable(folder);
            if (created.count(key) != 0) {
                continue;
            }
            if (!missing && existing.count(key) != 0) {
                continue;
            }
            // A file or link that goes aside leaves the place free for the folder.
            if (!missing && gone.count(key) == 0 &&
                os::isDirectory(joinPath(installRoot, folder))) {
                existing.insert(key);
                continue;
            }
            missing = true;
            created.insert(key);
            steps.push_back({JournalStepKind::CreateFolder, folder, i});
        }
        steps.push_back({JournalStepKind::Place, item.file.path, i});
    }
    return steps;
}

}  // namespace qm
