/*
 * Formats a progress line of files, bytes and rate, then prints it. On a terminal each update
 * redraws one line in place; elsewhere a line is printed only when the done share of bytes moves
 * into a new tenth. finish always prints a closing summary.
 */
#include "tools/publish/progress.h"

#include "launcher/core/text.h"

#include <cstdio>

namespace qm::publish {

namespace {

std::string line(std::uint64_t files, std::uint64_t totalFiles, std::uint64_t bytes,
                 std::uint64_t totalBytes, double seconds) {
    // A zero elapsed time gives a rate of 0 instead of a division by zero.
    const double rate = seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "%llu/%llu files, %s of %s, %s/s",
                  static_cast<unsigned long long>(files),
                  static_cast<unsigned long long>(totalFiles), formatBytes(bytes).c_str(),
                  formatBytes(totalBytes).c_str(),
                  formatBytes(static_cast<std::uint64_t>(rate)).c_str());
    return text;
}

}  // namespace

ProgressPrinter::ProgressPrinter(std::ostream& out, bool terminal, std::uint64_t totalFiles,
                                 std::uint64_t totalBytes)
    : out_(out), terminal_(terminal), totalFiles_(totalFiles), totalBytes_(totalBytes) {}

void ProgressPrinter::update(std::uint64_t files, std::uint64_t bytes, double seconds) {
    const std::string text = line(files, totalFiles_, bytes, totalBytes_, seconds);
    if (terminal_) {
        // The carriage return and the erase-line escape overwrite the previous progress text on
        // the same line.
        out_ << "\r\x1b[2KHashing and compressing: " << text << std::flush;
        return;
    }
    // Example: 450 of 1000 bytes gives tenth 4. A zero total counts as complete (10). lastTenth_
    // starts at -1, so the first update always prints.
    const int tenth = totalBytes_ > 0 ? static_cast<int>(bytes * 10 / totalBytes_) : 10;
    if (tenth != lastTenth_) {
        lastTenth_ = tenth;
        out_ << "Hashing and compressing: " << text << "\n" << std::flush;
    }
}

void ProgressPrinter::finish(std::uint64_t files, std::uint64_t bytes, double seconds) {
    if (terminal_) {
        // Erases the redrawn progress line so the summary replaces it instead of trailing after
        // it.
        out_ << "\r\x1b[2K";
    }
    out_ << "Hashed and compressed " << line(files, totalFiles_, bytes, totalBytes_, seconds)
         << "\n"
         << std::flush;
}

}  // namespace qm::publish
