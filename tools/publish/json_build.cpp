/*
 * Small constructors for JsonValue: each starts from a default value, sets its type and the one
 * matching field, and returns it by value. jsonStrings builds on jsonString and jsonArray, and
 * jsonObject gives an empty object for callers to fill.
 */
#include "tools/publish/json_build.h"

#include <utility>

namespace qm::publish {

JsonValue jsonString(const std::string& text) {
    JsonValue value;
    value.type = JsonType::String;
    value.text = text;
    return value;
}

JsonValue jsonNumber(double number) {
    JsonValue value;
    value.type = JsonType::Number;
    value.number = number;
    return value;
}

// Sizes pass through a double, which holds integers exactly only up to 2^53.
JsonValue jsonSize(std::uint64_t size) {
    return jsonNumber(static_cast<double>(size));
}

JsonValue jsonBool(bool flag) {
    JsonValue value;
    value.type = JsonType::Bool;
    value.boolean = flag;
    return value;
}

JsonValue jsonArray(std::vector<JsonValue> elements) {
    JsonValue value;
    value.type = JsonType::Array;
    value.elements = std::move(elements);
    return value;
}

JsonValue jsonStrings(const std::vector<std::string>& texts) {
    std::vector<JsonValue> elements;
    elements.reserve(texts.size());
    for (const std::string& text : texts) {
        elements.push_back(jsonString(text));
    }
    return jsonArray(std::move(elements));
}

JsonValue jsonObject() {
    JsonValue value;
    value.type = JsonType::Object;
    return value;
}

}  // namespace qm::publish
