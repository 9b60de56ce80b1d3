#include "app/store/history_retention.h"

#include "app/store/block_rows.h"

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
  units.push_back({unit, std::nullopt, std::nullopt});
}

std::optional<std::string> HistoryPruner::prune(sqlite::Database& database, HistoryFolder& folder,
                                                const StoringClock& clock,
                                                std::chrono::steady_clock::time_point deadline) {
  const bool prunes = !keep.keeps_all() || keep.keep_rollups_days > 0;
  if (!prunes || units.empty() || !clock.started()) return std::nullopt;
  std::optional<std::string> error;
  // Round after round over the units, from where the last call stopped, until a whole round
  // did nothing or the time is up.
  std::size_t idle = 0;
  while (idle < units.size() && !error) {
    if (next >= units.size()) next = 0;
    const bool did = prune_unit(database, folder, units[next], clock.now(), error);
    idle = did ? 0 : idle + 1;
    if (!did) ++next;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return error;
}

namespace {

using Step = sqlite::Statement::Step;

// A record (or a run of them) in the order of storing, as retention looks at it.
struct Stored {
  std::int64_t row;   // its place (of a run: the last one's)
  std::int64_t time;  // its time (of a run: the latest)
  bool in_rows;       // a row of the records table, not in a block
};

// Of `stored`, oldest first: the place of the last that retention by age takes (nothing when
// none goes), and, when the look stopped at one within the days, until when nothing goes.
struct AgeCut {
  std::optional<std::int64_t> through;
  std::optional<std::int64_t> settled_until;
};

AgeCut cut_by_age(const std::vector<Stored>& stored, std::int64_t now, std::int64_t days) {
  const std::int64_t cutoff = now - days * kDay;
  AgeCut cut;
  for (const Stored& one : stored) {
    if (one.time < cutoff) {
      cut.through = one.row;
    } else if (one.time <= now) {
      cut.settled_until = one.time + days * kDay;  // within the days: stops here
      break;
    }
    // Dated after the storing clock: goes with what follows it, stops nothing.
  }
  return cut;
}

// The unit's oldest blocks, up to `most`: (first_row, last_row, kept_from, first and last time).
struct BlockHead {
  std::int64_t first_row;
  std::int64_t last_row;
  std::int64_t kept_from;
  std::int64_t records;
  std::int64_t first_time;
  std::int64_t last_time;
};

std::optional<std::string> oldest_blocks(sqlite::Database& database, const std::string& unit,
                                         std::int64_t most, std::vector<BlockHead>& heads) {
  sqlite::Statement blocks(database,
                           "SELECT first_row, last_row, kept_from, records, first_time, "
                           "last_time FROM record_blocks WHERE unit = ?1 ORDER BY first_row "
                           "LIMIT ?2");
  blocks.bind(1, unit).bind(2, most);
  for (;;) {
    switch (blocks.step()) {
      case Step::row:
        heads.push_back({blocks.integer(0), blocks.integer(1), blocks.integer(2), blocks.integer(3),
                         blocks.integer(4), blocks.integer(5)});
        break;
      case Step::done:
        return std::nullopt;
      case Step::failed:
        return blocks.error_text();
    }
  }
}

// The records a block still holds, in the order of storing; nothing when it is damaged.
std::optional<std::vector<BlockRecord>> kept_records(sqlite::Database& database,
                                                     std::int64_t first_row,
                                                     std::optional<std::string>& error) {
  StoredBlock block;
  std::string why;
  const BlockRead read = read_block(database, first_row, block, why);
  if (read == BlockRead::failed) error = why;
  if (read != BlockRead::read) return std::nullopt;
  std::vector<BlockRecord> kept;
  for (BlockRecord& record : block.records) {
    if (record.row >= block.kept_from) kept.push_back(std::move(record));
  }
  return kept;
}

// Removes the unit's records up to place `through` (blocks whole or in part, then rows), as far
// as the blocks concerned are rolled up: those that are not yet are rolled up first, as many as
// a step does (kRollUpBlocks), and the removal stops before the first still waiting. Whether
// it did anything.
bool remove_through(sqlite::Database& database, HistoryFolder& folder, const std::string& unit,
                    std::int64_t through, std::optional<std::string>& error) {
  std::int64_t rolled_up = 0;
  if ((error = folder.rolled_up_before(unit, rolled_up))) return false;
  bool minutes = false;
  bool hours = false;
  if (through >= rolled_up) {
    if ((error = folder.roll_up_blocks(unit, Resolution::minute, true, minutes))) return false;
    if ((error = folder.roll_up_blocks(unit, Resolution::hour, true, hours))) return false;
    if ((error = folder.rolled_up_before(unit, rolled_up))) return false;
    through = std::min(through, rolled_up - 1);
  }
  int changed = minutes || hours;
  sqlite::Statement whole(database, "DELETE FROM record_blocks WHERE unit = ?1 AND last_row <= ?2");
  whole.bind(1, unit).bind(2, through);
  if (whole.step() != Step::done) {
    error = whole.error_text();
    return false;
  }
  changed += database.changes();
  sqlite::Statement holding(database,
                            "SELECT first_row FROM record_blocks WHERE unit = ?1 AND first_row "
                            "<= ?2 ORDER BY first_row DESC LIMIT 1");
  holding.bind(1, unit).bind(2, through);
  const Step found = holding.step();
  if (found == Step::failed) {
    error = holding.error_text();
    return false;
  }
  if (found == Step::row) {
    const std::int64_t first_row = holding.integer(0);
    std::optional<std::vector<BlockRecord>> records = kept_records(database, first_row, error);
    if (error) return false;
    std::vector<BlockRecord> left;
    if (records) {
      for (BlockRecord& record : *records) {
        if (record.row > through) left.push_back(std::move(record));
      }
    }
    if (left.empty()) {
      // Taken whole, or damaged: its records cannot be told apart.
      sqlite::Statement gone(database, "DELETE FROM record_blocks WHERE first_row = ?1");
      gone.bind(1, first_row);
      if (gone.step() != Step::done) error = gone.error_text();
    } else {
      std::int64_t first_time = left.front().time;
      std::int64_t last_time = first_time;
      for (const BlockRecord& record : left) {
        first_time = std::min(first_time, record.time);
        last_time = std::max(last_time, record.time);
      }
      sqlite::Statement part(database,
                             "UPDATE record_blocks SET records = ?2, kept_from = ?3, first_time "
                             "= ?4, last_time = ?5 WHERE first_row = ?1");
      part.bind(1, first_row).bind(2, static_cast<std::int64_t>(left.size()));
      part.bind(3, left.front().row).bind(4, first_time).bind(5, last_time);
      if (part.step() != Step::done) error = part.error_text();
    }
    if (error) return false;
    ++changed;
  }
  sqlite::Statement rows(database, "DELETE FROM records WHERE unit = ?1 AND rowid <= ?2");
  rows.bind(1, unit).bind(2, through);
  if (rows.step() != Step::done) {
    error = rows.error_text();
    return false;
  }
  changed += database.changes();
  folder.forget(unit);
  return changed > 0;
}

// Whether retention may take the unit's rows itself: only while they are fewer than a block
// (more are folded, and so rolled up, first).
bool rows_may_go(HistoryFolder& folder, const std::string& unit,
                 std::optional<std::string>& error) {
  std::size_t rows = 0;
  error = folder.rows_of(unit, rows);
  return !error && rows <= kBlockRecords;
}

}  // namespace

bool HistoryPruner::prune_unit(sqlite::Database& database, HistoryFolder& folder, UnitState& unit,
                               std::int64_t now, std::optional<std::string>& error) {
  bool did = false;
  if (keep.keep_records > 0) did = prune_by_count(database, folder, unit, error);
  if (keep.keep_days > 0 && !error) did = prune_by_age(database, folder, unit, now, error) || did;
  if (did && !error) {
    // The unit's alarm changes shown by records that are gone go too; what is raised now, and
    // since when, stays in raised_alarms.
    sqlite::Statement changes(
        database,
        "DELETE FROM alarms WHERE rowid IN (SELECT rowid FROM alarms WHERE unit = ?1 AND record "
        "< coalesce((SELECT kept_from FROM record_blocks WHERE unit = ?1 ORDER BY first_row "
        "LIMIT 1), (SELECT min(rowid) FROM records WHERE unit = ?1), 9223372036854775807) "
        "LIMIT ?2)");
    changes.bind(1, unit.name).bind(2, kAlarmBatch);
    if (changes.step() != Step::done) error = changes.error_text();
  }
  if (keep.keep_rollups_days > 0 && !error) did = prune_rollups(database, unit, now, error) || did;
  return did;
}

bool HistoryPruner::prune_by_count(sqlite::Database& database, HistoryFolder& folder,
                                   UnitState& unit, std::optional<std::string>& error) {
  sqlite::Statement count(database, "SELECT records FROM units WHERE unit = ?1");
  count.bind(1, unit.name);
  const Step step = count.step();
  if (step == Step::failed) {
    error = count.error_text();
    return false;
  }
  const std::int64_t excess = step == Step::row ? count.integer(0) - keep.keep_records : 0;
  if (excess <= 0) return false;
  std::vector<BlockHead> heads;
  if ((error = oldest_blocks(database, unit.name, 1, heads))) return false;
  if (!heads.empty()) {
    const BlockHead& oldest = heads.front();
    std::int64_t through = oldest.last_row;
    if (oldest.records > excess) {
      std::optional<std::vector<BlockRecord>> records =
          kept_records(database, oldest.first_row, error);
      if (error) return false;
      if (records && static_cast<std::int64_t>(records->size()) > excess) {
        through = (*records)[static_cast<std::size_t>(excess - 1)].row;
      }
    }
    unit.days_settled_until.reset();
    return remove_through(database, folder, unit.name, through, error);
  }
  if (!rows_may_go(folder, unit.name, error)) return false;
  sqlite::Statement oldest(database,
                           "DELETE FROM records WHERE rowid IN (SELECT rowid FROM records "
                           "WHERE unit = ?1 ORDER BY rowid LIMIT ?2)");
  oldest.bind(1, unit.name).bind(2, std::min(excess, kBatch));
  if (oldest.step() != Step::done) {
    error = oldest.error_text();
    return false;
  }
  unit.days_settled_until.reset();
  folder.forget(unit.name);
  return database.changes() > 0;
}

bool HistoryPruner::prune_by_age(sqlite::Database& database, HistoryFolder& folder, UnitState& unit,
                                 std::int64_t now, std::optional<std::string>& error) {
  if (unit.days_settled_until && now <= *unit.days_settled_until) return false;
  const std::int64_t cutoff = now - std::int64_t{keep.keep_days} * kDay;
  // The oldest records in the order of storing: two blocks' worth, then the rows.
  std::vector<BlockHead> heads;
  if ((error = oldest_blocks(database, unit.name, 2, heads))) return false;
  std::vector<Stored> stored;
  for (const BlockHead& head : heads) {
    if (head.last_time < cutoff) {
      stored.push_back({head.last_row, head.last_time, false});  // every record of it goes
      continue;
    }
    std::optional<std::vector<BlockRecord>> records = kept_records(database, head.first_row, error);
    if (error) return false;
    if (!records) {
      // Damaged: goes once the latest of its times has; until then it stops the look.
      stored.push_back({head.last_row, head.last_time, false});
      break;
    }
    for (const BlockRecord& record : *records) stored.push_back({record.row, record.time, false});
  }
  if (heads.size() < 2) {
    sqlite::Statement rows(database,
                           "SELECT rowid, time FROM records WHERE unit = ?1 ORDER BY rowid "
                           "LIMIT ?2");
    rows.bind(1, unit.name).bind(2, kBatch);
    for (;;) {
      const Step step = rows.step();
      if (step == Step::failed) {
        error = rows.error_text();
        return false;
      }
      if (step == Step::done) break;
      stored.push_back({rows.integer(0), rows.integer(1), true});
    }
  }
  const AgeCut cut = cut_by_age(stored, now, keep.keep_days);
  if (!cut.through) {
    if (cut.settled_until) unit.days_settled_until = cut.settled_until;
    return false;
  }
  std::int64_t through = *cut.through;
  const bool into_rows = std::any_of(stored.begin(), stored.end(), [&](const Stored& one) {
    return one.in_rows && one.row <= through;
  });
  if (into_rows && !rows_may_go(folder, unit.name, error)) {
    // The rows are folded first; the blocks before them may go now.
    if (heads.empty()) return false;
    through = std::min(through, heads.back().last_row);
  }
  return remove_through(database, folder, unit.name, through, error);
}

bool HistoryPruner::prune_rollups(sqlite::Database& database, UnitState& unit, std::int64_t now,
                                  std::optional<std::string>& error) {
  if (unit.rollups_settled_until && now <= *unit.rollups_settled_until) return false;
  bool did = false;
  std::optional<std::int64_t> settled;
  for (const Resolution resolution : {Resolution::minute, Resolution::hour}) {
    sqlite::Statement oldest(database,
                             "SELECT first_row, last_time FROM rollups WHERE unit = ?1 AND "
                             "seconds = ?2 ORDER BY first_row LIMIT ?3");
    oldest.bind(1, unit.name).bind(2, seconds_of(resolution)).bind(3, kBatch);
    std::vector<Stored> stored;
    for (;;) {
      const Step step = oldest.step();
      if (step == Step::failed) {
        error = oldest.error_text();
        return did;
      }
      if (step == Step::done) break;
      stored.push_back({oldest.integer(0), oldest.integer(1), false});
    }
    const AgeCut cut = cut_by_age(stored, now, keep.keep_rollups_days);
    if (cut.settled_until)
      settled = std::min(settled.value_or(*cut.settled_until), *cut.settled_until);
    if (!cut.through) continue;
    sqlite::Statement gone(database,
                           "DELETE FROM rollups WHERE unit = ?1 AND seconds = ?2 AND first_row "
                           "<= ?3");
    gone.bind(1, unit.name).bind(2, seconds_of(resolution)).bind(3, *cut.through);
    if (gone.step() != Step::done) {
      error = gone.error_text();
      return did;
    }
    did = did || database.changes() > 0;
  }
  if (!did && settled) unit.rollups_settled_until = settled;
  return did;
}

}  // namespace kv::app
