#pragma once
// A native window without a display: it records what the window logic asks of it, and a
// canvas that draws nothing, so that the logic runs the same on every build.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "launcher/platform/canvas.h"
#include "launcher/platform/native_window.h"

namespace qm::test {

class FakeNativeWindow : public os::NativeWindow {
  public:
    explicit FakeNativeWindow(os::WindowEvents* events = nullptr) : events(events) {}

    double scale() override { return displayScale; }
    void resize(int width, int height) override {
        record("resize " + std::to_string(width) + "x" + std::to_string(height));
    }
    void moveAndResize(int x, int y, int width, int height) override {
        record("moveAndResize " + std::to_string(x) + "," + std::to_string(y) + " " +
               std::to_string(width) + "x" + std::to_string(height));
    }
    void show() override { record("show"); }
    void hide() override { record("hide"); }
    void minimize() override { record("minimize"); }
    void bringForward() override { record("bringForward"); }
    void invalidate() override { ++invalidations; }
    void invalidate(const os::PixelRect& area) override { areaInvalidations.push_back(area); }
    void repaintNow() override { record("repaintNow"); }
    void startTimer(unsigned periodMs) override {
        record("startTimer " + std::to_string(periodMs));
    }
    void stopTimer() override { record("stopTimer"); }
    void postClose() override { record("postClose"); }
    void postStateChanged() override { ++statePosts; }
    void destroy() override {
        record("destroy");
        destroyed = true;
    }
    // Runs the test's script as the loop would deliver events, then reports the end.
    int run() override {
        record("run");
        if (script) {
            script(*this);
        }
        if (destroyed && events != nullptr) {
            events->destroyed();
        }
        return exitCode;
    }

    int count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }
    void record(const std::string& call) {
        calls.push_back(call);
        if (journal != nullptr) {
            journal->push_back(call);
        }
    }

    os::WindowEvents* events;
    double displayScale = 1.0;
    std::vector<std::string> calls;
    // Shared with the test's other fakes, to check the order across them.
    std::vector<std::string>* journal = nullptr;
    int invalidations = 0;
    std::vector<os::PixelRect> areaInvalidations;
    std::atomic<int> statePosts{0};
    bool destroyed = false;
    std::function<void(FakeNativeWindow&)> script;
    int exitCode = 0;
};

// Draws nothing; text measures as if every line were 20 pixels high and every character 8 wide.
class NullCanvas : public os::Canvas {
  public:
    void setAntialias(bool) override {}
    void setHalfPixelOffset(bool) override {}
    void fillPath(const os::Path&, const os::Brush&) override {}
    void strokePath(const os::Path&, const os::Pen&) override {}
    void drawImage(const os::Image&, const os::RectF&, os::ImageSampling) override {}
    void pushClip(const os::PixelRect&) override {}
    void popClip() override {}
    void drawText(const std::string&, const os::FontSpec&, const os::PixelRect&, os::Color,
                  os::TextAlign) override {}
    int textWidth(const std::string& text, const os::FontSpec&) override {
        return static_cast<int>(text.size()) * 8;
    }
    int wrappedTextHeight(const std::string&, const os::FontSpec&, int) override { return 20; }
    void drawWrappedText(const std::string&, const os::FontSpec&, const os::PixelRect&,
                         os::Color) override {}
};

}  // namespace qm::test
