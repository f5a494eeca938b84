#pragma once
// Compact JSON text for the documents the tool publishes. Unlike the launcher's toJsonText, which
// writes numbers with six significant digits, integers are written exactly: file sizes reach 1e12.
// Callers write object members in byte order of their keys, the order the launcher's writer uses.

#include <cstdint>
#include <string>
#include <vector>

namespace qm::publish {

class JsonOut {
  public:
    JsonOut& beginObject();
    JsonOut& endObject();
    JsonOut& beginArray();
    JsonOut& endArray();
    JsonOut& key(const std::string& name);
    JsonOut& string(const std::string& value);
    JsonOut& integer(std::int64_t value);
    JsonOut& boolean(bool value);

    const std::string& text() const { return text_; }

  private:
    void separate();
    std::string text_;
    std::vector<bool> first_;  // per open container: nothing written into it yet
    bool afterKey_ = false;
};

}  // namespace qm::publish
