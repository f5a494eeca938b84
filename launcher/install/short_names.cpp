#include "launcher/install/short_names.h"

#include <algorithm>

#include "launcher/core/paths.h"
#include "launcher/platform/files.h"

namespace qm {

bool namesShortAlias(const std::string& targetPath, const std::string& manifestPath,
                     std::string& longName) {
    longName.clear();
    const std::string longTarget = os::longPathName(targetPath);
    if (longTarget == targetPath) {
        return false;
    }
    // The long form keeps the number of components, so the manifest path's own components are
    // its last ones; the install root itself may be spelled with short names and is no concern.
    const std::string relative = normalizeRelativePath(manifestPath);
    const auto components =
        static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
    std::size_t start = longTarget.size();
    for (std::size_t found = 0; start > 0;) {
        const char c = longTarget[start - 1];
        if ((c == '/' || c == '\\') && ++found == components) {
            break;
        }
        --start;
    }
    const std::string tail = normalizeRelativePath(longTarget.substr(start));
    if (tail == relative) {
        return false;
    }
    longName = tail;
    return true;
}

}  // namespace qm
