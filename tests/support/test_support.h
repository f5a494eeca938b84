#pragma once
// Small helpers shared by the tests: a temporary folder and whole-file text access.

#include <cstddef>
#include <functional>
#include <string>

namespace qm::test {

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing separator.
    const std::string& path() const { return path_; }
    // The folder with the platform's trailing separator, as the launcher spells install folders.
    std::string folder() const;
    // path() joined with a relative path written with '/'.
    std::string file(const std::string& relative) const;

  private:
    std::string path_;
};

// Writes bytes to a file, creating parent folders; aborts the test program on failure.
void writeText(const std::string& path, const std::string& bytes);
// The whole file, or an empty text when it cannot be read.
std::string readText(const std::string& path);
bool fileExists(const std::string& path);
// Polls until `done` holds; false after a minute, long enough for a slow, shared machine, so
// that only a condition that never comes true fails.
bool eventually(const std::function<bool()>& done);
// Waits until the file at `path` holds `text` (a log line another thread writes); false after a
// minute, which only a test that has already failed reaches.
bool waitForText(const std::string& path, const std::string& text);

// Game-like file contents of a given size: `patterned` repeats lines that start with `seed`
// (compresses well, differs by seed), `noise` is pseudo-random (does not compress); both are
// the same on every run.
std::string patterned(const std::string& seed, std::size_t size);
std::string noise(std::size_t size);

}  // namespace qm::test
