#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {

// The alarm points of the view, in the order of the point list: those also in "AlertArray".
const std::vector<const view::Point*>& alarm_points();

// One change of one alarm of a unit: raised or cleared in the record stored at `time` (UTC
// seconds).
struct AlarmChange {
  const view::Point* alarm;
  bool raised;
  std::int64_t time;
};

// The alarms raised now in each unit and since when, kept from the records as they come: each
// record is compared with the unit's previous one, so that every change gives one AlarmChange.
// A unit seen for the first time starts with nothing raised, unless seeded (from a stored alarm
// log) beforehand. Not thread-safe: one owner feeds it.
class AlarmTracker {
 public:
  // The changes that `record` brings to `unit`, in the order of alarm_points(); the unit's
  // state then holds the record's alarms.
  std::vector<AlarmChange> changes(const std::string& unit, std::int64_t time,
                                   const DeviceModel::Record& record);

  // The unit's alarms raised now: point key and the UTC seconds when each was raised.
  std::map<std::string, std::int64_t> raised(const std::string& unit) const;
  // Whether the unit's state is known (seeded, or a record was fed).
  bool knows(const std::string& unit) const { return units.count(unit) != 0; }
  // Sets the unit's state: the alarms raised (by key) and since when; unknown keys are ignored.
  void seed(const std::string& unit, const std::map<std::string, std::int64_t>& raised);
  // Forgets the unit's state (its changes were not stored after all).
  void forget(const std::string& unit) { units.erase(unit); }

 private:
  // Per alarm of alarm_points(): when it was raised, or -1 while it is not.
  using State = std::vector<std::int64_t>;
  State& state_of(const std::string& unit);

  std::map<std::string, State> units;
};

}  // namespace kv::app
