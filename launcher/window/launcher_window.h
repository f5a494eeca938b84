#pragma once
// The window's behaviour, apart from the operating system: what the mouse and the keys do, when
// the animation timer runs, how state changes reach the screen and the order in which the
// window closes. The native window (launcher/platform/native_window.h) reports its events here
// and is steered back through os::NativeWindow.

#include <cstdint>
#include <string>

#include "launcher/patchnotes/changelog_fetcher.h"
#include "launcher/platform/native_window.h"
#include "launcher/status/server_status_monitor.h"
#include "launcher/window/assets.h"
#include "launcher/window/background.h"
#include "launcher/window/hit_target.h"
#include "launcher/window/layout.h"
#include "launcher/window/paint_state.h"
#include "launcher/window/window_services.h"

namespace qm {

class LauncherApp;

inline constexpr const char* kWindowClassName = "QuillmereLauncherWindow";
inline constexpr const char* kWindowTitle = "Quillmere KV";
inline constexpr unsigned kAnimationPeriodMs = 33;
inline constexpr std::uint32_t kNoticeDurationMs = 6000;
// A window that is never painted (started minimised) starts its workers after this long.
inline constexpr std::uint32_t kWorkersLatestMs = 1000;

class LauncherWindow final : public os::WindowEvents {
  public:
    LauncherWindow(LauncherApp& app, WindowServices services = {});
    ~LauncherWindow() override;
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    // Loads art.png and launcher_logo.png.
    void loadImages();
    // Fonts, layout and an empty background cache for `scale`.
    void setScale(double scale);
    double scale() const { return view_.scale; }
    const WindowLayout& layout() const { return layout_; }
    // The native window this logic steers; set once it exists, before any event.
    void attach(os::NativeWindow* window) { window_ = window; }
    // Starts the server monitor and the first patch-notes fetch, both reporting through
    // notifyStateChanged.
    void startWorkers();
    // The workers and the first update run (a check), once the first frame is on the screen:
    // started before it, they would compete with it for the processor, and the first frame
    // needs nothing they find. A window that is never painted starts them after
    // kWorkersLatestMs on the animation timer; a window closed before either never starts them.
    void startWorkersAfterFirstFrame();
    bool workersPending() const { return workersPending_; }
    // After the loop, once the window is gone: stops the monitor, the patch-notes fetch and
    // the update run (each harmless the second time).
    void stopWorkers();
    // Drops the cached background, the fonts and the images.
    void releaseResources();

    HitTarget hitTest(int x, int y) const;
    // A click on `target`, when its guard lets it through.
    void activateTarget(HitTarget target);
    // A transient message line shown for six seconds.
    void showNotice(const std::string& text);
    // Runs the animation timer exactly while something on screen moves.
    void updateAnimationTimer(const LauncherSnapshot& snapshot);

    // State for tests and diagnostics.
    const WindowViewState& view() const { return view_; }
    bool closing() const { return closing_; }
    bool timerRunning() const { return timerRunning_; }
    ServerStatusMonitor& monitor() { return monitor_; }
    ChangelogFetcher& changelog() { return changelog_; }

    // os::WindowEvents
    void paint(os::Canvas& canvas) override;
    bool isDragArea(int x, int y) override;
    os::Cursor cursorAt(int x, int y) override;
    void mouseMoved(int x, int y) override;
    void mouseLeft() override;
    void buttonDown(int x, int y) override;
    void buttonUp(int x, int y) override;
    bool wheel(int delta) override;
    bool keyDown(os::Key key) override;
    void timerTick() override;
    void stateChanged() override;
    void scaleChanged(double scale, int suggestedX, int suggestedY) override;
    void closeRequested() override;
    void destroyed() override;
    void firstFrameShown() override;

  private:
    void startPendingWorkers();
    bool handCursorFor(HitTarget target, const LauncherSnapshot& snapshot) const;
    void activatePlay();
    void openConfiguredLink(HitTarget target);
    void setChangelogOpen(bool open);
    void invalidateAll();

    LauncherApp& app_;
    WindowServices services_;
    os::NativeWindow* window_ = nullptr;
    ServerStatusMonitor monitor_;
    ChangelogFetcher changelog_;
    DrawingResources resources_;
    BackgroundCache background_;
    WindowLayout layout_;
    // scale, hover, pressed, notice, animation start and the overlay's scroll.
    WindowViewState view_;
    bool timerRunning_ = false;
    bool closing_ = false;
    bool workersPending_ = false;
    std::uint32_t workersPendingSince_ = 0;
};

}  // namespace qm
