// The desktop's browser and the error box on Windows.

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "launcher/platform/browser_link.h"
#include "launcher/platform/native_window.h"
#include "launcher/platform/text.h"

namespace qm::os {

bool openLinkInBrowser(const std::string& url) {
    if (!isHttpsLink(url)) {
        return false;
    }
    // The shell's result is not looked at: the browser reports its own problems.
    ::ShellExecuteW(nullptr, L"open", utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return true;
}

void showErrorBox(const std::string& caption, const std::string& text) {
    ::MessageBoxW(nullptr, utf8ToWide(text).c_str(), utf8ToWide(caption).c_str(),
                  MB_ICONERROR | MB_OK);
}

}  // namespace qm::os
