#pragma once

#include <chrono>
#include <cstdint>

namespace kv::app {

// The time of a round: its scheduled start on the grid of its interval, told at the precision
// the interval needs, so that two rounds never share a time and a database gets times that
// follow one another at even steps (which it stores as a run of one repeated step).
enum class TimePrecision : unsigned char { seconds, milliseconds, nanoseconds };

// Seconds for an interval of whole seconds, milliseconds for any other (an interval is given in
// milliseconds), nanoseconds without one (rounds back to back have no grid).
TimePrecision precision_of(std::chrono::milliseconds interval);

// The word of InfluxDB's `precision=` for it: "s", "ms", "ns".
const char* precision_word(TimePrecision precision);

// `time` since the epoch, counted in units of `precision` (towards the past).
std::int64_t count_in(std::chrono::system_clock::time_point time, TimePrecision precision);

// One unit of `precision`.
std::chrono::nanoseconds one_unit(TimePrecision precision);

// `time` cut to a whole unit of `precision`.
std::chrono::system_clock::time_point truncated(std::chrono::system_clock::time_point time,
                                                TimePrecision precision);

}  // namespace kv::app
