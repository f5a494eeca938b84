/*
 * Joins a zero-padded local-time stamp, the message and the platform's line end, and appends them
 * in one call.
 */
#include "updater_log.h"

#include <cstdio>

#include "updater_os.h"

namespace qm::updater {

void UpdaterLog::write(const std::string& message) const {
    const LocalTime now = localTimeNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    appendToFile(path_, stamp + message + kLogLineEnd);
}

}  // namespace qm::updater
