/*
 * Runs test programs on Linux and builds the move blockers that the updater tests use. spawn
 * starts a program through posix_spawn with the current environment, and waitFor reaps it.
 * runProgram does both in turn and returns the exit code, while BackgroundProgram leaves the
 * reaping to a thread that its destructor joins, so destroying one waits for the program to end.
 * blockMovingAside puts an entry inside the previous-launcher path so that a rename onto it fails.
 * blockMovingIn sets the immutable flag on the staged file, and the ImmutableFile it returns
 * clears that flag and closes the descriptor when destroyed.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/test_support.h"
#include "updater/test_process.h"

extern char** environ;

namespace qm::test {

const char* const kExecutableSuffix = "";
const bool kPathsIgnoreCase = false;

namespace {

// Returns 0 when posix_spawn fails, which callers read as "not started"; the program path is also
// passed as argv[0].
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments) {
    // argv needs non-const char*, so the strings are copied, and the copies must outlive the
    // posix_spawn call because argv points into them.
    std::vector<std::string> copies;
    copies.push_back(program);
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : copies) {
        argv.push_back(text.data());
    }
    // posix_spawn reads argv up to this terminating null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return 0;
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    // Waits again when a signal interrupts the wait; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A program killed by a signal also gives -1, the same as a failed wait, while a normal exit
    // with status 3 gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ImmutableFile : public MoveBlocker {
  public:
    explicit ImmutableFile(int fd) : fd_(fd) {}
    // The immutable flag is cleared before closing so that the staged file can be changed or
    // removed again after the test.
    ~ImmutableFile() override {
        int flags = 0;
        if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        close(fd_);
    }

  private:
    int fd_;
};

// Undoes nothing on destruction: the entry written into the previous-launcher folder stays.
class NoUndo : public MoveBlocker {};

}  // namespace

struct BackgroundProgram::State {
    pid_t pid = 0;
    // Reaps the program as soon as it ends, so that it does not linger as a zombie that
    // still answers kill(pid, 0).
    std::thread reaper;
};

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& arguments)
    : state_(std::make_unique<State>()) {
    state_->pid = spawn(program, arguments);
    if (state_->pid != 0) {
        // The thread captures the pid by value, and it is started only when spawn succeeded, so a
        // failed start leaves reaper unjoinable.
        state_->reaper = std::thread([pid = state_->pid] { waitFor(pid); });
    }
}

BackgroundProgram::~BackgroundProgram() {
    // Joining blocks until the program has ended, so the destructor lasts as long as the program
    // runs.
    if (state_->reaper.joinable()) {
        state_->reaper.join();
    }
}

unsigned long BackgroundProgram::pid() const {
    return static_cast<unsigned long>(state_->pid);
}

std::string testProgramFolder() {
    std::string buffer(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // A failed readlink returns -1, which is clamped to an empty string.
    buffer.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    // Cuts at the last '/', for example "/tmp/build/tests" gives "/tmp/build"; with no '/' the
    // whole string is kept.
    return buffer.substr(0, buffer.find_last_of('/'));
}

int runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const pid_t pid = spawn(program, arguments);
    return pid == 0 ? -1 : waitFor(pid);
}

std::unique_ptr<MoveBlocker> blockMovingAside(const std::string& /*currentLauncher*/,
                                              const std::string& previousLauncher) {
    // rename(2) cannot replace a folder that has entries with a file (EISDIR).
    writeText(previousLauncher + "/keep.txt", "in the way");
    return std::make_unique<NoUndo>();
}

std::unique_ptr<MoveBlocker> blockMovingIn(const std::string& stagedLauncher) {
    const int fd = open(stagedLauncher.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        close(fd);
        return nullptr;
    }
    // Setting this flag can fail on file systems without it or without the needed privilege; the
    // caller then gets nullptr.
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<ImmutableFile>(fd);
}

}  // namespace qm::test
