// quillmere-update: the update run without a window.

#include "launcher/cli/console_stream.h"
#include "launcher/cli/front_end.h"
#include "launcher/core/paths.h"
#include "launcher/platform/console.h"
#include "launcher/platform/interrupt.h"

int main(int argc, char** argv) {
    // Interrupts are watched first, so that interruptRequested, polled through context.interrupted
    // while a run goes on, can report a Ctrl+C.
    qm::os::watchInterrupts();
    // Each stream flushes after every output operation and hands whole UTF-8 characters to its
    // standard stream, so output and errors keep their order.
    qm::ConsoleStream out([](std::string_view text) {
        return qm::os::writeStandardStream(qm::os::StandardStream::Output, text);
    });
    qm::ConsoleStream err([](std::string_view text) {
        return qm::os::writeStandardStream(qm::os::StandardStream::Error, text);
    });
    qm::FrontEndContext context{out, err};
    context.interactive = qm::os::standardOutputIsTerminal();
    context.interrupted = [] { return qm::os::interruptRequested(); };
    context.defaultInstallDir = qm::installFolder();
    return qm::runFrontEnd(qm::os::programArguments(argc, argv), context);
}
