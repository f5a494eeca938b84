#pragma once
// Moments in UTC as whole seconds since 1970-01-01, and their one text form in the update
// service's documents: "YYYY-MM-DDTHH:MM:SSZ".

#include <cstdint>
#include <string>

namespace qm {

// The wall clock, in seconds since 1970 (UTC).
std::int64_t utcNowSeconds();

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970.
std::string utcTimestamp(std::int64_t secondsSinceEpoch);

// Reads exactly that form: four-digit year, a real calendar date, hours 00-23, minutes and
// seconds 00-59, the letter Z. Anything else (an offset, fractions, a missing Z) is false.
bool parseUtcTimestamp(const std::string& text, std::int64_t& secondsSinceEpoch);

}  // namespace qm
