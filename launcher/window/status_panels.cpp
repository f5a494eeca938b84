/*
 * Builds the two sidebar cards and the badge from the server status, the snapshot and the
 * settings. Each card's status and detail text come from small functions of that state, and
 * drawCardBody lays out the title, dot, status text and detail at fixed design offsets from the
 * card's top-left corner. The update card asks for wrapping exactly when its detail is a preload
 * summary.
 */
#include "launcher/window/status_panels.h"

#include <algorithm>

#include "launcher/core/names.h"
#include "launcher/window/display_text.h"
#include "launcher/window/theme.h"

namespace qm {

namespace {

// The title, dot, status text and detail rows shared by both cards.
void drawCardBody(Painter& painter, const os::PixelRect& c, const std::string& title,
                  const CardStatus& status, const std::string& detail, bool wrapDetail = false) {
    // The title band runs from 8 to 30 units below the card top, with 14 units of padding on the
    // left and 12 on the right.
    painter.drawLabel(title,
                      {c.left + painter.px(14), c.top + painter.px(8), c.right - painter.px(12),
                       c.top + painter.px(30)},
                      FontSlot::CardTitle, theme::kTextPrimary);
    // y0 is the centre of the status row: the dot sits on it and the status text spans 11 units
    // above and below it.
    const int y0 = c.top + painter.px(42);
    painter.drawStatusDot(c.left + painter.px(19), y0, 4.5, status.dot);
    painter.drawLabel(status.text,
                      {c.left + painter.px(32), y0 - painter.px(11), c.right - painter.px(12),
                       y0 + painter.px(11)},
                      FontSlot::CardStatus, theme::kTextPrimary);
    const os::PixelRect line{c.left + painter.px(14), c.top + painter.px(58),
                             c.right - painter.px(12), c.top + painter.px(78)};
    // A detail wider than its line may take the card's last two lines rather than be cut.
    if (wrapDetail && painter.textWidth(detail, FontSlot::SmallDetail) > line.right - line.left) {
        // The wrapped block starts at 49 units, above the single line's 58, and stops 2 units
        // short of the card bottom.
        painter.drawWrappedText(
            detail, {line.left, c.top + painter.px(49), line.right, c.bottom - painter.px(2)},
            FontSlot::SmallDetail, theme::kTextSecondary);
        return;
    }
    painter.drawLabel(detail, line, FontSlot::SmallDetail, theme::kTextSecondary);
}

}  // namespace

// Only Online and Offline get their own colours; every other state uses the idle colour.
os::Color serverDotColor(ServerState state) {
    switch (state) {
        case ServerState::Online:
            return theme::kStatusGood;
        case ServerState::Offline:
            return theme::kStatusBad;
        default:
            return theme::kStatusIdle;
    }
}

CardStatus serverCardStatus(const ServerStatus& status) {
    // The text starts empty and stays empty for any state that none of the cases names.
    CardStatus out{"", serverDotColor(status.state)};
    switch (status.state) {
        case ServerState::NotConfigured:
            out.text = "Not configured";
            break;
        case ServerState::Checking:
            out.text = "Checking...";
            break;
        case ServerState::Online:
            out.text = "Online";
            break;
        case ServerState::Offline:
            out.text = "Offline";
            break;
    }
    // A probe running behind a settled state appends "checking" after the separator; in the
    // Checking state the suffix would repeat the status, so it is left off.
    if (status.probing && status.state != ServerState::Checking) {
        out.text += std::string(kSeparator) + "checking";
    }
    return out;
}

std::string serverCardDetail(const ServerStatus& status) {
    if (status.state == ServerState::NotConfigured) {
        return "No game server in launcher.json";
    }
    if (status.targets.empty()) {
        return "";
    }
    // The first target that is unreachable and has an error is shown in preference to all the
    // others.
    auto failing =
        std::find_if(status.targets.begin(), status.targets.end(),
                     [](const TargetStatus& t) { return !t.reachable && !t.error.empty(); });
    const TargetStatus& target =
        failing != status.targets.end() ? *failing : status.targets.front();
    // Tested again because the fallback, the first target, may be failing or fine; a working
    // target shows as label: host:port.
    if (!target.reachable && !target.error.empty()) {
        return target.label + ": " + target.error;
    }
    return target.label + ": " + target.host + ":" + std::to_string(target.port);
}

CardStatus updateServiceCardStatus(const LauncherSnapshot& snapshot) {
    switch (snapshot.serviceState) {
        case UpdateServiceState::Waiting:
            // Waiting while the game runs reads as a pause rather than an idle wait.
            if (snapshot.phase == LauncherPhase::WaitingForGame) {
                return {"Paused while the game runs", theme::kStatusIdle};
            }
            return {"Waiting", theme::kStatusIdle};
        case UpdateServiceState::Checking:
            return {"Checking...", theme::kStatusIdle};
        case UpdateServiceState::Connected:
            // Once connected, the phase names what the service is doing; Maintenance is the only
            // connected state shown as a warning.
            switch (snapshot.phase) {
                case LauncherPhase::Verifying:
                    return {"Verifying files", theme::kStatusGood};
                case LauncherPhase::Downloading:
                case LauncherPhase::Installing:
                    return {"Installing update", theme::kStatusGood};
                case LauncherPhase::UpdatingLauncher:
                    return {"Updating launcher", theme::kStatusGood};
                case LauncherPhase::Ready:
                    return {"Up to date", theme::kStatusGood};
                case LauncherPhase::Maintenance:
                    return {"Maintenance", theme::kStatusWarn};
                default:
                    return {"Connected", theme::kStatusGood};
            }
        case UpdateServiceState::Unavailable:
            return {"Unavailable", theme::kStatusBad};
        case UpdateServiceState::NotConfigured:
            return {"Not configured", theme::kStatusWarn};
        case UpdateServiceState::SecurityCheckFailed:
            return {"Security check failed", theme::kStatusBad};
    }
    // Reached only for a value outside the listed enumerators.
    return {"Waiting", theme::kStatusIdle};
}

std::string updateServiceCardDetail(const LauncherSnapshot& snapshot,
                                    const LauncherConfig& config) {
    if (!config.updateServiceConfigured) {
        // Name the setting at fault: the proxy, a mirror, else the base URL.
        for (const char* key : {"network.proxy", "update.mirrors"}) {
            if (config.updateServiceProblem.starts_with(key)) {
                return std::string("Set ") + key + " in launcher.json";
            }
        }
        return "Set update.baseUrl in launcher.json";
    }
    // The next release being fetched ahead says more than the host once the game is current.
    const std::string preload = preloadSummary(snapshot);
    if (!preload.empty()) {
        return preload;
    }
    // The host reported in the snapshot wins; the configured address stands in until one is known.
    const std::string host =
        snapshot.updateHost.empty() ? updateServiceAddress(config) : snapshot.updateHost;
    return host + kSeparator + config.channel;
}

std::string profileBadgeText(const LauncherSnapshot& snapshot, const LauncherConfig& config,
                             bool lanUnsignedAllowed) {
    // Priority runs from the LAN test flag, to unsigned updates seen in the snapshot, to a
    // non-production profile; an empty result hides the badge.
    if (lanUnsignedAllowed) {
        return "LAN test: unsigned updates accepted";
    }
    if (snapshot.unsignedUpdatesAccepted) {
        return "Development: unsigned updates accepted";
    }
    if (config.profile != "production") {
        return "Profile: " + config.profile;
    }
    return "";
}

void drawServerCard(Painter& painter, const LayoutRects& rects, const ServerStatus& status,
                    const LauncherConfig& config, bool hovered) {
    painter.drawLabel("Game server", rects.serverCaption, FontSlot::Caption, theme::kTextLabel);
    const os::PixelRect& c = rects.serverCard;
    // Hover changes both the fill and the border; the updates card has no hover state.
    painter.fillRoundRect(c, 6, hovered ? theme::kCardHover : theme::kCard,
                          hovered ? theme::kCardHoverBorder : theme::kBorder, 1);
    drawCardBody(painter, c, config.serverName, serverCardStatus(status), serverCardDetail(status));
}

void drawUpdatesCard(Painter& painter, const LayoutRects& rects, const LauncherSnapshot& snapshot,
                     const LauncherConfig& config) {
    painter.drawLabel("Updates", rects.updatesCaption, FontSlot::Caption, theme::kTextLabel);
    const os::PixelRect& c = rects.updatesCard;
    painter.fillRoundRect(c, 6, theme::kCard, theme::kBorder, 1);
    drawCardBody(painter, c, "Update service", updateServiceCardStatus(snapshot),
                 updateServiceCardDetail(snapshot, config), !preloadSummary(snapshot).empty());
}

void drawVersionLine(Painter& painter, const LayoutRects& rects) {
    painter.drawLabel(std::string("Launcher ") + kLauncherVersion, rects.versionLine,
                      FontSlot::SmallDetail, theme::kTextLabel);
}

void drawProfileBadge(Painter& painter, const LayoutRects& rects, const std::string& text) {
    if (text.empty()) {
        return;
    }
    const os::PixelRect& b = rects.badge;
    // A long profile name is cut with an ellipsis rather than run under the link buttons.
    const int right =
        std::min(b.right, b.left + painter.textWidth(text, FontSlot::SmallDetail) + painter.px(24));
    // The badge is the text width plus px(24) of padding, capped at the layout's widest badge: a
    // 180-pixel text at scale 1 gives a badge 204 pixels wide.
    const os::PixelRect badge{b.left, b.top, right, b.bottom};
    painter.fillRoundRect(badge, 13, os::argb(0xDC3C260C), os::argb(0xC8ECA834), 1);
    painter.drawLabel(text, badge, FontSlot::SmallDetail, theme::kAccent, os::TextAlign::Center);
}

}  // namespace qm
