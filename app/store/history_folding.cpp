/*
 * Moves a unit's records out of plain rows into compressed blocks and sums the blocks up into
 * roll-ups, a small piece per call. stored() keeps a row count per unit, and step() goes by these
 * counts: it lets fold() turn the oldest rows into a block or, when no fold was done, lets
 * roll_up_blocks() cover a batch of waiting blocks. Both counts are caches in front of the tables,
 * filled at first use, so after a rollback forget_all() has to follow. How far a unit is rolled up
 * is read from its stored roll-ups instead, and rolled_up_before() builds its answer on that.
 */
#include "app/store/history_folding.h"

#include <algorithm>
#include <limits>

#include "view/device_model.h"

namespace kv::app {
namespace {

using Step = sqlite::Statement::Step;

}  // namespace

// A kept count stops at kBlockRecords + 1, the ceiling rows_of() counts to: 256 becomes 257, and
// 257 stays. A unit not known yet is counted from the table, so its row has to be inserted before
// this call to be included.
void HistoryFolder::stored(const std::string& unit) {
  const auto known = rows.find(unit);
  if (known != rows.end()) {
    if (known->second <= kBlockRecords) ++known->second;
    return;
  }
  // Looked up now, and again at the next store should that fail.
  std::size_t count = 0;
  // The waiting blocks are counted here too, because step() considers only units that already have
  // an entry in `waiting`.
  if (!rows_of(unit, count)) waiting_of(unit, count);
}

// Both maps may describe writes that were undone, so neither is kept. An error of the new look is
// dropped: a unit left without a row count is counted at its next store.
void HistoryFolder::forget_all() {
  rows.clear();
  waiting.clear();
  look_at_every_unit();
}

// The entry goes first, since rows_of() would otherwise answer with the kept count. Should
// counting fail, the unit stays without an entry and the next rows_of() tries again.
void HistoryFolder::forget(const std::string& unit) {
  rows.erase(unit);
  std::size_t count = 0;
  rows_of(unit, count);
}

// Gives a copy of the names, because fold() erases and re-creates entries of `rows` while step()
// walks the list.
std::vector<std::string> HistoryFolder::units_to_fold() const {
  std::vector<std::string> units;
  for (const auto& [unit, count] : rows) {
    if (count > kBlockRecords) units.push_back(unit);
  }
  return units;
}

std::optional<std::string> HistoryFolder::look_at_every_unit() {
  sqlite::Statement units(db, "SELECT unit FROM units ORDER BY unit");
  std::vector<std::string> names;
  for (;;) {
    const Step step = units.step();
    if (step == Step::failed) return units.error_text();
    if (step == Step::done) break;
    names.push_back(units.text(0));
  }
  for (const std::string& unit : names) {
    std::size_t count = 0;
    if (std::optional<std::string> error = rows_of(unit, count)) return error;
    if (std::optional<std::string> error = waiting_of(unit, count)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> HistoryFolder::waiting_of(const std::string& unit, std::size_t& count) {
  const auto known = waiting.find(unit);
  if (known != waiting.end()) {
    count = known->second;
    return std::nullopt;
  }
  std::int64_t until = 0;
  if (std::optional<std::string> error = rolled_until(unit, Resolution::hour, until)) {
    return error;
  }
  // The inner LIMIT ends the count at kRollUpBlocks however many blocks wait. fold() adds to the
  // kept figure later, so it can pass that number; step() asks only whether it has been reached.
  sqlite::Statement counted(db,
                            "SELECT count(*) FROM (SELECT 1 FROM record_blocks WHERE unit = ?1 "
                            "AND first_row > ?2 LIMIT ?3)");
  counted.bind(1, unit).bind(2, until).bind(3, static_cast<std::int64_t>(kRollUpBlocks));
  if (counted.step() != Step::row) return counted.error_text();
  count = static_cast<std::size_t>(counted.integer(0));
  waiting[unit] = count;
  return std::nullopt;
}

std::optional<std::string> HistoryFolder::step(bool& did) {
  did = false;
  for (const std::string& unit : units_to_fold()) {
    // A fold can end with `did` still false when the kept count was too high; the next unit then
    // gets its turn within the same step.
    if (std::optional<std::string> error = fold(unit, did)) return error;
    if (did) return std::nullopt;
  }
  // Collected before the work starts, as roll_up_blocks() erases and refills entries of `waiting`,
  // which would break a loop over the map itself.
  std::vector<std::string> due;
  for (const auto& [unit, count] : waiting) {
    if (count >= kRollUpBlocks) due.push_back(unit);
  }
  for (const std::string& unit : due) {
    if (std::optional<std::string> error = roll_up_blocks(unit, Resolution::hour, false, did)) {
      return error;
    }
    if (did) return std::nullopt;
    // Without the reset this unit would be due again at every step. fold() counts up from here.
    waiting[unit] = 0;  // fewer after all
  }
  return std::nullopt;
}

std::optional<std::string> HistoryFolder::rows_of(const std::string& unit, std::size_t& count) {
  const auto known = rows.find(unit);
  if (known != rows.end()) {
    count = known->second;
    return std::nullopt;
  }
  // Counts one row past a full block and no further: a unit with 10,000 rows gives 257, which
  // already says that a fold is due.
  sqlite::Statement counted(db,
                            "SELECT count(*) FROM (SELECT 1 FROM records WHERE unit = ?1 "
                            "LIMIT ?2)");
  counted.bind(1, unit).bind(2, static_cast<std::int64_t>(kBlockRecords + 1));
  if (counted.step() != Step::row) return counted.error_text();
  count = static_cast<std::size_t>(counted.integer(0));
  rows[unit] = count;
  return std::nullopt;
}

std::optional<std::string> HistoryFolder::fold(const std::string& unit, bool& did) {
  did = false;
  std::size_t count = 0;
  if (std::optional<std::string> error = rows_of(unit, count)) return error;
  // Strictly more than a block is needed: of 257 rows the oldest 256 are folded and the newest
  // stays a row.
  if (count <= kBlockRecords) return std::nullopt;
  sqlite::Statement oldest(db,
                           "SELECT rowid, slave, time, record FROM records WHERE unit = ?1 "
                           "ORDER BY rowid LIMIT ?2");
  oldest.bind(1, unit).bind(2, static_cast<std::int64_t>(kBlockRecords));
  std::vector<BlockRecord> records;
  for (;;) {
    const Step step = oldest.step();
    if (step == Step::failed) return oldest.error_text();
    if (step == Step::done) break;
    BlockRecord record;
    record.row = oldest.integer(0);
    record.slave = static_cast<int>(oldest.integer(1));
    record.time = oldest.integer(2);
    oldest.blob_into(3, record.bytes);
    records.push_back(std::move(record));
  }
  // The table holds fewer rows than the kept count said. Nothing is written yet, so counting again
  // is enough.
  if (records.size() < kBlockRecords) {
    forget(unit);
    return std::nullopt;
  }
  // Records come in the order of their rows, and their times need not rise with it when the clock
  // was set back. So the extremes are searched for, not taken from the first and last record.
  std::int64_t first_time = records.front().time;
  std::int64_t last_time = first_time;
  for (const BlockRecord& record : records) {
    first_time = std::min(first_time, record.time);
    last_time = std::max(last_time, record.time);
  }
  const std::vector<unsigned char> data = encode_block(records);
  if (data.empty()) return std::string("cannot compress a block of records");
  // `kept_from` starts equal to `first_row` (both are ?1), so every record of a new block counts
  // as present. Readers pass over the records below it.
  sqlite::Statement insert(db,
                           "INSERT INTO record_blocks (first_row, unit, last_row, first_time, "
                           "last_time, records, kept_from, data) VALUES (?1, ?2, ?3, ?4, ?5, "
                           "?6, ?1, ?7)");
  insert.bind(1, records.front().row).bind(2, unit).bind(3, records.back().row);
  insert.bind(4, first_time).bind(5, last_time);
  insert.bind(6, static_cast<std::int64_t>(records.size()));
  insert.bind_blob(7, data.data(), data.size());
  if (insert.step() != Step::done) return insert.error_text();
  // The rows read were the unit's oldest, so the last one's id bounds exactly those now in the
  // block. An error here leaves the block inserted beside its rows: the caller has to roll back,
  // or the records would exist twice.
  sqlite::Statement folded(db, "DELETE FROM records WHERE unit = ?1 AND rowid <= ?2");
  folded.bind(1, unit).bind(2, records.back().row);
  if (folded.step() != Step::done) return folded.error_text();
  // Counted again: the unit may hold many more (a database of an earlier layout).
  forget(unit);
  // Only a known count is raised. An unknown one is left out, since waiting_of() will find the new
  // block in the table when it first counts.
  const auto blocks = waiting.find(unit);
  if (blocks != waiting.end()) ++blocks->second;
  did = true;
  return std::nullopt;
}

// Zero for a unit without roll-ups works with the callers' `first_row > ?2`, because the row ids
// SQLite hands out start at 1: every block then counts as not rolled up.
std::optional<std::string> HistoryFolder::rolled_until(const std::string& unit,
                                                       Resolution resolution, std::int64_t& row) {
  sqlite::Statement last(db,
                         "SELECT last_row FROM rollups WHERE unit = ?1 AND seconds = ?2 "
                         "ORDER BY first_row DESC LIMIT 1");
  last.bind(1, unit).bind(2, seconds_of(resolution));
  switch (last.step()) {
    case Step::row:
      row = last.integer(0);
      return std::nullopt;
    case Step::done:
      row = 0;
      return std::nullopt;
    case Step::failed:
      return last.error_text();
  }
  return std::nullopt;
}

std::optional<std::string> HistoryFolder::rolled_up_before(const std::string& unit,
                                                           std::int64_t& place) {
  std::int64_t minutes = 0;
  std::int64_t hours = 0;
  if (std::optional<std::string> error = rolled_until(unit, Resolution::minute, minutes)) {
    return error;
  }
  if (std::optional<std::string> error = rolled_until(unit, Resolution::hour, hours)) {
    return error;
  }
  sqlite::Statement first(db,
                          "SELECT first_row FROM record_blocks WHERE unit = ?1 AND first_row > ?2 "
                          "ORDER BY first_row LIMIT 1");
  // A block is done only when both resolutions cover it, so the one further behind decides. With
  // minutes rolled up to row 4096 and hours to 8192, the answer is the first block that starts
  // after 4096.
  first.bind(1, unit).bind(2, std::min(minutes, hours));
  switch (first.step()) {
    case Step::row:
      place = first.integer(0);
      return std::nullopt;
    case Step::done:
      place = std::numeric_limits<std::int64_t>::max();
      return std::nullopt;
    case Step::failed:
      return first.error_text();
  }
  return std::nullopt;
}

std::optional<std::string> HistoryFolder::roll_up_blocks(const std::string& unit,
                                                         Resolution resolution, bool now,
                                                         bool& did) {
  did = false;
  std::int64_t until = 0;
  if (std::optional<std::string> error = rolled_until(unit, resolution, until)) return error;
  sqlite::Statement blocks_left(
      db,
      "SELECT first_row, last_row, data FROM record_blocks WHERE unit = ?1 AND first_row > ?2 "
      "ORDER BY first_row LIMIT ?3");
  blocks_left.bind(1, unit).bind(2, until).bind(3, static_cast<std::int64_t>(kRollUpBlocks));
  std::vector<BlockRecord> records;
  std::vector<BlockRecord> block;
  std::vector<unsigned char> data;
  std::int64_t first_row = 0;
  std::int64_t last_row = 0;
  std::size_t blocks = 0;
  for (;;) {
    const Step step = blocks_left.step();
    if (step == Step::failed) return blocks_left.error_text();
    if (step == Step::done) break;
    if (blocks == 0) first_row = blocks_left.integer(0);
    last_row = blocks_left.integer(1);
    // Counted, and its `last_row` taken, before decoding: the roll-up's range then covers a
    // damaged block too, and the next call goes on behind it and does not meet it again.
    ++blocks;
    blocks_left.blob_into(2, data);
    // A damaged block is left out: its records cannot be read, so there is nothing to roll up.
    if (decode_block(data.data(), data.size(), block)) continue;
    for (BlockRecord& record : block) records.push_back(std::move(record));
  }
  // Ten waiting blocks are left alone in normal work but rolled up together when `now` is set, as
  // their records are about to go.
  if (blocks == 0 || (!now && blocks < kRollUpBlocks)) return std::nullopt;
  const std::vector<Bucket> buckets = app::roll_up(records, resolution);
  const std::vector<unsigned char> encoded = encode_buckets(buckets, resolution);
  if (encoded.empty()) return std::string("cannot compress the roll-ups");
  sqlite::Statement insert(db,
                           "INSERT INTO rollups (unit, seconds, first_row, last_row, first_time, "
                           "last_time, buckets) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  insert.bind(1, unit).bind(2, seconds_of(resolution)).bind(3, first_row);
  insert.bind(4, last_row);
  // No buckets come out when no block could be decoded; the times are then 0, while the row range
  // still moves on. Otherwise both times are starts of buckets, not times of records.
  insert.bind(5, buckets.empty() ? 0 : buckets.front().start);
  insert.bind(6, buckets.empty() ? 0 : buckets.back().start);
  insert.bind_blob(7, encoded.data(), encoded.size());
  if (insert.step() != Step::done) return insert.error_text();
  // `waiting` concerns the hourly roll-ups alone. The new count must follow the insert, because
  // waiting_of() starts from the last stored roll-up; it may find another full batch for the next
  // step.
  if (resolution == Resolution::hour) {
    waiting.erase(unit);
    std::size_t left = 0;
    if (std::optional<std::string> error = waiting_of(unit, left)) return error;
  }
  did = true;
  return std::nullopt;
}

}  // namespace kv::app
