#pragma once
// The static background of the window: everything that does not change with state, rendered
// once per window size and scale and then copied on every repaint.

#include <string>

#include "launcher/platform/canvas.h"
#include "launcher/window/layout.h"

namespace qm {

// The art scaled by a whole factor so that it covers the area, centred horizontally and aligned
// to the top; what lies outside the area is clipped.
struct ArtCover {
    int factor = 1;
    os::PixelRect drawn;
};
ArtCover artCoverPlacement(int imageWidth, int imageHeight, const os::PixelRect& area);

// An image fitted into an area, keeping its aspect and centred. Close to a whole factor the
// pixels stay crisp (nearest neighbour); otherwise they are resampled (bicubic).
struct ImageFit {
    os::PixelRect drawn;
    os::ImageSampling sampling = os::ImageSampling::NearestNeighbor;
};
ImageFit imageFitPlacement(int imageWidth, int imageHeight, const os::PixelRect& area);

// Draws the static background of a window of layout.width x layout.height: base fill, art (or
// its gradient), shades, the glow and the logo of the content area, the sidebar with its edge
// and logo, and the window frame. Empty images are left out.
void renderBackground(os::Canvas& canvas, const WindowLayout& layout, double scale,
                      const os::Image& art, const os::Image& logo);

// The background cached for one window size.
class BackgroundCache {
  public:
    // True when an image of this size is held.
    bool matches(int width, int height) const {
        return !image_.empty() && image_.width == width && image_.height == height;
    }
    // Renders the background anew; false (and the cache empty) when no canvas could be made.
    bool render(const WindowLayout& layout, double scale, const os::Image& art,
                const os::Image& logo, std::string& error);
    void drop() { image_ = {}; }
    const os::Image& image() const { return image_; }

  private:
    os::Image image_;
};

}  // namespace qm
