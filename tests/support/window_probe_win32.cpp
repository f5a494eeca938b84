// qm_window_probe CLASS: how the top-level window of class CLASS stands, for tests that drive the
// Windows programs from outside (under Wine, where the X server cannot tell whether a window is
// minimised). Prints "iconic 0|1 foreground 0|1" and exits 0; exits 1 when there is no such
// window.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: qm_window_probe CLASS\n", stderr);
        return 2;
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
