// QuillmereLauncher: the player's launcher window.

#include "launcher/app/launcher_entry.h"
#include "launcher/platform/console.h"
#include "launcher/platform/native_window.h"
#include "launcher/window/run_launcher_window.h"

int main(int argc, char** argv) {
    qm::LauncherEntry entry;
    // Only the window and error box are set: the lock name and tries keep their defaults, and the
    // unset install folder means this program's folder.
    entry.runWindow = qm::runLauncherWindow;
    entry.showErrorBox = qm::os::showErrorBox;
    return qm::runLauncherProcess(qm::os::programArguments(argc, argv), entry);
}
