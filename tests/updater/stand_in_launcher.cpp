// Stands in for the launcher in the updater's tests.
//
// Started by the updater, it writes "launcher-started.txt" into its working folder: one line
// "arg <argument>" per argument and one line "cwd <working folder>".
// Started by a test as "--linger <ms> <launcher file> <report file>", it is the launcher that the
// updater waits for: it stays alive for the given time, then writes the build name found in the
// launcher file at that moment into the report file and ends.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "stand_in_marker.h"

namespace {

namespace fs = std::filesystem;

fs::path fromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Written under another name first, so that a reader never sees half a file.
void writeWhole(const fs::path& path, const std::string& text) {
    fs::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--linger") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
        writeWhole(fromUtf8(argv[4]), qm::test::buildNameOf(readAll(fromUtf8(argv[3]))));
        return 0;
    }
    std::string record;
    for (int i = 1; i < argc; ++i) {
        record += "arg " + std::string(argv[i]) + "\n";
    }
    std::error_code ec;
    const std::u8string cwd = fs::current_path(ec).u8string();
    record += "cwd " + std::string(cwd.begin(), cwd.end()) + "\n";
    writeWhole(fs::current_path(ec) / "launcher-started.txt", record);
    return 0;
}
