#pragma once

#include <cstdint>

#include "record/record.h"
#include "sim/unit_drift.h"
#include "sim/unit_model.h"

namespace kv::bench {

// A unit of the simulator as the device records it: each record the simulated unit's coils
// and registers where the polling chain puts them, and its stamp. `drifting`: the
// measurements move (sim/unit_drift.h) by the seconds between records; else the unit holds
// still, as a new simulated unit does.
class DriftingUnit {
 public:
  DriftingUnit(std::uint64_t seed, bool drifting);

  // The record of the unit at `time` (UTC seconds; each later than the one before).
  const KV7120PD9HX2_Data_t& at(std::int64_t time);

 private:
  sim::UnitModel model;
  sim::UnitDrift drift;
  bool moves;
  std::int64_t previous = 0;
  bool started = false;
  KV7120PD9HX2_Data_t record{};
};

}  // namespace kv::bench
