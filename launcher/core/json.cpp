/*
 * Turns text into JsonValue trees by parsing with JsonDocument and copying its nodes, writes trees
 * back as compact JSON text, and offers typed lookups that return a fallback instead of failing.
 * Every lookup goes through findMember, which gives null for non-objects and absent keys, so a
 * member of the wrong type behaves like a missing one. Objects keep one value per key.
 */
#include "launcher/core/json.h"

#include "launcher/core/json_document.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace qm {

namespace {

// Escapes the quotation mark, the backslash and five named control characters; every other byte,
// including UTF-8, is copied as it is.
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
    // Integral values up to 2^53 are written as integers, so 1e15 comes out as 1000000000000000
    // and not in exponent form; negative zero takes the other branch so that it keeps its sign as
    // "-0".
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

// Nesting is bounded by the document's parser, so the recursion is too.
void copyValue(const JsonNode& node, JsonValue& out) {
    out.type = node.type();
    switch (out.type) {
        case JsonType::Null:
            break;
        case JsonType::Bool:
            out.boolean = node.boolean();
            break;
        case JsonType::Number:
            out.number = node.number();
            break;
        case JsonType::String:
            out.text = node.text();
            break;
        case JsonType::Array:
            for (const JsonNode element : node.elements()) {
                copyValue(element, out.elements.emplace_back());
            }
            break;
        case JsonType::Object:
            // The first occurrence of a key wins.
            for (const JsonMember member : node.members()) {
                // try_emplace leaves an existing key alone, so for {"a":1,"a":2} the value 1 is
                // kept and the second value is never copied.
                const auto [slot, inserted] = out.members.try_emplace(member.key.text());
                if (inserted) {
                    copyValue(member.value, slot->second);
                }
            }
            break;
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
    // A number is truncated toward zero (8.9 gives 8, -8.9 gives -8); a string such as "8" is not
    // a number and gives the fallback.
    return member != nullptr && member->type == JsonType::Number
               ? int32FromJsonNumber(member->number)
               : fallback;
}

std::int32_t int32FromJsonNumber(double number) {
    // The int32 minimum doubles as the out-of-range marker, so callers that range-check the result
    // reject NaN, infinities and values such as 3e9 along with a genuine -2147483648.
    constexpr std::int32_t kOutOfRange = std::numeric_limits<std::int32_t>::min();
    if (!std::isfinite(number)) {
        return kOutOfRange;
    }
    const double truncated = std::trunc(number);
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

// Unlike the lookups above, a missing key throws std::out_of_range, so callers check has() first.
const JsonValue& JsonValue::at(const std::string& key) const {
    const auto it = members.find(key);
    if (it == members.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return it->second;
}

bool parseJson(const std::string& text, JsonValue& out) {
    // out is assigned only after the whole parse succeeds; on failure it keeps its previous value.
    JsonDocument document;
    if (!document.parse(text)) {
        return false;
    }
    JsonValue value;
    copyValue(document.root(), value);
    out = std::move(value);
    return true;
}

std::string toJsonText(const JsonValue& value) {
    std::string out;
    writeValue(out, value);
    return out;
}

// Null unless the key holds an object, so a caller can skip a section that is missing or of the
// wrong type with one test.
const JsonValue* objectMember(const JsonValue& value, const std::string& key) {
    const JsonValue* member = findMember(value, key);
    return member != nullptr && member->type == JsonType::Object ? member : nullptr;
}

}  // namespace qm
