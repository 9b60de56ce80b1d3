#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kv::app {

// Local time in ISO 8601 with its offset: "2026-12-18T16:30:05+01:00".
std::string local_time_text(std::chrono::system_clock::time_point time);
// The same for seconds since the epoch (UTC), as the history stores them.
std::string local_time_text(std::int64_t seconds);

// The local time now, as the per-cycle lines and the watch screen show it: "2026-12-18 16:40:01".
std::string clock_text();

}  // namespace kv::app
