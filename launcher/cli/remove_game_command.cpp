#include "launcher/cli/remove_game_command.h"

#include "launcher/controller/game_client.h"
#include "launcher/core/config.h"
#include "launcher/core/paths.h"
#include "launcher/install/game_removal.h"

namespace qm {

int runRemoveGame(const std::string& installDir, const FrontEndContext& context) {
    // Even settings that the launcher would refuse name the game's program (the default one when
    // they name none), and only the running game matters here: the load's verdict does not.
    LauncherConfig config;
    loadLauncherConfig(config, installDir);
    if (isGameClientRunning(config.clientPath)) {
        context.err << "Quillmere is running. Close the game and try again.\n";
        return ExitGameRunning;
    }

    GameRemovalReport report;
    const bool complete = removeInstalledGame(config, report);
    if (!report.problem.empty()) {
        context.err << report.problem << "\nThe game files were kept.\n";
        return ExitRunFailed;
    }
    context.out << "Removed " << report.removedFiles << " game file"
                << (report.removedFiles == 1 ? "" : "s") << ".\n";
    if (!complete) {
        context.err << "These game files could not be removed (close the programs that use "
                       "them and try again):\n";
        for (const std::string& entry : report.notRemoved) {
            context.err << "  " << entry << "\n";
        }
        return ExitRunFailed;
    }
    return ExitReady;
}

}  // namespace qm
