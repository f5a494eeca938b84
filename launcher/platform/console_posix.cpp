#include "launcher/platform/console.h"

#include <unistd.h>

namespace qm::os {

bool standardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace qm::os
