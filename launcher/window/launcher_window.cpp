#include "launcher/window/launcher_window.h"

#include <utility>

#include "launcher/core/launcher_app.h"
#include "launcher/window/paint_window.h"
#include "launcher/window/run_launcher_window.h"
#include "launcher/window/scaling.h"
#include "launcher/window/state_notification.h"

namespace qm {

LauncherWindow::LauncherWindow(LauncherApp& app, WindowServices services)
    : app_(app), services_(std::move(services)) {
    changelog_.app = &app_;
    setScale(1.0);
}

LauncherWindow::~LauncherWindow() = default;

void LauncherWindow::loadImages() {
    resources_.loadImages();
}

void LauncherWindow::setScale(double scale) {
    view_.scale = scale;
    resources_.fonts.create(scale);
    layout_ = computeLayout(scale, !app_.config.registerUrl.empty());
    background_.drop();
}

void LauncherWindow::startWorkers() {
    monitor_.start(app_.config, notifyStateChanged);
    changelog_.onChanged = notifyStateChanged;
    changelog_.start();
}

void LauncherWindow::startWorkersAfterFirstFrame() {
    workersPending_ = true;
    workersPendingSince_ = services_.tickCount();
    updateAnimationTimer(services_.copySnapshot(app_));
}

void LauncherWindow::startPendingWorkers() {
    if (!workersPending_ || closing_) {
        return;
    }
    workersPending_ = false;
    startWorkers();
    services_.startUpdateRun(app_, false);
    updateAnimationTimer(services_.copySnapshot(app_));
}

void LauncherWindow::firstFrameShown() {
    startPendingWorkers();
}

void LauncherWindow::stopWorkers() {
    monitor_.stop();
    changelog_.stop();
    services_.stopUpdateRun(app_);
}

void LauncherWindow::releaseResources() {
    background_.drop();
    resources_.release();
}

void LauncherWindow::invalidateAll() {
    window_->invalidate();
}

void LauncherWindow::paint(os::Canvas& canvas) {
    PaintSources sources;
    sources.snapshot = services_.copySnapshot(app_);
    sources.server = monitor_.readStatus();
    sources.changelog = changelog_.copyState();
    sources.config = &app_.config;
    sources.lanUnsignedAllowed = lanUnsignedAllowed.load();
    view_.now = services_.tickCount();
    if (paintWindow(canvas, layout_, resources_, background_, sources, view_)) {
        // The overlay's scroll was corrected while drawing; draw once more at its new place.
        paintWindow(canvas, layout_, resources_, background_, sources, view_);
    }
}

bool LauncherWindow::isDragArea(int x, int y) {
    return hitTest(x, y) == HitTarget::None;
}

os::Cursor LauncherWindow::cursorAt(int x, int y) {
    const HitTarget target = hitTest(x, y);
    if (target == HitTarget::None) {
        return os::Cursor::Arrow;
    }
    return handCursorFor(target, services_.copySnapshot(app_)) ? os::Cursor::Hand
                                                               : os::Cursor::Arrow;
}

void LauncherWindow::mouseMoved(int x, int y) {
    const HitTarget target = hitTest(x, y);
    if (target != view_.hover) {
        view_.hover = target;
        invalidateAll();
    }
}

void LauncherWindow::mouseLeft() {
    if (view_.hover != HitTarget::None) {
        view_.hover = HitTarget::None;
        invalidateAll();
    }
}

void LauncherWindow::buttonDown(int x, int y) {
    view_.pressed = hitTest(x, y);
    invalidateAll();
}

void LauncherWindow::buttonUp(int x, int y) {
    const HitTarget target = hitTest(x, y);
    const HitTarget pressed = view_.pressed;
    view_.pressed = HitTarget::None;
    invalidateAll();
    // A click counts only where the button went down as well.
    if (target == pressed && target != HitTarget::None) {
        activateTarget(target);
    }
}

bool LauncherWindow::wheel(int delta) {
    if (!view_.changelogOpen) {
        return false;
    }
    const int step = px(64, view_.scale);
    // Integer division truncates toward zero, so a partial notch of a fine wheel scrolls less.
    int scroll = view_.changelogScroll - step * delta / 120;
    if (scroll > view_.changelogScrollMax) {
        scroll = view_.changelogScrollMax;
    }
    if (scroll < 0) {
        scroll = 0;
    }
    view_.changelogScroll = scroll;
    invalidateAll();
    return true;
}

bool LauncherWindow::keyDown(os::Key key) {
    if (key == os::Key::Escape && view_.changelogOpen) {
        setChangelogOpen(false);
        invalidateAll();
        return true;
    }
    if (key == os::Key::Return && !view_.changelogOpen) {
        activateTarget(HitTarget::Play);
        return true;
    }
    return false;
}

void LauncherWindow::timerTick() {
    if (workersPending_) {
        // Before the first frame the timer only keeps the workers' deadline: nothing to repaint.
        if (services_.tickCount() - workersPendingSince_ < kWorkersLatestMs) {
            return;
        }
        startPendingWorkers();
    }
    updateAnimationTimer(services_.copySnapshot(app_));
    // Only the content area moves; the sidebar stays as it is.
    window_->invalidate(layout_.rects.content);
}

void LauncherWindow::stateChanged() {
    // Cleared before the copy, so that a change published while copying queues a new request.
    clearStateChangedPending();
    const LauncherSnapshot snapshot = services_.copySnapshot(app_);
    if (snapshot.closeRequested && !closing_) {
        window_->postClose();
        return;
    }
    updateAnimationTimer(snapshot);
    if (view_.changelogOpen && changelog_.copyState().unseen) {
        changelog_.markSeen();
    }
    invalidateAll();
}

void LauncherWindow::scaleChanged(double scale, int suggestedX, int suggestedY) {
    setScale(scale);
    // The system suggests only where the window goes; its size follows the layout.
    window_->moveAndResize(suggestedX, suggestedY, layout_.width, layout_.height);
    invalidateAll();
}

void LauncherWindow::closeRequested() {
    if (closing_) {
        return;
    }
    closing_ = true;
    // The window leaves the screen at once; the workers are stopped after the loop, behind it
    // (joining them can take seconds), and their last notices are dropped.
    unpublishStateTarget();
    window_->hide();
    window_->destroy();
}

void LauncherWindow::destroyed() {
    window_->stopTimer();
    timerRunning_ = false;
}

}  // namespace qm
