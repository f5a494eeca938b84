/*
 * Writes text to standard output or standard error on Windows and collects the program's arguments
 * as UTF-8. writeStandardStream looks up the stream's handle. For a console it converts the UTF-8
 * text to UTF-16 for WriteConsoleW; for anything else, such as a file or pipe, it writes the bytes
 * with LF turned into CR LF. Both writers send at most kMaxPiece units per call and loop on
 * partial writes. They stop with false when a call fails or writes nothing. programArguments
 * rebuilds the arguments from the wide command line and falls back to argv.
 */
#include "launcher/platform/console.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>

#include "launcher/platform/text.h"

namespace qm::os {

namespace {

// WriteConsoleW and WriteFile take a 32-bit count; big texts go in pieces.
constexpr std::size_t kMaxPiece = 32 * 1024;

HANDLE standardHandle(StandardStream stream) {
    return ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// GetConsoleMode succeeds only for a console handle, so a redirected file or pipe answers false
// here.
bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

bool writeConsole(HANDLE console, std::string_view text) {
    const std::wstring wide = utf8ToWide(std::string(text));
    std::size_t done = 0;
    while (done < wide.size()) {
        std::size_t piece = std::min(wide.size() - done, kMaxPiece);
        // A surrogate pair stays in one piece.
        if (piece > 1 && done + piece < wide.size() && wide[done + piece - 1] >= 0xD800 &&
            wide[done + piece - 1] <= 0xDBFF) {
            // The piece > 1 test means a piece never shrinks to zero, so every round writes
            // something.
            --piece;
        }
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(piece), &written,
                             nullptr) ||
            written == 0) {
            // A call that reports zero written counts as a failure; otherwise done would never
            // grow and the loop would not end.
            return false;
        }
        done += written;
    }
    return true;
}

bool writeBytes(HANDLE file, std::string_view text) {
    // Line ends as the C runtime's text mode wrote them, so redirected output reads as any
    // other text file on Windows.
    std::string bytes;
    // Reserves one extra byte per 32 input bytes for the added CRs, so 64 bytes reserve 66. More
    // CRs simply grow the string.
    bytes.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        // Each LF gets a CR in front, whatever precedes it: "a\nb" becomes "a\r\nb".
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, kMaxPiece));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, piece, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

bool standardOutputIsTerminal() {
    const HANDLE out = standardHandle(StandardStream::Output);
    return out != nullptr && out != INVALID_HANDLE_VALUE && isConsole(out);
}

bool writeStandardStream(StandardStream stream, std::string_view text) {
    const HANDLE handle = standardHandle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // Empty text succeeds without a write and without asking whether the handle is a console.
    if (text.empty()) {
        return true;
    }
    return isConsole(handle) ? writeConsole(handle, text) : writeBytes(handle, text);
}

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    // Splitting the UTF-16 command line keeps characters that the ANSI code page of argv cannot
    // hold.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(wideToUtf8(wide[i]));
    }
    // The whole argument array is one allocation, freed only after every string has been copied
    // out.
    LocalFree(wide);
    return arguments;
}

}  // namespace qm::os
