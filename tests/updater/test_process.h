#pragma once
// What the updater's tests need from the operating system: starting programs, and real reasons
// why a file cannot be moved. One implementation per platform beside this header.

#include <memory>
#include <string>
#include <vector>

namespace qm::test {

// ".exe" on Windows, "" on Linux.
extern const char* const kExecutableSuffix;
// Whether the platform ignores letter case in paths (Windows).
extern const bool kPathsIgnoreCase;

// The folder of the running test program, where the build puts the programs under test.
std::string testProgramFolder();

// Runs a program to its end and returns its exit code; -1 when it cannot be started.
int runProgram(const std::string& program, const std::vector<std::string>& arguments);

// A program running in the background until it ends by itself; the destructor waits for it.
class BackgroundProgram {
  public:
    BackgroundProgram(const std::string& program, const std::vector<std::string>& arguments);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The process id; 0 when the program could not be started.
    unsigned long pid() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Keeps a move from succeeding while it lives, through a real condition of the file system.
class MoveBlocker {
  public:
    virtual ~MoveBlocker() = default;
};

// Stops the current launcher from being moved to the previous launcher's path: on Windows the
// file is held open without sharing delete access; on Linux, where root renames anything, the
// previous launcher's path is a folder that is not empty.
std::unique_ptr<MoveBlocker> blockMovingAside(const std::string& currentLauncher,
                                              const std::string& previousLauncher);
// Stops the staged launcher from being moved while it stays readable: on Windows it is held open
// for reading without sharing delete access; on Linux it is marked immutable. Nothing when this
// system cannot do that (no such file-system flag, or no right to set it).
std::unique_ptr<MoveBlocker> blockMovingIn(const std::string& stagedLauncher);

}  // namespace qm::test
