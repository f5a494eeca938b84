// The updater's POSIX calls: the same steps as on Windows, with rename(2), OpenSSL's SHA-256,
// pidfd waiting and a detached start in a session of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "updater_os.h"

extern char** environ;

namespace qm::updater {

namespace {

// Buffer sizes for readlink, doubled from the first up to the last.
constexpr std::size_t kLinkNameStart = 260;
constexpr std::size_t kLinkNameLimit = 32'768;
constexpr std::size_t kHashBlock = 1'048'576;

// Owns a file descriptor.
class Descriptor {
  public:
    // Takes a descriptor that may be -1 from a failed open; only a valid one is closed.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

struct DigestFreer {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// No slash gives ".", "/x" gives "/", and "/a/b" gives "/a".
std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename durable: the folder entries, not only the file data.
void syncFolder(const std::string& folder) {
    // O_DIRECTORY makes the open fail for anything but a folder; a failed open or fsync is not
    // reported.
    const Descriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        fsync(fd.get());
    }
}

std::string workingFolder() {
    // Sizes 256, 512 and so on up to 32768; getcwd fails with ERANGE when the buffer is too small,
    // and any other error ends the search.
    for (std::size_t size = 256; size <= kLinkNameLimit; size *= 2) {
        std::string buffer(size, '\0');
        if (getcwd(buffer.data(), size) != nullptr) {
            // getcwd terminates the name inside the buffer, so the string is cut at that
            // terminator.
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE) {
            return {};
        }
    }
    return {};
}

bool processGone(pid_t pid) {
    // Signal 0 only probes; EPERM means the process exists under another user, so only ESRCH
    // counts as gone.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

const char* const kLogLineEnd = "\n";

NativeString ownExecutablePath() {
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut: sizes run 260, 520 ... 16640, then 32768, and a full buffer at 32768 gives empty.
    for (std::size_t size = kLinkNameStart;; size = std::min(size * 2, kLinkNameLimit)) {
        std::string buffer(size, '\0');
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), size);
        if (length <= 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < size) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        if (size == kLinkNameLimit) {
            return {};
        }
    }
}

namespace {

// Resolved by name, like GetFullPathNameW: "." and empty parts vanish, ".." drops one part.
std::string lexicallyAbsolute(const std::string& path) {
    std::string full = path;
    // The path is not empty here, since absolutePath returns early for an empty one.
    if (path.front() != '/') {
        const std::string cwd = workingFolder();
        if (cwd.empty()) {
            return {};
        }
        full = cwd + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= lets the text after the last slash count as a part: "/a/./b/../c/" gives parts a and
    // c, hence "/a/c"; ".." at the root stays there.
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos) {
            end = full.size();
        }
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) {
        result += "/" + part;
    }
    return result.empty() ? "/" : result;
}

struct MallocFreer {
    void operator()(char* text) const { std::free(text); }
};

std::string realPath(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, which MallocFreer releases; a
    // missing part or any failure gives empty.
    const std::unique_ptr<char, MallocFreer> real(realpath(path.c_str(), nullptr));
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

NativeString absolutePath(const NativeString& path) {
    if (path.empty()) {
        return {};
    }
    const std::string lexical = lexicallyAbsolute(path);
    if (lexical.empty()) {
        return {};
    }
    // Symbolic links are resolved, because the updater's own path (/proc/self/exe) always is:
    // an install folder reached through a link (a linked /home) must still match it. A path
    // whose last part does not exist (a missing staged file) resolves its folder only.
    if (std::string real = realPath(lexical); !real.empty()) {
        return real;
    }
    const std::size_t slash = lexical.find_last_of('/');
    // The lexical form never ends in a slash except "/" itself, which this skips. If
    // "/home/u/q/x.new" is missing and its folder resolves to "/data/u/q", the result is
    // "/data/u/q/x.new".
    if (slash != std::string::npos && slash + 1 < lexical.size()) {
        const std::string folder = realPath(slash == 0 ? "/" : lexical.substr(0, slash));
        if (!folder.empty()) {
            // A folder resolving to "/" adds nothing, so the result has no doubled slash.
            return (folder == "/" ? "" : folder) + lexical.substr(slash);
        }
    }
    return lexical;
}

bool samePath(const NativeString& a, const NativeString& b) {
    // Byte for byte, so paths differing only in letter case are different.
    return a == b;
}

bool optionNameEquals(const NativeString& argument, const NativeChar* name) {
    return strcasecmp(argument.c_str(), name) == 0;
}

unsigned long parseUnsignedDecimal(const NativeString& text) {
    // Leading spaces are skipped and reading stops at the first non-digit, so "12x" gives 12; a
    // value too large gives ULONG_MAX, and "-1" wraps to ULONG_MAX too.
    return std::strtoul(text.c_str(), nullptr, 10);
}

NativeString lowercase(const NativeString& text) {
    NativeString result = text;
    for (char& c : result) {
        // The cast to unsigned char keeps bytes above 127 valid input for tolower.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

LocalTime localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
            static_cast<unsigned>(local.tm_mday),        static_cast<unsigned>(local.tm_hour),
            static_cast<unsigned>(local.tm_min),         static_cast<unsigned>(local.tm_sec)};
}

void createFolder(const NativeString& path) {
    // The mode is reduced by the process's umask; mkdir fails on an existing folder, which is
    // ignored.
    mkdir(path.c_str(), 0755);
}

void appendToFile(const NativeString& path, const std::string& bytes) {
    // O_APPEND moves every write to the end of the file; O_CREAT makes it with mode 0644 when
    // missing.
    const Descriptor fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd) {
        [[maybe_unused]] const ssize_t written = write(fd.get(), bytes.data(), bytes.size());
    }
}

WaitResult waitForProcessExit(unsigned long processId, unsigned timeoutMs) {
    // Anything beyond pid_t would name a process group or every process to kill().
    if (processId == 0 || processId > static_cast<unsigned long>(INT_MAX)) {
        return WaitResult::NotWaited;
    }
    const auto pid = static_cast<pid_t>(processId);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
#ifdef SYS_pidfd_open
    // The pidfd becomes readable once the process ends; a failed call returns -1, which leaves the
    // Descriptor empty.
    const Descriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd watch{pidfd.get(), POLLIN, 0};
            const int ready =
                poll(&watch, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready > 0) {
                return WaitResult::Exited;
            }
            // Zero ready descriptors means the deadline passed; any poll error other than EINTR is
            // reported as a timeout as well.
            if (ready == 0 || errno != EINTR) {
                return WaitResult::TimedOut;
            }
        }
    }
    // Reached only when pidfd_open failed; ESRCH means no such process. Other errors fall back to
    // probing.
    if (errno == ESRCH) {
        return WaitResult::NotWaited;
    }
#endif
    // Kernels without pidfd: ask every 100 ms whether the process is still there.
    if (processGone(pid)) {
        return WaitResult::NotWaited;
    }
    while (std::chrono::steady_clock::now() < deadline) {
        // The 100 ms steps can carry the wait up to one step past the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (processGone(pid)) {
            return WaitResult::Exited;
        }
    }
    return WaitResult::TimedOut;
}

bool sha256FileHex(const NativeString& path, std::string& hex) {
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const std::unique_ptr<EVP_MD_CTX, DigestFreer> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return false;
    }
    std::vector<unsigned char> block(kHashBlock);
    for (;;) {
        const ssize_t got = read(fd.get(), block.data(), block.size());
        if (got < 0) {
            // A read interrupted by a signal is retried; any other error fails the whole hash.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
            return false;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 yields 32 bytes; any other length counts as failure.
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 32) {
        return false;
    }
    static const char kDigits[] = "0123456789abcdef";
    hex.clear();
    // Each byte becomes two digits, high half first: 0x3f gives "3f".
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return true;
}

bool pathExists(const NativeString& path) {
    struct stat info {};
    // lstat does not follow links, so a link counts as existing even when its target is missing.
    return lstat(path.c_str(), &info) == 0;
}

bool moveReplacing(const NativeString& from, const NativeString& to, bool /*writeThrough*/,
                   unsigned long& error) {
    // rename replaces an existing target in one step; across file systems it fails with EXDEV,
    // which is returned in error.
    if (rename(from.c_str(), to.c_str()) != 0) {
        error = static_cast<unsigned long>(errno);
        return false;
    }
    // Both moves are made durable, which is what write-through asks of the second one on Windows.
    const std::string fromFolder = parentFolder(from);
    const std::string toFolder = parentFolder(to);
    syncFolder(toFolder);
    if (fromFolder != toFolder) {
        syncFolder(fromFolder);
    }
    return true;
}

void deleteFile(const NativeString& path) {
    unlink(path.c_str());
}

namespace {

// The spawn settings, released on every path.
struct SpawnActions {
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

struct SpawnAttributes {
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t attributes;
};

}  // namespace

bool startProgram(const NativeString& program, const NativeString& argument,
                  const NativeString& folder, unsigned long& error) {
    // The launcher runs on in a session of its own, without the updater's descriptors and
    // without a terminal to write to.
    SpawnActions spawn;
    // The actions run in the child in this order: stdin and stdout open /dev/null, stderr becomes
    // a copy of stdout, every descriptor from 3 up is closed, then the working folder changes.
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    posix_spawn_file_actions_addchdir_np(&spawn.actions, folder.c_str());
    SpawnAttributes settings;
    // POSIX_SPAWN_SETSID puts the child in a new session, with no controlling terminal.
    posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSID);

    // posix_spawn takes argv as non-const char pointers, so both strings are copied into writable
    // buffers.
    std::string programArgument = program;
    std::string flagArgument = argument;
    char* argv[] = {programArgument.data(), flagArgument.data(), nullptr};
    pid_t child = 0;
    // posix_spawn returns its error number instead of setting errno; the child is not waited for.
    const int result =
        posix_spawn(&child, program.c_str(), &spawn.actions, &settings.attributes, argv, environ);
    if (result != 0) {
        error = static_cast<unsigned long>(result);
        return false;
    }
    return true;
}

}  // namespace qm::updater
