/*
 * Provides the Windows versions of the same test helpers. Programs start through CreateProcessW
 * with a command line built by quoting each argument, and wide and utf8 convert paths between
 * UTF-8 and UTF-16. runProgram waits on the process handle and returns its exit code.
 * BackgroundProgram keeps the handle, so pid reports the id and the destructor waits for the
 * program to end. Both move blockers open the file through holdOpen with a limited share mode,
 * which makes renaming it fail until the OpenFile they return closes the handle.
 */
#include <windows.h>

#include "updater/test_process.h"

namespace qm::test {

const char* const kExecutableSuffix = ".exe";
const bool kPathsIgnoreCase = true;

namespace {

// The first call passes no buffer and only returns the length needed; the second call converts
// into a string of exactly that size.
std::wstring wide(const std::string& utf8) {
    // An empty input returns an empty string without calling the conversion.
    if (utf8.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(),
                        length);
    return result;
}

// Uses the same two-call sizing as wide, in the other direction.
std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        length, nullptr, nullptr);
    return result;
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged: backslashes count
// only before a quotation mark, where they are doubled.
std::wstring quoted(const std::wstring& argument) {
    std::wstring result = L"\"";
    // Holds the count of backslashes not yet written, because how many get written depends on the
    // character that follows them.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // For a\"b the single backslash before the quote is written three times and then the
        // quote, which the parser reads back as one backslash and one literal quote.
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

HANDLE start(const std::string& program, const std::vector<std::string>& arguments,
             DWORD* processId) {
    // The program is quoted into the command line as well, because the child receives the whole
    // line and reads its own name from its start.
    std::wstring commandLine = quoted(wide(program));
    for (const std::string& argument : arguments) {
        commandLine += L" " + quoted(wide(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command-line buffer, so it gets the mutable data() of a
    // local string; FALSE means no handles are inherited.
    if (!CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
        return nullptr;
    }
    // Only the process handle is kept; on failure nullptr is returned and processId is left as it
    // was.
    CloseHandle(process.hThread);
    *processId = process.dwProcessId;
    return process.hProcess;
}

class OpenFile : public MoveBlocker {
  public:
    explicit OpenFile(HANDLE file) : file_(file) {}
    ~OpenFile() override { CloseHandle(file_); }

  private:
    HANDLE file_;
};

// share decides which other opens are allowed while the handle lives, and leaving out
// FILE_SHARE_DELETE makes renames of the file fail. Returns nullptr when the file cannot be
// opened.
std::unique_ptr<MoveBlocker> holdOpen(const std::string& path, DWORD share) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<OpenFile>(file);
}

}  // namespace

struct BackgroundProgram::State {
    HANDLE process = nullptr;
    DWORD id = 0;
};

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& arguments)
    : state_(std::make_unique<State>()) {
    state_->process = start(program, arguments, &state_->id);
}

BackgroundProgram::~BackgroundProgram() {
    if (state_->process != nullptr) {
        // Waits with no time limit, so a program that never ends keeps the destructor waiting.
        WaitForSingleObject(state_->process, INFINITE);
        CloseHandle(state_->process);
    }
}

unsigned long BackgroundProgram::pid() const {
    // Reports 0 when the start failed, matching the POSIX version.
    return state_->process ? state_->id : 0;
}

std::string testProgramFolder() {
    // 32768 wide characters covers the longest extended-length Windows path.
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), 32768);
    // The returned count excludes the terminator, and a failure returns 0, which leaves the buffer
    // empty.
    buffer.resize(length);
    // Both separators are searched, since a module path may use either one.
    return utf8(buffer.substr(0, buffer.find_last_of(L"\\/")));
}

int runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    DWORD id = 0;
    const HANDLE process = start(program, arguments, &id);
    if (process == nullptr) {
        return -1;
    }
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

std::unique_ptr<MoveBlocker> blockMovingAside(const std::string& currentLauncher,
                                              const std::string& /*previousLauncher*/) {
    // Reading and writing stay shared but deleting does not, so the current launcher cannot be
    // renamed aside.
    return holdOpen(currentLauncher, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

std::unique_ptr<MoveBlocker> blockMovingIn(const std::string& stagedLauncher) {
    // Reading stays possible, so the hash check passes and only the move fails.
    return holdOpen(stagedLauncher, FILE_SHARE_READ);
}

}  // namespace qm::test
