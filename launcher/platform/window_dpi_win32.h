#pragma once
// The DPI of a window on Windows, for the window backend and its tests.

#include <windows.h>

namespace qm::os {

// The window's DPI through GetDpiForWindow where the system has it (Windows 10 1607 and later,
// looked up at run time), otherwise, or without a window, the screen's LOGPIXELSX; 96 when
// neither says.
UINT queryWindowDpi(HWND window);

}  // namespace qm::os
