#pragma once
// The operating-system calls of the updater, one small implementation per platform
// (updater_os_win32.cpp, updater_os_posix.cpp). Paths are native text; failures are results.

#include <string>
#include <vector>

#include "native_text.h"

namespace qm::updater {

#ifdef _WIN32
// The program's arguments, the program name first, split by CommandLineToArgvW. False when the
// command line cannot be split. (On Linux main receives them already split.)
bool commandLineArguments(std::vector<NativeString>& arguments);
#endif

// Full path of the running executable; empty when it cannot be read.
NativeString ownExecutablePath();
// The path made absolute: GetFullPathNameW on Windows; on Linux against the working folder,
// with "." and ".." resolved by name as Windows does, then symbolic links resolved (the whole
// path, or its folder when the last part does not exist). Empty for an empty path or when the
// call fails.
NativeString absolutePath(const NativeString& path);
// Whether two paths name the same place: letter case is ignored on Windows only.
bool samePath(const NativeString& a, const NativeString& b);
// Option names are recognised without regard to letter case on both platforms.
bool optionNameEquals(const NativeString& argument, const NativeChar* name);
// The C runtime's unsigned decimal conversion: 0 when the text is not a number.
unsigned long parseUnsignedDecimal(const NativeString& text);
// Each character lowercased by the C runtime.
NativeString lowercase(const NativeString& text);

struct LocalTime {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime localTimeNow();
// "\r\n" on Windows, "\n" on Linux (as the launcher's own log).
extern const char* const kLogLineEnd;

// Creates one folder; the result is ignored by design (it may exist already).
void createFolder(const NativeString& path);
// Appends bytes with one write to a file that is opened and closed for it; failures are ignored.
void appendToFile(const NativeString& path, const std::string& bytes);

enum class WaitResult { NotWaited, Exited, TimedOut };
// Waits for the process to end, at most timeoutMs. NotWaited when it cannot be opened (gone).
WaitResult waitForProcessExit(unsigned long processId, unsigned timeoutMs);

// SHA-256 of the file as 64 lowercase hex digits, read in 1 MiB blocks; false on any failure.
bool sha256FileHex(const NativeString& path, std::string& hex);

bool pathExists(const NativeString& path);
// Moves a file, replacing the target. On Linux the folders are flushed after the rename. The
// error code is GetLastError on Windows and errno on Linux.
bool moveReplacing(const NativeString& from, const NativeString& to, bool writeThrough,
                   unsigned long& error);
void deleteFile(const NativeString& path);

// Starts the program detached, in the folder, with the one argument; false with the system's
// error code when it cannot be started.
bool startProgram(const NativeString& program, const NativeString& argument,
                  const NativeString& folder, unsigned long& error);

}  // namespace qm::updater
