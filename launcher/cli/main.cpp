// quillmere-update: the update run without a window.

#include <iostream>

#include "launcher/cli/front_end.h"
#include "launcher/core/paths.h"
#include "launcher/platform/console.h"
#include "launcher/platform/interrupt.h"

int main(int argc, char** argv) {
    qm::os::watchInterrupts();
    qm::FrontEndContext context{std::cout, std::cerr};
    context.interactive = qm::os::standardOutputIsTerminal();
    context.interrupted = [] { return qm::os::interruptRequested(); };
    context.defaultInstallDir = qm::installFolder();
    return qm::runFrontEnd(qm::os::programArguments(argc, argv), context);
}
