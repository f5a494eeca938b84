/*
 * Builds the window layout for a scale. Every rectangle is given in design units on a fixed
 * kDesignWidth by kDesignHeight canvas and converted by designRect, so all positions grow together
 * with the scale.
 */
#include "launcher/window/layout.h"

#include "launcher/window/scaling.h"

namespace qm {

WindowLayout computeLayout(double scale, bool hasRegisterLink) {
    WindowLayout layout;
    layout.width = px(kDesignWidth, scale);
    layout.height = px(kDesignHeight, scale);
    auto rect = [scale](double x, double y, double w, double h) {
        return designRect(x, y, w, h, scale);
    };
    LayoutRects& r = layout.rects;
    r.sidebar = rect(0, 0, 236, 560);
    // The content area is built from the scaled window size rather than from designRect, so it
    // reaches the right and bottom edges exactly.
    r.content = os::PixelRect{px(236, scale), 0, layout.width, layout.height};
    r.sidebarLogo = rect(18, 20, 200, 84);
    r.serverCaption = rect(20, 122, 196, 18);
    r.serverCard = rect(16, 142, 204, 86);
    r.updatesCaption = rect(20, 244, 196, 18);
    r.updatesCard = rect(16, 264, 204, 86);
    // Without a register link, the account button gets an empty rectangle. The repair button then
    // moves 46 units down into the account slot, so the sidebar's last button keeps its place
    // above the version line.
    if (hasRegisterLink) {
        r.repairButton = rect(16, 420, 204, 38);
        r.accountButton = rect(16, 466, 204, 38);
    } else {
        r.repairButton = rect(16, 466, 204, 38);
        r.accountButton = os::PixelRect{};
    }
    r.versionLine = rect(20, 516, 196, 22);
    r.minimizeButton = rect(874, 8, 38, 30);
    r.closeButton = rect(914, 8, 38, 30);
    r.badge = rect(252, 12, 360, 26);
    r.heroLogo = rect(441, 50, 314, 130);
    r.playButton = rect(473, 298, 250, 62);
    r.statusLine = rect(266, 372, 664, 26);
    r.progressTrack = rect(378, 406, 440, 8);
    r.detailLine = rect(276, 420, 644, 22);
    r.downloadLine = rect(276, 446, 644, 18);
    r.detailsCard = rect(306, 478, 584, 60);
    r.discordButton = rect(558, 8, 98, 30);
    r.instagramButton = rect(662, 8, 98, 30);
    r.changelogButton = rect(766, 8, 98, 30);
    r.changelogPanel = rect(256, 48, 684, 496);
    r.changelogClose = rect(896, 58, 32, 28);
    r.changelogBody = rect(278, 124, 640, 406);
    return layout;
}

}  // namespace qm
