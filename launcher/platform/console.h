#pragma once
// Facts about the console a command-line program writes to.

namespace qm::os {

// True when standard output is an interactive terminal (progress lines may be redrawn in place).
bool standardOutputIsTerminal();

}  // namespace qm::os
