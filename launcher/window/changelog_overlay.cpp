/*
 * Paints the changelog overlay and the three link buttons, and works out the overlay's subtitle,
 * its empty-body text, the version pill text and the scroll bar geometry from a ChangelogState.
 * drawLinkButtons draws the buttons and calls drawChangelogOverlay only while view.changelogOpen
 * is set. The overlay draws its frame, then the entries clipped to the body and shifted up by
 * view.changelogScroll, and then measures how tall the entries came out. That height sets
 * view.changelogScrollMax, which the wheel handler clamps against. A scroll out of range is
 * clamped here, and the true return asks the caller to paint once more.
 */
#include "launcher/window/changelog_overlay.h"

#include <algorithm>

#include "launcher/window/buttons.h"
#include "launcher/window/display_text.h"
#include "launcher/window/scaling.h"
#include "launcher/window/theme.h"

namespace qm {

namespace {

// The same colour separates the header from the body and each entry from the next.
const os::Color kRuleColor = theme::kBorder;

// Draws the entries from `top` down (clipped to the body by the caller) and returns the y
// below the last one.
int drawEntries(Painter& painter, const os::PixelRect& body, const ChangelogState& state, int top) {
    auto px = [&](double v) { return painter.px(v); };
    // 14 pixels stay clear on the right because the scroll bar sits over the body's strip from 6
    // to 2 pixels in from its right edge.
    const int columnRight = body.right - px(14);  // room for the scroll bar
    int y = top;
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        const ChangelogEntry& entry = state.entries[i];
        int x = body.left;
        // An entry without a version gets no pill, so its date starts at the body's left edge.
        if (!entry.version.empty()) {
            const std::string pill = versionPillText(entry.version);
            const int width = painter.textWidth(pill, FontSlot::Caption);
            // The pill is the caption text's width plus 20 scaled pixels, and 22 scaled pixels
            // tall.
            const os::PixelRect pillRect{body.left, y, body.left + width + px(20), y + px(22)};
            painter.fillRoundRect(pillRect, 11, os::argb(0xEB3C260C), os::argb(0xD2FFC12E), 1);
            painter.drawLabel(pill, pillRect, FontSlot::Caption, theme::kAccent,
                              os::TextAlign::Center);
            x = pillRect.right + px(10);
        }
        painter.drawLabel(entry.date, {x, y, columnRight, y + px(22)}, FontSlot::SmallDetail,
                          theme::kTextLabel);
        // The date row takes 30 pixels. The value drawWrappedText returns is added to y as the
        // height the wrapped text used. The 2000-pixel bottom leaves the wrap effectively
        // unbounded, and the body clip hides anything that overflows.
        y += px(30);
        y += painter.drawWrappedText(entry.title, {body.left, y, columnRight, y + px(2000)},
                                     FontSlot::CardTitle, theme::kTextPrimary) +
             px(6);
        for (const std::string& item : entry.items) {
            // Each item gets a small bullet dot at the left and wraps in a column indented by 18
            // pixels.
            painter.drawStatusDot(body.left + px(6), y + px(10), 2, os::rgb(0xFFC12E));
            y += painter.drawWrappedText(item, {body.left + px(18), y, columnRight, y + px(2000)},
                                         FontSlot::StatusDetail, os::rgb(0xDED0C0)) +
                 px(4);
        }
        y += px(12);
        // A rule plus 16 pixels separates entries. None follows the last entry, so the returned y
        // ends 12 pixels below its final text.
        if (i + 1 < state.entries.size()) {
            painter.fillPixels({body.left, y, columnRight, y + painter.thinLine()}, kRuleColor);
            y += px(16);
        }
    }
    return y;
}

// Draws an X centred in `x`, over a filled rounded backdrop only while it is hovered. Antialiasing
// and the half-pixel offset are set on the canvas before the two diagonal strokes.
void drawCloseGlyph(Painter& painter, const os::PixelRect& x, bool hovered) {
    if (hovered) {
        painter.fillRoundRect(x, 5, os::argb(0xF0301B2C), os::argb(0xFFFFC12E), 1);
    }
    os::Canvas& canvas = painter.canvas();
    canvas.setAntialias(true);
    canvas.setHalfPixelOffset(true);
    // At scale 1.5, h is 7.5, so each stroke spans 15 pixels each way and the pen is 2.25 pixels
    // wide.
    const double h = 5 * painter.scale();
    const double cx = (x.left + x.right) / 2.0;
    const double cy = (x.top + x.bottom) / 2.0;
    const os::Pen pen{hovered ? os::argb(0xFFFFE36B) : os::argb(0xFFB09C96), 1.5 * painter.scale()};
    canvas.drawLine({cx - h, cy - h}, {cx + h, cy + h}, pen);
    canvas.drawLine({cx - h, cy + h}, {cx + h, cy - h}, pen);
}

}  // namespace

// A refresh running over notes already fetched from the service appends "refreshing" instead of
// switching back to the loading text.
OverlaySubtitle changelogSubtitle(const ChangelogState& state, const LauncherConfig& config) {
    switch (state.status) {
        case ChangelogStatus::NotStarted:
        case ChangelogStatus::Loading:
            return {"Loading patch notes...", theme::kTextSecondary};
        case ChangelogStatus::FromService: {
            std::string text = std::string("Balance changes, fixes and news") + kSeparator +
                               updateServiceAddress(config);
            if (state.loading) {
                text += std::string(kSeparator) + "refreshing";
            }
            return {text, theme::kTextSecondary};
        }
        case ChangelogStatus::FromCache:
            return {"Update service unavailable \xE2\x80\x93 showing the last saved notes",
                    theme::kStatusWarn};
        case ChangelogStatus::Unavailable:
            return {"Patch notes are not available right now", theme::kStatusWarn};
    }
    // Reached only for a status outside the listed cases, and gives an empty subtitle.
    return {"", theme::kTextSecondary};
}

std::string versionPillText(const std::string& version) {
    // Only a leading ASCII digit adds the prefix. "1.4.2" becomes "v1.4.2", while "beta" or "v2"
    // stay as they are, and an empty string comes back empty.
    if (!version.empty() && version[0] >= '0' && version[0] <= '9') {
        return "v" + version;
    }
    return version;
}

std::string emptyChangelogText(const ChangelogState& state) {
    const bool loading =
        state.status == ChangelogStatus::NotStarted || state.status == ChangelogStatus::Loading;
    std::string text = loading ? "Loading..." : "No patch notes yet.";
    // The message is appended only for Unavailable. A FromService or FromCache state with no
    // entries just reads "No patch notes yet.".
    if (state.status == ChangelogStatus::Unavailable && !state.message.empty()) {
        text += "  (" + state.message + ")";
    }
    return text;
}

// The track is a 4-pixel strip 2 to 6 pixels in from the body's right edge. The thumb height is
// the visible share of the track, at least 24 pixels, and std::max(1, …) avoids a division by
// zero. For example, a 406-pixel body over 1218 pixels of content gives a 135-pixel thumb. With
// scrollMax 812 and scroll 406, its top sits 271*406/812 = 135 pixels down.
ScrollThumb changelogScrollThumb(const os::PixelRect& body, int contentHeight, int scroll,
                                 int scrollMax, double scale) {
    ScrollThumb out;
    out.track = {body.right - px(6, scale), body.top, body.right - px(2, scale), body.bottom};
    const int trackHeight = out.track.bottom - out.track.top;
    const int view = body.bottom - body.top;
    const int thumbHeight =
        std::max(px(24, scale), trackHeight * view / std::max(1, contentHeight));
    const int top =
        out.track.top + (scrollMax > 0 ? (trackHeight - thumbHeight) * scroll / scrollMax : 0);
    out.thumb = {out.track.left, top, out.track.right, top + thumbHeight};
    return out;
}

bool drawChangelogOverlay(Painter& painter, const LayoutRects& rects, const ChangelogState& state,
                          const LauncherConfig& config, WindowViewState& view) {
    auto px = [&](double v) { return painter.px(v); };
    const os::PixelRect& o = rects.changelogPanel;
    const os::PixelRect& x = rects.changelogClose;
    const os::PixelRect& b = rects.changelogBody;

    painter.fillRoundRect(o, 10, theme::kSidebar, os::argb(0xFFC8621A), 1.5);
    // The title and subtitle stop 10 pixels short of the close glyph, so long text does not run
    // under it.
    painter.drawLabel("Changelog",
                      {o.left + px(22), o.top + px(14), x.left - px(10), o.top + px(40)},
                      FontSlot::Headline, theme::kAccent, os::TextAlign::Left, true);
    const OverlaySubtitle subtitle = changelogSubtitle(state, config);
    painter.drawLabel(subtitle.text,
                      {o.left + px(22), o.top + px(40), x.left - px(10), o.top + px(60)},
                      FontSlot::SmallDetail, subtitle.color);
    drawCloseGlyph(painter, x, view.hovered(HitTarget::ChangelogClose));
    painter.fillPixels(
        {o.left + px(22), o.top + px(68), o.right - px(22), o.top + px(68) + painter.thinLine()},
        kRuleColor);

    int contentHeight = 0;
    // The clip keeps entries scrolled above or below the body from painting over the header or the
    // panel border.
    painter.canvas().pushClip(b);
    if (state.entries.empty()) {
        painter.drawLabel(emptyChangelogText(state),
                          {b.left, b.top + px(30), b.right, b.top + px(56)}, FontSlot::StatusDetail,
                          theme::kTextSecondary, os::TextAlign::Center);
    } else {
        // Entries start at body.top minus the scroll, so adding the scroll back to the returned
        // end gives the full height at any position. With scroll 100 and an end of body.top+500,
        // the content height is 600.
        const int end = drawEntries(painter, b, state, b.top - view.changelogScroll);
        contentHeight = end + view.changelogScroll - b.top;
    }
    painter.canvas().popClip();

    const int viewHeight = b.bottom - b.top;
    // scrollMax is 0 when the notes fit, which also hides the bar below. With no entries,
    // contentHeight stays 0, so any leftover scroll is pulled back to 0.
    view.changelogScrollMax = std::max(0, contentHeight - viewHeight);
    bool repaint = false;
    // The notes can be shorter than when the scroll was set. They were already drawn at the stale
    // offset, so the caller must repaint.
    if (view.changelogScroll > view.changelogScrollMax || view.changelogScroll < 0) {
        view.changelogScroll = std::clamp(view.changelogScroll, 0, view.changelogScrollMax);
        repaint = true;
    }
    if (view.changelogScrollMax > 0) {
        const ScrollThumb bar = changelogScrollThumb(b, contentHeight, view.changelogScroll,
                                                     view.changelogScrollMax, painter.scale());
        painter.fillRoundRect(bar.track, 2, os::argb(0xE60E070D), os::Color{}, 0);
        painter.fillRoundRect(bar.thumb, 2, os::argb(0xFFC8621A), os::Color{}, 0);
    }
    return repaint;
}

bool drawLinkButtons(Painter& painter, const LayoutRects& rects, const ChangelogState& state,
                     const LauncherConfig& config, WindowViewState& view) {
    // Discord and Instagram are never active and never show a dot. The Changelog dot shows unseen
    // notes only while the overlay is closed.
    drawLinkButton(painter, rects.discordButton, "Discord", HitTarget::Discord, false, false, view);
    drawLinkButton(painter, rects.instagramButton, "Instagram", HitTarget::Instagram, false, false,
                   view);
    drawLinkButton(painter, rects.changelogButton, "Changelog", HitTarget::Changelog,
                   view.changelogOpen, state.unseen && !view.changelogOpen, view);
    // With the overlay closed, nothing is drawn over the content and no repaint is needed.
    if (!view.changelogOpen) {
        return false;
    }
    return drawChangelogOverlay(painter, rects, state, config, view);
}

}  // namespace qm
