// Holds the launcher's single-instance lock as a running launcher does, for the uninstallers'
// tests: `qm_lock_holder STOP_FILE` takes the lock, writes STOP_FILE + ".held", and lets go when
// STOP_FILE appears (or after two minutes). Exit status 1 when the lock could not be taken.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "launcher/platform/instance.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::filesystem::path stopFile = argv[1];
    const qm::os::InstanceLockAttempt attempt =
        qm::os::acquireInstanceLock("QuillmereLauncher_Single");
    if (attempt.status != qm::os::InstanceLockStatus::Acquired) {
        return 1;
    }
    std::ofstream(stopFile.string() + ".held") << "held\n";

    std::error_code ec;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(stopFile, ec) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
