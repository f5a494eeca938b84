#pragma once
// An install folder holding one version of a game, with the next version staged and planned:
// replacements, additions (one in a new folder) and removals, as an update run would apply them.

#include <map>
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

inline StagedUpdate stageUpdate(const std::string& root) {
    StagedUpdate update;
    update.oldTree = {{"keep.dat", "unchanged"},          {"rep1.dat", "old one"},
                      {"sub/rep2.dat", "old two"},        {"gone.dat", "gone"},
                      {"sub/deep/gone2.dat", "gone too"}, {"Saved_Accounts.qmg", "player data"}};
    writeTree(root, update.oldTree);

    const std::map<std::string, std::string> changes = {{"rep1.dat", "new one!"},
                                                        {"add.dat", "added"},
                                                        {"sub/rep2.dat", "new two, longer"},
                                                        {"newdir/add2.dat", "added too"}};
    update.newTree = update.oldTree;
    for (const auto& [path, content] : changes) {
        update.plan.push_back(downloadItem(root, path, content));
        update.newTree[path] = content;
        update.fileOperations += update.oldTree.count(path) != 0 ? 2 : 1;
    }
    for (const std::string path : {"gone.dat", "sub/deep/gone2.dat"}) {
        update.plan.push_back(removeItem(root, path));
        update.newTree.erase(path);
        update.fileOperations += 1;
    }
    return update;
}

// The install folder's game files, without the launcher's own state below "launcher".
inline std::map<std::string, std::string> gameFiles(const std::string& root) {
    return readTree(root, {"launcher"});
}

// Nothing of a transaction is left over: no journal and no backup.
inline bool transactionClosed(const UpdateTransaction& transaction) {
    return !fileExists(transaction.journalPath) && !fileExists(transaction.backupDir);
}

}  // namespace qm::test
