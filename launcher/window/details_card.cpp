/*
 * Fills the details card with three columns: ping, installed version and available version. Small
 * helpers each return a text and a colour, independent of painting, and drawDetailsCard only
 * places their results, adding a probe note beside the ping value.
 */
#include "launcher/window/details_card.h"

#include "launcher/window/display_text.h"
#include "launcher/window/status_panels.h"
#include "launcher/window/theme.h"

namespace qm {

CardValue pingValue(const ServerStatus& status) {
    // A measured ping needs both Online and a non-negative pingMs. Online without a ping, or any
    // state other than Offline, shows an em dash in the secondary colour.
    if (status.state == ServerState::Online && status.pingMs >= 0) {
        return {std::to_string(status.pingMs) + " ms", theme::kTextPrimary};
    }
    if (status.state == ServerState::Offline) {
        return {"Offline", theme::kTextAlert};
    }
    return {kEmDash, theme::kTextSecondary};
}

std::string probeNote(const std::string& description) {
    if (description.empty()) {
        return "";
    }
    // Drops everything up to and including the first space. "connect to host" becomes "TCP to
    // host", while a description without a space is kept whole, so "direct" becomes "TCP direct".
    const std::size_t space = description.find(' ');
    return "TCP " + (space == std::string::npos ? description : description.substr(space + 1));
}

CardValue installedValue(const LauncherSnapshot& snapshot) {
    if (!snapshot.hasInstalledVersion) {
        return {"Not installed", theme::kTextSecondary};
    }
    return {formatVersion(snapshot.installedVersion, snapshot.installedBuild), theme::kTextPrimary};
}

CardValue availableValue(const LauncherSnapshot& snapshot) {
    if (!snapshot.hasAvailableVersion) {
        return {"Unknown", theme::kTextSecondary};
    }
    // The highlight needs an installed version to compare with, so with nothing installed the
    // value stays in the primary colour. A different build with the same version string is enough
    // to highlight it.
    const bool differs =
        snapshot.hasInstalledVersion && (snapshot.availableBuild != snapshot.installedBuild ||
                                         snapshot.availableVersion != snapshot.installedVersion);
    return {formatVersion(snapshot.availableVersion, snapshot.availableBuild),
            differs ? theme::kAccent : theme::kTextPrimary};
}

void drawDetailsCard(Painter& painter, const os::PixelRect& c, const LauncherSnapshot& snapshot,
                     const ServerStatus& status) {
    auto px = [&](double v) { return painter.px(v); };
    painter.fillRoundRect(c, 12, os::argb(0xE1120912), theme::kBorder, 1);

    const int width = c.right - c.left;
    // The first column takes 44% of the width and the other two split the rest evenly. For a
    // 584-pixel card, c1 is 256 and x2 lies 164 pixels past x1.
    const int c1 = width * 44 / 100;
    const int x1 = c.left + c1;
    const int x2 = x1 + (width - c1) / 2;
    const int line = painter.thinLine();
    // A thin divider at each column boundary, inset 12 pixels at the top and bottom.
    for (int x : {x1, x2}) {
        painter.fillPixels({x, c.top + px(12), x + line, c.bottom - px(12)}, theme::kBorder);
    }

    const int captionTop = c.top + px(9);
    const int captionBottom = c.top + px(27);
    const int valueTop = c.top + px(27);
    const int valueBottom = c.bottom - px(8);

    // Ping, with how it was measured beside the value.
    painter.drawStatusDot(c.left + px(20), c.top + px(18), 4, serverDotColor(status.state));
    painter.drawLabel("Ping", {c.left + px(32), captionTop, x1 - px(10), captionBottom},
                      FontSlot::Caption, theme::kTextLabel);
    const CardValue ping = pingValue(status);
    const os::PixelRect v{c.left + px(16), valueTop, x1 - px(10), valueBottom};
    painter.drawLabel(ping.text, v, FontSlot::DetailValue, ping.color);
    const std::string note = probeNote(status.probeDescription);
    if (!note.empty()) {
        // The note starts 10 pixels after the value's measured width, sits 2 pixels lower and
        // shares the value row's bottom.
        const int valueWidth = painter.textWidth(ping.text, FontSlot::DetailValue);
        painter.drawLabel(note,
                          {v.left + valueWidth + px(10), v.top + px(2), x1 - px(10), valueBottom},
                          FontSlot::SmallDetail, theme::kTextLabel);
    }

    painter.drawLabel("Installed", {x1 + px(16), captionTop, x2 - px(10), captionBottom},
                      FontSlot::Caption, theme::kTextLabel);
    const CardValue installed = installedValue(snapshot);
    painter.drawLabel(installed.text, {x1 + px(16), valueTop, x2 - px(10), valueBottom},
                      FontSlot::DetailValue, installed.color);

    painter.drawLabel("Available", {x2 + px(16), captionTop, c.right - px(10), captionBottom},
                      FontSlot::Caption, theme::kTextLabel);
    const CardValue available = availableValue(snapshot);
    painter.drawLabel(available.text, {x2 + px(16), valueTop, c.right - px(10), valueBottom},
                      FontSlot::DetailValue, available.color);
}

}  // namespace qm
