#include "launcher/platform/native_window.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "launcher/core/log.h"
#include "launcher/platform/activation_watch_posix.h"
#include "launcher/platform/canvas_pixels_posix.h"
#include "launcher/platform/display_scale.h"
#include "launcher/platform/first_frame.h"
#include "launcher/platform/sdl_video_posix.h"
#include "launcher/platform/window_icon_posix.h"

namespace qm::os {

namespace {

using sdl::LoopEvent;

struct WindowRelease {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct RendererRelease {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct TextureRelease {
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
struct CursorRelease {
    void operator()(SDL_Cursor* cursor) const { SDL_FreeCursor(cursor); }
};

// Every event the backend pushes carries the serial of the window that queued it, so that an
// event left in SDL's process-wide queue never reaches a later window of the same process.
std::atomic<std::int32_t> lastWindowSerial{0};

// The timer's callback runs on SDL's timer thread and may still be running after the timer was
// removed, so it touches nothing that a window owns. At most one tick waits in the queue, as
// Windows never queues two WM_TIMER messages: a slow paint skips ticks instead of piling them up.
std::atomic<bool> tickQueued{false};

// The callback's parameter: the window serial in the high half, the timer generation in the low.
void* timerParameter(std::int32_t serial, std::uint32_t generation) {
    return reinterpret_cast<void*>(
        (static_cast<std::uintptr_t>(static_cast<std::uint32_t>(serial)) << 32) | generation);
}

bool pushLoopEvent(LoopEvent kind, std::int32_t serial, void* data = nullptr) {
    SDL_Event event{};
    event.type = sdl::eventType(kind);
    event.user.code = serial;
    event.user.data1 = data;
    return SDL_PushEvent(&event) == 1;
}

Uint32 onTimer(Uint32 interval, void* parameter) {
    const auto value = reinterpret_cast<std::uintptr_t>(parameter);
    if (!tickQueued.exchange(true) &&
        !pushLoopEvent(LoopEvent::TimerTick, static_cast<std::int32_t>(value >> 32), parameter)) {
        tickQueued.store(false);
    }
    return interval;
}

// The merged area that waits for a repaint; empty when nothing does.
class DirtyArea {
  public:
    void add(const PixelRect& area) {
        if (area.empty()) {
            return;
        }
        if (rect_.empty()) {
            rect_ = area;
            return;
        }
        rect_.left = std::min(rect_.left, area.left);
        rect_.top = std::min(rect_.top, area.top);
        rect_.right = std::max(rect_.right, area.right);
        rect_.bottom = std::max(rect_.bottom, area.bottom);
    }
    // The area within a client of the given size.
    PixelRect within(int width, int height) const {
        return PixelRect{std::max(rect_.left, 0), std::max(rect_.top, 0),
                         std::min(rect_.right, width), std::min(rect_.bottom, height)};
    }
    bool empty() const { return rect_.empty(); }
    void clear() { rect_ = PixelRect{}; }

  private:
    PixelRect rect_;
};

constexpr PixelRect kEverything{-(1 << 20), -(1 << 20), 1 << 20, 1 << 20};

class SdlNativeWindow final : public NativeWindow {
  public:
    SdlNativeWindow(WindowEvents& events, std::int32_t serial) : events_(events), serial_(serial) {}

    ~SdlNativeWindow() override {
        stopTimer();
        activation_.reset();
        releaseWindow();
    }

    bool create(const NativeWindowOptions& options, std::string& error) {
        if (!sdl::ensureVideo(error)) {
            return false;
        }
        if (options.width <= 0 || options.height <= 0) {
            error = "Invalid window size " + std::to_string(options.width) + " x " +
                    std::to_string(options.height);
            return false;
        }
        // Centred on the usable area (without panels and docks) of the primary display, as
        // Windows centres on the work area.
        SDL_Rect usable{0, 0, options.width, options.height};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) {
            SDL_GetDisplayBounds(0, &usable);
        }
        const int x = usable.x + (usable.w - options.width) / 2;
        const int y = usable.y + (usable.h - options.height) / 2;
        window_.reset(SDL_CreateWindow(options.title.c_str(), x, y, options.width, options.height,
                                       SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS));
        if (!window_) {
            error = std::string("The window could not be created (") + SDL_GetError() + ")";
            return false;
        }
        windowId_ = SDL_GetWindowID(window_.get());
        setWindowIcon(window_.get(), options.icon);
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
        if (!renderer_) {
            error = std::string("The window has no renderer (") + SDL_GetError() + ")";
            releaseWindow();
            return false;
        }
        // Every pixel that no widget claims drags the window; there is no sizing border.
        SDL_SetWindowHitTest(window_.get(), &SdlNativeWindow::hitTest, this);
        arrow_.reset(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW));
        hand_.reset(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND));
        scale_ = sdl::displayScale(SDL_GetWindowDisplayIndex(window_.get()));
        if (options.instance != nullptr) {
            activation_ = ActivationWatch::start(*options.instance, [serial = serial_] {
                pushLoopEvent(LoopEvent::Activation, serial);
            });
        }
        return true;
    }

    double scale() override { return scale_; }

    void resize(int width, int height) override {
        if (window_ && width > 0 && height > 0) {
            SDL_SetWindowSize(window_.get(), width, height);
            invalidate();
        }
    }

    void moveAndResize(int x, int y, int width, int height) override {
        if (window_ && width > 0 && height > 0) {
            SDL_SetWindowPosition(window_.get(), x, y);
            SDL_SetWindowSize(window_.get(), width, height);
            invalidate();
        }
    }

    void show() override {
        if (!window_) {
            return;
        }
        // The first frame is drawn while the window is still hidden and shown the moment it is
        // mapped: the player never sees an empty (black) window while the slow first paint runs.
        invalidate();
        const bool drawn = drawFrame();
        SDL_ShowWindow(window_.get());
        if (drawn) {
            present();
        } else {
            paintNow();
        }
    }

    void hide() override {
        if (window_) {
            SDL_HideWindow(window_.get());
        }
    }

    void minimize() override {
        if (window_) {
            SDL_MinimizeWindow(window_.get());
        }
    }

    void bringForward() override {
        if (!window_) {
            return;
        }
        if ((SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_MINIMIZED) != 0) {
            SDL_RestoreWindow(window_.get());
        }
        SDL_ShowWindow(window_.get());
        SDL_RaiseWindow(window_.get());
    }

    void invalidate() override { dirty_.add(kEverything); }
    void invalidate(const PixelRect& area) override { dirty_.add(area); }
    void repaintNow() override { paintNow(); }

    void startTimer(unsigned periodMs) override {
        stopTimer();
        if (!window_) {
            return;
        }
        timer_ = SDL_AddTimer(std::max(1u, periodMs), &onTimer,
                              timerParameter(serial_, timerGeneration_));
    }

    void stopTimer() override {
        if (timer_ != 0) {
            SDL_RemoveTimer(timer_);
            timer_ = 0;
        }
        // A tick of the old timer that is still queued is recognised and dropped.
        ++timerGeneration_;
    }

    // A push fails only when SDL's queue is full; the request is then kept here and delivered
    // once the loop has drained the queue, so that the window logic's one-pending flag is never
    // left set without a message on its way (the window would stop updating).
    void postClose() override {
        if (!pushLoopEvent(LoopEvent::Close, serial_)) {
            closeMissed_.store(true);
        }
    }
    void postStateChanged() override {
        if (!pushLoopEvent(LoopEvent::StateChanged, serial_)) {
            stateChangeMissed_.store(true);
        }
    }

    void destroy() override {
        if (!window_) {
            return;
        }
        stopTimer();
        activation_.reset();
        releaseWindow();
        // Windows sends WM_DESTROY from inside DestroyWindow; the same order here.
        events_.destroyed();
    }

    int run() override {
        SDL_Event event;
        while (window_) {
            if (SDL_WaitEvent(&event) == 0) {
                logError(std::string("The window's event loop failed: ") + SDL_GetError());
                destroy();
                return 1;
            }
            handle(event);
            // Repaints wait until the queue is empty, so a burst of changes paints once.
            while (window_ && SDL_PollEvent(&event) == 1) {
                handle(event);
            }
            if (window_ && stateChangeMissed_.exchange(false)) {
                events_.stateChanged();
            }
            if (window_ && closeMissed_.exchange(false)) {
                events_.closeRequested();
            }
            if (window_) {
                paintIfNeeded();
            }
        }
        return 0;
    }

  private:
    static SDL_HitTestResult SDLCALL hitTest(SDL_Window*, const SDL_Point* point, void* data) {
        auto* self = static_cast<SdlNativeWindow*>(data);
        return self->events_.isDragArea(point->x, point->y) ? SDL_HITTEST_DRAGGABLE
                                                            : SDL_HITTEST_NORMAL;
    }

    void releaseWindow() {
        if (window_) {
            SDL_SetWindowHitTest(window_.get(), nullptr, nullptr);
        }
        if (capturing_) {
            SDL_CaptureMouse(SDL_FALSE);
            capturing_ = false;
        }
        canvas_.reset();
        texture_.reset();
        renderer_.reset();
        window_.reset();
        SDL_SetCursor(SDL_GetDefaultCursor());
        hand_.reset();
        arrow_.reset();
        currentCursor_ = nullptr;
    }

    bool mine(Uint32 windowId) const { return windowId == windowId_; }

    void handle(const SDL_Event& event) {
        switch (event.type) {
            case SDL_QUIT:
                // SIGINT or SIGTERM: close as the system's close request would.
                events_.closeRequested();
                return;
            case SDL_WINDOWEVENT:
                if (mine(event.window.windowID)) {
                    handleWindowEvent(event.window);
                }
                return;
            case SDL_MOUSEMOTION:
                if (mine(event.motion.windowID)) {
                    events_.mouseMoved(event.motion.x, event.motion.y);
                    updateCursor(event.motion.x, event.motion.y);
                }
                return;
            case SDL_MOUSEBUTTONDOWN:
                if (mine(event.button.windowID) && event.button.button == SDL_BUTTON_LEFT) {
                    // Held until the button is released, so the release always arrives.
                    capturing_ = SDL_CaptureMouse(SDL_TRUE) == 0;
                    events_.buttonDown(event.button.x, event.button.y);
                }
                return;
            case SDL_MOUSEBUTTONUP:
                if (mine(event.button.windowID) && event.button.button == SDL_BUTTON_LEFT) {
                    if (capturing_) {
                        SDL_CaptureMouse(SDL_FALSE);
                        capturing_ = false;
                    }
                    events_.buttonUp(event.button.x, event.button.y);
                    if (window_) {
                        updateCursor(event.button.x, event.button.y);
                    }
                }
                return;
            case SDL_MOUSEWHEEL:
                if (mine(event.wheel.windowID)) {
                    handleWheel(event.wheel);
                }
                return;
            case SDL_KEYDOWN:
                if (mine(event.key.windowID)) {
                    events_.keyDown(keyOf(event.key.keysym.sym));
                }
                return;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                // The texture's content is gone; the next paint makes it again.
                texture_.reset();
                invalidate();
                return;
            default:
                handleLoopEvent(event);
                return;
        }
    }

    void handleWindowEvent(const SDL_WindowEvent& event) {
        switch (event.event) {
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESTORED:
                exposed_ = true;
                presentPending_ = true;
                return;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                invalidate();
                return;
            case SDL_WINDOWEVENT_LEAVE:
                events_.mouseLeft();
                return;
            case SDL_WINDOWEVENT_CLOSE:
                events_.closeRequested();
                return;
            case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
                const double scale = sdl::displayScale(event.data1);
                if (std::fabs(scale - scale_) > 0.01) {
                    scale_ = scale;
                    // SDL suggests no position; the window keeps its top-left corner.
                    int x = 0;
                    int y = 0;
                    SDL_GetWindowPosition(window_.get(), &x, &y);
                    events_.scaleChanged(scale, x, y);
                }
                return;
            }
            default:
                return;
        }
    }

    void handleWheel(const SDL_MouseWheelEvent& wheel) {
        double notches = wheel.preciseY;
        if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
            notches = -notches;
        }
        const int delta = static_cast<int>(std::lround(notches * 120));
        if (delta != 0) {
            events_.wheel(delta);
        }
    }

    static Key keyOf(SDL_Keycode key) {
        switch (key) {
            case SDLK_ESCAPE:
                return Key::Escape;
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                return Key::Return;
            default:
                return Key::Other;
        }
    }

    void handleLoopEvent(const SDL_Event& event) {
        if (event.type < sdl::eventType(LoopEvent::StateChanged) ||
            event.type >= sdl::eventType(LoopEvent::Count) || event.user.code != serial_) {
            return;
        }
        const auto kind =
            static_cast<LoopEvent>(event.type - sdl::eventType(LoopEvent::StateChanged));
        switch (kind) {
            case LoopEvent::StateChanged:
                events_.stateChanged();
                return;
            case LoopEvent::TimerTick: {
                tickQueued.store(false);
                const auto value = reinterpret_cast<std::uintptr_t>(event.user.data1);
                if (timer_ != 0 && static_cast<std::uint32_t>(value) == timerGeneration_) {
                    events_.timerTick();
                }
                return;
            }
            case LoopEvent::Close:
                events_.closeRequested();
                return;
            case LoopEvent::Activation:
                bringForward();
                return;
            case LoopEvent::Count:
                return;
        }
    }

    void updateCursor(int x, int y) {
        SDL_Cursor* wanted = events_.cursorAt(x, y) == Cursor::Hand ? hand_.get() : arrow_.get();
        if (wanted != nullptr && wanted != currentCursor_) {
            SDL_SetCursor(wanted);
            currentCursor_ = wanted;
        }
    }

    void paintIfNeeded() {
        if (!dirty_.empty()) {
            paintNow();
        } else if (presentPending_) {
            present();
        }
    }

    // Draws the whole client area into the off-screen canvas, copies the invalidated part into
    // the streaming texture and shows the texture in one present: the screen never sees a half
    // drawn frame.
    void paintNow() {
        if (!window_ || dirty_.empty()) {
            return;
        }
        if ((SDL_GetWindowFlags(window_.get()) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0) {
            return;  // kept dirty until the window can be seen again
        }
        if (drawFrame()) {
            present();
        }
    }

    // Draws the whole client area into the off-screen canvas and copies the invalidated part
    // into the texture; false when nothing could be drawn.
    bool drawFrame() {
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window_.get(), &width, &height);
        if (!ensureSurfaces(width, height)) {
            return false;
        }
        events_.paint(*canvas_);
        if (!window_) {
            return false;
        }
        const PixelRect area = dirty_.within(width, height);
        dirty_.clear();
        const CanvasPixels pixels = canvasPixels(*canvas_);
        if (!area.empty() && pixels.data != nullptr) {
            // Only the invalidated part reaches the screen, as a Windows paint is clipped to
            // its update region.
            const SDL_Rect target{area.left, area.top, area.width(), area.height()};
            const auto* first = reinterpret_cast<const unsigned char*>(pixels.data) +
                                static_cast<std::ptrdiff_t>(area.top) * pixels.strideBytes +
                                static_cast<std::ptrdiff_t>(area.left) * 4;
            SDL_UpdateTexture(texture_.get(), &target, first, pixels.strideBytes);
        }
        return true;
    }

    bool ensureSurfaces(int width, int height) {
        if (canvas_ && texture_ && canvas_->width() == width && canvas_->height() == height) {
            return true;
        }
        std::string error;
        canvas_ = createImageCanvas(width, height, error);
        texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, width, height));
        if (!canvas_ || !texture_) {
            if (!reportedPaintFailure_) {
                reportedPaintFailure_ = true;
                logError("The window cannot paint: " +
                         (canvas_ ? std::string(SDL_GetError()) : error));
            }
            canvas_.reset();
            texture_.reset();
            dirty_.clear();
            return false;
        }
        // The window is opaque: the texture's alpha must not blend with anything.
        SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
        // A new texture holds nothing yet; all of it is uploaded.
        dirty_.add(kEverything);
        return true;
    }

    void present() {
        presentPending_ = false;
        if (!texture_) {
            invalidate();
            return;
        }
        SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
        SDL_RenderPresent(renderer_.get());
        if (exposed_ && !firstFrameReported_) {
            firstFrameReported_ = true;
            logFirstFrame();
            events_.firstFrameShown();
        }
    }

    WindowEvents& events_;
    const std::int32_t serial_;
    std::atomic<bool> stateChangeMissed_{false};
    std::atomic<bool> closeMissed_{false};
    std::unique_ptr<SDL_Window, WindowRelease> window_;
    std::unique_ptr<SDL_Renderer, RendererRelease> renderer_;
    std::unique_ptr<SDL_Texture, TextureRelease> texture_;
    std::unique_ptr<SDL_Cursor, CursorRelease> arrow_;
    std::unique_ptr<SDL_Cursor, CursorRelease> hand_;
    SDL_Cursor* currentCursor_ = nullptr;
    std::unique_ptr<ImageCanvas> canvas_;
    std::unique_ptr<ActivationWatch> activation_;
    Uint32 windowId_ = 0;
    double scale_ = 1.0;
    DirtyArea dirty_;
    SDL_TimerID timer_ = 0;
    std::uint32_t timerGeneration_ = 0;
    bool capturing_ = false;
    bool exposed_ = false;
    bool presentPending_ = false;
    bool firstFrameReported_ = false;
    bool reportedPaintFailure_ = false;
};

}  // namespace

std::unique_ptr<NativeWindow> createNativeWindow(const NativeWindowOptions& options,
                                                 WindowEvents& events, std::string& error) {
    auto window = std::make_unique<SdlNativeWindow>(events, ++lastWindowSerial);
    if (!window->create(options, error)) {
        return nullptr;
    }
    return window;
}

double primaryDisplayScale() {
    if (const auto pinned = scaleOverride()) {
        return *pinned;
    }
    std::string error;
    return sdl::ensureVideo(error) ? sdl::displayScale(0) : 1.0;
}

void enableDpiAwareness() {
    // X11 and Wayland have no process-wide DPI mode: the window reads each display's scale.
}

}  // namespace qm::os
