#include "launcher/update/download_speed.h"

#include <algorithm>

namespace qm {

namespace {

constexpr std::int64_t kWarmUpNs = 500000000;
constexpr double kNsPerSecond = 1e9;

}  // namespace

DownloadSpeed::DownloadSpeed(std::int64_t startNs) : startNs_(startNs), latestNs_(startNs) {}

std::int64_t DownloadSpeed::advance(std::int64_t nowNs) {
    latestNs_ = std::max(latestNs_, nowNs);
    const std::int64_t slot = (latestNs_ - startNs_) / kSlotNs;
    if (slot <= currentSlot_) {
        return latestNs_;
    }
    const std::int64_t passed = std::min<std::int64_t>(slot - currentSlot_, kSlots);
    for (std::int64_t i = 1; i <= passed; ++i) {
        slots_[static_cast<std::size_t>((currentSlot_ + i) % kSlots)] = 0;
    }
    currentSlot_ = slot;
    return latestNs_;
}

void DownloadSpeed::arrived(std::uint64_t bytes, std::int64_t nowNs) {
    advance(nowNs);
    slots_[static_cast<std::size_t>(currentSlot_ % kSlots)] += bytes;
}

double DownloadSpeed::bytesPerSecond(std::int64_t nowNs) {
    const std::int64_t elapsed = advance(nowNs) - startNs_;
    if (elapsed <= kWarmUpNs) {
        return 0.0;
    }
    // The ring holds the slots from the oldest one kept up to the current one, so the window
    // runs from the oldest slot's start (or the start of counting) to now.
    const std::int64_t oldestSlot =
        std::max<std::int64_t>(0, currentSlot_ - static_cast<std::int64_t>(kSlots) + 1);
    const std::int64_t span = elapsed - oldestSlot * kSlotNs;
    std::uint64_t bytes = 0;
    for (const std::uint64_t slot : slots_) {
        bytes += slot;
    }
    return static_cast<double>(bytes) / (static_cast<double>(span) / kNsPerSecond);
}

}  // namespace qm
