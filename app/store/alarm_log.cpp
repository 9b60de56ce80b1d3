/*
 * Reads alarm changes in a time range, and the alarms standing before a given time, from a history
 * database. Each query has two paths: below layout 2 the stored records are replayed through an
 * AlarmTracker, and from layout 2 on the alarm tables are asked directly. Both paths aim at the
 * same order of results, so a caller need not know the layout. Errors travel as text from the
 * statement upwards, and the public methods put the database's path in front.
 */
#include "app/store/alarm_log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "app/store/alarm_tracker.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

using Step = sqlite::Statement::Step;

// Runs `statement` to its end, handing each row over; the error or nothing.
std::optional<std::string> each_row(sqlite::Statement& statement,
                                    const std::function<bool()>& row) {
  // A row callback that answers false ends the loop with the same empty result as reaching the
  // last row, so a caller's early stop is not an error.
  for (;;) {
    switch (statement.step()) {
      case Step::row:
        if (!row()) return std::nullopt;
        break;
      case Step::done:
        return std::nullopt;
      case Step::failed:
        return statement.error_text();
    }
  }
}

}  // namespace

// The query has no time limit because what a record changes depends on the records before it;
// callers filter the changes by time instead. One tracker serves the whole read and gets the
// unit's name with each record, since the rows of several units can come mixed.
std::optional<std::string> AlarmLog::from_records(
    const std::string& unit, const std::function<void(const LoggedChange&)>& change) {
  sqlite::Statement records(reader.connection(),
                            unit.empty() ? "SELECT unit, time, record FROM records ORDER BY rowid"
                                         : "SELECT unit, time, record FROM records WHERE unit = ?1 "
                                           "ORDER BY rowid");
  // Only the text with a WHERE clause has a ?1; binding it in the other would be out of range for
  // SQLite.
  if (!unit.empty()) records.bind(1, unit);
  AlarmTracker tracker;
  DeviceModel::Record record{};
  return each_row(records, [&] {
    const std::vector<unsigned char> bytes = records.blob(2);
    // A blob of another size is passed over and the replay goes on; the test also keeps the copy
    // within the fixed buffer.
    if (bytes.size() != DeviceModel::record_size) return true;
    std::memcpy(record.bytes, bytes.data(), DeviceModel::record_size);
    const std::string name = records.text(0);
    for (const AlarmChange& found : tracker.changes(name, records.integer(1), record)) {
      change({name, found.alarm->key, found.raised, found.time});
    }
    return true;
  });
}

std::optional<std::string> AlarmLog::changes(
    const HistoryRange& range, const std::function<bool(const LoggedChange&)>& change) {
  std::optional<std::string> error;
  if (reader.layout() < 2) {
    std::vector<LoggedChange> found;
    error = from_records(range.unit, [&](const LoggedChange& one) {
      // The range is half open: from 100 to 200 takes a change at 100 but not one at 200, so
      // adjoining ranges share none.
      if (one.time >= range.from && one.time < range.to) found.push_back(one);
    });
    // Storing order need not be time order. The stable sort keeps changes of equal time as they
    // were stored, matching ORDER BY time, rowid in the other path.
    std::stable_sort(found.begin(), found.end(),
                     [](const LoggedChange& a, const LoggedChange& b) { return a.time < b.time; });
    for (const LoggedChange& one : found) {
      if (error || !change(one)) break;
    }
  } else {
    sqlite::Statement rows(reader.connection(),
                           range.unit.empty()
                               ? "SELECT unit, alarm, raised, time FROM alarms "
                                 "WHERE time >= ?2 AND time < ?3 ORDER BY time, rowid"
                               : "SELECT unit, alarm, raised, time FROM alarms WHERE unit = ?1 "
                                 "AND time >= ?2 AND time < ?3 ORDER BY time, rowid");
    if (!range.unit.empty()) rows.bind(1, range.unit);
    rows.bind(2, range.from).bind(3, range.to);
    // One object is refilled for each row, so a receiver that wants to keep a change must copy it.
    LoggedChange current{{}, {}, false, 0};
    error = each_row(rows, [&] {
      rows.text_into(0, current.unit);
      rows.text_into(1, current.alarm);
      current.raised = rows.integer(2) != 0;
      current.time = rows.integer(3);
      return change(current);
    });
  }
  if (error) return "history database " + reader.path() + ": " + *error;
  return std::nullopt;
}

// Results are appended; what `alarms` already holds stays. The limit is exclusive, and the
// greatest int64 value stands for now.
std::optional<std::string> AlarmLog::raised(const std::string& unit, std::int64_t before,
                                            std::vector<RaisedAlarm>& alarms) {
  std::optional<std::string> error;
  if (reader.layout() < 2) {
    std::map<std::pair<std::string, std::string>, std::int64_t> now;
    error = from_records(unit, [&](const LoggedChange& one) {
      // Skips the change but reads on, as a later row may carry an earlier time.
      if (one.time >= before) return;
      if (one.raised) {
        // Raised at 100, cleared at 150 and raised again at 180 leaves 180 as the start when
        // `before` is 200. The map's key order gives the order by unit and alarm.
        now[{one.unit, one.alarm}] = one.time;
      } else {
        now.erase({one.unit, one.alarm});
      }
    });
    for (const auto& [key, since] : now) alarms.push_back({key.first, key.second, since});
  } else if (before == std::numeric_limits<std::int64_t>::max()) {
    // Now: the table that the log keeps.
    sqlite::Statement rows(reader.connection(),
                           unit.empty() ? "SELECT unit, alarm, since FROM raised_alarms "
                                          "ORDER BY unit, alarm"
                                        : "SELECT unit, alarm, since FROM raised_alarms "
                                          "WHERE unit = ?1 ORDER BY unit, alarm");
    if (!unit.empty()) rows.bind(1, unit);
    error = each_row(rows, [&] {
      alarms.push_back({rows.text(0), rows.text(1), rows.integer(2)});
      return true;
    });
  } else {
    // The latest change of each alarm before then (SQLite takes the other columns from the row
    // of the greatest row id).
    sqlite::Statement rows(reader.connection(),
                           unit.empty()
                               ? "SELECT unit, alarm, raised, time, max(rowid) FROM alarms "
                                 "WHERE time < ?2 GROUP BY unit, alarm ORDER BY unit, alarm"
                               : "SELECT unit, alarm, raised, time, max(rowid) FROM alarms "
                                 "WHERE unit = ?1 AND time < ?2 GROUP BY unit, alarm "
                                 "ORDER BY unit, alarm");
    if (!unit.empty()) rows.bind(1, unit);
    rows.bind(2, before);
    error = each_row(rows, [&] {
      // Cleared alarms are dropped here and not in the WHERE clause, which would bring back an
      // older raising: raised at 100 and cleared at 150, the alarm's latest row before 200 is the
      // clearing, so it is left out.
      if (rows.integer(2) != 0) alarms.push_back({rows.text(0), rows.text(1), rows.integer(3)});
      return true;
    });
  }
  if (error) return "history database " + reader.path() + ": " + *error;
  return std::nullopt;
}

}  // namespace kv::app
