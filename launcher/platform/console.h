#pragma once
// Facts about the console a command-line program writes to.

#include <string>
#include <vector>

namespace qm::os {

// True when standard output is an interactive terminal (progress lines may be redrawn in place).
bool standardOutputIsTerminal();

// The program's arguments in UTF-8, the program name first (Windows reads the wide command line,
// since argv there is in the ANSI code page).
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace qm::os
