#pragma once
// A read-only JSON document for text that comes from outside: one pass over the text builds a
// table of 8-byte nodes that point back into it; strings are decoded and numbers converted only
// when read. Its memory is 8 bytes for every two bytes of text at most, whatever the text holds,
// where a tree of values costs about sixty bytes for each. The grammar is parseJson's: the same
// texts are accepted and read as the same values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/core/json.h"

namespace qm {

class JsonDocument;
struct JsonMember;

// A value inside a JsonDocument, or a missing one (a key that is not there). A small handle:
// valid while its document and the document's text live and the document is not parsed again.
class JsonNode {
  public:
    JsonNode() = default;

    bool exists() const { return document_ != nullptr; }
    // Null for a missing node too; exists() tells them apart.
    JsonType type() const;
    bool isObject() const { return type() == JsonType::Object; }
    bool isArray() const { return type() == JsonType::Array; }

    // The scalar read as its type; false, 0 or "" for a node of another type.
    bool boolean() const;
    double number() const;
    std::string text() const;
    // Whether this is a string whose decoded text is `expected`, without copying it.
    bool textEquals(std::string_view expected) const;

    // Elements of an array, members of an object; 0 for anything else.
    std::size_t size() const;

    // The first member named `key` (as the tree's first occurrence wins); missing when there is
    // none or this is not an object.
    JsonNode find(std::string_view key) const;
    // The lookups of JsonValue, with the same results.
    bool has(std::string_view key) const { return find(key).exists(); }
    bool hasString(std::string_view key) const;
    std::string stringOr(std::string_view key, std::string_view fallback) const;
    std::int32_t intOr(std::string_view key, std::int32_t fallback) const;
    bool boolOr(std::string_view key, bool fallback) const;
    // The member when it is an object; otherwise missing.
    JsonNode objectMember(std::string_view key) const;

    // Walks the children of an array (its elements) or an object (keys and values in turn: use
    // members()); empty for anything else.
    class Iterator {
      public:
        JsonNode operator*() const { return JsonNode(document_, index_); }
        Iterator& operator++();
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

      private:
        friend class JsonNode;
        Iterator(const JsonDocument* document, std::uint32_t index)
            : document_(document), index_(index) {}
        const JsonDocument* document_;
        std::uint32_t index_;
    };
    struct Range {
        Iterator first;
        Iterator last;
        Iterator begin() const { return first; }
        Iterator end() const { return last; }
    };
    // Elements of an array in order; empty for anything else.
    Range elements() const;

    class MemberIterator {
      public:
        JsonMember operator*() const;
        MemberIterator& operator++();
        bool operator!=(const MemberIterator& other) const { return key_ != other.key_; }

      private:
        friend class JsonNode;
        explicit MemberIterator(Iterator key) : key_(key) {}
        Iterator key_;
    };
    struct MemberRange {
        MemberIterator first;
        MemberIterator last;
        MemberIterator begin() const { return first; }
        MemberIterator end() const { return last; }
    };
    // Members of an object in the text's order, repeated keys included; empty for anything else.
    MemberRange members() const;

  private:
    friend class JsonDocument;
    JsonNode(const JsonDocument* document, std::uint32_t index)
        : document_(document), index_(index) {}
    std::uint32_t childrenEnd() const;

    const JsonDocument* document_ = nullptr;
    std::uint32_t index_ = 0;
};

struct JsonMember {
    JsonNode key;  // a string node
    JsonNode value;
};

class JsonDocument {
  public:
    JsonDocument() = default;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Reads one value from `text`, which must outlive the document. On false the document is
    // empty (its root is missing) and holds no memory.
    bool parse(std::string_view text);
    JsonNode root() const;

    // Bytes the document allocated for its last parse (8 bytes for every two bytes of text at
    // most), for benchmarks and tests that hold it to its bound.
    std::size_t bytesAllocated() const { return bytesAllocated_; }

  private:
    friend class JsonNode;
    friend class JsonDocumentBuilder;

    // Where the value starts in the text (its type follows from that byte) and, by type: a
    // string's raw length between its quotes, a number's scanned length, or for an array or
    // object the index one past its last descendant.
    struct Node {
        std::uint32_t offset;
        std::uint32_t extent;
    };
    // Nodes live in segments of 64, 128, 256, ... nodes, so that growing never copies and never
    // holds two tables at once; the last segment is cut to what the text could still need.
    static constexpr unsigned kFirstSegmentShift = 6;
    static constexpr std::size_t kSegmentCount = 27;

    const Node& node(std::uint32_t index) const;
    Node& node(std::uint32_t index);
    bool appendNode(std::uint32_t offset, std::uint32_t extent);
    void clear();

    std::string_view text_;
    std::array<std::unique_ptr<Node[]>, kSegmentCount> segments_;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t limit_ = 0;
    std::size_t bytesAllocated_ = 0;
};

}  // namespace qm
