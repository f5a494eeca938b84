// The update journal, as the rollback of an interrupted update reads it. The rollback runs for
// real, on a scratch install root inside a private in-memory folder, beside sentinel files (also
// in a sibling folder, in one whose name begins like the root's, and wherever a step of the input
// leads out of the root). Whatever the journal says,
// nothing outside the root changes: no sentinel is replaced or removed and nothing new appears. A
// rollback that reports success leaves neither the journal nor the backups behind; one that fails
// says why and keeps the journal.
//
// Besides journal lines the input may hold setup lines, which the journal reader ignores as
// unknown kinds: "f PATH" makes a file in the install root, "b PATH" a file in the backup folder
// (each only where the path stays inside the root), and "l NAME" a symbolic link in the root that
// points at the sentinel folder. The whole process runs confined (fuzz/support/sandbox.h): even a
// rollback that acts outside cannot reach the machine's own files.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/sandbox.h"
#include "launcher/install/update_journal.h"

namespace fs = std::filesystem;

namespace {

using qm::fuzz::printable;

// Fixed, so that seeds can name the scratch folder absolutely; each fuzzer process has its own
// file system there.
const std::string kScratch = "/tmp/quillmere-journal-fuzz";
const std::string kRoot = kScratch + "/game";

void writeFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream(path, std::ios::binary) << content;
}

// Everything below the scratch folder but the install root: relative path -> what it is.
std::map<std::string, std::string> outsideState() {
    std::map<std::string, std::string> state;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kScratch, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(kScratch).string();
        if (relative == "game") {
            it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_symlink(status)) {
            state[relative] = "link to " + fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(status)) {
            state[relative] = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            state[relative] = "file " + content.str();
        }
    }
    return state;
}

// What changed between two states, one line each.
std::string changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    std::string text;
    for (const auto& [path, what] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            text += "\n    removed " + path;
        } else if (now->second != what) {
            text += "\n    changed " + path + " to " + printable(now->second);
        }
    }
    for (const auto& [path, what] : after) {
        if (before.count(path) == 0) {
            text += "\n    added " + path + ": " + printable(what);
        }
    }
    return text;
}

// `relative` joined to `base` by name, as the setup needs it; empty when it leaves the root.
std::string setupPath(const std::string& base, const std::string& relative) {
    if (relative.empty() || relative.find('\0') != std::string::npos) {
        return "";
    }
    const fs::path joined =
        (relative[0] == '/' ? fs::path(relative) : fs::path(base) / relative).lexically_normal();
    const std::string text = joined.string();
    return text.starts_with(kRoot + "/") && text.size() > kRoot.size() + 1 && text.back() != '/'
               ? text
               : "";
}

void prepareRoot(const std::string& journal, const qm::UpdateTransaction& transaction) {
    std::error_code ec;
    fs::remove_all(kRoot, ec);
    writeFile(kRoot + "/a.dat", "installed a");
    writeFile(kRoot + "/data/b.dat", "installed b");
    writeFile(transaction.backupDir + "/a.dat", "previous a");
    writeFile(transaction.backupDir + "/data/c.dat", "previous c");

    std::vector<std::string> links;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 3 || line[1] != ' ') {
            continue;
        }
        const std::string value = line.substr(2);
        if (line[0] == 'f') {
            if (const std::string path = setupPath(kRoot, value); !path.empty()) {
                writeFile(path, "made " + value);
            }
        } else if (line[0] == 'b') {
            if (const std::string path = setupPath(transaction.backupDir, value); !path.empty()) {
                writeFile(path, "saved " + value);
            }
        } else if (line[0] == 'l' && value.find('/') == std::string::npos) {
            links.push_back(value);
        }
    }
    writeFile(transaction.journalPath, journal);
    // Last, so that no setup step above goes through a link.
    for (const std::string& name : links) {
        const std::string path = setupPath(kRoot, name);
        if (!path.empty() && !fs::exists(fs::symlink_status(path, ec))) {
            fs::create_directory_symlink(kScratch + "/sentinels", path, ec);
        }
    }
}

void placeBaselineSentinels() {
    // Beside the root, in a sibling folder and in a folder whose name begins like the root's,
    // under the names the root itself uses.
    for (const std::string folder : {"", "sentinels/", "game2/"}) {
        for (const std::string name :
             {"outside.txt", "victim.txt", "a.dat", "new.dat", "data/b.dat", "data/c.dat"}) {
            writeFile(kScratch + "/" + folder + name, "sentinel " + folder + name);
        }
    }
}

// Whether `path` lies in the scratch folder but outside the install root.
bool isBesideTheRoot(const std::string& path) {
    return path.starts_with(kScratch + "/") && path != kRoot && !path.starts_with(kRoot + "/");
}

// A sentinel wherever a step's target or backup, read by name, leaves the root within the
// scratch folder, so that a rollback that acts there has a file to change. True when one was
// placed (the scratch folder then needs its baseline back afterwards).
bool placeSentinelsAtSteps(const std::string& journal, const qm::UpdateTransaction& transaction) {
    bool placed = false;
    std::istringstream lines(journal);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 3 || line[1] != ' ' || (line[0] != 'B' && line[0] != 'N') ||
            line.find('\0') != std::string::npos) {
            continue;
        }
        const std::string value = line.substr(2);
        for (const std::string& base : {kRoot, transaction.backupDir}) {
            const std::string path =
                (value[0] == '/' ? fs::path(value) : fs::path(base) / value).lexically_normal();
            std::error_code ec;
            if (isBesideTheRoot(path) && path.back() != '/' &&
                !fs::exists(fs::symlink_status(path, ec))) {
                writeFile(path, "sentinel at a step");
                placed = placed || fs::exists(path, ec);
            }
        }
    }
    return placed;
}

void restoreBaseline() {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(kScratch, ec)) {
        if (entry.path() != kRoot) {
            fs::remove_all(entry.path(), ec);
        }
    }
    placeBaselineSentinels();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qm::fuzz::confineWritesTo(kScratch, qm::fuzz::libFuzzerOutputFolders(*argc, *argv));
    placeBaselineSentinels();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string journal(reinterpret_cast<const char*>(data), size);
    qm::UpdateTransaction transaction(kRoot);
    prepareRoot(journal, transaction);
    const bool extraSentinels = placeSentinelsAtSteps(journal, transaction);
    const std::map<std::string, std::string> before = outsideState();

    std::string error;
    const bool undone = qm::rollbackInterruptedUpdate(transaction, error);

    const std::map<std::string, std::string> after = outsideState();
    FUZZ_CHECK(after == before, "the rollback acted outside the install root " + kRoot + ":" +
                                    changes(before, after));
    if (extraSentinels) {
        restoreBaseline();
    }
    std::error_code ec;
    if (undone) {
        FUZZ_CHECK(!fs::exists(fs::symlink_status(transaction.journalPath, ec)) &&
                       !fs::exists(fs::symlink_status(transaction.backupDir, ec)),
                   "a rollback that succeeded left the journal or the backups");
    } else {
        FUZZ_CHECK(!error.empty(), "a rollback failed without saying why");
        FUZZ_CHECK(fs::exists(fs::symlink_status(transaction.journalPath, ec)),
                   "a rollback that failed (" + error + ") removed the journal");
    }
    return 0;
}
