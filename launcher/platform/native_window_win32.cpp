// The window seam on Windows. The window itself is not built yet on this platform; the
// functions that need no window are.

#include "launcher/platform/native_window.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "launcher/platform/browser_link.h"
#include "launcher/platform/display_scale.h"
#include "launcher/platform/text.h"

namespace qm::os {

std::unique_ptr<NativeWindow> createNativeWindow(const NativeWindowOptions&, WindowEvents&,
                                                 std::string& error) {
    error = "This build has no window for Windows yet";
    return nullptr;
}

void enableDpiAwareness() {
    // user32.dll is always loaded in a GUI program; it is not loaded here on purpose.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return;
    }
    using SetContext = BOOL(WINAPI*)(HANDLE);
    using SetAware = BOOL(WINAPI*)();
    const auto setContext = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    // -4: per-monitor awareness, version 2.
    if (setContext != nullptr && setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) {
        return;
    }
    const auto setAware = reinterpret_cast<SetAware>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
    if (setAware != nullptr) {
        setAware();
    }
}

double primaryDisplayScale() {
    if (const auto pinned = scaleOverride()) {
        return *pinned;
    }
    UINT dpi = 0;
    using GetSystemDpi = UINT(WINAPI*)();
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto getDpiForSystem =
        user32 == nullptr ? nullptr
                          : reinterpret_cast<GetSystemDpi>(
                                reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
    if (getDpiForSystem != nullptr) {
        dpi = getDpiForSystem();
    } else if (HDC screen = GetDC(nullptr)) {
        dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
        ReleaseDC(nullptr, screen);
    }
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

bool openLinkInBrowser(const std::string& url) {
    if (!isHttpsLink(url)) {
        return false;
    }
    // The shell's result is not looked at: the browser reports its own problems.
    ShellExecuteW(nullptr, L"open", utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return true;
}

void showErrorBox(const std::string& caption, const std::string& text) {
    MessageBoxW(nullptr, utf8ToWide(text).c_str(), utf8ToWide(caption).c_str(),
                MB_ICONERROR | MB_OK);
}

}  // namespace qm::os
