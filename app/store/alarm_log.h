#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/history_reader.h"

namespace kv::app {

// One change of an alarm as the log keeps it.
struct LoggedChange {
  std::string unit;
  std::string alarm;  // the point key, e.g. "supply_air_fan_overload" (view::find_point)
  bool raised;        // else cleared
  std::int64_t time;  // UTC seconds of the record that showed it
};

// An alarm raised at some time, and since when.
struct RaisedAlarm {
  std::string unit;
  std::string alarm;
  std::int64_t since;  // UTC seconds
};

// The alarm log of a history database, read through an open reader: the changes in a time
// range, and the alarms raised at a time (by default now) with since when. A database of the
// first layout has no log yet: it is worked out from the records, as the writer will once.
class AlarmLog {
 public:
  explicit AlarmLog(HistoryReader& history) : reader(history) {}

  // Each change in `range` (every unit when its unit is empty), in time order, until `change`
  // answers false. The error or nothing.
  std::optional<std::string> changes(const HistoryRange& range,
                                     const std::function<bool(const LoggedChange&)>& change);
  // The alarms of `unit` (every unit when empty) raised in the latest record before `before`,
  // by unit and key. The error or nothing.
  std::optional<std::string> raised(const std::string& unit, std::int64_t before,
                                    std::vector<RaisedAlarm>& alarms);

 private:
  // The first layout: the changes worked out from the unit's records in the order of storing.
  std::optional<std::string> from_records(const std::string& unit,
                                          const std::function<void(const LoggedChange&)>& change);

  HistoryReader& reader;
};

}  // namespace kv::app
