#pragma once
// One paint of the whole window, in a fixed order: the cached background, the sidebar panels
// and buttons, the content area, the link buttons with the changelog overlay, and the
// title-bar glyphs last so that they stay above everything.

#include "launcher/platform/canvas.h"
#include "launcher/window/assets.h"
#include "launcher/window/background.h"
#include "launcher/window/layout.h"
#include "launcher/window/paint_state.h"

namespace qm {

// Paints into `canvas` (layout.width x layout.height) at view.scale; `resources` holds the fonts
// made for that scale. The background is rendered into `background` when it is missing or of
// another size. Returns true when the changelog scroll had to be corrected, so that one more
// paint shows it at its new place.
bool paintWindow(os::Canvas& canvas, const WindowLayout& layout, const DrawingResources& resources,
                 BackgroundCache& background, const PaintSources& sources, WindowViewState& view);

}  // namespace qm
