#include "launcher/controller/game_client.h"

#include <cwctype>
#include <filesystem>

#include "launcher/core/command_line.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/files.h"
#include "launcher/platform/process.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

// Windows compares file names with the C runtime's wide lowercase; elsewhere the file system
// tells letter cases apart, and so does this comparison.
std::string comparable(const std::string& text) {
    if (!os::kPathsIgnoreCase) {
        return text;
    }
    std::wstring wide = utf8ToWide(text);
    for (wchar_t& c : wide) {
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    }
    return wideToUtf8(wide);
}

std::string fileNameKey(const std::string& path) {
    return comparable(pathToUtf8(pathFromUtf8(path).filename()));
}

std::string pathKey(const std::string& path) {
    return comparable(pathToUtf8(pathFromUtf8(path).lexically_normal()));
}

}  // namespace

bool isGameClientRunning(const std::string& clientPath, const ProcessSource& processes) {
    if (clientPath.empty()) {
        return false;
    }
    // The system names a program started through a symbolic link by the link's target.
    const std::string resolved = os::imagePathForm(clientPath);
    const std::string key = pathKey(resolved);
    const std::string names[] = {fileNameKey(clientPath), fileNameKey(resolved)};
    const bool script = processes.scriptPath && os::startsThroughInterpreter(resolved);
    bool running = false;
    processes.forEach([&](std::uint32_t pid, const std::string& fileName) {
        const std::string name = comparable(fileName);
        if (name == names[0] || name == names[1]) {
            std::string imagePath;
            // A process we may not look into is taken for the client: starting a second client
            // or updating under a running one is worse than waiting.
            const os::ImageLookup image = processes.imagePath(pid, imagePath);
            if (image == os::ImageLookup::Hidden ||
                (image == os::ImageLookup::Found && pathKey(imagePath) == key)) {
                running = true;
                return false;
            }
        }
        std::string scriptPath;
        if (script && processes.scriptPath(pid, scriptPath) && pathKey(scriptPath) == key) {
            running = true;
            return false;
        }
        return true;
    });
    return running;
}

bool isGameClientRunning(const std::string& clientPath) {
    return isGameClientRunning(
        clientPath, ProcessSource{os::forEachProcess, os::processImagePath, os::processScriptPath});
}

bool startGameClient(const std::string& clientPath, const std::string& installDir,
                     std::string& error) {
    if (clientPath.empty() || !os::isRegularFile(clientPath)) {
        error = "The game executable is missing. Use Repair files.";
        logError("Client executable missing: " + clientPath);
        return false;
    }
    std::uint32_t processId = 0;
    std::uint32_t code = 0;
    if (!os::startDetachedProcess(clientPath, {}, trimFolderSeparators(installDir), processId,
                                  code)) {
        const std::string number = std::to_string(code);
        error =
            std::string("Could not start the game (") + os::kSystemErrorName + " " + number + ").";
        logError("CreateProcess failed for " + clientPath + ": " + number);
        return false;
    }
    logInfo("Client started: " + clientPath);
    return true;
}

}  // namespace qm
