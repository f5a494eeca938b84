/*
 * Builds the file names of the launcher's own programs and of the default game client by appending
 * the platform's executable suffix to fixed stems, and recognises the launcher's programs among
 * relative paths.
 */
#include "launcher/core/names.h"

#include "launcher/core/paths.h"
#include "launcher/core/text.h"
#include "launcher/platform/system.h"

namespace qm {

std::string launcherExecutableName() {
    return std::string("QuillmereLauncher") + os::kExecutableSuffix;
}

std::string updaterExecutableName() {
    return std::string("QuillmereUpdater") + os::kExecutableSuffix;
}

std::string frontEndExecutableName() {
    return std::string("quillmere-update") + os::kExecutableSuffix;
}

std::string defaultClientExecutable() {
    return std::string("Quillmere") + os::kExecutableSuffix;
}

bool namesLauncherProgram(const std::string& relativePath) {
    // Both sides are lowered in ASCII after normalizing, so on Windows "./QUILLMERELAUNCHER.EXE"
    // matches, while a path into a subfolder never does.
    const std::string name = asciiLower(normalizeRelativePath(relativePath));
    return name == asciiLower(launcherExecutableName()) ||
           name == asciiLower(updaterExecutableName()) ||
           name == asciiLower(frontEndExecutableName());
}

}  // namespace qm
