#pragma once
// Assertions of the harnesses. A broken property is a finding like a crash: the message goes to
// stderr and the process aborts, so that libFuzzer keeps the input that broke it.

#include <string>

namespace qm::fuzz {

[[noreturn]] void fail(const char* file, int line, const std::string& message);

// The text in double quotes with every byte outside printable ASCII written as \xNN, for
// messages about inputs that hold control bytes, NULs or broken UTF-8.
std::string printable(const std::string& text);

}  // namespace qm::fuzz

// `detail` is only built when the check fails.
#define FUZZ_CHECK(condition, detail)                                                        \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            ::qm::fuzz::fail(__FILE__, __LINE__,                                             \
                             std::string("property broken: " #condition "\n  ") + (detail)); \
        }                                                                                    \
    } while (false)
