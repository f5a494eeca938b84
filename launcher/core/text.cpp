/*
 * Supplies small text helpers: UTF-8/wide conversion forwarded to the platform layer, ASCII-only
 * lowercasing, cleaning of text received from the update service, and a readable byte size.
 * sanitizedServiceText walks its input with decodeUtf8, which accepts only well-formed,
 * shortest-form, non-surrogate sequences up to U+10FFFF.
 */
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

// Only 'A' to 'Z' change, so bytes of multi-byte UTF-8 sequences pass through untouched and the
// result does not depend on the locale.
std::string asciiLower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

namespace {

// The length of the UTF-8 sequence at `at` and its code point, or 0 when it is not one.
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms and 0xF5 and above exceed
    // U+10FFFF, so they are refused at once.
    if (lead >= 0xC2 && lead < 0xE0) {
        length = 2, min = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, min = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, min = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // The minimum catches overlong forms the lead check lets through, such as E0 80 80 for U+0000.
    return codePoint < min || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

bool isDroppedCodePoint(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string sanitizedServiceText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = decodeUtf8(text, at, codePoint);
        // An invalid sequence costs one byte and one U+FFFD, then decoding resumes at the next
        // byte.
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++at;
            continue;
        }
        // Tab and line breaks become a space so a message stays on one line; other controls and
        // the bidirectional marks and overrides are dropped.
        if (codePoint == '\t' || codePoint == '\n' || codePoint == '\r') {
            out += ' ';
        } else if (!isDroppedCodePoint(codePoint)) {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string formatBytes(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1ull << 10;
    constexpr std::uint64_t kMiB = 1ull << 20;
    constexpr std::uint64_t kGiB = 1ull << 30;
    char buffer[64];
    const double value = static_cast<double>(bytes);
    // Example: 3072 bytes gives "3 KB", 1572864 gives "1.5 MB", and anything under 512 bytes shows
    // as "0 KB".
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
