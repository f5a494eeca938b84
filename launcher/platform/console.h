#pragma once
// The console a command-line program writes to.

#include <string>
#include <string_view>
#include <vector>

namespace qm::os {

enum class StandardStream { Output, Error };

// True when standard output is an interactive terminal (progress lines may be redrawn in place).
bool standardOutputIsTerminal();

// Writes UTF-8 text to standard output or standard error. A Windows console receives it as
// UTF-16 (WriteConsoleW), so every character shows whatever the console's code page is; a pipe
// or a file receives the UTF-8 bytes, with CR LF line ends on Windows as text files have there.
// The text should end on a whole character. False when it could not be written.
bool writeStandardStream(StandardStream stream, std::string_view text);

// The program's arguments in UTF-8, the program name first (Windows reads the wide command line,
// since argv there is in the ANSI code page).
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace qm::os
