#pragma once
// "updater.log" in the state folder: one line per step, local time first, appended and never
// truncated. The file is opened for each line so that nothing stays open across the swap.

#include <string>

#include "native_text.h"

namespace qm::updater {

class UpdaterLog {
  public:
    explicit UpdaterLog(NativeString path) : path_(std::move(path)) {}
    // Appends "YYYY-MM-DD hh:mm:ss " + message + line end; failures are ignored.
    void write(const std::string& message) const;

  private:
    NativeString path_;
};

}  // namespace qm::updater
