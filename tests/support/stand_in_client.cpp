// A stand-in for a program the launcher starts. Beside its own executable it writes
// "<program>.report" (its working folder, its arguments and, where the system lists them, its
// open descriptors), then runs until "<program>.stop" appears or two minutes pass.
// Standard library only, so the same source builds for every platform.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) {
        return 2;
    }
    const std::string self = argv[0];
    std::error_code ec;
    std::string report = "cwd " + utf8(fs::current_path(ec)) + "\n";
    for (int i = 1; i < argc; ++i) {
        report += "arg " + std::string(argv[i]) + "\n";
    }
    // The listing holds one descriptor of its own: the open /proc/self/fd folder.
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        report += "fd " + utf8(it->path().filename()) + " " +
                  utf8(fs::read_symlink(it->path(), linkError)) + "\n";
    }
    {
        std::ofstream out(self + ".report.tmp", std::ios::binary | std::ios::trunc);
        out << report;
    }
    fs::rename(self + ".report.tmp", self + ".report", ec);

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(self + ".stop", ec) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
