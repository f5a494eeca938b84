#pragma once
// What the window logic calls outside itself besides the native window: the clock, the shared
// snapshot, the update run, the game client and the browser. The window gets them through this
// record so that tests can put their own in place and move time without sleeping.

#include <cstdint>
#include <functional>
#include <string>

#include "launcher/controller/game_client.h"
#include "launcher/controller/snapshot.h"
#include "launcher/controller/update_run.h"
#include "launcher/core/launcher_app.h"
#include "launcher/platform/system.h"

namespace qm {

struct WindowServices {
    // Milliseconds of a 32-bit clock that wraps.
    std::function<std::uint32_t()> tickCount = [] { return os::tickCountMs(); };
    std::function<LauncherSnapshot(LauncherApp&)> copySnapshot = [](LauncherApp& app) {
        return app.copySnapshot();
    };
    std::function<void(LauncherApp&, bool repair)> startUpdateRun =
        [](LauncherApp& app, bool repair) { qm::startUpdateRun(app, repair); };
    std::function<void(LauncherApp&)> stopUpdateRun = [](LauncherApp& app) {
        qm::stopUpdateRun(app);
    };
    std::function<bool(const std::string& clientPath)> isGameClientRunning =
        [](const std::string& clientPath) { return qm::isGameClientRunning(clientPath); };
    std::function<bool(const std::string& clientPath, const std::string& installDir,
                       std::string& error)>
        startGameClient =
            [](const std::string& clientPath, const std::string& installDir, std::string& error) {
                return qm::startGameClient(clientPath, installDir, error);
            };
    // Opens an "https://" link in the browser. The owner of the window sets it (the browser
    // belongs to the native window's backend); unset, links are not opened.
    std::function<bool(const std::string& url)> openLink;
};

}  // namespace qm
