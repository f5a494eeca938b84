#include "launcher/core/log.h"

#include <chrono>
#include <cstdint>
#include <ctime>

#include "launcher/platform/files.h"
#include "launcher/platform/system.h"

namespace qm {

namespace {

constexpr std::uint64_t kRotateAboveBytes = 2097152;  // 2 MiB; a file of exactly this size stays

std::string timestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::tm local{};
    if (!os::toLocalTime(seconds, local)) {
        return "0000-00-00 00:00:00";
    }
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

// Every line feed becomes the platform's line end, as a text-mode write does, so a message
// with embedded line feeds reads as several lines in any editor of that platform.
std::string withPlatformLineEnds(const std::string& text) {
    const std::string lineEnd = os::kLineEnd;
    if (lineEnd == "\n") {
        return text;
    }
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

LauncherLog& LauncherLog::instance() {
    static LauncherLog log;
    return log;
}

void LauncherLog::open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    if (path_.empty()) {
        return;
    }
    os::FileAttributes attributes;
    if (os::queryFileAttributes(path_, attributes) && !attributes.isDirectory &&
        attributes.size > kRotateAboveBytes) {
        // One generation of old log; when the move fails the launcher keeps appending.
        os::moveFile(path_, path_ + ".old", os::MoveReplaceExisting);
    }
}

void LauncherLog::write(const std::string& level, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path_.empty()) {
        return;
    }
    const std::string line =
        withPlatformLineEnds(timestampNow() + " [" + level + "] " + message + "\n");
    // Opened and closed per line: other programs may read, move or delete the file meanwhile,
    // and a crash loses no line already written.
    os::File file;
    if (!file.open(path_, os::FileMode::AppendShared)) {
        return;
    }
    file.write(line.data(), line.size());
}

}  // namespace qm
