/*
 * Reports a broken property by writing the file, line and message to stderr, flushing, and
 * aborting; printable wraps text in quotes and writes unusual bytes as \xNN.
 */
#include "fuzz/support/check.h"

#include <cstdio>
#include <cstdlib>

namespace qm::fuzz {

void fail(const char* file, int line, const std::string& message) {
    std::fprintf(stderr, "\n==== FUZZ FINDING at %s:%d\n%s\n", file, line, message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string printable(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Quote and backslash are escaped as well, so a"b comes out as "a\x22b" and the
        // surrounding quotes stay unambiguous.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
            out += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        }
    }
    return out + "\"";
}

}  // namespace qm::fuzz
