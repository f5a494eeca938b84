// qm_window_probe CLASS: how the top-level window of class CLASS stands, for tests that drive the
// Windows programs from outside (under Wine, where the X server cannot tell whether a window is
// minimised). Prints "iconic 0|1 foreground 0|1" and exits 0; exits 1 when there is no such
// window.
// qm_window_probe --hold: keeps a hidden window until ended. Under Wine the desktop process that
// every window needs starts with the first window and ends soon after the last, so a benchmark
// of a program's first frame holds one open to time the program, not Wine's desktop, as on
// Windows, where the desktop is always there.
// qm_window_probe --started: prints "main N ms after the process started", the floor under
// every program's first frame (under Wine: loading and starting user32 and what it needs).

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    if (argc != 2) {
        std::fputs("usage: qm_window_probe CLASS | --hold | --started\n", stderr);
        return 2;
    }
    if (std::wstring(argv[1]) == L"--started") {
        FILETIME creation{};
        FILETIME exit{};
        FILETIME kernel{};
        FILETIME user{};
        if (!::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
            return 1;
        }
        // File times count 100 ns steps.
        std::printf("main %.0f ms after the process started\n",
                    static_cast<double>(ticksOf(now) - ticksOf(creation)) / 10000.0);
        return 0;
    }
    if (std::wstring(argv[1]) == L"--hold") {
        HWND window = ::CreateWindowExW(0, L"STATIC", L"qm_window_probe", WS_POPUP, 0, 0, 1, 1,
                                        nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (window == nullptr) {
            return 1;
        }
        MSG message{};
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::DispatchMessageW(&message);
        }
        return 0;
    }
    HWND window = ::FindWindowW(argv[1], nullptr);
    if (window == nullptr) {
        std::puts("no window");
        return 1;
    }
    std::printf("iconic %d foreground %d\n", ::IsIconic(window) ? 1 : 0,
                ::GetForegroundWindow() == window ? 1 : 0);
    return 0;
}
