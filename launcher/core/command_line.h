#pragma once
// How the launcher spells the programs it starts: the Windows command line and the folder a
// program is started in. Portable so that the exact quoting can be checked on every platform.

#include <string>
#include <vector>

namespace qm {

struct ProgramArgument {
    std::string text;
    // Enclosed in double quotation marks on the Windows command line (paths); numbers and
    // hashes go bare. POSIX passes every argument as it is.
    bool quoted = false;
};

// A double quotation mark, the application path, a double quotation mark, then for each
// argument a space and its text (quoted when asked). Only backslashes that end a quoted argument
// are doubled, as CommandLineToArgvW expects; nothing else is escaped: the launcher's paths never
// contain a double quotation mark (Windows forbids it in file names).
std::string buildCommandLine(const std::string& application,
                             const std::vector<ProgramArgument>& arguments);

// The folder without trailing separators, as a working folder or folder argument: removed while
// it is longer than 3 characters on Windows, so a drive root keeps its backslash ("C:\"), and
// longer than 1 elsewhere, so "/" stays. Windows removes both '\' and '/', POSIX only '/'.
std::string trimFolderSeparators(const std::string& folder);

}  // namespace qm
