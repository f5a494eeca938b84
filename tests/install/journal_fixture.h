#pragma once
// An install folder holding one version of a game, with the next version staged and planned as
// an update run would apply it.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/install_fixture.h"
#include "launcher/core/paths.h"
#include "launcher/install/update_journal.h"
#include "launcher/platform/files.h"

namespace qm::test {

struct StagedUpdate {
    std::map<std::string, std::string> oldTree;
    std::map<std::string, std::string> newTree;
    std::set<std::string> oldFolders;
    std::set<std::string> newFolders;
    std::vector<InstallPlanItem> plan;
    std::size_t fileOperations = 0;
};

inline InstallPlanItem downloadItem(const std::string& root, const std::string& path,
                                    const std::string& content) {
    InstallPlanItem item;
    item.action = InstallAction::Download;
    item.file = entryFor(path, content);
    item.targetPath = joinPath(root, path);
    item.stagedPath = joinPath(joinPath(root, "launcher/state/cache"), path + ".qmtmp");
    writeText(item.stagedPath, content);
    return item;
}

inline InstallPlanItem removeItem(const std::string& root, const std::string& path) {
    InstallPlanItem item;
    item.action = InstallAction::Remove;
    item.file.path = path;
    item.targetPath = joinPath(root, path);
    return item;
}

// The game files and folders of an install folder, without the launcher's own state below
// "launcher".
inline std::map<std::string, std::string> gameFiles(const std::string& root) {
    return readTree(root, {"launcher"});
}
inline std::set<std::string> gameFolders(const std::string& root) {
    return readFolders(root, {"launcher"});
}

// Replacements, additions (one in a new folder) and removals (one the last file of its folder),
// a file that becomes a folder and a folder that becomes a file, planned as the planner plans
// them: downloads in manifest order, then removals.
inline StagedUpdate stageUpdate(const std::string& root) {
    StagedUpdate update;
    update.oldTree = {{"keep.dat", "unchanged"},          {"rep1.dat", "old one"},
                      {"sub/rep2.dat", "old two"},        {"gone.dat", "gone"},
                      {"sub/deep/gone2.dat", "gone too"}, {"Saved_Accounts.qmg", "player data"},
                      {"music", "a file first"},          {"video/intro.bik", "in a folder first"}};
    writeTree(root, update.oldTree);
    update.oldFolders = gameFolders(root);

    const std::map<std::string, std::string> changes = {{"add.dat", "added"},
                                                        {"music/theme.ogg", "now in a folder"},
                                                        {"newdir/add2.dat", "added too"},
                                                        {"rep1.dat", "new one!"},
                                                        {"sub/rep2.dat", "new two, longer"},
                                                        {"video", "now a file"}};
    update.newTree = update.oldTree;
    for (const auto& [path, content] : changes) {
        update.plan.push_back(downloadItem(root, path, content));
        update.newTree[path] = content;
    }
    for (const std::string path : {"gone.dat", "music", "sub/deep/gone2.dat", "video/intro.bik"}) {
        update.plan.push_back(removeItem(root, path));
        update.newTree.erase(path);
    }
    update.newFolders = {"music", "newdir", "sub"};
    // 6 files go aside (2 replaced, 4 removed), the emptied folders sub/deep and video go, the
    // folders music and newdir are made, and 6 files are placed.
    update.fileOperations = 6 + 2 + 2 + 6;
    return update;
}

// Nothing of a transaction is left over: no journal and no backup.
inline bool transactionClosed(const UpdateTransaction& transaction) {
    return !fileExists(transaction.journalPath) && !fileExists(transaction.backupDir);
}

}  // namespace qm::test
