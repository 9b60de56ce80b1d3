#pragma once

#include <chrono>
#include <cstdint>

#include "app/base/round_time.h"

namespace kv::app {

// The schedule of a site's rounds: marks `interval` apart from the first round's start, each
// round starting at its mark, and its time the mark's on the system clock, cut to the
// precision the interval needs (whole seconds for whole seconds), so that the times of a unit's
// cycles follow one another at even steps. A round that cannot start at its mark (the one
// before took longer than the interval) starts at once and takes the last mark passed; the next
// is due at the mark after it. The marks follow the system clock when it is set (a step of
// more than a second), so that the times stay true. Without an interval the rounds go back to
// back, each at the time it starts.
class RoundGrid {
 public:
  using Steady = std::chrono::steady_clock::time_point;
  using System = std::chrono::system_clock::time_point;

  explicit RoundGrid(std::chrono::milliseconds interval);

  // When the first round is due, asked before it (`steady` and `system` are now on both
  // clocks): when the system clock reaches its next whole unit of the precision, so that the
  // first round's time is its start and never that of a round of a run stopped within that
  // second. At once without an interval.
  Steady first_due(Steady steady, System system) const;
  // A round starts (`steady` and `system` are now on both clocks): its time.
  System start(Steady steady, System system);
  // When the next round is due.
  Steady next_due() const;
  // The marks `interval` apart from now on, from the last round's mark: the next round is due
  // that long after the last one's start.
  void change_interval(std::chrono::milliseconds interval);
  TimePrecision precision() const { return unit; }

 private:
  System::duration half_unit() const;

  std::chrono::milliseconds interval;
  TimePrecision unit;
  bool started = false;
  std::int64_t mark = 0;  // of the last round
  Steady first;           // the first round's start: mark 0
  System first_time;      // mark 0 on the system clock
};

}  // namespace kv::app
