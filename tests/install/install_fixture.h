#pragma once
// Shared pieces of the install-engine tests: manifest entries from contents, a captured log, and
// whole-tree snapshots for comparing an install folder with an expected version.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/install/install_plan.h"
#include "launcher/update/integrity.h"
#include "support/test_support.h"

namespace qm::test {

inline ManifestFile entryFor(const std::string& path, const std::string& content) {
    ManifestFile file;
    file.path = path;
    file.size = content.size();
    EXPECT_TRUE(sha256Hex(content, file.sha256));
    return file;
}

// buildInstallPlan over the install folder `root` with an empty hash cache, its own staging
// folder and no progress reports.
inline int planWithoutCache(const std::string& root, const Manifest& manifest,
                            std::vector<InstallPlanItem>& plan, std::vector<std::string>& skipped,
                            std::vector<UnplaceableFile>* unplaceable = nullptr) {
    HashCache cache;
    std::atomic<bool> stop{false};
    return buildInstallPlan(root, cache, manifest, joinPath(root, "launcher/state/cache"), false,
                            {}, stop, plan, skipped, unplaceable);
}

// The manifest paths of `files`, in order.
inline std::vector<std::string> pathsOf(const std::vector<UnplaceableFile>& files) {
    std::vector<std::string> paths;
    for (const UnplaceableFile& file : files) {
        paths.push_back(file.path);
    }
    return paths;
}

// Sends the launcher log to a file of its own for the life of the object.
class LogCapture {
  public:
    LogCapture() : path_(dir_.file("launcher.log")) { LauncherLog::instance().open(path_); }
    ~LogCapture() { LauncherLog::instance().open(""); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return readText(path_); }
    bool contains(const std::string& piece) const {
        return text().find(piece) != std::string::npos;
    }

  private:
    TempDir dir_;
    std::string path_;
};

// Relative path ('/') -> content of every regular file below `root`, leaving out the folders
// named in `excluded` (relative, '/').
inline std::map<std::string, std::string> readTree(const std::string& root,
                                                   const std::vector<std::string>& excluded = {}) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    const fs::path base = pathFromUtf8(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string relative = pathToUtf8(it->path().lexically_relative(base));
        for (char& c : relative) {
            if (c == '\\') {
                c = '/';
            }
        }
        bool skip = false;
        for (const std::string& folder : excluded) {
            if (relative == folder || relative.rfind(folder + "/", 0) == 0) {
                skip = true;
            }
        }
        if (skip) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_regular_file()) {
            tree[relative] = readText(pathToUtf8(it->path()));
        }
    }
    return tree;
}

// Relative paths ('/') of every folder below `root`, leaving out the folders named in
// `excluded` and everything in them.
inline std::set<std::string> readFolders(const std::string& root,
                                         const std::vector<std::string>& excluded = {}) {
    namespace fs = std::filesystem;
    std::set<std::string> folders;
    const fs::path base = pathFromUtf8(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_directory() || it->is_symlink()) {
            continue;
        }
        std::string relative = pathToUtf8(it->path().lexically_relative(base));
        for (char& c : relative) {
            if (c == '\\') {
                c = '/';
            }
        }
        if (std::find(excluded.begin(), excluded.end(), relative) != excluded.end()) {
            it.disable_recursion_pending();
            continue;
        }
        folders.insert(relative);
    }
    return folders;
}

inline void writeTree(const std::string& root, const std::map<std::string, std::string>& tree) {
    for (const auto& [relative, content] : tree) {
        writeText(joinPath(root, relative), content);
    }
}

}  // namespace qm::test
