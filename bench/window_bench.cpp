// Window benchmark: opens the real window backend with the launcher's own painting and prints
// how long the first frame took from the process start, what a full repaint and an animation
// tick's content repaint cost, and the CPU time the process uses while nothing animates.
//
//   qm_window_bench [--frames N] [--idle SECONDS]
//
// Run it on a display (bench/window_bench.sh starts Xvfb; the Windows build runs under Wine
// there). It never fails on a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "busy_window_sources.h"
#include "launcher/core/log.h"
#include "launcher/platform/native_window.h"
#include "launcher/platform/process_clock.h"
#include "launcher/platform/system.h"
#include "launcher/window/assets.h"
#include "launcher/window/paint_window.h"
#include "launcher/window/scaling.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> paintMs;  // the drawing alone
    std::vector<double> cycleMs;  // request to the next request: drawing, upload and present
};

void print(const char* name, std::vector<double> values) {
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (const double v : values) {
        sum += v;
    }
    std::printf("%-28s mean %6.2f ms  median %6.2f ms  max %6.2f ms  (%zu)\n", name,
                sum / static_cast<double>(values.size()), values[values.size() / 2], values.back(),
                values.size());
}

// The launcher's paint in a busy state (a download with progress and an animated status), driven
// through the stages of the measurement by its own loop events.
class BenchWindow final : public qm::os::WindowEvents {
  public:
    BenchWindow(int frames, int idleSeconds) : frames_(frames), idleSeconds_(idleSeconds) {
        scale_ = qm::os::primaryDisplayScale();
        layout_ = qm::computeLayout(scale_, false);
        resources_.fonts.create(scale_);
        resources_.loadImages();
        qm::bench::fillBusyWindowSources(config_, sources_);
        view_.scale = scale_;
    }

    int run() {
        std::string error;
        qm::os::NativeWindowOptions options;
        options.className = "QuillmereLauncherWindow";
        options.title = "Quillmere KV";
        options.width = layout_.width;
        options.height = layout_.height;
        window_ = qm::os::createNativeWindow(options, *this, error);
        if (!window_) {
            std::fprintf(stderr, "qm_window_bench: %s\n", error.c_str());
            return 1;
        }
        window_->show();
        stage_ = Stage::Full;
        window_->postStateChanged();
        return window_->run();
    }

    void paint(qm::os::Canvas& canvas) override {
        const auto start = Clock::now();
        view_.now = qm::os::tickCountMs();
        qm::paintWindow(canvas, layout_, resources_, background_, sources_, view_);
        const double ms = msSince(start);
        if (stage_ == Stage::Full) {
            full_.paintMs.push_back(ms);
            if (requestAfterPaint_) {
                requestAfterPaint_ = false;
                window_->postStateChanged();
            }
        } else if (stage_ == Stage::Tick) {
            tick_.paintMs.push_back(ms);
        }
    }
    bool isDragArea(int, int) override { return true; }
    qm::os::Cursor cursorAt(int, int) override { return qm::os::Cursor::Arrow; }
    void mouseMoved(int, int) override {}
    void mouseLeft() override {}
    void buttonDown(int, int) override {}
    void buttonUp(int, int) override {}
    bool wheel(int) override { return false; }
    bool keyDown(qm::os::Key) override { return false; }

    void timerTick() override {
        if (stage_ != Stage::Tick) {
            return;
        }
        if (lastRequest_ != Clock::time_point{}) {
            tick_.cycleMs.push_back(msSince(lastRequest_));
        }
        if (static_cast<int>(tick_.paintMs.size()) >= frames_) {
            window_->stopTimer();
            startIdle();
            return;
        }
        lastRequest_ = Clock::now();
        window_->invalidate(layout_.rects.content);
    }

    // Each request of a full repaint is posted by the paint of the previous one, so one cycle
    // is one paint with its upload, its present and one turn of the loop.
    void stateChanged() override {
        if (stage_ == Stage::Full) {
            if (lastRequest_ != Clock::time_point{}) {
                full_.cycleMs.push_back(msSince(lastRequest_));
            }
            if (static_cast<int>(full_.paintMs.size()) >= frames_ + 1) {
                stage_ = Stage::Tick;
                lastRequest_ = {};
                window_->startTimer(33);
                return;
            }
            lastRequest_ = Clock::now();
            window_->invalidate();
            // Asked for again once this paint is done, so that every request paints.
            requestAfterPaint_ = true;
        }
    }

    void scaleChanged(double, int, int) override {}
    void closeRequested() override {
        idleCpu_ = qm::os::processCpuSeconds() - idleCpuStart_;
        idleWall_ = msSince(idleStart_) / 1000.0;
        window_->destroy();
    }
    void destroyed() override {
        if (idleThread_.joinable()) {
            idleThread_.join();
        }
    }

    void report() {
        std::printf("scale %.2f, window %d x %d\n", scale_, layout_.width, layout_.height);
        print("full repaint (drawing)", full_.paintMs);
        print("full repaint (whole cycle)", full_.cycleMs);
        print("tick repaint (drawing)", tick_.paintMs);
        print("tick period (33 ms timer)", tick_.cycleMs);
        std::printf("idle: %.3f s CPU in %.1f s (%.3f %%)\n", idleCpu_, idleWall_,
                    idleWall_ > 0 ? 100.0 * idleCpu_ / idleWall_ : 0.0);
    }

  private:
    enum class Stage { Start, Full, Tick, Idle };

    void startIdle() {
        stage_ = Stage::Idle;
        sources_.snapshot.busy = false;
        idleStart_ = Clock::now();
        idleCpuStart_ = qm::os::processCpuSeconds();
        qm::os::NativeWindow* window = window_.get();
        const int seconds = idleSeconds_;
        idleThread_ = std::thread([window, seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            window->postClose();
        });
    }

    int frames_;
    int idleSeconds_;
    double scale_ = 1.0;
    qm::WindowLayout layout_;
    qm::DrawingResources resources_;
    qm::BackgroundCache background_;
    qm::LauncherConfig config_;
    qm::PaintSources sources_;
    qm::WindowViewState view_;
    std::unique_ptr<qm::os::NativeWindow> window_;
    Stage stage_ = Stage::Start;
    Clock::time_point lastRequest_{};
    bool requestAfterPaint_ = false;
    Figures full_;
    Figures tick_;
    Clock::time_point idleStart_{};
    double idleCpuStart_ = 0;
    double idleCpu_ = 0;
    double idleWall_ = 0;
    std::thread idleThread_;
};

}  // namespace

int main(int argc, char** argv) {
    int frames = 60;
    int idleSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--frames") {
            frames = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--idle") {
            idleSeconds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    // The backend writes the first frame's time to the log.
    std::error_code ec;
    const std::string logPath =
        (std::filesystem::temp_directory_path(ec) /
         ("qm_window_bench_" + std::to_string(qm::os::currentProcessId()) + ".log"))
            .string();
    qm::LauncherLog::instance().open(logPath);
    BenchWindow bench(frames, idleSeconds);
    const int code = bench.run();
    qm::LauncherLog::instance().open("");
    if (std::FILE* log = std::fopen(logPath.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, log) != nullptr) {
            std::printf("log: %s", line);
        }
        std::fclose(log);
    }
    std::remove(logPath.c_str());
    if (code == 0) {
        bench.report();
    }
    return code;
}
