#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "sim/unit_model.h"

namespace kv::sim {

// A running unit's measurements as they move, applied to a UnitModel second by second:
//  - each live measurement (the holding registers of kDriftingMeasurements) walks at random
//    about its operating value, pulled back towards it (so that it keeps within a quarter of
//    its bound most of the time, and moves a step or so in ten seconds), never more than its
//    bound away, and is read with a sensor's noise of one step of the register's resolution;
//  - the high and low temperature and humidity alarms (coils 79 to 82) are raised while the
//    indoor temperature (register 700) or humidity (701) is more than 80 % of its bound away
//    from its operating value, and cleared once it is back within 60 %;
//  - now and then (about once in 12 hours) the drain pan (coil 21) or the water leak alarm
//    (coil 33) is raised for 5 to 30 minutes;
//  - registers 277 and 278 count the unit's running time in minutes (low word first).
// The same seed gives the same unit on every platform: every draw is taken from the raw
// output of std::mt19937, which the C++ standard fixes.
struct DriftingMeasurement {
  int address;
  std::uint16_t operating;  // the register's value at rest
  std::uint16_t bound;      // the farthest the walk goes from it, in register steps
};

// clang-format off
inline constexpr DriftingMeasurement kDriftingMeasurements[] = {
  {700, 235, 15},      // indoor temperature, tenths of °C
  {701, 500, 60},      // indoor humidity, tenths of %
  {702, 315, 60},      // outdoor temperature
  {704, 125, 25},      // suction temperatures
  {705, 130, 25},
  {706, 185, 20},      // system pressures, tenths of bar
  {707, 190, 20},
  {708, 650, 60},      // suction pressures, hundredths of bar
  {709, 625, 60},
  {696, 455, 80},      // EEV openings, tenths of %
  {697, 430, 80},
  {698, 55, 20},       // superheats
  {699, 60, 20},
  {711, 12, 6},        // water-leak detection value
  {712, 35, 10},       // humidifier current
  {720, 400, 100},     // humidifier output
  {721, 800, 100},     // fan output ratios
  {722, 655, 120},
  {723, 640, 120},
  {800, 125, 30},      // inverter power output
  {801, 3800, 100},    // motor voltage
  {802, 450, 60},      // frequency
  {803, 85, 15},       // motor current
  {805, 29000, 2000},  // motor speed
  {16900, 20, 5},      // the inverter's fault test address
};
// clang-format on

class UnitDrift {
 public:
  explicit UnitDrift(std::uint64_t seed);

  // Moves `unit` on by `seconds` of running; the first call first sets every measurement to
  // its operating value.
  void advance(UnitModel& unit, long long seconds);

 private:
  void second(UnitModel& unit);
  double uniform();  // in [0, 1)

  std::mt19937 engine;
  bool started = false;
  std::vector<double> levels;  // per measurement, its true value
  int random_alarm = -1;       // the coil raised now and then, or -1
  long long random_alarm_left = 0;
  long long running_seconds = 0;
};

}  // namespace kv::sim
