#pragma once
// A virtual X display (Xvfb) for tests of the real window, with the two X tools the tests read
// it through: xwininfo for a window's place and size, xwd for the screen's pixels.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "launcher/platform/canvas.h"

namespace qm::test {

// The full path of a program found on PATH, or empty.
std::string findProgram(const std::string& name);

// A program started in the background with extra environment variables; ended (SIGTERM, then
// SIGKILL after a grace period) when the object goes. Its standard input and output go to
// /dev/null, its standard error too when `quiet`, else to the test's.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment, int keepFd = -1,
                 bool quiet = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool running();
    // Asks the program to end (SIGTERM) and waits up to `graceMs`; then kills it. The exit
    // status, or -1 when it had to be killed or was not started.
    int stop(int graceMs);
    // Waits up to `timeoutMs` for the program to end by itself: its exit status, or -1 when it
    // is still running (it is left running) or did not exit normally.
    int wait(int timeoutMs);

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

// Runs a program to its end, with extra environment variables, and returns what it wrote on
// standard output; false when it could not run or did not exit with 0.
bool captureOutput(const std::vector<std::string>& argv, std::string& output,
                   const std::map<std::string, std::string>& environment = {});

// Xvfb on a display number it chooses itself (-displayfd), so parallel tests never collide.
class VirtualDisplay {
  public:
    VirtualDisplay(int width, int height);
    ~VirtualDisplay();

    // Empty when the server did not start.
    const std::string& name() const { return name_; }

    // The window's outer place and size by its title; false when no such window is mapped.
    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    bool findWindow(const std::string& title, Geometry& out) const;

    // The whole screen; false with a reason.
    bool grab(os::Image& out, std::string& error) const;

  private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

// The part of `image` inside the rectangle (clipped to the image).
os::Image crop(const os::Image& image, int x, int y, int width, int height);

}  // namespace qm::test
