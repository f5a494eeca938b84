#include "launcher/platform/console.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "launcher/platform/text.h"

namespace qm::os {

bool standardOutputIsTerminal() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(wideToUtf8(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

}  // namespace qm::os
