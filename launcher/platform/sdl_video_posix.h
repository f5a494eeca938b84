#pragma once
// The SDL video subsystem shared by the window backend's pieces: started once per process on
// first use and ended when the process exits, so that asking for the display scale before the
// window exists does not connect to the display twice.

#include <cstdint>
#include <string>

namespace qm::os::sdl {

// Starts SDL's video, events and timer subsystems if they are not running; false with SDL's
// reason when there is no display to connect to. Main thread only.
bool ensureVideo(std::string& error);

// The scale of display `index` (its DPI / 96, rounded to desktop steps), or the override from
// the environment; 1 when the display reports no DPI.
double displayScale(int index);

// The first of the user event types the window registers with SDL (registered once per
// process); every event the backend pushes to its own loop is one of them.
enum class LoopEvent : std::uint32_t { StateChanged, TimerTick, Close, Activation, Count };
std::uint32_t eventType(LoopEvent event);

}  // namespace qm::os::sdl
