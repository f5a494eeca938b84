// The desktop's browser and the error box on Linux.

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/platform/browser_link.h"
#include "launcher/platform/native_window.h"
#include "launcher/platform/process.h"

namespace qm::os {

namespace {

// The full path of `program` in one of the folders of PATH, or empty.
std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        // An empty or relative entry would mean the current folder: never run a program from there.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return "";
}

}  // namespace

bool openLinkInBrowser(const std::string& url) {
    if (!isHttpsLink(url)) {
        return false;
    }
    const std::string opener = findOnPath("xdg-open");
    if (opener.empty()) {
        return false;
    }
    // Started directly, without a shell, in a session of its own and without the launcher's
    // descriptors; the link is one argument that cannot be taken for an option.
    std::uint32_t pid = 0;
    std::uint32_t errorCode = 0;
    return startDetachedProcess(opener, {ProgramArgument{url, false}}, "", pid, errorCode);
}

void showErrorBox(const std::string& caption, const std::string& text) {
    // SDL shows a message box before (and without) its video subsystem being started. Without a
    // display there is no box: the text then goes where a terminal user can still read it.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) !=
        0) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
}

}  // namespace qm::os
