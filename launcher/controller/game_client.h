#pragma once
// The game client: whether it is running, and starting it for Play.

#include <cstdint>
#include <functional>
#include <string>

#include "launcher/platform/process.h"

namespace qm {

// True when a running process is the client at `clientPath`: its executable file name matches
// and its image path is the same path after lexical normalisation (letter case folded where the
// file system folds it; on POSIX the client path's symbolic links resolved first, because the
// system reports images resolved, and the name of either form matches). A process with that name
// that cannot be opened, or whose image path cannot be read, counts as the client; one that ended
// after it was listed does not. A client that
// starts through an interpreter ("#!" on POSIX) runs as that interpreter: a process whose script
// argument is the client counts too. An empty path or an unreadable process list gives false.
// Safe on any thread; takes no lock.
bool isGameClientRunning(const std::string& clientPath);

// The running processes as isGameClientRunning sees them; the system's by default.
struct ProcessSource {
    std::function<bool(const std::function<bool(std::uint32_t, const std::string&)>&)> forEach;
    std::function<os::ImageLookup(std::uint32_t, std::string&)> imagePath;
    // The resolved script an interpreter process runs (os::processScriptPath); none when empty.
    std::function<bool(std::uint32_t, std::string&)> scriptPath;
};
bool isGameClientRunning(const std::string& clientPath, const ProcessSource& processes);

// Starts the client with no arguments in the install folder, detached. On failure `error` is
// the message for the player and the failure is logged; on success `error` is left unchanged.
// Main thread (Play).
bool startGameClient(const std::string& clientPath, const std::string& installDir,
                     std::string& error);

}  // namespace qm
