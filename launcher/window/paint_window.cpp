/*
 * Paints one frame by passing each region to its panel function through a single Painter built
 * from the view's scale and the fonts for that scale. The background is drawn from a cache that is
 * re-rendered only when its size no longer matches, and is drawn directly when that rendering
 * fails. Only the link buttons report back; their result is held until the title glyphs are drawn
 * and then returned.
 */
#include "launcher/window/paint_window.h"

#include "launcher/window/buttons.h"
#include "launcher/window/changelog_overlay.h"
#include "launcher/window/details_card.h"
#include "launcher/window/progress_panel.h"
#include "launcher/window/status_panels.h"

namespace qm {

namespace {

void drawBackground(os::Canvas& canvas, const WindowLayout& layout,
                    const DrawingResources& resources, BackgroundCache& background, double scale) {
    // The match compares width and height only, so a resize re-renders while an unchanged size
    // reuses the image.
    if (!background.matches(layout.width, layout.height)) {
        std::string error;
        if (!background.render(layout, scale, resources.art, resources.logo, error)) {
            // No canvas for the cache: draw it straight onto this one, every time.
            renderBackground(canvas, layout, scale, resources.art, resources.logo);
            return;
        }
    }
    // The cache already holds pixels at window size, so it is drawn without anti-aliasing and with
    // nearest-neighbour sampling.
    canvas.setAntialias(false);
    canvas.setHalfPixelOffset(true);
    canvas.drawImage(
        background.image(),
        os::RectF{0, 0, static_cast<double>(layout.width), static_cast<double>(layout.height)},
        os::ImageSampling::NearestNeighbor);
}

}  // namespace

bool paintWindow(os::Canvas& canvas, const WindowLayout& layout, const DrawingResources& resources,
                 BackgroundCache& background, const PaintSources& sources, WindowViewState& view) {
    const LauncherConfig& config = *sources.config;
    const LauncherSnapshot& snapshot = sources.snapshot;
    const LayoutRects& rects = layout.rects;
    Painter painter(canvas, view.scale, resources.fonts);

    drawBackground(canvas, layout, resources, background, view.scale);

    drawServerCard(painter, rects, sources.server, config, view.hovered(HitTarget::ServerCard));
    drawUpdatesCard(painter, rects, snapshot, config);
    // Repair is enabled only while nothing is busy and no close has been requested.
    drawSecondaryButton(painter, rects.repairButton, "Repair files", HitTarget::RepairFiles,
                        !snapshot.busy && !snapshot.closeRequested, view);
    if (!rects.accountButton.empty()) {
        drawSecondaryButton(painter, rects.accountButton, "Create account",
                            HitTarget::CreateAccount, true, view);
    }
    drawVersionLine(painter, rects);
    drawProfileBadge(painter, rects,
                     profileBadgeText(snapshot, config, sources.lanUnsignedAllowed));

    drawPlayButton(painter, rects.playButton, snapshot, view);
    drawStatusLines(painter, rects, snapshot, view);
    drawProgressBar(painter, rects, snapshot, view);
    drawDetailsCard(painter, rects.detailsCard, snapshot, sources.server);

    // Drawn after the content so that an open changelog overlay lies over it.
    const bool repaint = drawLinkButtons(painter, rects, sources.changelog, config, view);
    drawTitleGlyphs(painter, rects, view);
    return repaint;
}

}  // namespace qm
