#pragma once
// The card at the bottom of the content area: ping, installed version, available version.

#include <string>

#include "launcher/controller/snapshot.h"
#include "launcher/status/server_status_monitor.h"
#include "launcher/window/painter.h"

namespace qm {

struct CardValue {
    std::string text;
    os::Color color;
};

CardValue pingValue(const ServerStatus& status);
// "TCP " and the description after its first word: how the ping was taken. Empty for an
// empty description.
std::string probeNote(const std::string& description);
CardValue installedValue(const LauncherSnapshot& snapshot);
// Highlighted when it differs from what is installed.
CardValue availableValue(const LauncherSnapshot& snapshot);

void drawDetailsCard(Painter& painter, const os::PixelRect& card, const LauncherSnapshot& snapshot,
                     const ServerStatus& status);

}  // namespace qm
