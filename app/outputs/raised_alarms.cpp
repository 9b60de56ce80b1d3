/*
 * Looks up in the history database which alarms are still raised and sorts them by unit, giving an
 * empty map instead of an error when there is no database to read.
 */
#include "app/outputs/raised_alarms.h"

#include <unistd.h>

#include <limits>

#include "app/base/history_path.h"
#include "app/store/alarm_log.h"
#include "app/store/history_reader.h"

namespace kv::app {

std::map<std::string, std::map<std::string, std::int64_t>> raised_alarms_of(
    const std::string& history, const std::vector<UnitChoice>& units) {
  std::map<std::string, std::map<std::string, std::int64_t>> by_unit;
  if (history.empty() || !names_database(history) || access(history.c_str(), R_OK) != 0) {
    return by_unit;
  }
  HistoryReader reader;
  std::vector<RaisedAlarm> raised;
  // Both calls return something that tests true on failure.
  if (reader.open(history) ||
      AlarmLog(reader).raised("", std::numeric_limits<std::int64_t>::max(), raised)) {
    return by_unit;
  }
  for (const UnitChoice& unit : units) {
    std::map<std::string, std::int64_t>& since = by_unit[unit.name];
    for (const RaisedAlarm& alarm : raised) {
      // emplace() keeps the first time found if an alarm is listed twice for a unit.
      if (alarm.unit == unit.name) since.emplace(alarm.alarm, alarm.since);
    }
  }
  return by_unit;
}

}  // namespace kv::app
