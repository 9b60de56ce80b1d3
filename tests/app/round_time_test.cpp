// The times of a site's rounds: marks of the interval's grid, at the precision the interval
// needs, late rounds and a system clock that is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "app/base/round_time.h"
#include "app/host/round_grid.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using app::RoundGrid;
using app::TimePrecision;

TEST(RoundTime, ThePrecisionAnIntervalNeeds) {
  const struct {
    std::chrono::milliseconds interval;
    TimePrecision precision;
    const char* word;
  } cases[] = {
      {10s, TimePrecision::seconds, "s"},          {1s, TimePrecision::seconds, "s"},
      {1500ms, TimePrecision::milliseconds, "ms"}, {200ms, TimePrecision::milliseconds, "ms"},
      {0ms, TimePrecision::nanoseconds, "ns"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::precision_of(c.interval), c.precision) << c.interval.count();
    EXPECT_STREQ(app::precision_word(app::precision_of(c.interval)), c.word);
  }
  const auto time = std::chrono::system_clock::time_point(1'700'000'003'456'789'000ns);
  EXPECT_EQ(app::count_in(time, TimePrecision::seconds), 1'700'000'003);
  EXPECT_EQ(app::count_in(time, TimePrecision::milliseconds), 1'700'000'003'456);
  EXPECT_EQ(app::count_in(time, TimePrecision::nanoseconds), 1'700'000'003'456'789'000);
  EXPECT_EQ(app::count_in(std::chrono::system_clock::time_point(-1500ms), TimePrecision::seconds),
            -2);
}

// One round's start: when it starts on both clocks (after the first round's, and after the
// epoch), the time it is told at and when the next is due (after the first round's start).
struct Start {
  std::chrono::nanoseconds steady;
  std::chrono::nanoseconds system;
  std::int64_t time_ms;
  std::chrono::milliseconds next_due;
};

void expect_starts(std::chrono::milliseconds interval, std::initializer_list<Start> starts) {
  RoundGrid grid(interval);
  const auto first = std::chrono::steady_clock::time_point(1000s);
  int round = 1;
  for (const Start& start : starts) {
    const auto time = grid.start(
        first + start.steady,
        std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(start.system)));
    EXPECT_EQ(app::count_in(time, TimePrecision::milliseconds), start.time_ms)
        << interval.count() << " ms, round " << round;
    EXPECT_EQ(grid.next_due() - first, start.next_due)
        << interval.count() << " ms, round " << round;
    ++round;
  }
}

TEST(RoundGrid, EveryRoundAtAMarkOfTheGrid) {
  constexpr std::chrono::nanoseconds t0 = 1'700'000'003'400ms;
  // clang-format off
  expect_starts(10s, {
      {0s,          t0,                 1'700'000'003'000, 10s},  // whole seconds
      {10'000'400us, t0 + 10'000'400us, 1'700'000'013'000, 20s},  // a little late: its mark
      {19'999'600us, t0 + 19'999'600us, 1'700'000'023'000, 30s},  // woken a moment early
      {55s,         t0 + 55s,           1'700'000'053'000, 60s},  // the one before took 25 s
      {60s,         t0 + 60s + 3600s,   1'700'003'663'000, 70s},  // the clock set an hour ahead
      {70s,         t0 + 70s + 3600s,   1'700'003'673'000, 80s},
  });
  expect_starts(1500ms, {
      {0s,     1'000'250'400us, 1'000'250, 1500ms},  // whole milliseconds
      {1500ms, 1'001'750'400us, 1'001'750, 3000ms},
      {3001ms, 1'003'251'400us, 1'003'250, 4500ms},
  });
  // clang-format on
}

// The first round waits for the next whole second (millisecond) of the system clock, so that a
// run started within the second of another's last round never repeats its time; started a
// moment either side of that mark, it takes the mark.
TEST(RoundGrid, TheFirstRoundWaitsForAWholeUnitAndTakesIt) {
  const struct {
    std::chrono::milliseconds interval;
    std::chrono::nanoseconds system;      // when first_due is asked
    std::chrono::nanoseconds wait;        // until it is due
    std::chrono::nanoseconds started_at;  // the system clock when the first round starts
    std::int64_t time_ms;
  } cases[] = {
      {10s, 1'700'000'003'400ms, 600ms, 1'700'000'004'000'300us, 1'700'000'004'000},
      {10s, 1'700'000'003'400ms, 600ms, 1'700'000'003'999'400us, 1'700'000'004'000},  // early
      {10s, 1'700'000'004'000ms, 0ms, 1'700'000'004'000ms, 1'700'000'004'000},        // on a second
      {1500ms, 1'000'250'400us, 600us, 1'000'251'000'100ns, 1'000'251},
      {0ms, 1'700'000'003'400ms, 0ms, 1'700'000'003'400ms, 1'700'000'003'400},  // no grid
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval.count());
    RoundGrid grid(c.interval);
    const auto steady = std::chrono::steady_clock::time_point(1000s);
    const auto system = [](std::chrono::nanoseconds since_epoch) {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    };
    EXPECT_EQ(grid.first_due(steady, system(c.system)) - steady, c.wait);
    const auto time = grid.start(steady + c.wait, system(c.started_at));
    EXPECT_EQ(app::count_in(time, TimePrecision::milliseconds), c.time_ms);
  }
}

// A reload's new interval counts from the last round's start and mark: the next round is due
// that long after it, at the new interval's precision (a mark cut to whole seconds), and back.
TEST(RoundGrid, ANewIntervalCountsFromTheLastRound) {
  RoundGrid grid(500ms);
  const auto first = std::chrono::steady_clock::time_point(1000s);
  const auto start = [&](std::chrono::milliseconds steady, std::chrono::microseconds system) {
    return app::count_in(grid.start(first + steady, std::chrono::system_clock::time_point(system)),
                         TimePrecision::milliseconds);
  };
  EXPECT_EQ(start(0ms, 1'000'250'400us), 1'000'250);
  EXPECT_EQ(start(500ms, 1'000'750'400us), 1'000'750);
  grid.change_interval(1s);
  EXPECT_EQ(grid.next_due() - first, 1500ms);
  EXPECT_EQ(start(1500ms, 1'001'750'400us), 1'001'000);
  EXPECT_EQ(grid.next_due() - first, 2500ms);
  EXPECT_EQ(start(2500ms, 1'002'750'400us), 1'002'000);
  grid.change_interval(500ms);
  EXPECT_EQ(grid.next_due() - first, 3000ms);
  EXPECT_EQ(start(3000ms, 1'003'250'400us), 1'002'500);
}

TEST(RoundGrid, WithoutAnIntervalEachRoundAtItsOwnStart) {
  RoundGrid grid(0ms);
  const auto system = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(1'700'000'003'456'789ns));
  const auto time = grid.start(std::chrono::steady_clock::now(), system);
  EXPECT_EQ(app::count_in(time, TimePrecision::nanoseconds), 1'700'000'003'456'789);
  const auto due = grid.next_due();
  EXPECT_LE(due, std::chrono::steady_clock::now()) << "due at once";
}

}  // namespace
}  // namespace kv::test
