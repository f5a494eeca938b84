/*
 * Converts between UTF-8 and wide text where wchar_t holds whole code points, so one wide unit is
 * one code point. utf8ToWide decodes one sequence at a time with decodeOne; wideToUtf8 checks each
 * unit and encodes it with appendUtf8.
 */
#include "launcher/platform/text.h"

#include <cstdint>
#include <cstring>

namespace qm::os {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`; malformed, overlong and surrogate forms give U+FFFD and
// consume one byte, as the Windows converter does for each invalid byte.
char32_t decodeOne(const unsigned char* s, std::size_t n, std::size_t& i) {
    const unsigned char b = s[i];
    if (b < 0x80) {
        ++i;
        return b;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // A lead byte of 110xxxxx, 1110xxxx or 11110xxx sets how many continuation bytes follow. For
    // E2 82 AC: cp 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // The sequence's last byte would sit at i + extra, so it must be below n.
    if (i + static_cast<std::size_t>(extra) >= n) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = s[i + static_cast<std::size_t>(k)];
        if ((c & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // An overlong form such as C0 80 decodes to 0, below min 0x80, and becomes U+FFFD; the lone 80
    // that follows gives a second U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// For U+20AC the three-byte branch writes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::wstring utf8ToWide(const std::string& text) {
    // strlen stops at the first NUL, matching the Windows version.
    const std::size_t n = std::strlen(text.c_str());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::wstring out;
    // Each decoded unit uses at least one byte, so the byte count bounds the result's length.
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        out += static_cast<wchar_t>(decodeOne(s, n, i));
    }
    return out;
}

std::string wideToUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t w : text) {
        // Stops at a NUL unit, as wcslen does in the Windows version.
        if (w == 0) {
            break;
        }
        char32_t cp = static_cast<char32_t>(w);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace qm::os
