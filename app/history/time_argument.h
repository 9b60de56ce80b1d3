#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::app {

// A time given on the command line, as UTC seconds:
//   ISO 8601  2024-05-17, 2024-05-17T09:03, 2024-05-17T09:03:07 (or a space for the T), local
//             time unless followed by Z or an offset such as +08:00
//   relative  -24h, -7d, -30m, -90s, -2w: that long before `now`
//   now
// Nothing, with the reason in `error`, for any other text.
std::optional<std::int64_t> parse_time_argument(const std::string& text, std::int64_t now,
                                                std::string& error);

}  // namespace kv::app
