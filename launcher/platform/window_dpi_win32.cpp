// DPI awareness and the display scale on Windows.

#include "launcher/platform/window_dpi_win32.h"

#include "launcher/platform/display_scale.h"
#include "launcher/platform/native_window.h"

namespace qm::os {

namespace {

// user32.dll is always loaded in a GUI program; it is not loaded here on purpose.
template <typename Function>
Function user32Function(const char* name) {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

}  // namespace

UINT queryWindowDpi(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    // Looked up once; a function-local static is initialised once even with several threads.
    static const auto getDpiForWindow = user32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (getDpiForWindow != nullptr && window != nullptr) {
        // 0 means the handle was not a window: the screen's DPI is the better answer then.
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    UINT dpi = 0;
    if (HDC screen = ::GetDC(nullptr)) {
        dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX));
        ::ReleaseDC(nullptr, screen);
    }
    return dpi == 0 ? 96 : dpi;
}

void enableDpiAwareness() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    using SetAware = BOOL(WINAPI*)();
    const auto setContext = user32Function<SetContext>("SetProcessDpiAwarenessContext");
    // -4: per-monitor awareness, version 2.
    if (setContext != nullptr && setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) {
        return;
    }
    if (const auto setAware = user32Function<SetAware>("SetProcessDPIAware")) {
        setAware();
    }
}

double primaryDisplayScale() {
    if (const auto pinned = scaleOverride()) {
        return *pinned;
    }
    return queryWindowDpi(nullptr) / 96.0;
}

}  // namespace qm::os
