/*
 * Formats instants as UTC ISO-8601 text and reads the current time, both from
 * std::chrono::system_clock.
 */
#include "util/time.h"

#include <cstdio>
#include <ctime>

namespace orlune {

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  // Integer division truncates toward zero, so before the epoch the remainder is negative and one
  // second is borrowed: micros -1 becomes seconds -1 and fraction 999999, printed as
  // 1969-12-31T23:59:59.999999+00:00.
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r breaks the seconds down in UTC, whatever the local time zone is.
  gmtime_r(&t, &tm);
  char buffer[64];
  if (fraction == 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  fraction);
  }
  return buffer;
}

std::string utc_now_iso() { return utc_timestamp(std::chrono::system_clock::now()); }

long long unix_now() {
  using namespace std::chrono;
  // duration_cast truncates toward zero to whole seconds.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orlune
