#include "fuzz/support/sandbox.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/support/check.h"

namespace fs = std::filesystem;

namespace qm::fuzz {

namespace {

struct Mount {
    std::string point;
    unsigned long flags = 0;  // the per-mount flags a remount must keep
};

// Mount points in /proc/self/mountinfo are written with octal escapes for blanks.
std::string unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

unsigned long keptFlags(const std::string& options) {
    unsigned long flags = 0;
    std::istringstream list(options);
    for (std::string option; std::getline(list, option, ',');) {
        if (option == "nosuid") {
            flags |= MS_NOSUID;
        } else if (option == "noexec") {
            flags |= MS_NOEXEC;
        } else if (option == "noatime") {
            flags |= MS_NOATIME;
        } else if (option == "nodiratime") {
            flags |= MS_NODIRATIME;
        } else if (option == "relatime") {
            flags |= MS_RELATIME;
        }
    }
    return flags;
}

std::vector<Mount> currentMounts() {
    std::ifstream info("/proc/self/mountinfo");
    std::vector<Mount> mounts;
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options;
        fields >> id >> parent >> device >> root >> point >> options;
        mounts.push_back({unescaped(point), keptFlags(options)});
    }
    return mounts;
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (folder.back() == '/' || path[folder.size()] == '/'));
}

[[noreturn]] void refuse(const std::string& step, int error = errno) {
    fail(__FILE__, __LINE__,
         "cannot confine this harness (" + step + ": " + std::strerror(error) +
             "); it runs only as root or where unprivileged user namespaces are allowed");
}

void enterMountNamespace() {
    if (unshare(CLONE_NEWNS) == 0) {
        return;
    }
    // Without root: a user namespace in which this user is root.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        refuse("unshare");
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
}

}  // namespace

void confineWritesTo(const std::string& scratchMount, const std::vector<std::string>& writable) {
    enterMountNamespace();
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        refuse("private mounts");
    }
    std::error_code ec;
    fs::create_directories(scratchMount, ec);
    if (mount("qm-fuzz-scratch", scratchMount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=64m,mode=700") != 0) {
        refuse("scratch file system at " + scratchMount);
    }
    std::vector<std::string> kept = {scratchMount};
    // The one device the process needs (libFuzzer's fork mode sends its jobs' output there);
    // every other device becomes unusable below.
    if (mount("/dev/null", "/dev/null", nullptr, MS_BIND, nullptr) != 0) {
        refuse("keeping /dev/null");
    }
    kept.push_back("/dev/null");
    for (const std::string& folder : writable) {
        fs::create_directories(folder, ec);
        const std::string canonical = fs::canonical(folder, ec).string();
        if (ec) {
            refuse("finding the output folder " + folder, ec.value());
        }
        // Its own mount, so that it stays writable when the mount it lies on turns read-only.
        if (mount(canonical.c_str(), canonical.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            refuse("keeping " + canonical + " writable");
        }
        kept.push_back(canonical);
    }
    for (const Mount& entry : currentMounts()) {
        const bool keep = std::any_of(kept.begin(), kept.end(), [&](const std::string& folder) {
            return isAtOrBelow(entry.point, folder);
        });
        if (keep) {
            continue;
        }
        if (mount(nullptr, entry.point.c_str(), nullptr,
                  MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NODEV | MS_NOSUID | entry.flags,
                  nullptr) != 0) {
            refuse("read-only " + entry.point);
        }
    }
}

std::vector<std::string> libFuzzerOutputFolders(int argc, char** argv) {
    std::vector<std::string> folders;
    bool artifactsPlaced = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        for (const std::string option : {"-artifact_prefix=", "-exact_artifact_path="}) {
            if (argument.starts_with(option)) {
                artifactsPlaced = true;
                const fs::path value = argument.substr(option.size());
                // A prefix may end in a folder separator or in the start of a file name.
                folders.push_back(argument.ends_with("/") ? value.string()
                                                          : value.parent_path().string());
            }
        }
        std::error_code ec;
        if (!argument.starts_with("-") && fs::is_directory(argument, ec)) {
            folders.push_back(argument);
        }
    }
    // Fork mode keeps its jobs' corpora, features and logs in the temporary folder, and its jobs
    // (started without -fork) write there too.
    if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && *temporary != 0) {
        folders.push_back(temporary);
    }
    // Without -artifact_prefix libFuzzer writes crashing inputs to the working folder.
    if (!artifactsPlaced) {
        folders.push_back(".");
    }
    return folders;
}

}  // namespace qm::fuzz
