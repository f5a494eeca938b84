#include "launcher/core/names.h"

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

}  // namespace qm
