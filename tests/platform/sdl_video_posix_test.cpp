#include "launcher/platform/sdl_video_posix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher/platform/system.h"

namespace qm::os {
namespace {

// Started over ssh or from a service, with no display to connect to, SDL falls back to a
// driver that draws into memory: the window would run unseen for ever.
TEST(SdlVideoPosixTest, NoDisplayIsAnErrorRatherThanAWindowNoOneSees) {
    const char* const names[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = environmentVariable(names[i]);
        setEnvironmentVariable(names[i], std::nullopt);
    }
    std::string error;
    const bool started = sdl::ensureVideo(error);
    for (int i = 0; i < 3; ++i) {
        setEnvironmentVariable(names[i], saved[i]);
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(error.rfind("No display to open the window on", 0), 0u) << error;
}

}  // namespace
}  // namespace qm::os
