/*
 * Builds compact JSON text by appending to one string. The begin and end calls open and close
 * containers, key writes a member name, and the value calls append scalars. A stack of flags, one
 * per open container, decides where commas go, and afterKey_ stops a comma between a key and its
 * value. Callers must balance begins with ends and follow each key with exactly one value.
 */
#include "tools/publish/json_out.h"

namespace qm::publish {

// Called before every key and value. The first item in a container gets no comma, later items get
// one, and a value right after a key gets none; for {"a":1,"b":2}, "a" is first, 1 follows a key,
// and "b" takes the comma.
void JsonOut::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) {
            text_.push_back(',');
        }
        first_.back() = false;
    }
}

JsonOut& JsonOut::beginObject() {
    separate();
    text_.push_back('{');
    first_.push_back(true);
    return *this;
}

JsonOut& JsonOut::endObject() {
    // A closing bracket follows its last item directly, so separate() is not called; each end must
    // match an earlier begin, or pop_back would run on an empty stack.
    text_.push_back('}');
    first_.pop_back();
    return *this;
}

JsonOut& JsonOut::beginArray() {
    separate();
    text_.push_back('[');
    first_.push_back(true);
    return *this;
}

JsonOut& JsonOut::endArray() {
    text_.push_back(']');
    first_.pop_back();
    return *this;
}

JsonOut& JsonOut::key(const std::string& name) {
    string(name);
    text_.push_back(':');
    afterKey_ = true;
    return *this;
}

JsonOut& JsonOut::string(const std::string& value) {
    separate();
    text_.push_back('"');
    // Only the quote, the backslash and the five named control characters are escaped; every other
    // byte, such as part of a UTF-8 sequence, is copied as it is.
    for (char c : value) {
        switch (c) {
            case '"':
                text_ += "\\\"";
                break;
            case '\\':
                text_ += "\\\\";
                break;
            case '\b':
                text_ += "\\b";
                break;
            case '\t':
                text_ += "\\t";
                break;
            case '\n':
                text_ += "\\n";
                break;
            case '\f':
                text_ += "\\f";
                break;
            case '\r':
                text_ += "\\r";
                break;
            default:
                text_.push_back(c);
                break;
        }
    }
    text_.push_back('"');
    return *this;
}

// std::to_string prints every int64 exactly, for example 1000000000000 rather than 1e+12.
JsonOut& JsonOut::integer(std::int64_t value) {
    separate();
    text_ += std::to_string(value);
    return *this;
}

JsonOut& JsonOut::boolean(bool value) {
    separate();
    text_ += value ? "true" : "false";
    return *this;
}

}  // namespace qm::publish
