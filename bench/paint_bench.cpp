// Paint benchmark: the launcher's whole window painted into an off-screen canvas as the window
// paints it, with the shipped images, at scale 1.0 and 1.25: the first paint (which renders the
// cached background too) and the repaints after it. It needs no display, so the Windows build
// runs it under Wine beside the Linux build (bench/paint_bench.sh). Never fails on a time.
//
//   qm_paint_bench [--frames N] [--png FOLDER]
//
// --png writes each scale's last frame as window-x100.png and window-x125.png, to look at.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "busy_window_sources.h"
#include "launcher/platform/canvas.h"
#include "launcher/window/assets.h"
#include "launcher/window/paint_window.h"
#include "launcher/window/scaling.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int benchScale(double scale, int frames, const std::string& pngFolder) {
    qm::DrawingResources resources;
    resources.loadImages();
    resources.fonts.create(scale);
    const qm::WindowLayout layout = qm::computeLayout(scale, false);
    qm::LauncherConfig config;
    qm::PaintSources sources;
    qm::bench::fillBusyWindowSources(config, sources);
    qm::WindowViewState view;
    view.scale = scale;
    qm::BackgroundCache background;

    std::string error;
    auto canvas = qm::os::createImageCanvas(layout.width, layout.height, error);
    if (!canvas) {
        std::fprintf(stderr, "qm_paint_bench: %s\n", error.c_str());
        return 1;
    }
    auto start = Clock::now();
    qm::paintWindow(*canvas, layout, resources, background, sources, view);
    const double first = msSince(start);
    std::vector<double> repaints;
    for (int i = 0; i < frames; ++i) {
        view.now = static_cast<std::uint32_t>(i * 33);  // the sweep moves as under the timer
        start = Clock::now();
        qm::paintWindow(*canvas, layout, resources, background, sources, view);
        repaints.push_back(msSince(start));
    }
    std::sort(repaints.begin(), repaints.end());
    double sum = 0;
    for (double v : repaints) {
        sum += v;
    }
    std::printf(
        "scale %.2f (%d x %d): first paint %.2f ms; repaint mean %.2f ms, median %.2f ms, "
        "max %.2f ms (%d)\n",
        scale, layout.width, layout.height, first, sum / repaints.size(),
        repaints[repaints.size() / 2], repaints.back(), frames);
    if (!pngFolder.empty()) {
        const std::string path =
            pngFolder + (scale == 1.0 ? "/window-x100.png" : "/window-x125.png");
        if (!qm::os::savePngImage(canvas->snapshot(), path, error)) {
            std::fprintf(stderr, "qm_paint_bench: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 100;
    std::string pngFolder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--frames") {
            frames = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--png") {
            pngFolder = argv[i + 1];
        }
    }
    if (qm::findAssetPath(qm::kArtFileName).empty()) {
        std::fprintf(stderr, "qm_paint_bench: the images are not beside the program\n");
        return 1;
    }
    std::printf("font: %s\n",
                qm::os::resolvedFontFamily(qm::os::FontSpec{"Segoe UI", 14, 400}).c_str());
    for (double scale : {1.0, 1.25}) {
        if (benchScale(scale, frames, pngFolder) != 0) {
            return 1;
        }
    }
    return 0;
}
