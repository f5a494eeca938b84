#pragma once
// The sidebar's state panels: the game-server card, the update-service card, and the small
// lines around them (version line, profile badge).

#include <string>

#include "launcher/controller/snapshot.h"
#include "launcher/core/config.h"
#include "launcher/status/server_status_monitor.h"
#include "launcher/window/layout.h"
#include "launcher/window/painter.h"

namespace qm {

// A card's status text with the colour of its dot.
struct CardStatus {
    std::string text;
    os::Color dot;
};

os::Color serverDotColor(ServerState state);
CardStatus serverCardStatus(const ServerStatus& status);
// The target worth naming (the first failing one with a reason, else the first) and its
// address or error; empty without targets.
std::string serverCardDetail(const ServerStatus& status);
CardStatus updateServiceCardStatus(const LauncherSnapshot& snapshot);
// The host in use (the snapshot's, else the base URL's) and the channel; while the next release
// is pre-loaded, its progress instead.
std::string updateServiceCardDetail(const LauncherSnapshot& snapshot, const LauncherConfig& config);
// Why this launcher is not an ordinary production one; empty when it is.
std::string profileBadgeText(const LauncherSnapshot& snapshot, const LauncherConfig& config,
                             bool lanUnsignedAllowed);

void drawServerCard(Painter& painter, const LayoutRects& rects, const ServerStatus& status,
                    const LauncherConfig& config, bool hovered);
void drawUpdatesCard(Painter& painter, const LayoutRects& rects, const LauncherSnapshot& snapshot,
                     const LauncherConfig& config);
void drawVersionLine(Painter& painter, const LayoutRects& rects);
// Nothing for an empty text; otherwise a pill as wide as the text, at most the badge rectangle.
void drawProfileBadge(Painter& painter, const LayoutRects& rects, const std::string& text);

}  // namespace qm
