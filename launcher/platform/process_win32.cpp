#include "launcher/platform/process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "launcher/platform/text.h"

namespace qm::os {

const char* const kSystemErrorName = "Windows error";

namespace {

// Closes a kernel handle when it goes out of scope; both "no handle" values are ignored.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// The longest path the system can hand back.
constexpr DWORD kImagePathCapacity = 32768;

}  // namespace

bool forEachProcess(
    const std::function<bool(std::uint32_t pid, const std::string& fileName)>& visit) {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (!visit(entry.th32ProcessID, wideToUtf8(entry.szExeFile))) {
            break;
        }
    }
    return true;
}

ImageLookup processImagePath(std::uint32_t pid, std::string& imagePath) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        // An id that names no process any more: it ended after the snapshot was taken.
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? ImageLookup::Ended
                                                           : ImageLookup::Hidden;
    }
    std::wstring buffer(kImagePathCapacity, L'\0');
    DWORD size = kImagePathCapacity;
    if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) {
        return ImageLookup::Hidden;
    }
    buffer.resize(size);
    imagePath = wideToUtf8(buffer);
    return ImageLookup::Found;
}

std::string imagePathForm(const std::string& path) {
    return path;
}

bool startsThroughInterpreter(const std::string& /*path*/) {
    return false;
}

bool processScriptPath(std::uint32_t /*pid*/, std::string& /*scriptPath*/) {
    return false;
}

bool startDetachedProcess(const std::string& application,
                          const std::vector<ProgramArgument>& arguments,
                          const std::string& workingFolder, std::uint32_t& processId,
                          std::uint32_t& errorCode) {
    processId = 0;
    const std::wstring applicationName = utf8ToWide(application);
    // CreateProcessW may write into the command line, so it gets its own zero-ended buffer.
    const std::wstring line = utf8ToWide(buildCommandLine(application, arguments));
    std::vector<wchar_t> commandLine(line.begin(), line.end());
    commandLine.push_back(L'\0');
    const std::wstring folder = utf8ToWide(workingFolder);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(applicationName.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        errorCode = ::GetLastError();
        return false;
    }
    // The launcher does not track the program it started.
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    processId = info.dwProcessId;
    errorCode = 0;
    return true;
}

WaitResult waitForProcessExit(std::uint32_t pid, std::uint32_t timeoutMs) {
    Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process.valid()) {
        // No process has this id (any more).
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? WaitResult::Exited
                                                           : WaitResult::Failed;
    }
    switch (::WaitForSingleObject(process.get(), timeoutMs)) {
        case WAIT_OBJECT_0:
            return WaitResult::Exited;
        case WAIT_TIMEOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

}  // namespace qm::os
