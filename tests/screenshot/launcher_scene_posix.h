#pragma once
// What the screenshot tests of the real launcher share, whichever build they run (the Linux
// program, or the Windows one under Wine): a small game published and served on 127.0.0.1, an
// install folder that points at it, the wait for the window to settle and the checks of the
// ready window's pixels.

#include <functional>
#include <string>

#include "launcher/platform/canvas.h"
#include "screenshot/x_session_posix.h"
#include "support/test_support.h"
#include "tools/publish/dev_server.h"

namespace qm::test {

// Publishes a small game with patch notes as channel "stable" below dir/channels, its client
// called `clientName`, and serves it with `server`. Fails the test on error.
void publishSmallGame(const TempDir& dir, const std::string& clientName,
                      publish::DevServer& server);

// Fills `install` with the launcher program (copied from `program` under the name `name`), the
// window's images from `binFolder`/assets and a launcher.json that uses the served channel and
// probes the game server at `gamePort`.
void prepareInstall(const std::string& install, const std::string& program, const std::string& name,
                    const std::string& binFolder, int servicePort, int gamePort);

// Polls until `log` shows the first frame, the installed update and the server's status, and
// two grabs a moment apart are the same (nothing animates any more). Generous limits: a loaded
// machine is slow, but a settled window ends the wait at once.
bool waitUntilSettled(const VirtualDisplay& display, const std::function<std::string()>& log,
                      os::Image& screen, std::string& why);

// The launcher's window on the settled `screen`: 960 x 560, centred on the screen (a bare X
// server's work area is all of it), and ready at scale 1.0: the sidebar's own colour, both status
// dots green, Play enabled. Keeps the window's picture at `picturePath`, prints the first-frame
// line of `log` and gives the window's place in `window`.
void expectReadyLauncher(const VirtualDisplay& display, const os::Image& screen,
                         const std::string& picturePath, const std::string& log,
                         VirtualDisplay::Geometry& window);

}  // namespace qm::test
