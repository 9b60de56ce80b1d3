#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/store/rollup.h"
#include "app/store/sqlite_database.h"

namespace kv::app {

// Rows of one unit (or every unit when `unit` is empty) stored at `from` or later and before
// `to`, UTC seconds.
struct HistoryRange {
  std::string unit;
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
};

struct HistoryRow {
  std::string unit;
  int slave = 0;
  std::int64_t time = 0;  // UTC seconds
  std::vector<unsigned char> record;
  std::int64_t row = 0;  // its place in the order of storing
};

struct UnitSummary {
  std::string unit;
  std::int64_t first = 0;  // UTC seconds of the oldest and the newest record
  std::int64_t last = 0;
  std::int64_t count = 0;
};

// A unit's bucket (rollup.h) with the fields asked for.
struct UnitBucket {
  std::string unit;
  Bucket bucket;
};

// A history database opened for reading only: it works while the poller writes it and after
// it stopped, also for a user who may read the database and its -wal and -shm files but not
// write its folder. It reads every layout as it is: the records as rows, and (layout 3) in
// blocks and rolled up. A damaged block is passed over and named in skipped().
class HistoryReader {
 public:
  // The error (naming the file), or nothing once open.
  std::optional<std::string> open(const std::string& path);

  // Hands each record of `range` to `row`, in time order (then the order of storing), until it
  // answers false. The error or nothing.
  std::optional<std::string> each(const HistoryRange& range,
                                  const std::function<bool(const HistoryRow&)>& row);
  // Hands each bucket per `resolution` whose start lies in `range` to `bucket`, in the order of
  // their start (then of their unit), with the polled fields of `fields` (rollup.h) in that
  // order, until it answers false. From the roll-ups where stored, else rolled up from the
  // records: the same buckets either way. The error or nothing.
  std::optional<std::string> each_bucket(const HistoryRange& range, Resolution resolution,
                                         const std::vector<std::size_t>& fields,
                                         const std::function<bool(const UnitBucket&)>& bucket);
  // The records of every unit stored after place `after` in the order of storing, in that
  // order, `count` at most, to `row`: what an output that forwards the history reads from
  // the place it has sent. The error or nothing.
  std::optional<std::string> after(std::int64_t after, std::size_t count,
                                   const std::function<void(const HistoryRow&)>& row);
  // Every unit with its first and last record and the count, by name: one row per unit from
  // the figures kept on insert (a database of the first layout is counted through).
  std::optional<std::string> summary(std::vector<UnitSummary>& units);
  // The units that have rows in `range` (whatever its unit), by name.
  std::optional<std::string> units_in(const HistoryRange& range, std::vector<std::string>& units);
  // The earliest and latest time of the rows of `range` (of one unit), through the index;
  // nothing in `span` when there is none. The error or nothing.
  std::optional<std::string> span(const HistoryRange& range,
                                  std::optional<std::pair<std::int64_t, std::int64_t>>& span);

  const std::string& path() const { return file; }
  // The damaged blocks passed over so far, one line each.
  const std::vector<std::string>& skipped() const { return damaged; }
  // The layout version (history_schema.h) and the connection, for the other readers.
  int layout() const { return version; }
  sqlite::Database& connection() { return database; }

 private:
  // The blocks of `range` (of one unit) by their times; `inside`: all their records in it.
  std::optional<std::string> block_times(
      const HistoryRange& range,
      const std::function<void(std::int64_t first_row, std::int64_t first, std::int64_t last,
                               bool inside)>& block);
  // The earliest and latest time of a block's records in `range`; nothing when none is (or on
  // an error, then in `error`).
  std::optional<std::pair<std::int64_t, std::int64_t>> times_in_block(
      std::int64_t first_row, const HistoryRange& range, std::optional<std::string>& error);

  std::string file;
  int version = 0;
  sqlite::Database database;
  std::vector<std::string> damaged;
};

}  // namespace kv::app
