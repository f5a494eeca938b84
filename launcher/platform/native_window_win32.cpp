// The launcher's window on Windows: a borderless Win32 window whose every pixel the window logic
// draws through an off-screen GDI canvas, with DWM's dark frame and rounded corners.

#include "launcher/platform/native_window.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "launcher/core/log.h"
#include "launcher/platform/canvas_dc_win32.h"
#include "launcher/platform/display_scale.h"
#include "launcher/platform/first_frame.h"
#include "launcher/platform/text.h"
#include "launcher/platform/window_dpi_win32.h"

namespace qm::os {

namespace {

// Posted by postStateChanged; wParam and lParam are 0.
constexpr UINT kStateChangedMessage = WM_APP + 1;
constexpr UINT_PTR kAnimationTimerId = 1;
constexpr WORD kIconResource = 101;
// DWM attributes by number: the SDK of older compilers does not name them.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmWindowCornerPreference = 33;
constexpr DWORD kDwmCornerRound = 2;

constexpr DWORD kWindowStyle = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;

double scaleOfDpi(UINT dpi) {
    if (const auto pinned = scaleOverride()) {
        return *pinned;
    }
    return dpi / 96.0;
}

Key keyOf(WPARAM virtualKey) {
    switch (virtualKey) {
        case VK_ESCAPE:
            return Key::Escape;
        case VK_RETURN:
            return Key::Return;
        default:
            return Key::Other;
    }
}

// Registers the window class once per process and name; a class that exists already is fine.
bool registerWindowClass(const std::wstring& name, WNDPROC procedure, std::string& error) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = 0;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // No background brush: every paint covers the whole client area itself.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszClassName = name.c_str();
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = "The window class could not be registered (error " +
                std::to_string(::GetLastError()) + ")";
        return false;
    }
    return true;
}

class Win32NativeWindow final : public NativeWindow {
  public:
    explicit Win32NativeWindow(WindowEvents& events) : events_(events) {}

    ~Win32NativeWindow() override {
        // A window that is still there when its owner lets go ends quietly: the owner is no
        // longer listening, and no loop waits for a quit message.
        if (HWND window = hwnd_.load()) {
            quiet_ = true;
            ::DestroyWindow(window);
        }
    }

    Win32NativeWindow(const Win32NativeWindow&) = delete;
    Win32NativeWindow& operator=(const Win32NativeWindow&) = delete;

    bool create(const NativeWindowOptions& options, std::string& error) {
        if (options.width <= 0 || options.height <= 0) {
            error = "Invalid window size " + std::to_string(options.width) + " x " +
                    std::to_string(options.height);
            return false;
        }
        const std::wstring className = utf8ToWide(options.className);
        if (!registerWindowClass(className, &Win32NativeWindow::windowProcedure, error)) {
            return false;
        }
        // Centred on the work area (the desktop without the taskbar).
        RECT work{0, 0, options.width, options.height};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const int x = work.left + (work.right - options.width - work.left) / 2;
        const int y = work.top + (work.bottom - options.height - work.top) / 2;
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        HWND window = ::CreateWindowExW(
            WS_EX_APPWINDOW, className.c_str(), utf8ToWide(options.title).c_str(), kWindowStyle, x,
            y, options.width, options.height, nullptr, nullptr, instance, this);
        if (window == nullptr) {
            error =
                "The window could not be created (error " + std::to_string(::GetLastError()) + ")";
            return false;
        }
        if (HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource))) {
            ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        }
        // A dark frame with rounded corners where DWM offers them; older systems and Wine
        // ignore the calls, which is fine.
        const BOOL dark = TRUE;
        ::DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof dark);
        const DWORD corners = kDwmCornerRound;
        ::DwmSetWindowAttribute(window, kDwmWindowCornerPreference, &corners, sizeof corners);
        const MARGINS margins{1, 1, 1, 1};
        ::DwmExtendFrameIntoClientArea(window, &margins);
        return true;
    }

    double scale() override { return scaleOfDpi(queryWindowDpi(hwnd_.load())); }

    void resize(int width, int height) override {
        if (HWND window = hwnd_.load(); window != nullptr && width > 0 && height > 0) {
            ::SetWindowPos(window, nullptr, 0, 0, width, height,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    void moveAndResize(int x, int y, int width, int height) override {
        if (HWND window = hwnd_.load(); window != nullptr && width > 0 && height > 0) {
            ::SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }

    void show() override {
        if (HWND window = hwnd_.load()) {
            // The first frame is drawn while the window is still hidden; showing it then only
            // copies the frame (the erase and the paint), so the player never sees the window
            // empty (black) while the slow first paint runs.
            RECT client{};
            ::GetClientRect(window, &client);
            if (ensureCanvas(client.right - client.left, client.bottom - client.top)) {
                events_.paint(*canvas_);
                frameReady_ = true;
            }
            ::ShowWindow(window, SW_SHOW);
            ::UpdateWindow(window);
        }
    }

    void hide() override {
        if (HWND window = hwnd_.load()) {
            ::ShowWindow(window, SW_HIDE);
        }
    }

    void minimize() override {
        if (HWND window = hwnd_.load()) {
            ::ShowWindow(window, SW_MINIMIZE);
        }
    }

    void bringForward() override {
        if (HWND window = hwnd_.load()) {
            ::ShowWindow(window, ::IsIconic(window) ? SW_RESTORE : SW_SHOW);
            ::SetForegroundWindow(window);
        }
    }

    void invalidate() override {
        if (HWND window = hwnd_.load()) {
            ::InvalidateRect(window, nullptr, FALSE);
        }
    }

    void repaintNow() override {
        if (HWND window = hwnd_.load()) {
            ::UpdateWindow(window);
        }
    }

    void invalidate(const PixelRect& area) override {
        if (HWND window = hwnd_.load(); window != nullptr && !area.empty()) {
            const RECT rect{area.left, area.top, area.right, area.bottom};
            ::InvalidateRect(window, &rect, FALSE);
        }
    }

    void startTimer(unsigned periodMs) override {
        if (HWND window = hwnd_.load()) {
            timerRunning_ = ::SetTimer(window, kAnimationTimerId, periodMs, nullptr) != 0;
        }
    }

    void stopTimer() override {
        if (HWND window = hwnd_.load()) {
            ::KillTimer(window, kAnimationTimerId);
        }
        // A tick that was queued before the timer stopped is dropped when it arrives.
        timerRunning_ = false;
    }

    // A post fails only when the thread's message queue is full; the request is then kept here
    // and delivered once the loop has taken a message, so that the window logic's one-pending
    // flag is never left set without a message on its way (the window would stop updating).
    void postClose() override {
        HWND window = hwnd_.load();
        if (window != nullptr && !::PostMessageW(window, WM_CLOSE, 0, 0)) {
            closeMissed_.store(true);
        }
    }

    void postStateChanged() override {
        HWND window = hwnd_.load();
        if (window != nullptr && !::PostMessageW(window, kStateChangedMessage, 0, 0)) {
            stateChangeMissed_.store(true);
        }
    }

    void destroy() override {
        if (HWND window = hwnd_.load()) {
            ::DestroyWindow(window);
        }
    }

    int run() override {
        MSG message{};
        for (;;) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got == 0) {
                return static_cast<int>(message.wParam);
            }
            if (got == -1) {
                logError("The window's message loop failed (error " +
                         std::to_string(::GetLastError()) + ")");
                destroy();
                return 1;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
            deliverMissedRequests();
        }
    }

  private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            auto* self = static_cast<Win32NativeWindow*>(create->lpCreateParams);
            self->hwnd_.store(window);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self =
            reinterpret_cast<Win32NativeWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) {
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
        if (message == WM_NCDESTROY) {
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->hwnd_.store(nullptr);
            return ::DefWindowProcW(window, message, wParam, lParam);
        }
        LRESULT result = 0;
        if (self->handle(window, message, wParam, lParam, result)) {
            return result;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    // True when the message was handled here and `result` is its answer; false for the
    // default processing.
    bool handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
        if (quiet_) {
            return false;
        }
        const int x = GET_X_LPARAM(lParam);
        const int y = GET_Y_LPARAM(lParam);
        switch (message) {
            case WM_PAINT:
                paint(window);
                return true;
            case WM_ERASEBKGND:
                // The last frame rather than nothing: a window that is being shown or uncovered
                // is never black before its paint arrives, and never flickers.
                copyFrame(reinterpret_cast<HDC>(wParam), window);
                result = 1;
                return true;
            case WM_NCHITTEST: {
                // Every pixel that no widget claims drags the window; there is no sizing border.
                POINT point{x, y};
                ::ScreenToClient(window, &point);
                result = events_.isDragArea(point.x, point.y) ? HTCAPTION : HTCLIENT;
                return true;
            }
            case WM_SETCURSOR:
                return LOWORD(lParam) == HTCLIENT && setHandCursor(window, result);
            case WM_MOUSEMOVE:
                events_.mouseMoved(x, y);
                if (!trackingMouse_) {
                    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
                    trackingMouse_ = ::TrackMouseEvent(&track) != FALSE;
                }
                return true;
            case WM_MOUSELEAVE:
                trackingMouse_ = false;
                events_.mouseLeft();
                return true;
            case WM_LBUTTONDOWN:
                // Held until the button is released, so the release always arrives.
                ::SetCapture(window);
                events_.buttonDown(x, y);
                return true;
            case WM_LBUTTONUP:
                ::ReleaseCapture();
                events_.buttonUp(x, y);
                return true;
            case WM_MOUSEWHEEL:
                return events_.wheel(GET_WHEEL_DELTA_WPARAM(wParam));
            case WM_KEYDOWN:
                return events_.keyDown(keyOf(wParam));
            case WM_TIMER:
                if (wParam != kAnimationTimerId) {
                    return false;
                }
                if (timerRunning_) {
                    events_.timerTick();
                }
                return true;
            case kStateChangedMessage:
                events_.stateChanged();
                return true;
            case WM_DPICHANGED: {
                // The vertical DPI; the suggested rectangle gives only the position, the size
                // follows the window logic's layout at the new scale.
                const auto* suggested = reinterpret_cast<const RECT*>(lParam);
                const UINT dpi = HIWORD(wParam);
                if (dpi != 0 && suggested != nullptr) {
                    events_.scaleChanged(scaleOfDpi(dpi), suggested->left, suggested->top);
                }
                return true;
            }
            case WM_CLOSE:
                // The window logic closes in its own order and destroys the window itself.
                events_.closeRequested();
                return true;
            case WM_DESTROY:
                ::KillTimer(window, kAnimationTimerId);
                timerRunning_ = false;
                events_.destroyed();
                ::PostQuitMessage(0);
                return true;
            default:
                return false;
        }
    }

    bool setHandCursor(HWND window, LRESULT& result) {
        POINT point{};
        if (!::GetCursorPos(&point) || !::ScreenToClient(window, &point) ||
            events_.cursorAt(point.x, point.y) != Cursor::Hand) {
            return false;  // the class's arrow
        }
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        result = TRUE;
        return true;
    }

    // Draws the whole client area into the off-screen canvas and copies it to the screen in one
    // BitBlt. The update region does not limit the drawing; the paint DC clips the copy to it.
    void paint(HWND window) {
        PAINTSTRUCT paintStruct{};
        HDC target = ::BeginPaint(window, &paintStruct);
        RECT client{};
        ::GetClientRect(window, &client);
        const int width = client.right - client.left;
        const int height = client.bottom - client.top;
        bool shown = false;
        if (target != nullptr && ensureCanvas(width, height)) {
            // The frame show() drew while hiding the window is still current.
            if (!frameReady_) {
                events_.paint(*canvas_);
            }
            frameReady_ = false;
            shown = copyFrame(target, window);
        }
        ::EndPaint(window, &paintStruct);
        if (shown && !firstFrameReported_) {
            firstFrameReported_ = true;
            logFirstFrame();
            events_.firstFrameShown();
        }
    }

    // Copies the off-screen frame to `target`; false when there is none.
    bool copyFrame(HDC target, HWND window) {
        HDC source = canvas_ ? imageCanvasDc(*canvas_) : nullptr;
        RECT client{};
        if (target == nullptr || source == nullptr || !::GetClientRect(window, &client)) {
            return false;
        }
        const int width = std::min<int>(client.right - client.left, canvas_->width());
        const int height = std::min<int>(client.bottom - client.top, canvas_->height());
        return ::BitBlt(target, 0, 0, width, height, source, 0, 0, SRCCOPY) != FALSE;
    }

    // The canvas is kept while the client size stays the same.
    bool ensureCanvas(int width, int height) {
        if (width <= 0 || height <= 0) {
            return false;
        }
        if (canvas_ && canvas_->width() == width && canvas_->height() == height) {
            return true;
        }
        std::string error;
        canvas_ = createImageCanvas(width, height, error);
        if (canvas_ && imageCanvasDc(*canvas_) == nullptr) {
            canvas_.reset();
            error = "the canvas has no device context";
        }
        if (!canvas_ && !reportedPaintFailure_) {
            reportedPaintFailure_ = true;
            logError("The window cannot paint: " + error);
        }
        return canvas_ != nullptr;
    }

    void deliverMissedRequests() {
        if (hwnd_.load() != nullptr && stateChangeMissed_.exchange(false)) {
            events_.stateChanged();
        }
        if (hwnd_.load() != nullptr && closeMissed_.exchange(false)) {
            events_.closeRequested();
        }
    }

    WindowEvents& events_;
    // Read by postStateChanged on any thread; set and cleared by the window procedure.
    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<bool> stateChangeMissed_{false};
    std::atomic<bool> closeMissed_{false};
    std::unique_ptr<ImageCanvas> canvas_;
    bool trackingMouse_ = false;
    bool timerRunning_ = false;
    bool firstFrameReported_ = false;
    // show() drew the frame the first paint copies.
    bool frameReady_ = false;
    bool reportedPaintFailure_ = false;
    bool quiet_ = false;
};

}  // namespace

std::unique_ptr<NativeWindow> createNativeWindow(const NativeWindowOptions& options,
                                                 WindowEvents& events, std::string& error) {
    auto window = std::make_unique<Win32NativeWindow>(events);
    if (!window->create(options, error)) {
        return nullptr;
    }
    return window;
}

}  // namespace qm::os
