/*
 * Writes text to the POSIX standard streams as raw bytes, checks whether standard output is a
 * terminal, and copies argv unchanged into strings.
 */
#include "launcher/platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace qm::os {

bool standardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool writeStandardStream(StandardStream stream, std::string_view text) {
    const int fd = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        // A write interrupted by a signal before writing anything is retried.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes written also fails, so the loop cannot spin forever.
        if (written <= 0) {
            return false;
        }
        // Partial writes advance the view; the loop continues with the rest.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace qm::os
