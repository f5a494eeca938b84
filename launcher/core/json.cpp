#include "launcher/core/json.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace qm {

namespace {

// Hostile documents must not exhaust the stack; real documents nest about five levels deep.
constexpr int kMaxNestingDepth = 512;

bool isJsonSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int hexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

class Parser {
  public:
    Parser(const std::string& text, std::size_t start) : text_(text), pos_(start) {}

    bool parseValue(JsonValue& out, int depth) {
        skipWhitespace();
        if (atEnd()) {
            return false;
        }
        const char c = text_[pos_];
        switch (c) {
            case '{':
                return parseObject(out, depth + 1);
            case '[':
                return parseArray(out, depth + 1);
            case '"':
                out.type = JsonType::String;
                return parseString(out.text);
            case 't':
            case 'f':
                return parseBoolean(out);
            case 'n':
                if (!consumeLiteral("null")) {
                    return false;
                }
                out.type = JsonType::Null;
                return true;
            default:
                if (c == '-' || isDigit(static_cast<unsigned char>(c))) {
                    out.type = JsonType::Number;
                    return parseNumber(out.number);
                }
                return false;
        }
    }

  private:
    bool atEnd() const { return pos_ >= text_.size(); }

    void skipWhitespace() {
        while (!atEnd() && isJsonSpace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }

    bool consumeLiteral(const char* literal) {
        const std::string_view word(literal);
        if (text_.compare(pos_, word.size(), word) != 0) {
            return false;
        }
        pos_ += word.size();
        return true;
    }

    bool parseBoolean(JsonValue& out) {
        if (consumeLiteral("true")) {
            out.boolean = true;
        } else if (consumeLiteral("false")) {
            out.boolean = false;
        } else {
            return false;
        }
        out.type = JsonType::Bool;
        return true;
    }

    void skipDigits() {
        while (!atEnd() && isDigit(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }

    bool parseNumber(double& out) {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') {
            ++pos_;
        }
        skipDigits();
        if (!atEnd() && text_[pos_] == '.') {
            ++pos_;
            skipDigits();
        }
        if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            skipDigits();
        }
        // from_chars ignores the process locale and may stop early ("1." and "1e" read as 1);
        // the position stays after everything scanned.
        double value = 0.0;
        const char* first = text_.data() + start;
        const std::from_chars_result result = std::from_chars(first, text_.data() + pos_, value);
        if (result.ec != std::errc() || !std::isfinite(value)) {
            return false;
        }
        out = value;
        return true;
    }

    bool parseHex4(std::uint32_t& out) {
        if (text_.size() - pos_ < 4) {
            return false;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigitValue(static_cast<unsigned char>(text_[pos_ + i]));
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        pos_ += 4;
        out = value;
        return true;
    }

    // Called with pos_ after "\u". A surrogate pair becomes one character; a surrogate half
    // without its partner becomes U+FFFD, and whatever followed it is read normally.
    bool parseUnicodeEscape(std::string& out) {
        std::uint32_t unit = 0;
        if (!parseHex4(unit)) {
            return false;
        }
        if (isHighSurrogate(unit) && text_.compare(pos_, 2, "\\u") == 0) {
            const std::size_t afterHigh = pos_;
            pos_ += 2;
            std::uint32_t low = 0;
            if (!parseHex4(low)) {
                return false;
            }
            if (isLowSurrogate(low)) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            pos_ = afterHigh;
            appendUtf8(out, kReplacementCharacter);
            return true;
        }
        appendUtf8(out,
                   isHighSurrogate(unit) || isLowSurrogate(unit) ? kReplacementCharacter : unit);
        return true;
    }

    bool parseString(std::string& out) {
        ++pos_;  // opening quote
        std::string result;
        while (!atEnd()) {
            const char c = text_[pos_++];
            if (c == '"') {
                out = std::move(result);
                return true;
            }
            if (c != '\\') {
                result += c;
                continue;
            }
            if (atEnd()) {
                return false;
            }
            const char escape = text_[pos_++];
            switch (escape) {
                case '"':
                    result += '"';
                    break;
                case '\\':
                    result += '\\';
                    break;
                case '/':
                    result += '/';
                    break;
                case 'b':
                    result += '\b';
                    break;
                case 'f':
                    result += '\f';
                    break;
                case 'n':
                    result += '\n';
                    break;
                case 'r':
                    result += '\r';
                    break;
                case 't':
                    result += '\t';
                    break;
                case 'u':
                    if (!parseUnicodeEscape(result)) {
                        return false;
                    }
                    break;
                default:
                    return false;
            }
        }
        return false;
    }

    bool parseArray(JsonValue& out, int depth) {
        if (depth > kMaxNestingDepth) {
            return false;
        }
        ++pos_;  // '['
        out.type = JsonType::Array;
        skipWhitespace();
        if (!atEnd() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            JsonValue element;
            if (!parseValue(element, depth)) {
                return false;
            }
            out.elements.push_back(std::move(element));
            skipWhitespace();
            if (atEnd()) {
                return false;
            }
            const char c = text_[pos_++];
            if (c == ']') {
                return true;
            }
            if (c != ',') {
                return false;
            }
            skipWhitespace();
        }
    }

    bool parseObject(JsonValue& out, int depth) {
        if (depth > kMaxNestingDepth) {
            return false;
        }
        ++pos_;  // '{'
        out.type = JsonType::Object;
        skipWhitespace();
        if (!atEnd() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            if (atEnd() || text_[pos_] != '"') {
                return false;
            }
            std::string key;
            if (!parseString(key)) {
                return false;
            }
            skipWhitespace();
            if (atEnd() || text_[pos_] != ':') {
                return false;
            }
            ++pos_;
            JsonValue member;
            if (!parseValue(member, depth)) {
                return false;
            }
            // The first occurrence of a key wins.
            out.members.emplace(std::move(key), std::move(member));
            skipWhitespace();
            if (atEnd()) {
                return false;
            }
            const char c = text_[pos_++];
            if (c == '}') {
                return true;
            }
            if (c != ',') {
                return false;
            }
            skipWhitespace();
        }
    }

    const std::string& text_;
    std::size_t pos_;
};

void writeString(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
                break;
        }
    }
    out += '"';
}

void writeNumber(std::string& out, double value) {
    // JSON has no spelling for infinities or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    std::to_chars_result result{};
    constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53
    if (value == std::trunc(value) && std::fabs(value) <= kExactIntegerLimit &&
        !(value == 0.0 && std::signbit(value))) {
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
    } else {
        // Shortest text that reads back to the same double, independent of the locale.
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    out.append(buffer, result.ptr);
}

void writeValue(std::string& out, const JsonValue& value) {
    switch (value.type) {
        case JsonType::Null:
            out += "null";
            break;
        case JsonType::Bool:
            out += value.boolean ? "true" : "false";
            break;
        case JsonType::Number:
            writeNumber(out, value.number);
            break;
        case JsonType::String:
            writeString(out, value.text);
            break;
        case JsonType::Array: {
            out += '[';
            bool first = true;
            for (const JsonValue& element : value.elements) {
                if (!first) {
                    out += ',';
                }
                first = false;
                writeValue(out, element);
            }
            out += ']';
            break;
        }
        case JsonType::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.members) {
                if (!first) {
                    out += ',';
                }
                first = false;
                writeString(out, key);
                out += ':';
                writeValue(out, member);
            }
            out += '}';
            break;
        }
    }
}

const JsonValue* findMember(const JsonValue& value, const std::string& key) {
    if (value.type != JsonType::Object) {
        return nullptr;
    }
    const auto it = value.members.find(key);
    return it == value.members.end() ? nullptr : &it->second;
}

}  // namespace

bool JsonValue::has(const std::string& key) const {
    return findMember(*this, key) != nullptr;
}

bool JsonValue::hasString(const std::string& key) const {
    const JsonValue* member = findMember(*this, key);
    return member != nullptr && member->type == JsonType::String;
}

std::string JsonValue::stringOr(const std::string& key, const std::string& fallback) const {
    const JsonValue* member = findMember(*this, key);
    return member != nullptr && member->type == JsonType::String ? member->text : fallback;
}

std::int32_t JsonValue::intOr(const std::string& key, std::int32_t fallback) const {
    const JsonValue* member = findMember(*this, key);
    if (member == nullptr || member->type != JsonType::Number) {
        return fallback;
    }
    constexpr std::int32_t kOutOfRange = std::numeric_limits<std::int32_t>::min();
    if (!std::isfinite(member->number)) {
        return kOutOfRange;
    }
    const double truncated = std::trunc(member->number);
    if (truncated < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        truncated > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return kOutOfRange;
    }
    return static_cast<std::int32_t>(truncated);
}

bool JsonValue::boolOr(const std::string& key, bool fallback) const {
    const JsonValue* member = findMember(*this, key);
    return member != nullptr && member->type == JsonType::Bool ? member->boolean : fallback;
}

const JsonValue& JsonValue::at(const std::string& key) const {
    const auto it = members.find(key);
    if (it == members.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return it->second;
}

bool parseJson(const std::string& text, JsonValue& out) {
    std::size_t start = 0;
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        start = 3;
    }
    JsonValue value;
    Parser parser(text, start);
    if (!parser.parseValue(value, 0)) {
        return false;
    }
    out = std::move(value);
    return true;
}

std::string toJsonText(const JsonValue& value) {
    std::string out;
    writeValue(out, value);
    return out;
}

const JsonValue* objectMember(const JsonValue& value, const std::string& key) {
    const JsonValue* member = findMember(value, key);
    return member != nullptr && member->type == JsonType::Object ? member : nullptr;
}

}  // namespace qm
