/*
 * Formats a version followed by its decimal build number in parentheses.
 */
#include "launcher/window/display_text.h"

namespace qm {

std::string formatVersion(const std::string& version, std::int64_t build) {
    return version + " (build " + std::to_string(build) + ")";
}

}  // namespace qm
