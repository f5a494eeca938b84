// QuillmereUpdater: started by the launcher to replace the launcher's executable. It has no
// window and no console; its log and its exit code are its only results.

#include <vector>

#include "updater_os.h"
#include "updater_run.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    std::vector<qm::updater::NativeString> arguments;
    if (!qm::updater::commandLineArguments(arguments)) {
        return qm::updater::ArgumentsRejected;
    }
    return qm::updater::runUpdater(arguments);
}

#else

int main(int argc, char** argv) {
    std::vector<qm::updater::NativeString> arguments(argv, argv + argc);
    return qm::updater::runUpdater(arguments);
}

#endif
