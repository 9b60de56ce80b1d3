#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/store/history_folding.h"
#include "app/store/record_store.h"
#include "app/store/sqlite_database.h"

namespace kv::app {

// The time that retention counts by: it goes on from the newest record stored before this run
// by the time that passes between the records of the run, and never steps.
//  - The first record of a run starts it at the newest stored record's time (the time between
//    two runs is not counted: a clock set ahead while kvhost was stopped cannot age what was
//    stored), unless the clock has gone back past that record: then at the record's own time
//    (the stored one is dated in the future, the clock's fault).
//  - Each later record moves it on by the time since the previous record of the run, never
//    back. What the clock went back is owed: the part beyond a minute of a later step forward
//    pays it first, so that a clock stepped back and forward again is not counted twice, while
//    the time that passes after a step back counts.
class StoringClock {
 public:
  // The time of the newest row (in the order of storing) when the database was opened.
  explicit StoringClock(std::optional<std::int64_t> newest_stored) : newest(newest_stored) {}

  void stored(std::int64_t time);
  bool started() const { return running; }
  std::int64_t now() const { return reference; }

 private:
  std::optional<std::int64_t> newest;
  bool running = false;
  std::int64_t reference = 0;
  std::int64_t previous = 0;
  std::int64_t owed = 0;  // seconds the clock went back, not yet stepped forward again
};

// Retention of a history database, checked in O(log n) per unit: the order of storing (the row
// id, a block's places) decides what goes, never the records' times alone. Only the oldest
// records of a unit go, so a record is never deleted while an older one of its unit stays.
//  --keep-records K  a unit's oldest records beyond its K newest (the count is the units
//                    table's)
//  --keep-days D     a unit's oldest records as long as each is older than D days before the
//                    storing clock; a record dated after the storing clock (stored while the
//                    clock was ahead) neither stops that nor is kept for its date; the first
//                    record within the D days stops it
//  --keep-rollups-days R  the same for a unit's roll-ups, by the start of their last bucket
// The records of a unit go from its oldest block (a whole block, or its oldest records by
// moving the block's `kept_from`), once the block is rolled up per minute and per hour (the
// folder rolls it up first), and then from its rows while they are fewer than a block (more
// are folded first). Each call deletes in batches until its deadline; what is left goes on at
// the next call, from the unit where this one stopped.
class HistoryPruner {
 public:
  explicit HistoryPruner(const Retention& retention) : keep(retention) {}

  // The unit stored a record this run: it is pruned from now on.
  void add_unit(const std::string& unit);
  // Deletes until done or `deadline`; the error of a failed statement, or nothing.
  std::optional<std::string> prune(sqlite::Database& database, HistoryFolder& folder,
                                   const StoringClock& clock,
                                   std::chrono::steady_clock::time_point deadline);

 private:
  struct UnitState {
    std::string name;
    // No record (or roll-up) of the unit is older than D (R) days until the storing clock
    // passes this (known after a look that stopped at one within the days).
    std::optional<std::int64_t> days_settled_until;
    std::optional<std::int64_t> rollups_settled_until;
  };
  // One batch of each rule for the unit: whether anything was done.
  bool prune_unit(sqlite::Database& database, HistoryFolder& folder, UnitState& unit,
                  std::int64_t now, std::optional<std::string>& error);
  bool prune_by_count(sqlite::Database& database, HistoryFolder& folder, UnitState& unit,
                      std::optional<std::string>& error);
  bool prune_by_age(sqlite::Database& database, HistoryFolder& folder, UnitState& unit,
                    std::int64_t now, std::optional<std::string>& error);
  bool prune_rollups(sqlite::Database& database, UnitState& unit, std::int64_t now,
                     std::optional<std::string>& error);

  Retention keep;
  std::vector<UnitState> units;
  std::size_t next = 0;
};

}  // namespace kv::app
