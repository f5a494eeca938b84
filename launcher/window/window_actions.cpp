// What the window's targets are and what a click on each one does.

#include <string>

#include "launcher/core/launcher_app.h"
#include "launcher/platform/browser_link.h"
#include "launcher/window/buttons.h"
#include "launcher/window/launcher_window.h"
#include "launcher/window/progress_panel.h"

namespace qm {

HitTarget LauncherWindow::hitTest(int x, int y) const {
    const LayoutRects& r = layout_.rects;
    // Title-bar glyphs and link buttons first, then the overlay, which thereby covers the main
    // button and the cards while it is open.
    if (r.closeButton.contains(x, y)) {
        return HitTarget::Close;
    }
    if (r.minimizeButton.contains(x, y)) {
        return HitTarget::Minimize;
    }
    if (r.discordButton.contains(x, y)) {
        return HitTarget::Discord;
    }
    if (r.instagramButton.contains(x, y)) {
        return HitTarget::Instagram;
    }
    if (r.changelogButton.contains(x, y)) {
        return HitTarget::Changelog;
    }
    if (view_.changelogOpen) {
        if (r.changelogClose.contains(x, y)) {
            return HitTarget::ChangelogClose;
        }
        if (r.changelogPanel.contains(x, y)) {
            return HitTarget::ChangelogPanel;
        }
    }
    if (r.playButton.contains(x, y)) {
        return HitTarget::Play;
    }
    if (r.repairButton.contains(x, y)) {
        return HitTarget::RepairFiles;
    }
    if (!r.accountButton.empty() && r.accountButton.contains(x, y)) {
        return HitTarget::CreateAccount;
    }
    if (r.serverCard.contains(x, y)) {
        return HitTarget::ServerCard;
    }
    return HitTarget::None;
}

bool LauncherWindow::handCursorFor(HitTarget target, const LauncherSnapshot& snapshot) const {
    switch (target) {
        case HitTarget::Play:
            return !view_.gameStarting && playButtonEnabled(snapshot);
        case HitTarget::RepairFiles:
            return !snapshot.busy && !snapshot.closeRequested;
        case HitTarget::CreateAccount:
            return !app_.config.registerUrl.empty();
        case HitTarget::Minimize:
        case HitTarget::Close:
        case HitTarget::ServerCard:
        case HitTarget::Discord:
        case HitTarget::Instagram:
        case HitTarget::Changelog:
        case HitTarget::ChangelogClose:
            return true;
        default:
            return false;
    }
}

void LauncherWindow::activateTarget(HitTarget target) {
    const LauncherSnapshot snapshot = services_.copySnapshot(app_);
    switch (target) {
        case HitTarget::Play:
            if (view_.gameStarting || !playButtonEnabled(snapshot)) {
                return;
            }
            if (snapshot.canRetry) {
                services_.startUpdateRun(app_, false);
                return;
            }
            activatePlay();
            return;
        case HitTarget::RepairFiles:
            if (!snapshot.busy && !snapshot.closeRequested) {
                services_.startUpdateRun(app_, true);
            }
            return;
        case HitTarget::CreateAccount: {
            const std::string& link = app_.config.registerUrl;
            // Anything but https is refused without a word: the button exists only for a link.
            if (os::isHttpsLink(link) && services_.openLink) {
                services_.openLink(link);
            }
            return;
        }
        case HitTarget::Minimize:
            window_->minimize();
            return;
        case HitTarget::Close:
            window_->postClose();
            return;
        case HitTarget::ServerCard:
            monitor_.probeNow();
            return;
        case HitTarget::Discord:
        case HitTarget::Instagram:
            openConfiguredLink(target);
            return;
        case HitTarget::Changelog:
            setChangelogOpen(!view_.changelogOpen);
            if (view_.changelogOpen) {
                changelog_.start();
                changelog_.markSeen();
            }
            invalidateAll();
            return;
        case HitTarget::ChangelogClose:
            setChangelogOpen(false);
            invalidateAll();
            return;
        default:
            return;
    }
}

void LauncherWindow::activatePlay() {
    // The first copy may be stale by the time the player's click is handled: ask again.
    const LauncherSnapshot snapshot = services_.copySnapshot(app_);
    if (!snapshot.canPlay || snapshot.busy) {
        showNotice("The game is not ready yet.");
        return;
    }
    const LauncherConfig& config = app_.config;
    if (services_.isGameClientRunning(config.clientPath)) {
        showNotice("Quillmere is already running.");
        return;
    }
    // Starting a program can take a moment (a second under Wine): the button says so at once,
    // not after the start, and keeps saying it until the window goes.
    view_.gameStarting = true;
    invalidateAll();
    window_->repaintNow();
    std::string error;
    const bool started = services_.startGameClient(config.clientPath, config.installDir, error);
    if (started && config.closeLauncherOnPlay) {
        window_->postClose();
        return;
    }
    view_.gameStarting = false;
    invalidateAll();
    if (!started) {
        showNotice(error);
        return;
    }
    window_->minimize();
}

void LauncherWindow::openConfiguredLink(HitTarget target) {
    const bool discord = target == HitTarget::Discord;
    const ChangelogState state = changelog_.copyState();
    // The published patch notes may carry newer links than the settings.
    std::string link = discord ? state.discordUrl : state.instagramUrl;
    if (link.empty()) {
        link = discord ? app_.config.discordUrl : app_.config.instagramUrl;
    }
    if (os::isHttpsLink(link)) {
        if (services_.openLink) {
            services_.openLink(link);
        }
        return;
    }
    showNotice(discord ? "Discord link not configured (launcher.json links.discord)."
                       : "Instagram link not configured (launcher.json links.instagram).");
}

void LauncherWindow::setChangelogOpen(bool open) {
    view_.changelogOpen = open;
    view_.changelogScroll = 0;
}

void LauncherWindow::showNotice(const std::string& text) {
    view_.notice = text;
    view_.noticeUntil = services_.tickCount() + kNoticeDurationMs;
    updateAnimationTimer(services_.copySnapshot(app_));
    invalidateAll();
}

void LauncherWindow::updateAnimationTimer(const LauncherSnapshot& snapshot) {
    const std::uint32_t now = services_.tickCount();
    // The indeterminate bar the progress panel draws is the one thing that moves by itself.
    const bool indeterminate = hasIndeterminateProgress(snapshot);
    const bool noticeShown = !view_.notice.empty() && now < view_.noticeUntil;
    // While the workers wait for the first frame, the timer is their deadline.
    const bool needed = indeterminate || noticeShown || workersPending_;
    if (needed && !timerRunning_) {
        view_.animationStart = now;
        window_->startTimer(kAnimationPeriodMs);
        timerRunning_ = true;
    } else if (!needed && timerRunning_) {
        window_->stopTimer();
        timerRunning_ = false;
    }
}

}  // namespace qm
