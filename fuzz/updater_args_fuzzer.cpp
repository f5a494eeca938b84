// The updater's command line. The input is the argument list, split at NUL bytes, the program
// name first; the text "{own}" in an argument stands for the updater's own folder. The options
// read are those of a plain restatement of the rule (names in any letter case, the first match
// wins, an option as the very last argument has no value); every folder argument comes out
// absolute and plain (no empty, "." or ".." part, no trailing separator) and reads the same when
// processed again; and when "--dir" names the updater's own folder, every path it acts on lies
// inside that folder.

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "updater_options.h"

namespace {

using qm::fuzz::printable;
using qm::updater::NativeString;

std::vector<NativeString> argumentsOf(const std::string& input, const NativeString& own) {
    std::vector<NativeString> arguments;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        std::string argument = input.substr(start, end - start);
        for (std::size_t at = argument.find("{own}"); at != std::string::npos;
             at = argument.find("{own}", at + own.size())) {
            argument.replace(at, 5, own);
        }
        arguments.push_back(argument);
        start = end + 1;
    }
    return arguments;
}

const NativeString* expectedValue(const std::vector<NativeString>& arguments, const char* name) {
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (strcasecmp(arguments[i].c_str(), name) == 0) {
            return &arguments[i + 1];
        }
    }
    return nullptr;
}

void checkFolder(const NativeString& folder, const NativeString& from) {
    if (folder.empty()) {
        return;
    }
    const std::string detail = printable(from) + " became " + printable(folder);
    FUZZ_CHECK(folder[0] == '/', "not absolute: " + detail);
    FUZZ_CHECK(folder == "/" || folder.back() != '/', "trailing separator: " + detail);
    const NativeString padded = folder + "/";
    FUZZ_CHECK(padded.find("//") == std::string::npos || folder == "/", "empty part: " + detail);
    FUZZ_CHECK(padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos,
               "a \".\" or \"..\" part: " + detail);
    FUZZ_CHECK(qm::updater::folderArgument(folder) == folder,
               "processed again it changes: " + detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const NativeString own = qm::updater::ownFolder();
    const std::vector<NativeString> arguments =
        argumentsOf(std::string(reinterpret_cast<const char*>(data), size), own);
    const qm::updater::UpdaterOptions options = qm::updater::readOptions(arguments);

    const NativeString* dir = expectedValue(arguments, "--dir");
    const NativeString* staged = expectedValue(arguments, "--new");
    const NativeString* hash = expectedValue(arguments, "--sha256");
    const NativeString* pid = expectedValue(arguments, "--pid");
    FUZZ_CHECK(
        options.dir == (dir ? qm::updater::folderArgument(*dir) : NativeString()) &&
            options.newPath == (staged ? qm::updater::folderArgument(*staged) : NativeString()),
        "--dir or --new taken from the wrong argument");
    NativeString lowered = hash ? *hash : NativeString();
    for (char& c : lowered) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    FUZZ_CHECK(options.sha256 == lowered, "--sha256 read as " + printable(options.sha256));
    FUZZ_CHECK(options.pid == (pid ? std::strtoul(pid->c_str(), nullptr, 10) : 0ul),
               "--pid read as " + std::to_string(options.pid));
    if (dir) {
        checkFolder(options.dir, *dir);
    }
    if (staged) {
        checkFolder(options.newPath, *staged);
    }

    if (own.empty() || options.dir != own) {
        return 0;
    }
    const qm::updater::UpdaterPaths paths = qm::updater::updaterPaths(options.dir);
    for (const NativeString* path :
         {&paths.launcherFolder, &paths.stateFolder, &paths.logFile, &paths.currentLauncher,
          &paths.previousLauncher, &paths.stagedLauncher}) {
        FUZZ_CHECK(path->size() > own.size() + 1 && path->starts_with(own + "/") &&
                       path->find("/..") == std::string::npos,
                   "acts on " + printable(*path) + " outside its folder " + printable(own));
    }
    return 0;
}
