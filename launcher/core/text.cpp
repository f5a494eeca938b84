#include "launcher/core/text.h"

#include <cstdio>

#include "launcher/platform/text.h"

namespace qm {

std::wstring utf8ToWide(const std::string& text) {
    return os::utf8ToWide(text);
}

std::string wideToUtf8(const std::wstring& text) {
    return os::wideToUtf8(text);
}

std::string asciiLower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string formatBytes(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1ull << 10;
    constexpr std::uint64_t kMiB = 1ull << 20;
    constexpr std::uint64_t kGiB = 1ull << 30;
    char buffer[64];
    const double value = static_cast<double>(bytes);
    if (bytes >= kGiB) {
        std::snprintf(buffer, sizeof buffer, "%.2f GB", value / static_cast<double>(kGiB));
    } else if (bytes >= kMiB) {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", value / static_cast<double>(kMiB));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.0f KB", value / static_cast<double>(kKiB));
    }
    return buffer;
}

}  // namespace qm
