#pragma once
// A private folder for one fuzzer process: harnesses whose reader takes a file write the input
// there. In memory (/dev/shm) where the machine has it, so that a file per execution stays cheap;
// removed when the process ends normally.

#include <string>

namespace qm::fuzz {

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& purpose);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    // `relative` below the folder ('/'-separated).
    std::string pathOf(const std::string& relative) const;
    // Writes the bytes, creating missing parent folders; aborts when that fails, which is the
    // machine's fault and not the reader's.
    std::string write(const std::string& relative, const std::string& bytes) const;
    // Removes everything inside the folder.
    void empty() const;

  private:
    std::string path_;
};

}  // namespace qm::fuzz
