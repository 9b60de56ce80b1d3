#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/store/block_rows.h"
#include "app/store/history_reader.h"
#include "app/store/rollup.h"
#include "app/store/sqlite_database.h"

namespace kv::app {

// A unit's bucket of a time range, with only the fields asked for.
struct BucketRow {
  std::string unit;
  Bucket bucket;
};

// The buckets (per minute or per hour) whose start lies in a range, in the order of their start
// (then of their unit), each of every record the unit stored in it, pulled one at a time. They
// come from the stored roll-ups where there are some, and are rolled up from the records (the
// blocks that no roll-up covers, and the rows) where not; parts of one bucket from several
// places are merged. Only the buckets the time is in are held.
class BucketStream {
 public:
  // `fields`: the polled fields to keep (indexes of polled_field_count()), in that order.
  BucketStream(sqlite::Database& database, int layout, const HistoryRange& range,
               Resolution resolution, std::vector<std::size_t> fields,
               std::vector<std::string>& skipped);

  bool next(BucketRow& row);
  const std::optional<std::string>& error() const;

 private:
  struct Source {
    std::int64_t first_start;  // of its first bucket
    bool rollup;               // else a record block
    std::int64_t id;           // the roll-up's row id or the block's first row
  };
  using Key = std::pair<std::int64_t, std::string>;  // start, unit

  void list_sources();
  void load_rollup(std::int64_t rowid);
  void load_block(std::int64_t first_row);
  void add_record(const std::string& unit, const BlockRecord& record);
  void read_row() { row_ready = rows.next(row_unit, row_record); }
  bool in_range(std::int64_t start) const { return start >= range.from && start < range.to; }

  sqlite::Database& db;
  int layout;
  HistoryRange range;
  Resolution resolution;
  std::vector<std::size_t> chosen;
  std::vector<std::string>& skipped;
  std::optional<std::string> failure;
  std::int64_t records_from;  // the records of the range's buckets
  std::int64_t records_to;
  std::vector<Source> sources;  // by the start of their first bucket
  std::size_t next_source = 0;
  RangeRows rows;
  bool row_ready = false;
  std::string row_unit;
  BlockRecord row_record;
  std::map<Key, Bucket> pending;
};

}  // namespace kv::app
