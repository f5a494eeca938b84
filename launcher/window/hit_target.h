#pragma once
// The interactive regions of the window.

#include <cstdint>

namespace qm {

enum class HitTarget : std::int32_t {
    None = 0,
    Play = 1,
    RepairFiles = 2,
    CreateAccount = 3,
    Minimize = 4,
    Close = 5,
    ServerCard = 6,
    Discord = 7,
    Instagram = 8,
    Changelog = 9,
    ChangelogClose = 10,
    ChangelogPanel = 11,
};

}  // namespace qm
