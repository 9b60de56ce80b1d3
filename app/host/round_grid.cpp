#include "app/host/round_grid.h"

#include <algorithm>

namespace kv::app {
namespace {

// A difference of the clocks beyond this is the system clock being set.
constexpr std::chrono::seconds kClockSet{1};

}  // namespace

RoundGrid::RoundGrid(std::chrono::milliseconds round_interval)
    : interval(round_interval), unit(precision_of(round_interval)) {}

RoundGrid::System RoundGrid::start(Steady steady, System system) {
  if (interval.count() <= 0) return system;
  const auto since_first = [&] {
    return std::chrono::duration_cast<System::duration>(steady - first);
  };
  if (!started) {
    started = true;
    first = steady;
    // Started at first_due, or a moment either side of it: the nearest whole unit.
    first_time = truncated(system + half_unit(), unit);
    mark = 0;
    return first_time;
  }
  // The mark passed last, never the one before again (a wait may end a moment early).
  mark = std::max(mark + 1, static_cast<std::int64_t>((steady - first) / interval));
  const System expected = first_time + since_first();
  if (system - expected > kClockSet || expected - system > kClockSet) {
    first_time = truncated(system - since_first(), unit);
  }
  return first_time + std::chrono::duration_cast<System::duration>(interval * mark);
}

RoundGrid::Steady RoundGrid::first_due(Steady steady, System system) const {
  if (interval.count() <= 0) return steady;
  const System whole = truncated(system, unit);
  if (whole == system) return steady;
  return steady +
         std::chrono::duration_cast<Steady::duration>(
             whole + std::chrono::duration_cast<System::duration>(one_unit(unit)) - system);
}

RoundGrid::System::duration RoundGrid::half_unit() const {
  return std::chrono::duration_cast<System::duration>(one_unit(unit)) / 2;
}

void RoundGrid::change_interval(std::chrono::milliseconds round_interval) {
  if (round_interval == interval) return;
  if (started && interval.count() > 0) {
    first += interval * mark;
    first_time += std::chrono::duration_cast<System::duration>(interval * mark);
    mark = 0;
  }
  interval = round_interval;
  unit = precision_of(round_interval);
  first_time = truncated(first_time, unit);
}

RoundGrid::Steady RoundGrid::next_due() const {
  if (!started || interval.count() <= 0) return std::chrono::steady_clock::now();
  return first + interval * (mark + 1);
}

}  // namespace kv::app
