// The JSON reader. Any bytes either fail, leaving the output as it was, or give a value that the
// writer writes and the reader reads back equal; writing that again gives the same text. The
// typed lookups never fail on any member, and the document behind the reader finds each member
// as the tree holds it and never takes more than four bytes for each byte of text.

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/check.h"
#include "launcher/core/json.h"
#include "launcher/core/json_document.h"

namespace {

using qm::JsonType;
using qm::JsonValue;

// The bytes are compared instead of using ==, which would count 0.0 and -0.0 as equal.
bool sameNumber(double a, double b) {
    // Bit for bit: the writer must keep a negative zero and every digit of a double.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares type first, then recurses into arrays and objects; the final return covers a type value
// that no case names.
bool sameJson(const JsonValue& a, const JsonValue& b) {
    if (a.type != b.type) {
        return false;
    }
    switch (a.type) {
        case JsonType::Null:
            return true;
        case JsonType::Bool:
            return a.boolean == b.boolean;
        case JsonType::Number:
            return sameNumber(a.number, b.number);
        case JsonType::String:
            return a.text == b.text;
        case JsonType::Array:
            if (a.elements.size() != b.elements.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.elements.size(); ++i) {
                if (!sameJson(a.elements[i], b.elements[i])) {
                    return false;
                }
            }
            return true;
        // The members are compared pairwise in the order both containers iterate, so equal sizes
        // keep the second iterator from passing its end, and a different key order counts as a
        // difference.
        case JsonType::Object: {
            if (a.members.size() != b.members.size()) {
                return false;
            }
            auto other = b.members.begin();
            for (const auto& [key, member] : a.members) {
                if (key != other->first || !sameJson(member, other->second)) {
                    return false;
                }
                ++other;
            }
            return true;
        }
    }
    return false;
}

// Only the top-level members are visited. Each default (0x01, true, 7) is one that a real member
// of another type would not give back by accident, so each lookup shows whether it read the member
// or fell back.
void useLookups(const JsonValue& value) {
    for (const auto& [key, member] : value.members) {
        FUZZ_CHECK(value.has(key), "member " + qm::fuzz::printable(key) + " not found by has");
        const bool isString = member.type == JsonType::String;
        FUZZ_CHECK(value.hasString(key) == isString, "hasString disagrees with the member type");
        FUZZ_CHECK(value.stringOr(key, "\x01") == (isString ? member.text : "\x01"),
                   "stringOr of " + qm::fuzz::printable(key));
        FUZZ_CHECK(
            value.boolOr(key, true) == (member.type == JsonType::Bool ? member.boolean : true),
            "boolOr of " + qm::fuzz::printable(key));
        // For number members the converted value is not checked; only a member that is not a
        // number must give back the default.
        const std::int32_t number = value.intOr(key, 7);
        FUZZ_CHECK(member.type == JsonType::Number || number == 7,
                   "intOr converted a member that is not a number");
        FUZZ_CHECK((qm::objectMember(value, key) != nullptr) == (member.type == JsonType::Object),
                   "objectMember disagrees with the member type");
    }
}

// Recurses through arrays by position and objects by key; for scalars only the type is compared,
// not the number or text.
void compareDocument(const qm::JsonNode& node, const JsonValue& value) {
    FUZZ_CHECK(node.type() == value.type, "the document reads another type");
    if (value.type == JsonType::Array) {
        FUZZ_CHECK(node.size() == value.elements.size(), "the document reads another length");
        std::size_t index = 0;
        for (const qm::JsonNode element : node.elements()) {
            compareDocument(element, value.elements[index++]);
        }
    }
    for (const auto& [key, member] : value.members) {
        const qm::JsonNode found = node.find(key);
        FUZZ_CHECK(found.exists(), "the document misses " + qm::fuzz::printable(key));
        compareDocument(found, member);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonValue value;
    // Preset to a string that no failed parse should touch, so any write before a failure shows
    // up.
    value.type = JsonType::String;
    value.text = "untouched";
    if (!qm::parseJson(text, value)) {
        FUZZ_CHECK(value.type == JsonType::String && value.text == "untouched",
                   "a failed parse changed its output");
        return 0;
    }
    useLookups(value);
    qm::JsonDocument document;
    // Only this direction is required: the document must accept whatever the tree accepted.
    FUZZ_CHECK(document.parse(text), "the document refuses what the tree read");
    // At most four bytes per byte of text plus four; a 10-byte text may take up to 44 bytes.
    FUZZ_CHECK(document.bytesAllocated() <= 4 * text.size() + 4,
               "the document took " + std::to_string(document.bytesAllocated()) + " bytes for " +
                   std::to_string(text.size()));
    compareDocument(document.root(), value);

    const std::string written = qm::toJsonText(value);
    JsonValue again;
    FUZZ_CHECK(qm::parseJson(written, again),
               "the written text does not parse: " + qm::fuzz::printable(written));
    FUZZ_CHECK(sameJson(value, again),
               "the written text parses to another value: " + qm::fuzz::printable(written));
    const std::string rewritten = qm::toJsonText(again);
    // Text written from a value read back from written text must match exactly, so one round trip
    // reaches a fixed point.
    FUZZ_CHECK(rewritten == written,
               "writing again gives other text: " + qm::fuzz::printable(written) + " then " +
                   qm::fuzz::printable(rewritten));
    return 0;
}
