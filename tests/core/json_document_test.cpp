#include "launcher/core/json_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm {
namespace {

std::string repeated(const std::string& unit, std::size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

// "[" + count units joined by commas + "]".
std::string list(const std::string& unit, std::size_t count) {
    std::string text = "[" + repeated(unit + ",", count);
    text.back() = ']';
    return text;
}

constexpr std::size_t kCount = 1 << 18;

struct MemoryCase {
    const char* name;
    std::function<std::string()> text;
    bool ok;
};

// Texts built to cost a reader the most memory for each of their bytes: the document holds at
// most 8 bytes for every two bytes of text, valid or not, where the tree took about sixty for each.
TEST(JsonDocumentMemory, AtMostFourBytesForEachByteOfText) {
    const std::vector<MemoryCase> cases = {
        {"array of zeros", [] { return list("0", kCount); }, true},
        {"array of empty strings", [] { return list("\"\"", kCount); }, true},
        {"array of empty arrays", [] { return list("[]", kCount); }, true},
        {"object of empty keys",
         [] {
             std::string text = "{" + repeated("\"\":0,", kCount);
             text.back() = '}';
             return text;
         },
         true},
        {"long keys",
         [] {
             std::string text = "{" + repeated("\"" + std::string(4096, 'k') + "\":1,", 256);
             text.back() = '}';
             return text;
         },
         true},
        {"escaped strings", [] { return list("\"\\u00e9\\n\"", kCount / 4); }, true},
        {"nesting one past the bound, many times",
         [] { return list(std::string(512, '[') + std::string(512, ']'), 512); }, false},
        {"deepest nesting inside one array",
         [] { return "[" + list(std::string(510, '[') + std::string(510, ']'), 512) + "]"; }, true},
        {"unclosed brackets", [] { return std::string(kCount, '['); }, false},
        {"brackets that close and open", [] { return "[" + repeated("[]", kCount); }, false},
        {"colons", [] { return "{\"\"" + std::string(kCount, ':'); }, false},
        {"commas", [] { return "[0" + std::string(kCount, ','); }, false},
        {"zeros without commas", [] { return "[" + std::string(kCount, '0'); }, false},
        {"one byte", [] { return std::string("0"); }, true},
        {"two bytes", [] { return std::string("[]"); }, true},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text();
        JsonDocument document;
        EXPECT_EQ(document.parse(text), c.ok);
        EXPECT_GT(document.bytesAllocated(), 0u);
        EXPECT_LE(document.bytesAllocated(), 4 * text.size() + 4);
    }
}

TEST(JsonDocumentMemory, ArrayOfZerosIsReadWhole) {
    const std::string text = list("0", kCount);
    JsonDocument document;
    ASSERT_TRUE(document.parse(text));
    EXPECT_EQ(document.root().size(), kCount);
    std::size_t zeros = 0;
    for (const JsonNode element : document.root().elements()) {
        zeros += element.type() == JsonType::Number && element.number() == 0.0 ? 1 : 0;
    }
    EXPECT_EQ(zeros, kCount);
}

// A failed parse leaves nothing behind, and a second parse replaces the first.
TEST(JsonDocumentMemory, ParseAgainReplaces) {
    const std::string first = R"({"a":[1,2,{"b":"x"}]})";
    const std::string broken = R"({"a":[1,2,{"b":"x"}])";
    const std::string second = R"(["y"])";
    JsonDocument document;
    ASSERT_TRUE(document.parse(first));
    EXPECT_EQ(document.root().find("a").size(), 3u);
    EXPECT_FALSE(document.parse(broken));
    EXPECT_FALSE(document.root().exists());
    EXPECT_EQ(document.root().type(), JsonType::Null);
    ASSERT_TRUE(document.parse(second));
    EXPECT_FALSE(document.root().has("a"));
    ASSERT_EQ(document.root().size(), 1u);
    EXPECT_EQ((*document.root().elements().begin()).text(), "y");
}

// Members and elements after a nested container are found: each container knows where it ends.
TEST(JsonDocumentNavigation, SkipsNestedContainers) {
    const std::string text =
        R"({"first":{"deep":[[1,[2]],{"k":[]}]},"list":[[],{},[[3]],"s"],"last":true})";
    JsonDocument document;
    ASSERT_TRUE(document.parse(text));
    const JsonNode root = document.root();
    EXPECT_EQ(root.size(), 3u);
    EXPECT_TRUE(root.boolOr("last", false));
    const JsonNode listNode = root.find("list");
    ASSERT_EQ(listNode.size(), 4u);
    std::vector<JsonType> types;
    for (const JsonNode element : listNode.elements()) {
        types.push_back(element.type());
    }
    EXPECT_EQ(types, (std::vector<JsonType>{JsonType::Array, JsonType::Object, JsonType::Array,
                                            JsonType::String}));
    EXPECT_TRUE(root.find("first").find("deep").isArray());
    EXPECT_FALSE(root.find("first").has("k"));
    std::vector<std::string> keys;
    for (const JsonMember member : root.members()) {
        keys.push_back(member.key.text());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"first", "list", "last"}));
    EXPECT_EQ(root.find("missing").find("x").type(), JsonType::Null);
    EXPECT_EQ(root.find("list").size(), 4u);
    EXPECT_EQ(root.find("last").size(), 0u);
}

}  // namespace
}  // namespace qm
