#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qm::test {

namespace fs = std::filesystem;

namespace {

fs::path fromUtf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string toUtf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path(ec) /
                             ("qm-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        if (fs::create_directories(candidate, ec)) {
            path_ = toUtf8(candidate);
            return;
        }
    }
    std::fprintf(stderr, "cannot create a temporary folder\n");
    std::abort();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(fromUtf8(path_), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(fromUtf8(path_), ec);
}

std::string TempDir::folder() const {
    return toUtf8(fromUtf8(path_) / "");
}

std::string TempDir::file(const std::string& relative) const {
    return toUtf8((fromUtf8(path_) / fromUtf8(relative)).make_preferred());
}

void writeText(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(fromUtf8(path).parent_path(), ec);
    std::ofstream out(fromUtf8(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(fromUtf8(path), std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fromUtf8(path), ec);
}

std::string patterned(const std::string& seed, std::size_t size) {
    std::string data;
    while (data.size() < size) {
        data += seed + " line " + std::to_string(data.size() % 251) + " of the game data\n";
    }
    data.resize(size);
    return data;
}

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool waitForText(const std::string& path, const std::string& text) {
    return eventually([&] { return readText(path).find(text) != std::string::npos; });
}

std::string noise(std::size_t size) {
    std::string data;
    unsigned state = 987654321u;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data.push_back(static_cast<char>(state >> 24));
    }
    return data;
}

}  // namespace qm::test
