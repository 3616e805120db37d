#pragma once
#include <chrono>
#include <string>

namespace orlune {

// UTC ISO-8601 with microseconds and "+00:00"; the fraction is left out when it is zero.
// These strings order correctly when compared as text.
std::string utc_timestamp(std::chrono::system_clock::time_point when);
std::string utc_now_iso();

// Seconds since the Unix epoch, now.
long long unix_now();

}  // namespace orlune
