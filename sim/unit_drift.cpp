#include "sim/unit_drift.h"

#include <algorithm>
#include <cmath>

namespace kv::sim {
namespace {

constexpr int kHighTemperatureAlarm = 79;
constexpr int kLowTemperatureAlarm = 80;
constexpr int kHighHumidityAlarm = 81;
constexpr int kLowHumidityAlarm = 82;
constexpr int kIndoorTemperature = 700;
constexpr int kIndoorHumidity = 701;
// The alarms that come now and then, whatever the measurements do.
constexpr int kOccasionalAlarms[] = {21, 33};
constexpr double kOccasionalPerSecond = 1.0 / (12 * 3600);
constexpr long long kShortestOccasional = 5 * 60;
constexpr long long kLongestOccasional = 30 * 60;
constexpr int kRunningMinutesLow = 277;
constexpr int kRunningMinutesHigh = 278;
// How strongly the walk is pulled back towards the operating value, per second (it forgets
// where it was within about a quarter of an hour), and the largest step of the walk in a
// second, as a share of the bound: together they keep the walk's spread near a quarter of
// the bound.
constexpr double kPullBack = 0.001;
constexpr double kWalkShare = 0.02;
// Raised beyond this share of the bound, cleared within the second.
constexpr double kRaiseAt = 0.8;
constexpr double kClearAt = 0.6;

static_assert([] {
  for (const DriftingMeasurement& m : kDriftingMeasurements) {
    if (register_slot(m.address) < 0 || m.operating + m.bound > 0xFFFF) return false;
  }
  return coil_in_map(kHighTemperatureAlarm) && coil_in_map(kLowHumidityAlarm) &&
         register_slot(kRunningMinutesLow) >= 0 && register_slot(kRunningMinutesHigh) >= 0;
}());

const DriftingMeasurement* measurement_at(int address) {
  for (const DriftingMeasurement& m : kDriftingMeasurements) {
    if (m.address == address) return &m;
  }
  return nullptr;
}

}  // namespace

UnitDrift::UnitDrift(std::uint64_t seed)
    : engine(static_cast<std::uint32_t>(seed ^ (seed >> 32))) {}

double UnitDrift::uniform() {
  return static_cast<double>(engine()) / 4294967296.0;
}

void UnitDrift::advance(UnitModel& unit, long long seconds) {
  if (!started) {
    for (const DriftingMeasurement& m : kDriftingMeasurements) {
      levels.push_back(m.operating);
      unit.write_register(m.address, m.operating);
    }
    started = true;
  }
  for (long long i = 0; i < seconds; ++i) second(unit);
}

void UnitDrift::second(UnitModel& unit) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const DriftingMeasurement& m = kDriftingMeasurements[i];
    double& level = levels[i];
    level += (2 * uniform() - 1) * kWalkShare * m.bound + kPullBack * (m.operating - level);
    level = std::clamp<double>(level, m.operating - m.bound, m.operating + m.bound);
    // The sensor's noise: a step of the register's resolution either way, now and then.
    const double noise = std::floor(uniform() * 3) - 1;
    const double read = std::clamp<double>(std::round(level + noise), 0, 0xFFFF);
    unit.write_register(m.address, static_cast<std::uint16_t>(read));
  }
  // The limit alarms follow the true indoor values, with a hysteresis.
  const auto limit = [&](int address, int high, int low) {
    const DriftingMeasurement& m = *measurement_at(address);
    const double off = levels[static_cast<std::size_t>(&m - kDriftingMeasurements)] - m.operating;
    for (const auto& [coil, away] : {std::pair{high, off}, std::pair{low, -off}}) {
      if (away > kRaiseAt * m.bound) unit.write_coil(coil, true);
      if (away < kClearAt * m.bound) unit.write_coil(coil, false);
    }
  };
  limit(kIndoorTemperature, kHighTemperatureAlarm, kLowTemperatureAlarm);
  limit(kIndoorHumidity, kHighHumidityAlarm, kLowHumidityAlarm);

  if (random_alarm >= 0 && --random_alarm_left <= 0) {
    unit.write_coil(random_alarm, false);
    random_alarm = -1;
  } else if (random_alarm < 0 && uniform() < kOccasionalPerSecond) {
    random_alarm = kOccasionalAlarms[static_cast<std::size_t>(uniform() * 2)];
    random_alarm_left =
        kShortestOccasional +
        static_cast<long long>(uniform() * (kLongestOccasional - kShortestOccasional));
    unit.write_coil(random_alarm, true);
  }

  ++running_seconds;
  if (running_seconds % 60 == 0) {
    const std::uint32_t minutes = unit.holding_register(kRunningMinutesLow) +
                                  65536u * unit.holding_register(kRunningMinutesHigh) + 1;
    unit.write_register(kRunningMinutesLow, static_cast<std::uint16_t>(minutes & 0xFFFF));
    unit.write_register(kRunningMinutesHigh, static_cast<std::uint16_t>(minutes >> 16));
  }
}

}  // namespace kv::sim
