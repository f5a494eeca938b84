/*
 * Checks the JSON reader and writer against one shared table of texts. Each row says whether
 * parsing must succeed and gives the exact text written back. The same table then runs through
 * JsonDocument, whose nodes must agree with the JsonValue tree value for value. parseJson fills a
 * tree, toJsonText writes one, and JsonDocument is read through root(), find, elements and
 * members. Further tests fix number formatting, round trips, independence from the process locale,
 * and typed lookups, which give a fallback instead of converting between types.
 */
#include "launcher/core/json.h"
#include "launcher/core/json_document.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm {
namespace {

// One table row: a label for SCOPED_TRACE, the input, whether parsing must succeed, and the
// written text. The written text is ignored when ok is false and left empty by rows that only the
// document comparison uses.
struct ParseCase {
    const char* name;
    std::string input;
    bool ok;
    // toJsonText of the parsed value when ok.
    std::string written;
};

// Builds the long inputs for the length and depth limits, such as 400 nines or 100000 brackets.
std::string repeat(char c, std::size_t count) {
    return std::string(count, c);
}

// Built once on first call and shared by both parse tests, so a row added here is checked against
// both readers.
const std::vector<ParseCase>& parseCases() {
    // Only the first value counts: text after it, even a second object or a stray brace, is
    // ignored, while an empty or all-whitespace text fails. Letters after a literal fail inside a
    // container, where a comma or closing bracket must follow, but pass at the root, where
    // trailing text is dropped. Depth counts arrays and objects together: 256 arrays, one object
    // and 256 more arrays make 513 levels, one more than the 512 allowed.
    static const std::vector<ParseCase> cases = {
        // Document framing.
        {"empty", "", false, ""},
        {"only whitespace", " \t\r\n\v\f", false, ""},
        {"lone byte order mark", "\xEF\xBB\xBF", false, ""},
        {"byte order mark skipped", "\xEF\xBB\xBF{\"a\":1}", true, "{\"a\":1}"},
        {"trailing object ignored", "{\"a\":1}{\"b\":2}", true, "{\"a\":1}"},
        {"trailing word ignored", "[1] garbage", true, "[1]"},
        {"trailing brace ignored", "{}}", true, "{}"},
        {"leading whitespace", "  \n[ 1 , 2 ]", true, "[1,2]"},
        // Objects and arrays.
        {"first duplicate key wins", "{\"k\":1,\"k\":2}", true, "{\"k\":1}"},
        {"keys in byte order", "{\"version\":1,\"channel\":2,\"build\":3}", true,
         "{\"build\":3,\"channel\":2,\"version\":1}"},
        {"object trailing comma", "{\"a\":1,}", false, ""},
        {"array trailing comma", "[1,]", false, ""},
        {"missing comma between members", "{\"a\":1 \"b\":2}", false, ""},
        {"missing comma between elements", "[1 2]", false, ""},
        {"unterminated array", "[1,2", false, ""},
        {"unquoted key", "{a:1}", false, ""},
        {"missing colon", "{\"a\" 1}", false, ""},
        {"empty containers", "[{},[], {  } ]", true, "[{},[],{}]"},
        // Literals.
        {"literals", "[true,false,null]", true, "[true,false,null]"},
        {"literal followed by letters in array", "[truex]", false, ""},
        {"literal followed by letters at root", "nullx", true, "null"},
        {"literal followed by letters in object", "{\"a\":falsey}", false, ""},
        {"misspelled literal", "tru", false, ""},
        {"single quotes", "'a'", false, ""},
        {"comment", "// x\n1", false, ""},
        {"NaN", "NaN", false, ""},
        // Numbers.
        {"leading zeros", "007", true, "7"},
        {"negative zero", "-0", true, "-0"},
        {"exponent", "1.5e3", true, "1500"},
        {"plus sign", "+1", false, ""},
        {"leading point", ".5", false, ""},
        {"bare point", "[1.]", true, "[1]"},
        {"bare exponent", "[1e]", true, "[1]"},
        {"bare exponent sign", "[1e+]", true, "[1]"},
        {"minus point", "-.5", true, "-0.5"},
        {"lone minus", "-", false, ""},
        {"minus then letter", "[-x]", false, ""},
        {"overflow", "1e999", false, ""},
        {"underflow", "1e-400", false, ""},
        {"huge integer digits", repeat('9', 400), false, ""},
        // Strings.
        {"simple escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", true, "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
        {"unknown escape", "\"\\x\"", false, ""},
        {"backslash at end", "\"\\", false, ""},
        {"unterminated string", "\"abc", false, ""},
        {"raw tab and line feed", "\"a\tb\nc\"", true, "\"a\\tb\\nc\""},
        {"raw control byte copied", "\"a\x01z\"", true, "\"a\x01z\""},
        {"high bytes copied unvalidated", "\"\xFF\xC3\"", true, "\"\xFF\xC3\""},
        // \u escapes are decoded to UTF-8.
        {"two-byte escape", "\"caf\\u00e9\"", true, "\"caf\xC3\xA9\""},
        {"one-byte escape", "\"\\u0041\\u002F\"", true, "\"A/\""},
        {"three-byte escape upper hex", "\"\\u20AC\"", true, "\"\xE2\x82\xAC\""},
        {"nul escape", "\"a\\u0000b\"", true, std::string("\"a\0b\"", 5)},
        {"surrogate pair", "\"\\ud83c\\udfae\"", true, "\"\xF0\x9F\x8E\xAE\""},
        {"lone high surrogate", "\"\\uD800x\"", true, "\"\xEF\xBF\xBDx\""},
        {"lone high surrogate at end", "\"\\uD800\"", true, "\"\xEF\xBF\xBD\""},
        {"high surrogate then non-surrogate", "\"\\uD800\\u0041\"", true,
         "\"\xEF\xBF\xBD"
         "A\""},
        {"two high surrogates", "\"\\uD800\\uD800\"", true, "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"lone low surrogate", "\"\\uDC00\"", true, "\"\xEF\xBF\xBD\""},
        {"high surrogate then bad escape", "\"\\uD800\\u12\"", false, ""},
        {"three hex digits", "\"\\u123\"", false, ""},
        {"non-hex digit", "\"\\u12g4\"", false, ""},
        {"escape cut by end of text", "\"\\u12", false, ""},
        // Nesting depth.
        {"512 levels", repeat('[', 512) + repeat(']', 512), true,
         repeat('[', 512) + repeat(']', 512)},
        {"513 levels", repeat('[', 513) + repeat(']', 513), false, ""},
        {"513 mixed levels",
         repeat('[', 256) + repeat('{', 1) + "\"a\":" + repeat('[', 256) + repeat(']', 256) + "}" +
             repeat(']', 256),
         false, ""},
        {"hostile depth", repeat('[', 100000), false, ""},
        {"hostile object depth",
         [] {
             // Builds 100000 unclosed object openings, each a key and a colon, so deep object
             // nesting is tested apart from deep array nesting.
             std::string text;
             for (int i = 0; i < 100000; ++i) {
                 text += "{\"a\":";
             }
             return text;
         }(),
         false, ""},
    };
    return cases;
}

// ASSERT_EQ ends the whole test at the first row whose success differs, so a wrong row is never
// followed by a meaningless text comparison.
TEST(JsonParse, Cases) {
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.name);
        JsonValue value;
        ASSERT_EQ(parseJson(c.input, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(toJsonText(value), c.written);
        }
    }
}

// The document reads every value as the tree does: same types, numbers bit for bit, texts,
// element order, and lookups that find a key's first occurrence, also when it is written with
// escapes.
void expectSameValue(const JsonNode& node, const JsonValue& value) {
    // ASSERT here returns only from this helper, so a missing node ends the comparison of that
    // branch while the caller goes on with the next one.
    ASSERT_TRUE(node.exists());
    ASSERT_EQ(node.type(), value.type);
    switch (value.type) {
        case JsonType::Null:
            break;
        case JsonType::Bool:
            EXPECT_EQ(node.boolean(), value.boolean);
            break;
        case JsonType::Number:
            // Compares bit patterns, not values, so the "-0" row must stay negative zero in the
            // document; == would count -0 and 0 as equal.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(node.number()),
                      std::bit_cast<std::uint64_t>(value.number));
            break;
        case JsonType::String:
            EXPECT_EQ(node.text(), value.text);
            // textEquals is checked besides text(), so comparing a node's text without copying it
            // out must agree too.
            EXPECT_TRUE(node.textEquals(value.text));
            break;
        case JsonType::Array: {
            ASSERT_EQ(node.size(), value.elements.size());
            std::size_t index = 0;
            // Walks the document's elements in order while index walks the tree's vector; the size
            // assert above keeps index in range.
            for (const JsonNode element : node.elements()) {
                expectSameValue(element, value.elements[index++]);
            }
            break;
        }
        case JsonType::Object:
            // First direction: every key the document lists must exist in the tree, so the
            // document adds no members. Duplicate keys pass here because only presence is asked.
            for (const JsonMember member : node.members()) {
                EXPECT_TRUE(value.has(member.key.text())) << member.key.text();
            }
            // Second direction: each tree key looked up in the document must give the same value
            // and the same typed-lookup answers. With duplicates, the document must therefore
            // resolve a key to its first occurrence, as the tree keeps it.
            for (const auto& [key, member] : value.members) {
                SCOPED_TRACE(key);
                expectSameValue(node.find(key), member);
                EXPECT_EQ(node.hasString(key), value.hasString(key));
                EXPECT_EQ(node.stringOr(key, "\x01"), value.stringOr(key, "\x01"));
                EXPECT_EQ(node.intOr(key, 7), value.intOr(key, 7));
                EXPECT_EQ(node.boolOr(key, true), value.boolOr(key, true));
                EXPECT_EQ(node.objectMember(key).exists(), objectMember(value, key) != nullptr);
            }
            // A key absent from every case: has must say false on every object.
            EXPECT_FALSE(node.has("\x02missing"));
            break;
    }
}

TEST(JsonDocument, ReadsAsTheTreeDoes) {
    // Copies the shared table so two rows can be added for this test alone. Their written field
    // stays empty because only the tree comparison reads them.
    std::vector<ParseCase> cases = parseCases();
    cases.push_back({"lookups", R"({"s":"15","n":15.9,"neg":-15.9,"big":1e10,"max":2147483647.7,
        "b":true,"o":{"x":1},"a":[1,{"y":[]}],"z":null})",
                     true, ""});
    // The escaped key reads as "ab" and comes first, so a lookup of "ab" must find 1, not 2. The
    // quote key and the empty key cover escaped and empty names.
    cases.push_back({"escaped key found first", R"({"a\u0062":1,"ab":2,"\"":3,"":4})", true, ""});
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        JsonDocument document;
        ASSERT_EQ(document.parse(c.input), c.ok);
        JsonValue value;
        if (c.ok) {
            ASSERT_TRUE(parseJson(c.input, value));
            expectSameValue(document.root(), value);
        } else {
            // A failed parse leaves the document without a root.
            EXPECT_FALSE(document.root().exists());
        }
    }
    // The lookup takes the first "ab", giving 1, while size still counts both written members, 2:
    // duplicates stay in the document but are hidden from lookups.
    JsonDocument document;
    ASSERT_TRUE(document.parse(R"({"a\u0062":1,"ab":2})"));
    EXPECT_EQ(document.root().intOr("ab", 0), 1);
    EXPECT_EQ(document.root().size(), 2u);
}

// A failed parse must not touch the output: the earlier true survives instead of the partial
// false.
TEST(JsonParse, FailureLeavesOutputUnchanged) {
    JsonValue value;
    ASSERT_TRUE(parseJson("{\"kept\":true}", value));
    EXPECT_FALSE(parseJson("{\"kept\":false,", value));
    EXPECT_TRUE(value.boolOr("kept", false));
}

// "-0" keeps its sign bit, and "-12.5E-1" reads as -12.5 × 10^-1 = -1.25, with an upper-case E
// accepted.
TEST(JsonParse, NumbersKeepSignAndValue) {
    JsonValue value;
    ASSERT_TRUE(parseJson("-0", value));
    EXPECT_EQ(value.type, JsonType::Number);
    EXPECT_TRUE(std::signbit(value.number));
    ASSERT_TRUE(parseJson("0.1", value));
    EXPECT_EQ(value.number, 0.1);
    ASSERT_TRUE(parseJson("-12.5E-1", value));
    EXPECT_EQ(value.number, -1.25);
}

// Integers print without a point up to 2^53 = 9007199254740992, and 1/3 needs 16 digits. Large and
// tiny values switch to exponent form, such as "1e+300" and "5e-324". Infinities and NaN, which
// JSON cannot hold, become null.
TEST(JsonWrite, Numbers) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1524, "1524"},
        {0.5, "0.5"},
        {1234567, "1234567"},
        {-3, "-3"},
        {9007199254740992.0, "9007199254740992"},
        {-9007199254740992.0, "-9007199254740992"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonValue value;
        value.type = JsonType::Number;
        value.number = c.value;
        EXPECT_EQ(toJsonText(value), c.text);
    }
}

// Each finite value, including the smallest normal and the largest double, must parse back equal
// to what was written.
TEST(JsonWrite, FiniteNumbersReadBackExactly) {
    const double values[] = {0.1,
                             1.0 / 3.0,
                             123456.789,
                             1e21,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             -9007199254740993.0,
                             3.14159265358979};
    for (double v : values) {
        JsonValue value;
        value.type = JsonType::Number;
        value.number = v;
        JsonValue back;
        ASSERT_TRUE(parseJson(toJsonText(value), back)) << toJsonText(value);
        EXPECT_EQ(back.number, v) << toJsonText(value);
    }
}

// Quotes and backslashes are escaped, high bytes are copied, and a default-constructed element
// writes as null. Keys come out in byte order. Reading the text and writing it again must give the
// same bytes.
TEST(JsonWrite, NestedValueRoundTrips) {
    JsonValue root;
    root.type = JsonType::Object;
    JsonValue text;
    text.type = JsonType::String;
    text.text = "quote\" back\\ \xC3\xA9";
    JsonValue list;
    list.type = JsonType::Array;
    list.elements.push_back(text);
    list.elements.emplace_back();
    root.members["list"] = list;
    root.members["name"] = text;

    const std::string written = toJsonText(root);
    EXPECT_EQ(written,
              "{\"list\":[\"quote\\\" back\\\\ \xC3\xA9\",null],"
              "\"name\":\"quote\\\" back\\\\ \xC3\xA9\"}");
    JsonValue back;
    ASSERT_TRUE(parseJson(written, back));
    EXPECT_EQ(toJsonText(back), written);
}

// Decimal commas of the process locale must not leak into the document format.
TEST(JsonNumbers, IndependentOfProcessLocale) {
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8",
                                  "German_Germany.1252"};
    // Copies the current locale name into a string before switching, because the pointer setlocale
    // returns may be overwritten by the next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    bool switched = false;
    // Several names are tried because locale names differ between platforms. The first one that is
    // installed and really uses a decimal comma is kept.
    for (const char* name : commaLocales) {
        if (std::setlocale(LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',') {
            switched = true;
            break;
        }
    }
    JsonValue value;
    const bool parsed = parseJson("[2.5]", value);
    JsonValue half;
    half.type = JsonType::Number;
    half.number = 0.25;
    const std::string written = toJsonText(half);
    // The locale is restored before any assertion, so a failing check cannot leave the rest of the
    // test process in a comma locale.
    std::setlocale(LC_ALL, previous.c_str());

    ASSERT_TRUE(parsed);
    EXPECT_EQ(value.elements.at(0).number, 2.5);
    EXPECT_EQ(written, "0.25");
    // The skip comes after the checks: without a comma locale they still ran, but proved nothing
    // about locales.
    if (!switched) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
}

// intOr truncates toward zero (15.9 to 15, -15.9 to -15) and gives the fallback for strings and
// booleans. stringOr and boolOr take only their own type, so "15" is no number and 15.9 is no
// boolean.
TEST(JsonLookup, TypedLookupsNeverConvert) {
    JsonValue doc;
    ASSERT_TRUE(parseJson(R"({"s":"15","n":15.9,"neg":-15.9,"big":1e10,"small":-1e10,
        "max":2147483647.7,"min":-2147483648.9,"b":true,"o":{"x":1},"a":[1],"z":null})",
                          doc));
    EXPECT_TRUE(doc.has("z"));
    EXPECT_FALSE(doc.has("missing"));
    EXPECT_TRUE(doc.hasString("s"));
    EXPECT_FALSE(doc.hasString("n"));

    EXPECT_EQ(doc.stringOr("s", "fb"), "15");
    EXPECT_EQ(doc.stringOr("n", "fb"), "fb");
    EXPECT_EQ(doc.stringOr("missing", "fb"), "fb");

    EXPECT_EQ(doc.intOr("n", 7), 15);
    EXPECT_EQ(doc.intOr("neg", 7), -15);
    EXPECT_EQ(doc.intOr("big", 7), -2147483647 - 1);
    EXPECT_EQ(doc.intOr("small", 7), -2147483647 - 1);
    // 2147483647.7 truncates to 2147483647 and -2147483648.9 to -2147483648.
    EXPECT_EQ(doc.intOr("max", 7), 2147483647);
    EXPECT_EQ(doc.intOr("min", 7), -2147483647 - 1);
    EXPECT_EQ(doc.intOr("s", 7), 7);
    EXPECT_EQ(doc.intOr("b", 7), 7);

    EXPECT_TRUE(doc.boolOr("b", false));
    EXPECT_FALSE(doc.boolOr("n", false));
    EXPECT_TRUE(doc.boolOr("s", true));

    // objectMember gives a pointer only for a member that is an object; an array or an absent key
    // gives nullptr.
    EXPECT_NE(objectMember(doc, "o"), nullptr);
    EXPECT_EQ(objectMember(doc, "a"), nullptr);
    EXPECT_EQ(objectMember(doc, "missing"), nullptr);

    EXPECT_EQ(doc.at("o").intOr("x", 0), 1);
    // Unlike the Or lookups, at throws std::out_of_range for a missing key.
    EXPECT_THROW(doc.at("missing"), std::out_of_range);
}

// On a value that is not an object, every lookup answers as for a missing key, even when a nested
// element holds that key.
TEST(JsonLookup, NonObjectGivesFallbacks) {
    JsonValue array;
    ASSERT_TRUE(parseJson("[{\"a\":1}]", array));
    EXPECT_FALSE(array.has("a"));
    EXPECT_EQ(array.intOr("a", 3), 3);
    EXPECT_EQ(array.stringOr("a", "x"), "x");
    EXPECT_EQ(objectMember(array, "a"), nullptr);
}

}  // namespace
}  // namespace qm
