#include "launcher/platform/console.h"

#include <unistd.h>

namespace qm::os {

bool standardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

}  // namespace qm::os
