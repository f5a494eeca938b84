#pragma once
// Values for the launcher's own JSON writer, which the release tool's documents are made with:
// compact, members in key order, integers exact up to 2^53 (far beyond any file size), so the
// documents read back exactly as they were built.

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/core/json.h"

namespace qm::publish {

JsonValue jsonString(const std::string& text);
JsonValue jsonNumber(double number);
JsonValue jsonSize(std::uint64_t size);
JsonValue jsonBool(bool flag);
JsonValue jsonArray(std::vector<JsonValue> elements);
JsonValue jsonStrings(const std::vector<std::string>& texts);
JsonValue jsonObject();

}  // namespace qm::publish
