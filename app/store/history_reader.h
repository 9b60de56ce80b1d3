#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
};

struct UnitSummary {
  std::string unit;
  std::int64_t first = 0;  // UTC seconds of the oldest and the newest record
  std::int64_t last = 0;
  std::int64_t count = 0;
};

// A history database opened for reading only: it works while the poller writes it and after
// it stopped, also for a user who may read the database and its -wal and -shm files but not
// write its folder.
class HistoryReader {
 public:
  // The error (naming the file), or nothing once open.
  std::optional<std::string> open(const std::string& path);

  // Hands each row of `range` to `row`, in time order, until it answers false. The error or
  // nothing.
  std::optional<std::string> each(const HistoryRange& range,
                                  const std::function<bool(const HistoryRow&)>& row);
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
  // The layout version (history_schema.h) and the connection, for the other readers.
  int layout() const { return version; }
  sqlite::Database& connection() { return database; }

 private:
  std::string file;
  int version = 0;
  sqlite::Database database;
};

}  // namespace kv::app
