#pragma once
// The small JSON module: a value tree, its reader and a compact writer. The tree costs tens of
// bytes for each byte of text: documents from outside are read with JsonDocument (json_document.h)
// instead, which shares its grammar.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qm {

enum class JsonType : std::int32_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5
};

struct JsonValue {
    JsonType type = JsonType::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> elements;
    // Ordered by key bytes (std::string compares as unsigned bytes).
    std::map<std::string, JsonValue> members;

    bool has(const std::string& key) const;
    bool hasString(const std::string& key) const;
    std::string stringOr(const std::string& key, const std::string& fallback) const;
    std::int32_t intOr(const std::string& key, std::int32_t fallback) const;
    bool boolOr(const std::string& key, bool fallback) const;
    // Throws std::out_of_range for a missing key (callers check has() first).
    const JsonValue& at(const std::string& key) const;
};

// Parses one value from `text`, with JsonDocument's grammar; on failure `out` is left unchanged.
bool parseJson(const std::string& text, JsonValue& out);
// Compact text without whitespace; object members in key order.
std::string toJsonText(const JsonValue& value);
// The member when `value` is an object holding `key` as an object; otherwise null.
const JsonValue* objectMember(const JsonValue& value, const std::string& key);
// What intOr makes of a number: truncated toward zero, INT32_MIN when out of range.
std::int32_t int32FromJsonNumber(double number);

}  // namespace qm
