// The simulated unit's measurements as they move: bounded, seeded, the limit alarms following
// the indoor values, the running time counting.
#include <gtest/gtest.h>

#include <set>

#include "sim/unit_drift.h"

namespace kv::sim {
namespace {

constexpr long long kTenSeconds = 10;
constexpr long long kADay = 86400;

// Every register of the drifting measurements and the coils 0..98 (the alarms), in order.
std::vector<int> state_of(const UnitModel& unit) {
  std::vector<int> state;
  for (const DriftingMeasurement& m : kDriftingMeasurements) {
    state.push_back(unit.holding_register(m.address));
  }
  for (int coil = 0; coil < 99; ++coil) state.push_back(unit.coil(coil));
  return state;
}

TEST(UnitDrift, WandersWithinItsBoundsAndTheSameSeedGivesTheSameUnit) {
  UnitModel unit;
  UnitModel twin;
  UnitModel other;
  UnitDrift drift(7);
  UnitDrift twin_drift(7);
  UnitDrift other_drift(8);
  // Per measurement: how many 10-second samples moved, and the values seen.
  std::vector<int> moved(std::size(kDriftingMeasurements), 0);
  std::vector<std::set<int>> seen(std::size(kDriftingMeasurements));
  std::vector<int> before = state_of(unit);
  bool twins_alike = true;
  bool others_differ = false;
  constexpr long long kSamples = kADay / kTenSeconds;
  for (long long sample = 0; sample < kSamples; ++sample) {
    drift.advance(unit, kTenSeconds);
    twin_drift.advance(twin, kTenSeconds);
    other_drift.advance(other, kTenSeconds);
    const std::vector<int> now = state_of(unit);
    twins_alike = twins_alike && now == state_of(twin);
    others_differ = others_differ || now != state_of(other);
    for (std::size_t i = 0; i < moved.size(); ++i) {
      const DriftingMeasurement& m = kDriftingMeasurements[i];
      moved[i] += now[i] != before[i];
      seen[i].insert(now[i]);
      ASSERT_LE(now[i], m.operating + m.bound + 1) << m.address;
      ASSERT_GE(now[i], std::max(0, m.operating - m.bound - 1)) << m.address;
    }
    before = now;
  }
  EXPECT_TRUE(twins_alike);
  EXPECT_TRUE(others_differ);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    const DriftingMeasurement& m = kDriftingMeasurements[i];
    // The sensor's noise alone moves a reading in about two of three samples.
    EXPECT_GT(moved[i], kSamples / 2) << m.address;
    EXPECT_GE(seen[i].size(), 5u) << m.address;
  }
  // A day of running: 1,440 minutes in registers 277 (low word) and 278.
  EXPECT_EQ(unit.holding_register(277), 1440);
  EXPECT_EQ(unit.holding_register(278), 0);
  // The settings stay as a new unit has them: set points 23.0 °C and 50.0 %.
  EXPECT_EQ(unit.holding_register(40), 230);
  EXPECT_EQ(unit.holding_register(39), 500);
}

TEST(UnitDrift, RaisesTheLimitAlarmsWithTheIndoorValuesAndOthersNowAndThen) {
  UnitModel unit;
  UnitDrift drift(1);
  bool high_temperature = false;
  int occasional_raises = 0;
  bool drain_pan_before = false;
  bool water_leak_before = false;
  for (long long second = 0; second < 4 * 86400; ++second) {
    drift.advance(unit, 1);
    const int temperature = unit.holding_register(700);
    // Raised beyond 23.5 + 0.8 * 1.5 °C, cleared within 23.5 + 0.6 * 1.5 °C of the true value;
    // the reading carries a step of noise.
    if (unit.coil(79)) {
      EXPECT_GE(temperature, 235 + 9 - 1) << second;
      high_temperature = true;
    }
    if (temperature > 235 + 12 + 1) {
      EXPECT_TRUE(unit.coil(79)) << second;
    }
    occasional_raises +=
        (unit.coil(21) && !drain_pan_before) + (unit.coil(33) && !water_leak_before);
    drain_pan_before = unit.coil(21);
    water_leak_before = unit.coil(33);
  }
  EXPECT_TRUE(high_temperature) << "the walk reaches the limit within four days";
  EXPECT_GE(occasional_raises, 1);
  EXPECT_LE(occasional_raises, 40);
}

}  // namespace
}  // namespace kv::sim
