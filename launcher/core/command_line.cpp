#include "launcher/core/command_line.h"

#include "launcher/platform/system.h"

namespace qm {

std::string buildCommandLine(const std::string& application,
                             const std::vector<ProgramArgument>& arguments) {
    std::string line = "\"" + application + "\"";
    for (const ProgramArgument& argument : arguments) {
        line += ' ';
        if (argument.quoted) {
            line += '"';
            line += argument.text;
            // Backslashes right before the closing quotation mark would escape it for
            // CommandLineToArgvW ("C:\" would read as C:" and swallow the next argument); doubled,
            // they read as the backslashes themselves.
            for (std::size_t i = argument.text.size(); i > 0 && argument.text[i - 1] == '\\'; --i) {
                line += '\\';
            }
            line += '"';
        } else {
            line += argument.text;
        }
    }
    return line;
}

std::string trimFolderSeparators(const std::string& folder) {
    const bool windows = os::kPathSeparator == '\\';
    const std::size_t keep = windows ? 3 : 1;
    std::string result = folder;
    while (result.size() > keep && (result.back() == '/' || (windows && result.back() == '\\'))) {
        result.pop_back();
    }
    return result;
}

}  // namespace qm
