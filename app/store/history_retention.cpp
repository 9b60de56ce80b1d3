#include "app/store/history_retention.h"

#include <algorithm>

namespace kv::app {
namespace {

// Rows looked at, or deleted, per statement.
constexpr std::int64_t kBatch = 200;
constexpr std::int64_t kDay = 86400;
// Between two records, more than this is a step of the clock rather than time passing.
constexpr std::int64_t kStepSeconds = 60;
// Alarm changes deleted with a batch of records: a record can show several.
constexpr std::int64_t kAlarmBatch = 5 * kBatch;

}  // namespace

void StoringClock::stored(std::int64_t time) {
  if (!running) {
    running = true;
    reference = newest && time >= *newest ? *newest : time;
  } else if (time >= previous) {
    const std::int64_t step = time - previous;
    const std::int64_t repaid = std::min(owed, std::max<std::int64_t>(step - kStepSeconds, 0));
    owed -= repaid;
    reference += step - repaid;
  } else {
    owed += previous - time;
  }
  previous = time;
}

void HistoryPruner::add_unit(const std::string& unit) {
  for (const UnitState& known : units) {
    if (known.name == unit) return;
  }
  units.push_back({unit, std::nullopt});
}

std::optional<std::string> HistoryPruner::prune(sqlite::Database& database,
                                                const StoringClock& clock,
                                                std::chrono::steady_clock::time_point deadline) {
  if (keep.keeps_all() || units.empty() || !clock.started()) return std::nullopt;
  std::optional<std::string> error;
  // Round after round over the units, from where the last call stopped, until a whole round
  // deleted nothing or the time is up.
  std::size_t idle = 0;
  while (idle < units.size() && !error) {
    if (next >= units.size()) next = 0;
    const bool deleted = prune_unit(database, units[next], clock.now(), error);
    idle = deleted ? 0 : idle + 1;
    if (!deleted) ++next;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return error;
}

bool HistoryPruner::prune_unit(sqlite::Database& database, UnitState& unit, std::int64_t now,
                               std::optional<std::string>& error) {
  bool deleted = false;
  if (keep.keep_records > 0) deleted = prune_by_count(database, unit, error);
  if (keep.keep_days > 0 && !error) deleted = prune_by_age(database, unit, now, error) || deleted;
  if (deleted && !error) {
    // The unit's alarm changes shown by records that are gone go too; what is raised now, and
    // since when, stays in raised_alarms.
    sqlite::Statement changes(database,
                              "DELETE FROM alarms WHERE rowid IN (SELECT rowid FROM alarms "
                              "WHERE unit = ?1 AND record < (SELECT coalesce(min(rowid), "
                              "9223372036854775807) FROM records WHERE unit = ?1) LIMIT ?2)");
    changes.bind(1, unit.name).bind(2, kAlarmBatch);
    if (changes.step() != sqlite::Statement::Step::done) error = changes.error_text();
  }
  return deleted;
}

bool HistoryPruner::prune_by_count(sqlite::Database& database, UnitState& unit,
                                   std::optional<std::string>& error) {
  sqlite::Statement count(database, "SELECT records FROM units WHERE unit = ?1");
  count.bind(1, unit.name);
  const sqlite::Statement::Step step = count.step();
  if (step == sqlite::Statement::Step::failed) {
    error = count.error_text();
    return false;
  }
  const std::int64_t excess =
      step == sqlite::Statement::Step::row ? count.integer(0) - keep.keep_records : 0;
  if (excess <= 0) return false;
  sqlite::Statement oldest(database,
                           "DELETE FROM records WHERE rowid IN (SELECT rowid FROM records "
                           "WHERE unit = ?1 ORDER BY rowid LIMIT ?2)");
  oldest.bind(1, unit.name).bind(2, std::min(excess, kBatch));
  if (oldest.step() != sqlite::Statement::Step::done) {
    error = oldest.error_text();
    return false;
  }
  unit.days_settled_until.reset();
  return database.changes() > 0;
}

bool HistoryPruner::prune_by_age(sqlite::Database& database, UnitState& unit, std::int64_t now,
                                 std::optional<std::string>& error) {
  if (unit.days_settled_until && now <= *unit.days_settled_until) return false;
  const std::int64_t cutoff = now - std::int64_t{keep.keep_days} * kDay;
  sqlite::Statement oldest(database,
                           "SELECT rowid, time FROM records WHERE unit = ?1 ORDER BY rowid "
                           "LIMIT ?2");
  oldest.bind(1, unit.name).bind(2, kBatch);
  std::optional<std::int64_t> last_expired;
  std::optional<std::int64_t> settled;
  for (;;) {
    const sqlite::Statement::Step step = oldest.step();
    if (step == sqlite::Statement::Step::failed) {
      error = oldest.error_text();
      return false;
    }
    if (step == sqlite::Statement::Step::done) break;
    const std::int64_t time = oldest.integer(1);
    if (time < cutoff) {
      last_expired = oldest.integer(0);
    } else if (time <= now) {
      settled = time + std::int64_t{keep.keep_days} * kDay;  // within the D days: stops here
      break;
    }
    // Dated after the storing clock: goes with what follows it, stops nothing.
  }
  if (!last_expired) {
    if (settled) unit.days_settled_until = settled;
    return false;
  }
  sqlite::Statement expired(database, "DELETE FROM records WHERE unit = ?1 AND rowid <= ?2");
  expired.bind(1, unit.name).bind(2, *last_expired);
  if (expired.step() != sqlite::Statement::Step::done) {
    error = expired.error_text();
    return false;
  }
  return database.changes() > 0;
}

}  // namespace kv::app
