/*
 * Builds JsonDocument's node table in one pass and reads values back from it on demand.
 * JsonDocumentBuilder appends one node for each value and each object key in text order, so a
 * container's descendants follow it directly and its extent ends up one past the last of them.
 * Nodes sit in doubling segments found by index arithmetic, and appendNode refuses to grow past a
 * limit derived from the text's length. JsonNode decodes strings and converts numbers afresh on
 * every read. Its iterators step from a node to its childrenEnd to skip whole subtrees, and an
 * object's children alternate key and value.
 */
#include "launcher/core/json_document.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

namespace qm {

namespace {

// Hostile documents must not run away with the parser; real documents nest about five levels.
constexpr int kMaxNestingDepth = 512;
// While a container is open its extent holds the enclosing open container, or this.
constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();
// Offsets and extents are 32 bits; documents are capped far below this.
constexpr std::size_t kMaxTextBytes = std::numeric_limits<std::uint32_t>::max() - 1;

bool isJsonSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for any non-hex byte; scanString rejects an escape on a negative value.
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

// Encodes one code point as 1 to 4 UTF-8 bytes; for example U+00E9 becomes 0xC3 0xA9 (0xC0|3,
// 0x80|0x29). Values up to 0x10FFFF reach the four-byte branch only through surrogate pairs.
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

// Four hex digits at `pos` of text the parser has already checked.
std::uint32_t hex4At(std::string_view raw, std::size_t pos) {
    // Does no checking of its own: a non-hex byte here would add -1 cast to unsigned, so it relies
    // on scanString having accepted these digits.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value * 16 +
                static_cast<std::uint32_t>(hexDigitValue(static_cast<unsigned char>(raw[pos + i])));
    }
    return value;
}

// Decodes the text between a string's quotes, which the parser has checked. A surrogate pair
// becomes one character; a surrogate half without its partner becomes U+FFFD, and whatever
// followed it is read normally.
std::string decodeString(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size()) {
        // Runs without escapes are copied whole.
        const std::size_t backslash = std::min(raw.find('\\', pos), raw.size());
        out.append(raw, pos, backslash - pos);
        pos = backslash;
        if (pos == raw.size()) {
            break;
        }
        // Steps over the backslash; the escape letter is read and consumed on the next line.
        ++pos;
        const char escape = raw[pos++];
        switch (escape) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                const std::uint32_t unit = hex4At(raw, pos);
                pos += 4;
                // The second escape is looked at only after a high surrogate; compare tolerates
                // pos at the very end of the text, where it simply fails to match.
                if (isHighSurrogate(unit) && raw.compare(pos, 2, "\\u") == 0) {
                    const std::uint32_t low = hex4At(raw, pos + 2);
                    if (isLowSurrogate(low)) {
                        pos += 6;
                        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                        break;
                    }
                    appendUtf8(out, kReplacementCharacter);
                    break;
                }
                // A low surrogate alone, or a high one with no escape after it, becomes U+FFFD.
                appendUtf8(out, isHighSurrogate(unit) || isLowSurrogate(unit)
                                    ? kReplacementCharacter
                                    : unit);
                break;
            }
            default:  // '"', '\\' and '/' stand for themselves
                out += escape;
                break;
        }
    }
    return out;
}

// Reads a number the parser scanned: from_chars ignores the process locale and may stop early
// ("1." and "1e" read as 1).
bool readNumber(std::string_view scanned, double& out) {
    // `out` changes only on success; an out-of-range value such as 1e400 or a lone "-" makes
    // from_chars report an error.
    double value = 0.0;
    const std::from_chars_result result =
        std::from_chars(scanned.data(), scanned.data() + scanned.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return false;
    }
    out = value;
    return true;
}

// Only the first byte is looked at; the builder admits just '-' and digits for numbers, so the
// default branch covers them.
JsonType typeOf(char first) {
    switch (first) {
        case '{':
            return JsonType::Object;
        case '[':
            return JsonType::Array;
        case '"':
            return JsonType::String;
        case 't':
        case 'f':
            return JsonType::Bool;
        case 'n':
            return JsonType::Null;
        default:
            return JsonType::Number;
    }
}

}  // namespace

// One pass over the text without recursion: the open containers form a chain through their
// nodes' extents, so the parser needs no stack of its own.
class JsonDocumentBuilder {
  public:
    JsonDocumentBuilder(JsonDocument& document, std::string_view text)
        : document_(document), text_(text) {}

    // Returns true as soon as the first complete value ends; any bytes after it are not examined.
    bool run(std::size_t start) {
        pos_ = start;
        // Index of the innermost open container; the chain of enclosing ones runs through their
        // extents.
        std::uint32_t open = kNoParent;
        int depth = 0;
        while (true) {
            skipWhitespace();
            if (atEnd()) {
                return false;
            }
            const char c = text_[pos_];
            if (c == '[' || c == '{') {
                // The new container's extent stores the enclosing container so close() can restore
                // it.
                if (depth == kMaxNestingDepth || !document_.appendNode(offset(), open)) {
                    return false;
                }
                open = document_.count_ - 1;
                ++depth;
                ++pos_;
                skipWhitespace();
                // For a non-empty object the first key and its colon are read here; continue then
                // reads the first value.
                if (atEnd() || text_[pos_] != (c == '[' ? ']' : '}')) {
                    if (c == '{' && !readKey()) {
                        return false;
                    }
                    continue;
                }
                ++pos_;
                // An empty container closes at once, so its extent is its own index + 1.
                close(open, depth);
            } else if (!readScalar(c)) {
                return false;
            }
            // After a value: close every container whose end follows, until a comma asks for
            // the next value.
            while (true) {
                // No container is open, so the value just read was the root.
                if (open == kNoParent) {
                    return true;
                }
                skipWhitespace();
                if (atEnd()) {
                    return false;
                }
                // The container's kind comes from its opening byte in the text.
                const bool inObject = text_[document_.node(open).offset] == '{';
                const char next = text_[pos_++];
                if (next == ',') {
                    skipWhitespace();
                    if (inObject && !readKey()) {
                        return false;
                    }
                    break;
                }
                // A mismatched bracket such as "[1}" fails here.
                if (next != (inObject ? '}' : ']')) {
                    return false;
                }
                // After closing, the loop goes on to look at the enclosing container's next
                // separator.
                close(open, depth);
            }
        }
    }

  private:
    bool atEnd() const { return pos_ >= text_.size(); }
    std::uint32_t offset() const { return static_cast<std::uint32_t>(pos_); }

    void skipWhitespace() {
        while (!atEnd() && isJsonSpace(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }

    // Restores the parent from the extent, then sets the extent to one past the last node. For
    // "[1,[2]]" the nodes are 0 '[', 1 '1', 2 '[', 3 '2'; the inner array closes with extent 4,
    // then the outer with 4.
    void close(std::uint32_t& open, int& depth) {
        JsonDocument::Node& container = document_.node(open);
        open = container.extent;
        container.extent = document_.count_;
        --depth;
    }

    bool consumeLiteral(std::string_view word) {
        // compare clips the count at the text's end, so a cut-off "tru" fails instead of reading
        // past it.
        if (text_.compare(pos_, word.size(), word) != 0) {
            return false;
        }
        pos_ += word.size();
        return true;
    }

    // Strings store their raw length and literals their word length; readers take the type from
    // the first byte alone.
    bool readScalar(char first) {
        const std::uint32_t start = offset();
        switch (first) {
            case '"': {
                std::uint32_t rawLength = 0;
                return scanString(rawLength) && document_.appendNode(start, rawLength);
            }
            case 't':
                return consumeLiteral("true") && document_.appendNode(start, 4);
            case 'f':
                return consumeLiteral("false") && document_.appendNode(start, 5);
            case 'n':
                return consumeLiteral("null") && document_.appendNode(start, 4);
            default:
                // Bytes such as '+' or '.' cannot begin a value.
                if (first != '-' && !isDigit(static_cast<unsigned char>(first))) {
                    return false;
                }
                return scanNumber() &&
                       document_.appendNode(start, static_cast<std::uint32_t>(pos_ - start));
        }
    }

    void skipDigits() {
        while (!atEnd() && isDigit(static_cast<unsigned char>(text_[pos_]))) {
            ++pos_;
        }
    }

    // The position stays after everything scanned, also when from_chars reads less of it.
    bool scanNumber() {
        // Scans loosely, so "-" or "1.e" can be consumed; readNumber decides. The converted value
        // is thrown away and computed again in JsonNode::number.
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
        double value = 0.0;
        return readNumber(text_.substr(start, pos_ - start), value);
    }

    // Checks a string from its opening quote and leaves the position after its closing one.
    bool scanString(std::uint32_t& rawLength) {
        // Only the escapes are checked here; every other byte up to the closing quote is taken as
        // it is.
        const std::size_t open = pos_++;
        while (true) {
            while (!atEnd() && text_[pos_] != '"' && text_[pos_] != '\\') {
                ++pos_;
            }
            if (atEnd()) {
                return false;
            }
            if (text_[pos_] == '"') {
                // The length leaves out both quotes: "ab" starting at offset 10 ends at 13 and
                // gives 2.
                rawLength = static_cast<std::uint32_t>(pos_ - open - 1);
                ++pos_;
                return true;
            }
            ++pos_;  // the backslash
            if (atEnd()) {
                return false;
            }
            switch (text_[pos_++]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u':
                    // pos_ is at most the text's size here, so the subtraction cannot wrap.
                    if (text_.size() - pos_ < 4) {
                        return false;
                    }
                    for (int i = 0; i < 4; ++i) {
                        if (hexDigitValue(static_cast<unsigned char>(text_[pos_++])) < 0) {
                            return false;
                        }
                    }
                    break;
                default:
                    return false;
            }
        }
    }

    // A member's key and its colon; the value follows.
    bool readKey() {
        // The key's node goes in just before its value's, which is the key-then-value order
        // MemberIterator depends on.
        if (atEnd() || text_[pos_] != '"') {
            return false;
        }
        const std::uint32_t start = offset();
        std::uint32_t rawLength = 0;
        if (!scanString(rawLength) || !document_.appendNode(start, rawLength)) {
            return false;
        }
        skipWhitespace();
        if (atEnd() || text_[pos_] != ':') {
            return false;
        }
        ++pos_;
        return true;
    }

    JsonDocument& document_;
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool JsonDocument::parse(std::string_view text) {
    clear();
    if (text.size() > kMaxTextBytes) {
        return false;
    }
    text_ = text;
    // Every value but the first needs its first byte and a byte after it (a ',', ':' or closing
    // bracket) that no other value uses, so a text of n bytes that parses holds at most
    // (n + 1) / 2 values. A text that asks for more is not valid, and stops there.
    limit_ = static_cast<std::uint32_t>((text.size() + 1) / 2);
    std::size_t start = 0;
    // A UTF-8 byte order mark is skipped; offsets still count from the start of the whole text.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        start = 3;
    }
    JsonDocumentBuilder builder(*this, text);
    if (!builder.run(start)) {
        // The count of bytes allocated survives clear(), so bytesAllocated() still reports what
        // the failed parse used while the segments themselves are freed.
        const std::size_t allocated = bytesAllocated_;
        clear();
        bytesAllocated_ = allocated;
        return false;
    }
    return true;
}

JsonNode JsonDocument::root() const {
    // Node 0 is the first value read, the root.
    return count_ == 0 ? JsonNode() : JsonNode(this, 0);
}

// Segment k holds 64 << k nodes and starts at index 64 * (2^k - 1). For index 70: block 2,
// bit_width 2, segment 1, first 64, slot 6. For index 192: block 4, segment 2, first 192, slot 0.
const JsonDocument::Node& JsonDocument::node(std::uint32_t index) const {
    const std::uint32_t block = (index >> kFirstSegmentShift) + 1;
    const unsigned segment = static_cast<unsigned>(std::bit_width(block)) - 1;
    const std::uint32_t first = ((std::uint32_t{1} << segment) - 1) << kFirstSegmentShift;
    return segments_[segment][index - first];
}

JsonDocument::Node& JsonDocument::node(std::uint32_t index) {
    // The mutable overload reuses the const lookup; the document itself is not const here.
    return const_cast<Node&>(static_cast<const JsonDocument&>(*this).node(index));
}

bool JsonDocument::appendNode(std::uint32_t offset, std::uint32_t extent) {
    // The limit is checked before any allocation, so a text asking for more nodes than it can hold
    // fails without growing.
    if (count_ == limit_) {
        return false;
    }
    if (count_ == capacity_) {
        // While capacity_ is a sum of full segments, it gives the next segment's index: capacity
        // 64 gives (1 + 1), bit_width 2, segment 1 of 128 nodes. Once a segment is cut short,
        // capacity_ equals limit_ and this branch is not reached again.
        const auto segment = static_cast<unsigned>(std::bit_width(
                                 (capacity_ >> kFirstSegmentShift) + std::uint32_t{1})) -
                             1;
        const std::uint32_t full = std::uint32_t{1} << (segment + kFirstSegmentShift);
        // For a 201-byte text the limit is 101: segment 0 gets 64 nodes, segment 1 only min(128,
        // 37) = 37.
        const std::uint32_t size = std::min(full, limit_ - capacity_);
        // nothrow turns an allocation failure into a false return, which fails the whole parse.
        segments_[segment].reset(new (std::nothrow) Node[size]);
        if (!segments_[segment]) {
            return false;
        }
        capacity_ += size;
        bytesAllocated_ += std::size_t{size} * sizeof(Node);
    }
    node(count_) = Node{offset, extent};
    ++count_;
    return true;
}

void JsonDocument::clear() {
    for (std::unique_ptr<Node[]>& segment : segments_) {
        segment.reset();
    }
    text_ = {};
    count_ = 0;
    capacity_ = 0;
    limit_ = 0;
    bytesAllocated_ = 0;
}

JsonType JsonNode::type() const {
    // A missing node reads as Null.
    return exists() ? typeOf(document_->text_[document_->node(index_).offset]) : JsonType::Null;
}

bool JsonNode::boolean() const {
    // Only the first byte of the literal is needed to tell true from false.
    return type() == JsonType::Bool && document_->text_[document_->node(index_).offset] == 't';
}

double JsonNode::number() const {
    double value = 0.0;
    if (type() == JsonType::Number) {
        const JsonDocument::Node& node = document_->node(index_);
        // The text was already accepted by parse, so the conversion is repeated here; on failure
        // the result stays 0.
        readNumber(document_->text_.substr(node.offset, node.extent), value);
    }
    return value;
}

std::string JsonNode::text() const {
    if (type() != JsonType::String) {
        return {};
    }
    const JsonDocument::Node& node = document_->node(index_);
    // offset + 1 skips the opening quote; the extent is the raw length without quotes.
    return decodeString(document_->text_.substr(node.offset + 1, node.extent));
}

bool JsonNode::textEquals(std::string_view expected) const {
    if (type() != JsonType::String) {
        return false;
    }
    const JsonDocument::Node& node = document_->node(index_);
    const std::string_view raw = document_->text_.substr(node.offset + 1, node.extent);
    // Escapes only ever shorten the text.
    if (raw.size() < expected.size()) {
        return false;
    }
    // Without escapes the raw bytes are the decoded text, so nothing is decoded.
    if (raw.find('\\') == std::string_view::npos) {
        return raw == expected;
    }
    return decodeString(raw) == expected;
}

std::uint32_t JsonNode::childrenEnd() const {
    const JsonType kind = type();
    if (kind != JsonType::Array && kind != JsonType::Object) {
        // A scalar's children end right after it, so iterating past it moves one node.
        return index_ + 1;
    }
    return document_->node(index_).extent;
}

JsonNode::Iterator& JsonNode::Iterator::operator++() {
    // Jumps over the current child's whole subtree to its next sibling.
    index_ = JsonNode(document_, index_).childrenEnd();
    return *this;
}

JsonNode::Range JsonNode::elements() const {
    if (!isArray()) {
        // Both ends are the same null iterator, so the range is empty.
        return {Iterator(nullptr, 0), Iterator(nullptr, 0)};
    }
    return {Iterator(document_, index_ + 1), Iterator(document_, childrenEnd())};
}

JsonMember JsonNode::MemberIterator::operator*() const {
    const JsonNode key = *key_;
    // A member's value is always the node right after its key.
    return {key, JsonNode(key.document_, key.index_ + 1)};
}

JsonNode::MemberIterator& JsonNode::MemberIterator::operator++() {
    ++key_;  // to the value
    // The second step goes through childrenEnd of the value, so a container value is skipped as a
    // whole.
    ++key_;  // past it
    return *this;
}

JsonNode::MemberRange JsonNode::members() const {
    if (!isObject()) {
        const Iterator none(nullptr, 0);
        return {MemberIterator(none), MemberIterator(none)};
    }
    return {MemberIterator(Iterator(document_, index_ + 1)),
            MemberIterator(Iterator(document_, childrenEnd()))};
}

// Walks the children each time it is called, so the cost grows with their number.
std::size_t JsonNode::size() const {
    std::size_t count = 0;
    if (isArray()) {
        for (const JsonNode element : elements()) {
            static_cast<void>(element);
            ++count;
        }
    } else if (isObject()) {
        for (const JsonMember member : members()) {
            static_cast<void>(member);
            ++count;
        }
    }
    return count;
}

// A linear scan that returns the first match; keys with escapes are decoded to compare.
JsonNode JsonNode::find(std::string_view key) const {
    for (const JsonMember member : members()) {
        if (member.key.textEquals(key)) {
            return member.value;
        }
    }
    return {};
}

bool JsonNode::hasString(std::string_view key) const {
    return find(key).type() == JsonType::String;
}

std::string JsonNode::stringOr(std::string_view key, std::string_view fallback) const {
    const JsonNode member = find(key);
    return member.type() == JsonType::String ? member.text() : std::string(fallback);
}

std::int32_t JsonNode::intOr(std::string_view key, std::int32_t fallback) const {
    const JsonNode member = find(key);
    // Numbers go through int32FromJsonNumber, the same conversion json.h gives for
    // JsonValue::intOr.
    return member.type() == JsonType::Number ? int32FromJsonNumber(member.number()) : fallback;
}

bool JsonNode::boolOr(std::string_view key, bool fallback) const {
    const JsonNode member = find(key);
    return member.type() == JsonType::Bool ? member.boolean() : fallback;
}

JsonNode JsonNode::objectMember(std::string_view key) const {
    const JsonNode member = find(key);
    // A member of another type counts as missing, like a key that is not there.
    return member.isObject() ? member : JsonNode();
}

}  // namespace qm
