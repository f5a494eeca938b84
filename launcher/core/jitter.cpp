/*
 * Wraps a 64-bit Mersenne Twister, so the seed fixes the whole sequence of pauses.
 */
#include "launcher/core/jitter.h"

namespace qm {

std::uint64_t Jitter::freshSeed() {
    std::random_device device;
    // Two device draws fill the upper and the lower 32 bits.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::int64_t Jitter::upTo(std::int64_t maxValue) {
    if (maxValue <= 0) {
        return 0;
    }
    return std::uniform_int_distribution<std::int64_t>(0, maxValue)(engine_);
}

}  // namespace qm
