#pragma once
// A seedable source of random pause lengths, so that programs that failed together do not all
// come back at the same moment. Tests give a seed to see the same sequence again.

#include <cstdint>
#include <random>

namespace qm {

class Jitter {
  public:
    explicit Jitter(std::uint64_t seed) : engine_(seed) {}
    // A seed from the system's entropy source.
    static std::uint64_t freshSeed();

    // A uniformly chosen value in [0, maxValue]; 0 when maxValue is not positive.
    std::int64_t upTo(std::int64_t maxValue);

  private:
    std::mt19937_64 engine_;
};

}  // namespace qm
