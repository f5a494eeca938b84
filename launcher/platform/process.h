#pragma once
// Processes of the operating system: listing the running ones, starting a program detached
// from the launcher, and waiting for a process to end. Paths and names are UTF-8.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/core/command_line.h"

namespace qm::os {

// How a message names a system error code: "Windows error" on Windows, "error" elsewhere.
extern const char* const kSystemErrorName;

// Calls `visit` with the id and executable file name of every running process (Toolhelp
// snapshot / /proc) until it returns false. False when the process list cannot be taken.
// On POSIX the name is the base name of the executable link, or of argv[0] when the link
// cannot be read (another user's process); processes that already ended (zombies), are ending
// (their executable link is gone) or run no program (kernel threads) are skipped.
bool forEachProcess(
    const std::function<bool(std::uint32_t pid, const std::string& fileName)>& visit);

// What processImagePath learned about a process.
enum class ImageLookup {
    Found,   // `imagePath` holds the image path
    Hidden,  // the process runs but may not be looked into
    Ended,   // the process has ended (or is ending) since it was listed
};

// The full image path of a process (QueryFullProcessImageNameW / readlink of /proc/<pid>/exe).
ImageLookup processImagePath(std::uint32_t pid, std::string& imagePath);

// A program path in the form processImagePath reports it: with symbolic links resolved on POSIX,
// where the kernel names the resolved file; unchanged on Windows, or when it cannot be resolved.
std::string imagePathForm(const std::string& path);

// True when the program file at `path` is started through an interpreter named on its first
// line ("#!", POSIX): the running process is then the interpreter, with the file as its script
// argument. Always false on Windows, which starts no program that way.
bool startsThroughInterpreter(const std::string& path);

// The script a process runs through an interpreter: its first argument that is not an option
// (or the one after "--"), made absolute against the process's working folder, with symbolic
// links resolved (/proc/<pid>/cmdline and /proc/<pid>/cwd). False when the process has no such
// argument, the file cannot be found, or the process cannot be looked into; always false on
// Windows, the counterpart of startsThroughInterpreter.
bool processScriptPath(std::uint32_t pid, std::string& scriptPath);

// Starts `application` with `arguments` in `workingFolder` (the caller's folder when empty),
// detached: no handle or descriptor of the launcher is inherited and the launcher keeps nothing
// open for the child. On Windows the command line is buildCommandLine's; on POSIX the child gets
// its own session, standard streams on /dev/null and argv = application, arguments.
// On failure `errorCode` is GetLastError / the errno value and `processId` is 0.
bool startDetachedProcess(const std::string& application,
                          const std::vector<ProgramArgument>& arguments,
                          const std::string& workingFolder, std::uint32_t& processId,
                          std::uint32_t& errorCode);

enum class WaitResult {
    Exited,    // the process ended, or no process has this id
    TimedOut,  // still running when the time was up
    Failed,    // the process exists but cannot be waited for (for example access denied)
};

// Waits until the process ends or `timeoutMs` passes.
WaitResult waitForProcessExit(std::uint32_t pid, std::uint32_t timeoutMs);

}  // namespace qm::os
