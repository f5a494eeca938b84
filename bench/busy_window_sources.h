// The window state both window benchmarks draw: a download under way with the server online and
// unseen patch notes, so that most panels paint.
#pragma once

#include "launcher/window/paint_window.h"

namespace qm::bench {

inline void fillBusyWindowSources(LauncherConfig& config, PaintSources& sources) {
    config.profile = "production";
    config.serverName = "Quillmere";
    config.channel = "live";
    config.updateServiceConfigured = true;
    config.updateBaseUrl = "https://updates.example.com/quillmere/";
    sources.config = &config;
    auto& s = sources.snapshot;
    s.phase = LauncherPhase::Downloading;
    s.serviceState = UpdateServiceState::Connected;
    s.headline = "Downloading update...";
    s.detail = "214 of 512 files";
    s.progress = 0.423;
    s.bytesPerSecond = 2621440;
    s.busy = true;
    s.hasInstalledVersion = true;
    s.installedVersion = "1.4.2";
    s.installedBuild = 57;
    s.hasAvailableVersion = true;
    s.availableVersion = "1.4.3";
    s.availableBuild = 58;
    sources.server.state = ServerState::Online;
    sources.server.pingMs = 31;
    sources.server.probeDescription = "connect to game.example.com:7000";
    sources.server.targets = {{"World", "game.example.com", 7000, true, 31, ""}};
    sources.changelog.unseen = true;
}

}  // namespace qm::bench
