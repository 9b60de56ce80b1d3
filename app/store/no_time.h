#pragma once

#include <cstdint>
#include <limits>

namespace kv::app {

// A time after every record's: what a stream that has nothing more gives as its next.
inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

}  // namespace kv::app
