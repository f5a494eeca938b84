#pragma once
// The download speed a run shows: bytes that arrived from the network over the last few
// seconds. Bytes a resumed part file already held, or that a finished bundle hands to its
// members, never arrived in this run and do not count; a pause in arrivals (a retry, a service
// that is busy) brings the speed down to 0 within the window.

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm {

class DownloadSpeed {
  public:
    // Arrivals are counted from `startNs` (monotonic nanoseconds) on.
    explicit DownloadSpeed(std::int64_t startNs);

    // `bytes` arrived at `nowNs`. Times never go back; an earlier one counts as the latest.
    void arrived(std::uint64_t bytes, std::int64_t nowNs);
    // Bytes per second over the window that ends at `nowNs` (over the time since the start
    // while that is shorter); 0 during the first half second, when one block would read as a
    // burst.
    double bytesPerSecond(std::int64_t nowNs);

    static constexpr std::int64_t kSlotNs = 250000000;
    static constexpr std::size_t kSlots = 12;  // a window of 2.75 to 3 s

  private:
    // Moves the ring on to the slot that holds `nowNs` (no earlier than the latest time seen),
    // emptying the slots it passes; returns the time it moved to.
    std::int64_t advance(std::int64_t nowNs);

    std::int64_t startNs_;
    std::int64_t latestNs_;
    std::int64_t currentSlot_ = 0;  // slot index since the start
    std::array<std::uint64_t, kSlots> slots_{};
};

}  // namespace qm
