#include "launcher/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/platform/system.h"
#include "launcher/platform/unique_fd_posix.h"

extern char** environ;

namespace qm::os {

const char* const kSystemErrorName = "error";

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

class DirectoryStream {
  public:
    explicit DirectoryStream(const char* path) : dir_(::opendir(path)) {}
    ~DirectoryStream() {
        if (dir_ != nullptr) {
            ::closedir(dir_);
        }
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

bool readLink(const std::string& path, std::string& target) {
    std::string buffer(4096, '\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
    errno = ENAMETOOLONG;
    return false;
}

// A small /proc file in one read (stat, comm, cmdline are far below the limit we need).
bool readProcFile(const std::string& path, std::string& text) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() >= 8192) {
            return true;
        }
    }
}

// The image path of a running process; the kernel marks a replaced or removed executable with
// " (deleted)", but the process still runs that program.
bool exeLink(std::uint32_t pid, std::string& path) {
    if (!readLink("/proc/" + std::to_string(pid) + "/exe", path)) {
        return false;
    }
    if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix)) {
        path.resize(path.size() - kDeletedSuffix.size());
    }
    return true;
}

// After exeLink failed: true when the link is gone rather than hidden. A process that is ending
// has dropped its program before it turns zombie (its comm and state still look alive), and a
// kernel thread never had one; another user's process answers EACCES instead.
bool linkGone() {
    return errno == ENOENT || errno == ESRCH;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The one-letter state after the command name in /proc/<pid>/stat; '?' when unreadable.
char processState(std::uint32_t pid) {
    std::string stat;
    if (!readProcFile("/proc/" + std::to_string(pid) + "/stat", stat)) {
        return '?';
    }
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return '?';
    }
    return stat[close + 2];
}

bool isZombie(char state) {
    return state == 'Z' || state == 'X';
}

// The executable link names the program exactly; another user's process hides it, and then
// argv[0] is the best name left (the kernel's comm is cut to 15 characters).
std::string processFileName(std::uint32_t pid) {
    std::string path;
    if (exeLink(pid, path)) {
        return baseName(path);
    }
    if (linkGone()) {
        return {};
    }
    const std::string base = "/proc/" + std::to_string(pid);
    std::string text;
    if (readProcFile(base + "/cmdline", text) && !text.empty() && text[0] != '\0') {
        return baseName(std::string(text.c_str()));
    }
    if (readProcFile(base + "/comm", text)) {
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    return {};
}

bool resolvedPath(const std::string& path, std::string& resolved) {
    char* full = ::realpath(path.c_str(), nullptr);
    if (full == nullptr) {
        return false;
    }
    resolved = full;
    std::free(full);
    return true;
}

// The script argument of an interpreter's command line (arguments ended by NUL bytes): the
// kernel starts a "#!" file as the interpreter, the optional option of its first line, and the
// file; interpreters started by hand or through env take options before the script too.
std::string scriptArgument(const std::string& commandLine) {
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < commandLine.size();) {
        const std::size_t end = std::min(commandLine.find('\0', start), commandLine.size());
        arguments.push_back(commandLine.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            return i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        }
        if (argument.size() > 1 && argument[0] == '-') {
            continue;
        }
        return argument;
    }
    return {};
}

bool parsePid(const char* name, std::uint32_t& pid) {
    if (*name == '\0') {
        return false;
    }
    std::uint64_t value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > INT_MAX) {
            return false;
        }
    }
    pid = static_cast<std::uint32_t>(value);
    return pid != 0;
}

class SpawnActions {
  public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// Closes every descriptor above the standard three in the child, whatever opened it and
// however it was opened (libraries do not all use O_CLOEXEC).
int closeInheritedDescriptors(posix_spawn_file_actions_t* actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
#else
    DirectoryStream fds("/proc/self/fd");
    if (fds.get() == nullptr) {
        return errno;
    }
    while (const dirent* entry = ::readdir(fds.get())) {
        std::uint32_t fd = 0;
        if (parsePid(entry->d_name, fd) && fd > 2) {
            const int rc = ::posix_spawn_file_actions_addclose(actions, static_cast<int>(fd));
            if (rc != 0) {
                return rc;
            }
        }
    }
    return 0;
#endif
}

int prepareActions(posix_spawn_file_actions_t* actions, const std::string& workingFolder) {
    int rc = ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    for (int fd = 1; rc == 0 && fd <= 2; ++fd) {
        rc = ::posix_spawn_file_actions_addopen(actions, fd, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
        rc = closeInheritedDescriptors(actions);
    }
    if (rc == 0 && !workingFolder.empty()) {
        rc = ::posix_spawn_file_actions_addchdir_np(actions, workingFolder.c_str());
    }
    return rc;
}

// Its own session (no terminal signals from the launcher's), default signal handling and an
// empty signal mask, whatever the launcher set for itself.
int prepareAttributes(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = ::posix_spawnattr_setsigmask(attributes, &none);
    if (rc == 0) {
        rc = ::posix_spawnattr_setsigdefault(attributes, &all);
    }
    if (rc == 0) {
        rc = ::posix_spawnattr_setflags(
            attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return rc;
}

// The child file actions change the folder before exec, so a relative program path is made
// absolute against the launcher's own folder first, as CreateProcessW resolves it.
std::string absoluteProgram(const std::string& application) {
    if (application.empty() || application[0] == '/') {
        return application;
    }
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
        return application;
    }
    std::string result = std::string(cwd) + "/" + application;
    std::free(cwd);
    return result;
}

}  // namespace

bool forEachProcess(
    const std::function<bool(std::uint32_t pid, const std::string& fileName)>& visit) {
    DirectoryStream proc("/proc");
    if (proc.get() == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        std::uint32_t pid = 0;
        if (!parsePid(entry->d_name, pid)) {
            continue;
        }
        // An ended child that nobody has reaped yet still has an entry; it runs nothing.
        const char state = processState(pid);
        if (state == '?' || isZombie(state)) {
            continue;
        }
        const std::string name = processFileName(pid);
        if (name.empty()) {
            continue;
        }
        if (!visit(pid, name)) {
            break;
        }
    }
    return true;
}

ImageLookup processImagePath(std::uint32_t pid, std::string& imagePath) {
    std::string path;
    if (!exeLink(pid, path)) {
        return linkGone() ? ImageLookup::Ended : ImageLookup::Hidden;
    }
    imagePath = path;
    return ImageLookup::Found;
}

std::string imagePathForm(const std::string& path) {
    std::string resolved;
    return resolvedPath(path, resolved) ? resolved : path;
}

bool startsThroughInterpreter(const std::string& path) {
    // Non-blocking, so that a FIFO put in the client's place cannot hold the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    char start[2] = {0, 0};
    ssize_t n = 0;
    do {
        n = ::read(fd.get(), start, sizeof start);
    } while (n < 0 && errno == EINTR);
    return n == 2 && start[0] == '#' && start[1] == '!';
}

bool processScriptPath(std::uint32_t pid, std::string& scriptPath) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string commandLine;
    if (!readProcFile(base + "/cmdline", commandLine)) {
        return false;
    }
    const std::string script = scriptArgument(commandLine);
    if (script.empty()) {
        return false;
    }
    // The kernel resolves the cwd link to the process's own working folder.
    return resolvedPath(script[0] == '/' ? script : base + "/cwd/" + script, scriptPath);
}

bool startDetachedProcess(const std::string& application,
                          const std::vector<ProgramArgument>& arguments,
                          const std::string& workingFolder, std::uint32_t& processId,
                          std::uint32_t& errorCode) {
    processId = 0;
    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) {
        errorCode = ENOMEM;
        return false;
    }
    int rc = prepareActions(actions.get(), workingFolder);
    if (rc == 0) {
        rc = prepareAttributes(attributes.get());
    }
    if (rc != 0) {
        errorCode = static_cast<std::uint32_t>(rc);
        return false;
    }

    const std::string program = absoluteProgram(application);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const ProgramArgument& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.text.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    rc =
        ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) {
        errorCode = static_cast<std::uint32_t>(rc);
        return false;
    }
    // The launcher does not track the program, but an ended child stays a zombie until it is
    // reaped, and would still look like a running process with that name.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program still started; it stays a zombie after it ends.
    }
    processId = static_cast<std::uint32_t>(pid);
    errorCode = 0;
    return true;
}

WaitResult waitForProcessExit(std::uint32_t pid, std::uint32_t timeoutMs) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        return WaitResult::Exited;
    }
    const std::int64_t deadline = monotonicNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
#ifdef SYS_pidfd_open
    const int raw = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (raw >= 0) {
        UniqueFd fd(raw);
        for (;;) {
            const std::int64_t left = deadline - monotonicNs();
            const int waitMs = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
            pollfd entry{fd.get(), POLLIN, 0};
            const int n = ::poll(&entry, 1, waitMs);
            if (n > 0) {
                return WaitResult::Exited;
            }
            if (n == 0 && waitMs == 0) {
                return WaitResult::TimedOut;
            }
            if (n < 0 && errno != EINTR) {
                return WaitResult::Failed;
            }
        }
    }
    if (errno == ESRCH) {
        return WaitResult::Exited;
    }
#endif
    // Kernels before 5.3: ask whether the id still exists, a few times a second.
    for (;;) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            return WaitResult::Exited;
        }
        if (isZombie(processState(pid))) {
            return WaitResult::Exited;
        }
        if (monotonicNs() >= deadline) {
            return WaitResult::TimedOut;
        }
        sleepMs(20);
    }
}

}  // namespace qm::os
