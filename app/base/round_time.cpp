/*
 * Picks the precision that suits an interval, and counts or cuts times in its units. All
 * conversions take their factor from one table, indexed by the enum's value, and go through whole
 * nanoseconds since the epoch. truncated() builds on count_in(), so the two agree on which unit a
 * time belongs to.
 */
#include "app/base/round_time.h"

namespace kv::app {
namespace {

struct PrecisionRow {
  TimePrecision precision;
  const char* word;
  std::int64_t nanoseconds;  // in one unit
};
constexpr PrecisionRow kPrecisions[] = {
    {TimePrecision::seconds, "s", 1'000'000'000},
    {TimePrecision::milliseconds, "ms", 1'000'000},
    {TimePrecision::nanoseconds, "ns", 1},
};

// row_of() uses the enum's value as the index without a check, so a row out of place would give
// wrong units; this stops the build instead.
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < sizeof kPrecisions / sizeof kPrecisions[0]; ++i) {
    if (static_cast<std::size_t>(kPrecisions[i].precision) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "kPrecisions holds one row per precision, in order");

const PrecisionRow& row_of(TimePrecision precision) {
  return kPrecisions[static_cast<std::size_t>(precision)];
}

// The time in nanoseconds since the epoch, which the system clock may count otherwise.
std::int64_t nanoseconds_of(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

TimePrecision precision_of(std::chrono::milliseconds interval) {
  if (interval.count() <= 0) return TimePrecision::nanoseconds;
  // 2000 ms gives seconds, 1500 ms gives milliseconds.
  return interval.count() % 1000 == 0 ? TimePrecision::seconds : TimePrecision::milliseconds;
}

const char* precision_word(TimePrecision precision) {
  return row_of(precision).word;
}

std::chrono::nanoseconds one_unit(TimePrecision precision) {
  return std::chrono::nanoseconds(row_of(precision).nanoseconds);
}

// Integer division rounds towards zero, so a negative remainder takes one off: 1.5 s before the
// epoch is -1 with a remainder of half a second, and counts as -2.
std::int64_t count_in(std::chrono::system_clock::time_point time, TimePrecision precision) {
  const std::int64_t unit = row_of(precision).nanoseconds;
  const std::int64_t nanoseconds = nanoseconds_of(time);
  // Towards the past also before the epoch, so that every time of one unit has one count.
  return nanoseconds / unit - (nanoseconds % unit < 0 ? 1 : 0);
}

std::chrono::system_clock::time_point truncated(std::chrono::system_clock::time_point time,
                                                TimePrecision precision) {
  const std::int64_t units = count_in(time, precision);
  // The cast is needed because the system clock's own tick may be coarser than a nanosecond, and
  // such a conversion is not implicit.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(units * row_of(precision).nanoseconds)));
}

}  // namespace kv::app
