#pragma once
// The launcher's one top-level window as the operating system provides it: a borderless window
// that the portable window logic fills and steers. The backend turns its native events into
// calls of WindowEvents on the thread that runs the loop; the portable side answers through
// NativeWindow. Nothing here knows about targets, snapshots or painting rules.

#include <memory>
#include <string>

#include "launcher/platform/canvas.h"

namespace qm::os {

class InstanceLock;

enum class Key { Escape, Return, Other };
enum class Cursor { Arrow, Hand };

// What the native window reports. Every call arrives on the thread that runs NativeWindow::run.
// Positions are in client pixels.
class WindowEvents {
  public:
    virtual ~WindowEvents() = default;

    // Draws the whole client area into `canvas` (its size is the window's); the backend shows
    // the result in one copy, so there is no flicker.
    virtual void paint(Canvas& canvas) = 0;
    // True for a pixel that belongs to no interactive target: pressing there drags the window.
    virtual bool isDragArea(int x, int y) = 0;
    // The cursor over the pixel.
    virtual Cursor cursorAt(int x, int y) = 0;
    virtual void mouseMoved(int x, int y) = 0;
    virtual void mouseLeft() = 0;
    // Left button; between down and up the mouse is captured, so the up always arrives.
    virtual void buttonDown(int x, int y) = 0;
    virtual void buttonUp(int x, int y) = 0;
    // The wheel turned by `delta` (120 per notch, positive away from the user). False when not
    // handled (the backend then does its default).
    virtual bool wheel(int delta) = 0;
    // False when not handled.
    virtual bool keyDown(Key key) = 0;
    // The animation timer fired.
    virtual void timerTick() = 0;
    // One queued postStateChanged reached the loop.
    virtual void stateChanged() = 0;
    // The window moved to a display of another scale (DPI / 96). The suggested position is
    // where the system wants the window's top-left corner.
    virtual void scaleChanged(double scale, int suggestedX, int suggestedY) = 0;
    // The user or the program asked the window to close (Close, Alt+F4, postClose, ...).
    virtual void closeRequested() = 0;
    // The window is gone; the loop ends after this call.
    virtual void destroyed() = 0;
    // The first painted frame has reached the screen (once per window).
    virtual void firstFrameShown() {}
};

struct NativeWindowOptions {
    // The window class a second start looks for (Windows) and the window's title.
    std::string className;
    std::string title;
    // Client size in pixels at the scale the window starts with; the window is centred on the
    // usable area of its display.
    int width = 0;
    int height = 0;
    // Come-forward requests of later starts are watched while the loop runs: the window is
    // restored (also from minimised) and raised. May be null.
    InstanceLock* instance = nullptr;
    // The icon the desktop shows for the window (taskbar, Alt-Tab); empty: none. Windows takes
    // the program's icon resource instead.
    Image icon;
};

class NativeWindow {
  public:
    virtual ~NativeWindow() = default;

    // The scale of the display the window is on (its DPI / 96).
    virtual double scale() = 0;
    virtual void resize(int width, int height) = 0;
    virtual void moveAndResize(int x, int y, int width, int height) = 0;
    // Shows the window and paints it once.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    // Restored if minimised, shown and brought to the foreground.
    virtual void bringForward() = 0;
    // Asks for a repaint of everything or of one area; repaints are merged until the loop is
    // idle.
    virtual void invalidate() = 0;
    virtual void invalidate(const PixelRect& area) = 0;
    // Paints what is invalid now, without waiting for the loop: for a change the player must
    // see before the program goes on with something slow.
    virtual void repaintNow() = 0;
    // The animation timer: one timerTick every periodMs until stopped.
    virtual void startTimer(unsigned periodMs) = 0;
    virtual void stopTimer() = 0;
    // Queues a close request for the loop (closeRequested follows later, never inside).
    virtual void postClose() = 0;
    // Any thread, never blocks: queues one stateChanged for the loop. The caller coalesces.
    virtual void postStateChanged() = 0;
    // Destroys the native window; destroyed() follows and run() returns.
    virtual void destroy() = 0;
    // Runs the loop until the window is destroyed; returns the process's exit code (0 after a
    // normal close).
    virtual int run() = 0;
};

// Null with the reason in `error` when the window cannot be created (no display, a backend
// this build does not have). The window is created hidden.
std::unique_ptr<NativeWindow> createNativeWindow(const NativeWindowOptions& options,
                                                 WindowEvents& events, std::string& error);

// Makes the process aware of each display's own scale before any window exists (Windows:
// per-monitor awareness version 2 where the system has it, else system awareness). Nothing to do
// elsewhere.
void enableDpiAwareness();

// The scale of the primary display before any window exists (DPI / 96; 1.0 when unknown). The
// environment variable QUILLMERE_LAUNCHER_SCALE (a decimal such as "1.25") overrides every scale
// this backend reports, for tests and screenshots.
double primaryDisplayScale();

// A modal error box without an owner window: the caption, the text, the error icon and OK.
void showErrorBox(const std::string& caption, const std::string& text);

}  // namespace qm::os
