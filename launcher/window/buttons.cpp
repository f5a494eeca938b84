/*
 * Draws the launcher's buttons: the large play button, the secondary and link buttons, and the
 * minimise and close glyphs. Each function chooses its colours from the snapshot and from the
 * view's hover and press state, fills a rounded shape through Painter, then draws the label, which
 * moves one scaled pixel down while pressed. playButtonEnabled and playButtonLabel depend on the
 * snapshot alone.
 */
#include "launcher/window/buttons.h"

#include "launcher/window/theme.h"

namespace qm {

namespace {

// The three colours of one play-button state: the gradient's top and bottom, and the outline.
struct ButtonColors {
    os::Color top;
    os::Color bottom;
    os::Color border;
};

constexpr ButtonColors kPlayIdle{os::rgb(0xE0412F), os::rgb(0xB3121F), os::argb(0xFFFFC12E)};
constexpr ButtonColors kPlayHovered{os::rgb(0xF05A3E), os::rgb(0xC61E28), os::argb(0xFFFFE36B)};
constexpr ButtonColors kPlayPressed{os::rgb(0xB3121F), os::rgb(0x6E0A12), os::argb(0xFFFFE36B)};
constexpr ButtonColors kPlayDisabled{os::rgb(0x46323E), os::rgb(0x2E1F2A), theme::kBorder};

os::PixelRect grown(const os::PixelRect& r, int by) {
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

os::PixelRect movedDown(const os::PixelRect& r, int by) {
    return {r.left, r.top + by, r.right, r.bottom + by};
}

}  // namespace

// A retry offer enables the button even while busy; otherwise the launcher must allow play and be
// idle.
bool playButtonEnabled(const LauncherSnapshot& snapshot) {
    return snapshot.canRetry || (snapshot.canPlay && !snapshot.busy);
}

// The same precedence as playButtonEnabled: a retry offer shows "Try again" even when play is also
// allowed.
std::string playButtonLabel(const LauncherSnapshot& snapshot) {
    return snapshot.canRetry ? "Try again" : "Play";
}

void drawPlayButton(Painter& painter, const os::PixelRect& p, const LauncherSnapshot& snapshot,
                    const WindowViewState& view) {
    const std::string label = view.gameStarting ? kGameStartingLabel : playButtonLabel(snapshot);
    // While the game is starting the button is drawn disabled with the starting label, whatever
    // the snapshot allows; this path has no shadow, no highlight and no hover or press colours.
    if (view.gameStarting || !playButtonEnabled(snapshot)) {
        painter.fillGradientRoundRect(p, 8, kPlayDisabled.top, kPlayDisabled.bottom,
                                      kPlayDisabled.border, 1.5);
        painter.drawLabel(label, p, FontSlot::PlayButton, theme::kTextDisabled,
                          os::TextAlign::Center);
        return;
    }
    const bool pressed = view.pressedOn(HitTarget::Play);
    // Pressed is checked before hovered, so a pressed button shows the pressed colours even while
    // the pointer is over it.
    const ButtonColors& colors = pressed                         ? kPlayPressed
                                 : view.hovered(HitTarget::Play) ? kPlayHovered
                                                                 : kPlayIdle;
    // A dark shadow grown by two scaled pixels on each side, drawn first so that the body covers
    // all of it but its rim.
    painter.fillRoundRect(grown(p, painter.px(2)), 10, os::argb(0xC80A0408), os::Color{}, 0);
    painter.fillGradientRoundRect(p, 8, colors.top, colors.bottom, colors.border, 2);

    // A thin highlight along the top edge; dimmer while pressed.
    os::Canvas& canvas = painter.canvas();
    canvas.setAntialias(true);
    canvas.setHalfPixelOffset(false);
    // The highlight lies px(4) below the top and stops px(10) short of both sides; its colour has
    // a lower alpha while pressed.
    const double y = p.top + painter.px(4);
    canvas.drawLine({static_cast<double>(p.left + painter.px(10)), y},
                    {static_cast<double>(p.right - painter.px(10)), y},
                    os::Pen{pressed ? os::argb(0x28FFAA78) : os::argb(0x6EFFAA78),
                            static_cast<double>(painter.px(1))});

    painter.drawLabel(label, pressed ? movedDown(p, painter.px(1)) : p, FontSlot::PlayButton,
                      theme::kAccent, os::TextAlign::Center, true);
}

void drawSecondaryButton(Painter& painter, const os::PixelRect& rect, const std::string& label,
                         HitTarget target, bool enabled, const WindowViewState& view) {
    // A disabled button ignores hover and press, so it keeps the plain card fill and border.
    const bool hovered = enabled && view.hovered(target);
    const bool pressed = enabled && view.pressedOn(target);
    // Fill precedence is pressed, then hovered, then idle.
    const os::Color fill = pressed ? theme::kSidebar : hovered ? theme::kCardHover : theme::kCard;
    const os::Color border = hovered ? theme::kButtonHoverBorder : theme::kBorder;
    painter.fillRoundRect(rect, 6, fill, border, 1);
    painter.drawLabel(label, pressed ? movedDown(rect, painter.px(1)) : rect, FontSlot::Button,
                      enabled ? theme::kTextPrimary : theme::kTextDisabled, os::TextAlign::Center);
}

void drawLinkButton(Painter& painter, const os::PixelRect& rect, const std::string& label,
                    HitTarget target, bool active, bool showDot, const WindowViewState& view) {
    // Unlike drawSecondaryButton there is no enabled check here; pressed or hovered replaces both
    // the fill and the active border.
    const bool hovered = view.hovered(target);
    const bool pressed = view.pressedOn(target);
    os::Color fill = os::argb(0xCD120912);
    os::Color border = active ? os::argb(0xFFC8621A) : theme::kBorder;
    if (pressed) {
        fill = os::argb(0xF0180D16);
        border = os::argb(0xFFFFC12E);
    } else if (hovered) {
        fill = os::argb(0xF0301B2C);
        border = os::argb(0xFFFFC12E);
    }
    // An active link gets a 1.5-wide border and accent text, which hovering also gives it.
    painter.fillRoundRect(rect, 15, fill, border, active ? 1.5 : 1);
    painter.drawLabel(label, pressed ? movedDown(rect, painter.px(1)) : rect, FontSlot::Button,
                      hovered || active ? theme::kAccent : theme::kTextPrimary,
                      os::TextAlign::Center, true);
    if (showDot) {
        // The dot sits near the top-right corner, px(7) in from the right and px(6) below the top.
        painter.drawStatusDot(rect.right - painter.px(7), rect.top + painter.px(6), 3,
                              os::rgb(0xE0412F));
    }
}

void drawTitleGlyphs(Painter& painter, const LayoutRects& rects, const WindowViewState& view) {
    const double scale = painter.scale();
    // h is half the stroke length, 5 units scaled: the cross runs from minus h to plus h on both
    // axes, the dash only horizontally.
    const double h = 5 * scale;
    auto glyph = [&](const os::PixelRect& g, HitTarget target, os::Color hoverFill, bool cross) {
        const bool hovered = view.hovered(target);
        if (hovered) {
            painter.fillRoundRect(g, 5, hoverFill, os::Color{}, 0);
        }
        os::Canvas& canvas = painter.canvas();
        canvas.setAntialias(true);
        canvas.setHalfPixelOffset(true);
        const os::Pen pen{hovered ? os::argb(0xFFFFFFFF) : os::argb(0xFFB09C96), 1.4 * scale};
        // The centre falls on a half pixel when the glyph's rectangle has an odd width or height.
        const double cx = (g.left + g.right) / 2.0;
        const double cy = (g.top + g.bottom) / 2.0;
        if (cross) {
            canvas.drawLine({cx - h, cy - h}, {cx + h, cy + h}, pen);
            canvas.drawLine({cx - h, cy + h}, {cx + h, cy - h}, pen);
        } else {
            canvas.drawLine({cx - h, cy}, {cx + h, cy}, pen);
        }
    };
    // Only the close glyph gets a red hover fill; both glyphs share a pen that turns white when
    // hovered.
    glyph(rects.minimizeButton, HitTarget::Minimize, os::argb(0xE6301B2C), false);
    glyph(rects.closeButton, HitTarget::Close, os::argb(0xFFB3121F), true);
}

}  // namespace qm
