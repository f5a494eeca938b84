#pragma once
// The process-wide launcher log: one line per event, "YYYY-MM-DD HH:MM:SS [LEVEL] message".

#include <mutex>
#include <string>

namespace qm {

class LauncherLog {
  public:
    static LauncherLog& instance();

    // Sets the file and rotates it to path + ".old" when it is larger than 2 MiB. An empty
    // path closes the log again: later lines are dropped.
    void open(const std::string& path);
    // Appends one line; level is "INFO", "WARN" or "ERROR". Failures are silent.
    void write(const std::string& level, const std::string& message);

  private:
    LauncherLog() = default;
    std::mutex mutex_;
    std::string path_;
};

inline void logInfo(const std::string& message) {
    LauncherLog::instance().write("INFO", message);
}
inline void logWarn(const std::string& message) {
    LauncherLog::instance().write("WARN", message);
}
inline void logError(const std::string& message) {
    LauncherLog::instance().write("ERROR", message);
}

}  // namespace qm
