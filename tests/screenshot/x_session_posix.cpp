/*
 * Runs helper programs and a headless X server for the screenshot tests. ChildProcess forks and
 * execs a program with the current environment plus overrides, and reaps it by polling waitpid.
 * captureOutput does the same but reads the child's standard output through a pipe until it
 * closes. VirtualDisplay starts Xvfb, reads back the display number it reports, uses xwininfo to
 * locate a window and xwd to dump the root window, and that dump is decoded here into packed
 * 0xAARRGGBB pixels that crop can cut into rectangles.
 */
#include "screenshot/x_session_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "support/test_support.h"

extern char** environ;

namespace qm::test {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers point into `texts`, which must stay alive and unchanged while they are used; the
// trailing null ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

// The current environment with `extra` set over it.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // An entry with no '=' gives npos, so the whole entry is taken as its name.
        const std::string name = entry.substr(0, entry.find('='));
        // Entries named in `extra` are dropped here and added again below, so an override replaces
        // a variable instead of duplicating it.
        if (extra.count(name) == 0) {
            out.push_back(entry);
        }
    }
    for (const auto& [name, value] : extra) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The most significant byte comes first; the caller must make sure that bytes at through at + 3
// exist.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The 8-bit value of a colour channel given by its mask.
std::uint32_t channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    // Finds the mask's lowest set bit; mask 0xFF0000 gives a shift of 16.
    while (((mask >> shift) & 1u) == 0) {
        ++shift;
    }
    const std::uint32_t max = mask >> shift;
    // Scales to the range 0-255: with a 5-bit mask 0x1F, the value 31 gives 255 and the value 16
    // gives 16 * 255 / 31 = 131.
    return ((pixel & mask) >> shift) * 255u / max;
}

// An XWD file of a true-colour screen (what Xvfb has at 24 bits) as an opaque image.
bool parseXwd(const std::string& bytes, os::Image& out, std::string& error) {
    // Fields 0 to 19 sit in the first 80 bytes, so 100 bytes covers every header field read below.
    if (bytes.size() < 100) {
        error = "the XWD file is too short";
        return false;
    }
    auto field = [&](int index) { return bigEndian32(bytes, static_cast<std::size_t>(index) * 4); };
    const std::uint32_t headerSize = field(0);
    const std::uint32_t format = field(2);
    const auto width = static_cast<int>(field(4));
    const auto height = static_cast<int>(field(5));
    const std::uint32_t byteOrder = field(7);
    const std::uint32_t bitsPerPixel = field(11);
    const std::uint32_t bytesPerLine = field(12);
    const std::uint32_t masks[3] = {field(14), field(15), field(16)};
    const std::uint32_t colours = field(19);
    // Only ZPixmap (format 2) with 24 or 32 bits per pixel is decoded.
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width <= 0 || height <= 0) {
        error = "unexpected XWD format " + std::to_string(format) + ", " +
                std::to_string(bitsPerPixel) + " bits per pixel";
        return false;
    }
    // Pixel data starts after the header and the colour map, whose entries take 12 bytes each; a
    // 100-byte header with 256 colours puts it at 100 + 3072 = 3172.
    const std::size_t data = headerSize + static_cast<std::size_t>(colours) * 12;
    if (bytes.size() < data + static_cast<std::size_t>(bytesPerLine) * height) {
        error = "the XWD file is cut short";
        return false;
    }
    // Each pixel is 3 or 4 bytes; bytesPerLine, not width times step, moves between rows, so row
    // padding is skipped.
    const std::size_t step = bitsPerPixel / 8;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = data + static_cast<std::size_t>(y) * bytesPerLine + x * step;
            std::uint32_t pixel = 0;
            for (std::size_t b = 0; b < step; ++b) {
                const auto byte =
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + b]));
                // Byte order 0 puts the first byte lowest: bytes 60 40 20 00 give 0x00204060, and
                // the other order gives 0x60402000.
                pixel |= byteOrder == 0 ? byte << (8 * b) : byte << (8 * (step - 1 - b));
            }
            // Alpha is forced opaque, and the masks are taken in red, green, blue order.
            out.pixels[static_cast<std::size_t>(y) * width + x] =
                0xFF000000u | (channel(pixel, masks[0]) << 16) | (channel(pixel, masks[1]) << 8) |
                channel(pixel, masks[2]);
        }
    }
    return true;
}

}  // namespace

// Takes the first executable match in PATH, falling back to /usr/bin:/bin when PATH is unset;
// empty entries are skipped, and an empty string means not found.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment, int keepFd,
                           bool quiet) {
    // Copies are made before fork so that the pointer arrays stay valid in the child up to execve.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentWith(environment);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Standard input and output go to /dev/null.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        // Standard error stays unless asked otherwise: what a program says on its way out shows
        // in the test's output.
        if (quiet) {
            ::dup2(null, 2);
        }
        // Closes inherited descriptors 3 to 1023 so that the child holds none of the test's pipes,
        // except keepFd (Xvfb's -displayfd write end).
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd) {
                ::close(fd);
            }
        }
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
}

// Ending the object ends the child, with a 5-second grace before SIGKILL.
ChildProcess::~ChildProcess() {
    stop(5000);
}

bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    // Reaps without blocking; status_ holds the result once reaped_ is set, and later calls return
    // false at once.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

// Sends SIGTERM and polls every 20 ms until graceMs passes, then sends SIGKILL and returns -1. A
// child that already ended gives its exit code, and one ended by a signal gives -1.
int ChildProcess::stop(int graceMs) {
    if (pid_ <= 0) {
        return -1;
    }
    if (running()) {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
        while (running() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
            return -1;
        }
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Sends no signal: on timeout it returns -1 and leaves the child running for the destructor to
// stop.
int ChildProcess::wait(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped_) {
        return -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Standard error goes to /dev/null. `output` is filled whatever the result, which is true only for
// exit status 0.
bool captureOutput(const std::vector<std::string>& argv, std::string& output,
                   const std::map<std::string, std::string>& environment) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return false;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentWith(environment);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    output.clear();
    char buffer[65536];
    ssize_t n = 0;
    // Reading ends only at end of file, which comes once every holder of the write end has closed
    // it, including any process the child leaves running with it. EINTR is retried.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Failing to find Xvfb, make the pipe or read a number leaves name_ empty, which callers test for.
VirtualDisplay::VirtualDisplay(int width, int height) {
    const std::string xvfb = findProgram("Xvfb");
    int pipeFds[2];
    if (xvfb.empty() || ::pipe(pipeFds) != 0) {
        return;
    }
    // For example "1280x800x24", a 24-bit screen, which parseXwd decodes.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -br: a black root window, so that the launcher's window is the only thing drawn.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{xvfb, "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                                 screen, "-nolisten", "tcp", "-br", "-dpi", "96"},
        std::map<std::string, std::string>{}, pipeFds[1]);
    ::close(pipeFds[1]);
    // The server writes its display number once it accepts clients; a loaded machine may take
    // a while, so the wait is long and ends early when the server dies.
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Stops at a newline, end of file, the deadline or the server's death; each poll waits at most
    // 200 ms.
    while (Clock::now() < deadline && server_->running()) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t n = ::read(pipeFds[0], &c, 1);
        if (n <= 0 || c == '\n') {
            break;
        }
        number.push_back(c);
    }
    ::close(pipeFds[0]);
    if (!number.empty()) {
        // The display name takes the form ":N", as DISPLAY expects.
        name_ = ":" + number;
    }
}

// server_'s destructor stops Xvfb.
VirtualDisplay::~VirtualDisplay() = default;

bool VirtualDisplay::findWindow(const std::string& title, Geometry& out) const {
    std::string text;
    if (name_.empty() ||
        !captureOutput({findProgram("xwininfo"), "-display", name_, "-name", title}, text)) {
        return false;
    }
    // Reads the integer that follows a label in xwininfo's text, taking the label's first
    // occurrence.
    auto value = [&text](const std::string& label, int& target) {
        const auto at = text.find(label);
        if (at == std::string::npos) {
            return false;
        }
        target = std::atoi(text.c_str() + at + label.size());
        return true;
    };
    std::string mapState;
    // Succeeds only when all four numbers are found and the window is viewable, so an unmapped
    // window counts as not found.
    return value("Absolute upper-left X:", out.x) && value("Absolute upper-left Y:", out.y) &&
           value("Width:", out.width) && value("Height:", out.height) &&
           text.find("Map State: IsViewable") != std::string::npos;
}

bool VirtualDisplay::grab(os::Image& out, std::string& error) const {
    TempDir dir;
    // xwd writes the whole root window to a file in a temporary folder, which is then read back
    // and decoded.
    const std::string file = dir.file("screen.xwd");
    std::string ignored;
    if (!captureOutput({findProgram("xwd"), "-display", name_, "-root", "-silent", "-out", file},
                       ignored)) {
        error = "xwd failed";
        return false;
    }
    return parseXwd(readText(file), out, error);
}

os::Image crop(const os::Image& image, int x, int y, int width, int height) {
    os::Image out;
    const int left = std::max(0, x);
    const int top = std::max(0, y);
    // Clamps to the image: with an image 1280 wide, x 1200 and width 160, right is 1280 and the
    // result is 80 wide.
    const int right = std::min(image.width, x + width);
    const int bottom = std::min(image.height, y + height);
    // No overlap gives an empty image.
    if (right <= left || bottom <= top) {
        return out;
    }
    out.width = right - left;
    out.height = bottom - top;
    out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
    for (int row = top; row < bottom; ++row) {
        for (int col = left; col < right; ++col) {
            out.pixels.push_back(image.pixel(col, row));
        }
    }
    return out;
}

}  // namespace qm::test
