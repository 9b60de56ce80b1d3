#pragma once

#include <cstdint>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "app/store/block_rows.h"
#include "app/store/history_reader.h"
#include "app/store/sqlite_database.h"

namespace kv::app {

// The records of a range in time order (then the order of storing), pulled one at a time from
// the blocks and the rows of a history database together, as `ORDER BY time, rowid` gives the
// rows alone. A block is decoded when the time reaches its earliest record, so that only the
// blocks the time is in are held.
class RecordStream {
 public:
  // `layout`: the database's (history_schema.h); before 3 there are rows only. Damaged blocks
  // are passed over, a line each in `skipped`.
  RecordStream(sqlite::Database& database, int layout, const HistoryRange& range,
               std::vector<std::string>& skipped);

  // The next record into `row`; false at the end or on an error (then error() says it).
  bool next(HistoryRow& row);
  const std::optional<std::string>& error() const;

 private:
  struct BlockAt {
    std::int64_t first_row;
    std::int64_t first_time;
  };
  struct Pending {
    std::int64_t time;
    std::int64_t row;
    std::size_t block;   // in `loaded`
    std::size_t record;  // in that block's records
    bool operator>(const Pending& other) const {
      return time != other.time ? time > other.time : row > other.row;
    }
  };
  struct Loaded {
    std::string unit;
    std::vector<BlockRecord> records;
    std::size_t left = 0;  // records not handed out yet
  };

  void load(const BlockAt& block);
  void read_row() { row_ready = rows.next(row_unit, row_read); }

  sqlite::Database& db;
  HistoryRange range;
  std::vector<std::string>& skipped;
  std::optional<std::string> failure;
  std::vector<BlockAt> blocks;  // by earliest time
  std::size_t next_block = 0;
  RangeRows rows;
  bool row_ready = false;
  std::string row_unit;
  BlockRecord row_read;
  std::vector<Loaded> loaded;
  std::vector<std::size_t> free_slots;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
};

}  // namespace kv::app
