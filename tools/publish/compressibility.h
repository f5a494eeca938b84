#pragma once
// A quick look at whether a file compresses at all, before a slow encoder is spent on it: game
// archives are often full of data that is already compressed, which costs a thorough encoder its
// full time only for the copy to be thrown away.

#include <cstdint>
#include <string>

namespace qm::publish {

// True unless evenly spread slices of the content, compressed quickly, save almost nothing.
// Small contents are always worth a full attempt. Data that repeats only across long distances
// is judged incompressible; that is the price of not reading the whole file.
bool looksCompressible(const std::uint8_t* data, std::uint64_t size);

// The same for a file; a file that cannot be read is left to the full attempt to report.
bool fileLooksCompressible(const std::string& path);

}  // namespace qm::publish
