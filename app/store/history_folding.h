#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/record_block.h"
#include "app/store/rollup.h"
#include "app/store/sqlite_database.h"

namespace kv::app {

// A unit's rows beyond this many are folded into a block of this many, its oldest: measured on
// a drifting unit, a block of 256 takes 16 bytes a record where one of 64 takes 23 (each
// block's first record costs the most). A unit's newest record always stays a row, so that the
// row ids of the records table keep counting up (SQLite gives the next row the largest id
// plus one).
inline constexpr std::size_t kBlockRecords = 256;
// The blocks of a unit are rolled up per hour this many at a time (about eleven hours at
// 10 s): each roll-up's first bucket costs the most. Those not rolled up yet are rolled up
// from their records when read.
inline constexpr std::size_t kRollUpBlocks = 16;

// Makes a history database compact step by step (each step one statement or a few, in the
// caller's transaction, so that a kill at any moment leaves the database as it was before the
// step or after it): a unit's rows beyond kBlockRecords folded into a block, and the blocks
// rolled up (rollup.h) per hour once kRollUpBlocks wait, or per minute and per hour before
// retention takes their records. Not thread-safe: its store calls it.
class HistoryFolder {
 public:
  explicit HistoryFolder(sqlite::Database& database) : db(database) {}

  // Folds the oldest kBlockRecords rows of `unit` into a block when it holds more rows than
  // that: whether it did. A unit's count of rows is looked up once and then kept.
  std::optional<std::string> fold(const std::string& unit, bool& did);
  // Rolls up the oldest blocks of `unit` not rolled up per `resolution` yet, kRollUpBlocks of
  // them once that many wait, or (`now`: retention is to take their records) as many of them
  // as wait, up to kRollUpBlocks. Whether it did.
  std::optional<std::string> roll_up_blocks(const std::string& unit, Resolution resolution,
                                            bool now, bool& did);
  // The first place of the first block of `unit` not rolled up per minute and per hour yet
  // (the largest place there is when every block is): retention may take its records before
  // that place.
  std::optional<std::string> rolled_up_before(const std::string& unit, std::int64_t& place);

  // The rows of `unit`, counted up to kBlockRecords + 1 (once, then kept).
  std::optional<std::string> rows_of(const std::string& unit, std::size_t& count);
  // A row was stored for `unit` (a unit seen for the first time is counted), or its rows
  // changed otherwise (counted again).
  void stored(const std::string& unit);
  void forget(const std::string& unit);
  // Every count is looked up again (a transaction of them rolled back).
  void forget_all();
  // The units with more than kBlockRecords rows, as far as known.
  std::vector<std::string> units_to_fold() const;
  // Every unit of the database, to be looked at once (an earlier layout's rows).
  std::optional<std::string> look_at_every_unit();
  // One step of the work that waits: a unit's fold, else a unit's roll-up per hour of
  // kRollUpBlocks blocks. Whether it did one.
  std::optional<std::string> step(bool& did);

 private:
  // The place up to which `unit` is rolled up per `resolution`, 0 when not at all.
  std::optional<std::string> rolled_until(const std::string& unit, Resolution resolution,
                                          std::int64_t& row);

  // The blocks of `unit` not rolled up per hour yet, counted up to kRollUpBlocks (once, then
  // kept).
  std::optional<std::string> waiting_of(const std::string& unit, std::size_t& count);

  sqlite::Database& db;
  // Per unit: its rows, counted up to kBlockRecords + 1; its blocks waiting for a roll-up.
  std::map<std::string, std::size_t> rows;
  std::map<std::string, std::size_t> waiting;
};

}  // namespace kv::app
