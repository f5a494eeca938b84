// Every fixed text the window draws must fit its rectangle with the fonts this platform draws it
// in, at scale 1.0 and 1.25: a text cut with an ellipsis (the setup hints, a notice) loses the
// very words the player needs. The window is painted in each state that shows such a text, and
// each line it draws is measured against the rectangle it was drawn in.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/window/layout.h"
#include "launcher/window/paint_window.h"
#include "launcher/window/theme.h"

namespace qm {
namespace {

// Draws through to another canvas and remembers every single line of text it was asked for.
class RecordingCanvas : public os::Canvas {
  public:
    // One drawText call as the window made it. Only the text, font and rectangle are kept, since
    // the width check needs nothing else.
    struct Line {
        std::string text;
        os::FontSpec font;
        os::PixelRect rect;
    };

    // Holds the target by reference, so the target canvas must outlive this recorder.
    explicit RecordingCanvas(os::Canvas& target) : target_(target) {}

    void setAntialias(bool on) override { target_.setAntialias(on); }
    void setHalfPixelOffset(bool on) override { target_.setHalfPixelOffset(on); }
    void fillPath(const os::Path& path, const os::Brush& brush) override {
        target_.fillPath(path, brush);
    }
    void strokePath(const os::Path& path, const os::Pen& pen) override {
        target_.strokePath(path, pen);
    }
    void drawImage(const os::Image& image, const os::RectF& rect,
                   os::ImageSampling sampling) override {
        target_.drawImage(image, rect, sampling);
    }
    void pushClip(const os::PixelRect& rect) override { target_.pushClip(rect); }
    void popClip() override { target_.popClip(); }
    // Only single-line drawText calls are recorded. drawWrappedText passes straight through, so
    // wrapped texts are not measured by these tests.
    void drawText(const std::string& text, const os::FontSpec& font, const os::PixelRect& rect,
                  os::Color color, os::TextAlign align) override {
        lines.push_back({text, font, rect});
        target_.drawText(text, font, rect, color, align);
    }
    // Measuring goes to the target, so any layout decision paintWindow makes from text widths uses
    // the same metrics as the check below.
    int textWidth(const std::string& text, const os::FontSpec& font) override {
        return target_.textWidth(text, font);
    }
    int wrappedTextHeight(const std::string& text, const os::FontSpec& font, int width) override {
        return target_.wrappedTextHeight(text, font, width);
    }
    void drawWrappedText(const std::string& text, const os::FontSpec& font,
                         const os::PixelRect& rect, os::Color color) override {
        target_.drawWrappedText(text, font, rect, color);
    }

    std::vector<Line> lines;

  private:
    os::Canvas& target_;
};

// The headlines and detail lines of the update run and the notices of the window, all shown in
// the content area's status lines.
const char* const kStatusTexts[] = {
    "Starting...",
    "Checking for updates...",
    "Verifying game files...",
    "Checking every game file...",
    "Downloading update...",
    "Installing update...",
    "Updating the launcher...",
    "Restarting the launcher...",
    "Restoring files from an interrupted update...",
    "Update installed.",
    "Your game is up to date.",
    "Quillmere is open.",
    "Quillmere KV is under maintenance.",
    "Ready to play - updates could not be checked.",
    "The game executable is missing.",
    "The update service is not configured.",
    "The update service is unavailable.",
    "The update service is busy.",
    "Files from an interrupted update could not be restored.",
    "The download was interrupted.",
    "A downloaded file was damaged.",
    "Could not write to the game folder.",
    "The update could not be installed.",
    "The update data failed its security check.",
    "Quillmere was opened during the update.",
    "The update could not be started.",
    "The launcher update failed its security check.",
    "The launcher update could not be installed.",
    "The launcher update could not be prepared.",
    "The launcher could not update itself.",
    "The launcher update could not be downloaded.",
    "The launcher update could not start.",
    "The game is not ready yet.",
    "Quillmere is already running.",
    "The game executable is missing. Use Repair files.",
    "Discord link not configured (launcher.json links.discord).",
    "Instagram link not configured (launcher.json links.instagram).",
    "Check client.executable in launcher.json.",
    "Check free disk space and permissions, then try again.",
    "Check your connection and try again.",
    "Close the game and try again. Nothing was changed yet.",
    "Close the game to check for updates. The launcher continues on its own.",
    "Nothing was changed. Try again later.",
    "Nothing was changed. Try again.",
    "The previous updater was kept. Try again.",
    "Try again in a few minutes.",
    "Nothing was changed. Try again in a few minutes.",
    "Your installed files were verified. The launcher checks again next time.",
};

// Parameterised by display scale. Each test paints the real window code onto an off-screen canvas
// and measures every line it drew against its rectangle.
class FixedTextsTest : public ::testing::TestWithParam<double> {
  protected:
    // The 1 x 1 image canvas only receives the drawing and measures text, so its size does not
    // matter. Builds without one skip the test instead of failing.
    void SetUp() override {
        std::string error;
        target = os::createImageCanvas(1, 1, error);
        if (!target) {
            GTEST_SKIP() << "no off-screen canvas in this build: " << error;
        }
        // A configured production target is the baseline. Each test then changes the config or the
        // paint sources for the states it needs.
        config.profile = "production";
        config.updateBaseUrl = "https://updates.example.net/";
        config.updateServiceConfigured = true;
        sources.config = &config;
        // Fonts are created at the tested scale, so each line is measured in the pixel height the
        // window would use at that scale.
        resources.fonts.create(scale());
        view.scale = scale();
    }

    double scale() const { return GetParam(); }

    // Paints the window once and checks every line it drew.
    void paintAndMeasure(bool registerLink = false) {
        // registerLink selects the layout with the account button, which narrows the rectangles of
        // the texts around it.
        const WindowLayout layout = computeLayout(scale(), registerLink);
        RecordingCanvas canvas(*target);
        // The background cache starts empty and no images are loaded; only the texts matter here.
        paintWindow(canvas, layout, resources, background, sources, view);
        for (const RecordingCanvas::Line& line : canvas.lines) {
            // The width comes from the same target canvas and font the line was drawn in. A
            // failure names the text, its pixel height, weight and scale, to show which line
            // overflowed.
            const int width = target->textWidth(line.text, line.font);
            EXPECT_LE(width, line.rect.width())
                << '"' << line.text << "\" in " << line.font.pixelHeight << " px, weight "
                << line.font.weight << ", at scale " << scale();
        }
    }

    std::unique_ptr<os::ImageCanvas> target;
    LauncherConfig config;
    PaintSources sources;
    DrawingResources resources;
    BackgroundCache background;
    WindowViewState view;
};

// Covers the texts on the cards, buttons and badges, as opposed to the status lines covered by the
// next test.
TEST_P(FixedTextsTest, CardsButtonsAndBadgesFit) {
    // Both setup hints, with the server probe's suffix on each server state.
    config.updateServiceConfigured = false;
    for (ServerState state : {ServerState::NotConfigured, ServerState::Checking,
                              ServerState::Online, ServerState::Offline}) {
        sources.server.state = state;
        // A probe runs only for configured targets.
        sources.server.probing = state != ServerState::NotConfigured;
        paintAndMeasure();
    }
    config.updateServiceConfigured = true;
    // Restores the configured service and a default server state before the update-service cases.
    sources.server = {};

    // Every status of the update-service card, with the register button and both Play labels.
    const struct {
        UpdateServiceState service;
        LauncherPhase phase;
    } states[] = {
        {UpdateServiceState::Waiting, LauncherPhase::WaitingForGame},
        {UpdateServiceState::Waiting, LauncherPhase::Starting},
        {UpdateServiceState::Checking, LauncherPhase::Checking},
        {UpdateServiceState::Connected, LauncherPhase::Verifying},
        {UpdateServiceState::Connected, LauncherPhase::Downloading},
        {UpdateServiceState::Connected, LauncherPhase::UpdatingLauncher},
        {UpdateServiceState::Connected, LauncherPhase::Ready},
        {UpdateServiceState::Connected, LauncherPhase::Maintenance},
        {UpdateServiceState::Connected, LauncherPhase::Error},
        {UpdateServiceState::Unavailable, LauncherPhase::Error},
        {UpdateServiceState::NotConfigured, LauncherPhase::Error},
        {UpdateServiceState::SecurityCheckFailed, LauncherPhase::Error},
    };
    for (const auto& s : states) {
        sources.snapshot.serviceState = s.service;
        sources.snapshot.phase = s.phase;
        // canRetry is set only in the Error phase, so the Play button is painted with its retry
        // label there and its usual label elsewhere.
        sources.snapshot.canRetry = s.phase == LauncherPhase::Error;
        // Painted with the register link's layout, so that the account button's label is measured
        // too.
        paintAndMeasure(true);
    }

    // The badges, and the details card without versions and with the server offline.
    sources.server.state = ServerState::Offline;
    // Each badge is turned on alone, first the LAN one and then the unsigned-updates one, so each
    // fits on its own; both runs keep the server offline.
    sources.lanUnsignedAllowed = true;
    paintAndMeasure();
    sources.lanUnsignedAllowed = false;
    sources.snapshot.unsignedUpdatesAccepted = true;
    paintAndMeasure();
}

TEST_P(FixedTextsTest, HeadlinesNoticesAndDetailLinesFit) {
    // Every text is set as both headline and detail, so each is measured in both status lines'
    // rectangles and fonts.
    for (const char* text : kStatusTexts) {
        sources.snapshot.headline = text;
        sources.snapshot.detail = text;
        paintAndMeasure();
    }
}

TEST_P(FixedTextsTest, ChangelogOverlayTextsFit) {
    view.changelogOpen = true;
    // Loading is set only while fetching from the service. An error message is set only for
    // Unavailable, which is the state that shows one.
    for (ChangelogStatus status : {ChangelogStatus::Loading, ChangelogStatus::FromService,
                                   ChangelogStatus::FromCache, ChangelogStatus::Unavailable}) {
        sources.changelog.status = status;
        sources.changelog.loading = status == ChangelogStatus::FromService;
        sources.changelog.message = status == ChangelogStatus::Unavailable ? "timed out" : "";
        paintAndMeasure();
    }
}

// Test names cannot carry a double, so the scales are named x100 and x125.
INSTANTIATE_TEST_SUITE_P(Scales, FixedTextsTest, ::testing::Values(1.0, 1.25),
                         [](const auto& info) { return info.param == 1.0 ? "x100" : "x125"; });

}  // namespace
}  // namespace qm
