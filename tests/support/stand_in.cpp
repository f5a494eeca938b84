#include "support/stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "launcher/core/paths.h"
#include "launcher/platform/process.h"
#include "launcher/platform/system.h"
#include "support/test_support.h"

namespace qm::test {

namespace fs = std::filesystem;

namespace {

// Both the wait for a report and the wait for an exit give up after this many milliseconds, one
// minute.
constexpr std::uint32_t kPatienceMs = 60000;

}  // namespace

void placeStandIn(const std::string& target) {
    const fs::path built = pathFromUtf8(executablePath()).parent_path() /
                           pathFromUtf8(std::string("qm_stand_in_client") + os::kExecutableSuffix);
    std::error_code ec;
    fs::create_directories(pathFromUtf8(target).parent_path(), ec);
    // Overwriting replaces a copy left by an earlier run; an error here aborts the test program
    // instead of letting later waits time out.
    fs::copy_file(built, pathFromUtf8(target), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "cannot place the stand-in at %s\n", target.c_str());
        std::abort();
    }
}

bool waitForReport(const std::string& program, StandInReport& report) {
    const std::string path = program + ".report";
    // The deadline is in nanoseconds, worked out in 64 bits: 60000 ms × 1000000 = 60000000000 ns.
    const std::int64_t deadline = os::monotonicNs() + std::int64_t{kPatienceMs} * 1000000;
    while (!fileExists(path)) {
        if (os::monotonicNs() > deadline) {
            return false;
        }
        os::sleepMs(10);
    }
    // The report is reset so that nothing from an earlier call remains; lines with any other
    // prefix are ignored.
    report = {};
    std::istringstream lines(readText(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("cwd ", 0) == 0) {
            report.workingFolder = line.substr(4);
        } else if (line.rfind("arg ", 0) == 0) {
            report.arguments.push_back(line.substr(4));
        } else if (line.rfind("fd ", 0) == 0) {
            report.descriptors.push_back(line.substr(3));
        }
    }
    return true;
}

bool stopStandIn(const std::string& program, std::uint32_t pid) {
    // The copy polls for the empty stop file; its content does not matter.
    writeText(program + ".stop", "");
    return os::waitForProcessExit(pid, kPatienceMs) == os::WaitResult::Exited;
}

std::uint32_t findProcess(const std::string& program) {
    const std::string name = pathToUtf8(pathFromUtf8(program).filename());
    std::uint32_t found = 0;
    // Returning false ends the enumeration at the first match. The cheap file-name comparison runs
    // before the image lookup.
    os::forEachProcess([&](std::uint32_t pid, const std::string& fileName) {
        std::string image;
        if (fileName == name && os::processImagePath(pid, image) == os::ImageLookup::Found &&
            samePlace(image, program)) {
            found = pid;
            return false;
        }
        return true;
    });
    return found;
}

bool samePlace(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(pathFromUtf8(a), pathFromUtf8(b), ec) && !ec;
}

}  // namespace qm::test
