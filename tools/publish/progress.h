#pragma once
// Progress of hashing and compressing: redrawn in place on a terminal, a plain line per tenth
// of the work otherwise (logs of build servers).

#include <cstdint>
#include <ostream>

namespace qm::publish {

class ProgressPrinter {
  public:
    ProgressPrinter(std::ostream& out, bool terminal, std::uint64_t totalFiles,
                    std::uint64_t totalBytes);
    // Elapsed seconds since construction are measured by the caller.
    void update(std::uint64_t files, std::uint64_t bytes, double seconds);
    void finish(std::uint64_t files, std::uint64_t bytes, double seconds);

  private:
    std::ostream& out_;
    bool terminal_;
    std::uint64_t totalFiles_;
    std::uint64_t totalBytes_;
    int lastTenth_ = -1;
};

}  // namespace qm::publish
