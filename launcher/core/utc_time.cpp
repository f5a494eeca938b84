/*
 * Converts between whole seconds since 1970 and the fixed 20-character text form with std::chrono
 * calendar types. utcTimestamp splits a count into a civil date and a time of day.
 * parseUtcTimestamp checks each separator by position, reads every field with digitsAt, and lets
 * year_month_day reject impossible dates, so text that utcTimestamp wrote for a four-digit year
 * reads back to the same seconds.
 */
#include "launcher/core/utc_time.h"

#include <chrono>
#include <cstdio>

namespace qm {

namespace {

// The number the digits at [from, from + count) of `text` spell; false if any is not a digit.
bool digitsAt(const std::string& text, std::size_t from, std::size_t count, int& out) {
    // There is no bounds check: parseUtcTimestamp calls this only after it has confirmed the
    // length is 20.
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::int64_t utcNowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string utcTimestamp(std::int64_t secondsSinceEpoch) {
    using namespace std::chrono;
    const sys_seconds time{seconds{secondsSinceEpoch}};
    // floor rounds down for counts before 1970, so time - day always stays between 0 and 86399.
    // For example, -1 gives the day before the epoch and 23:59:59.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    char text[40];
    // A year outside 0..9999 prints more than four characters, and parseUtcTimestamp then refuses
    // the result.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                  static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    return text;
}

bool parseUtcTimestamp(const std::string& text, std::int64_t& secondsSinceEpoch) {
    // 0123456789...
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return false;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!digitsAt(text, 0, 4, year) || !digitsAt(text, 5, 2, month) || !digitsAt(text, 8, 2, day) ||
        !digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) ||
        !digitsAt(text, 17, 2, second)) {
        return false;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                              std::chrono::day{unsigned(day)}};
    // date.ok() refuses month 00 or 13 and day 31 of a 30-day month; the checks on the clock
    // fields refuse 24:00:00 and leap second 60.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    secondsSinceEpoch =
        sys_seconds{sys_days{date}}.time_since_epoch().count() + hour * 3600 + minute * 60 + second;
    return true;
}

}  // namespace qm
