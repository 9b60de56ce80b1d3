#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/store/alarm_tracker.h"
#include "record/record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kv::bench {

// A history database as kvhost 1.0 wrote it (layout 2): every record a row with its unit,
// slave, time and stamp, an alarm log row for each change of an alarm (as 1.0's poller worked
// them out), each unit's figures kept by the layout's triggers; a round of records a
// transaction. For the benchmarks and tests of converting such a database; it writes with
// SQLite alone, apart from the store under test.
class OneOhHistory {
 public:
  // Creates `file`; nothing, with the reason in `error`, when it cannot.
  static std::unique_ptr<OneOhHistory> create(const std::string& file, std::string& error);
  ~OneOhHistory();

  void begin_round();
  // The error or nothing.
  std::optional<std::string> store(const std::string& unit, int slave, std::int64_t time,
                                   const KV7120PD9HX2_Data_t& record);
  std::optional<std::string> end_round();

 private:
  OneOhHistory() = default;

  sqlite3* db = nullptr;
  sqlite3_stmt* insert_record = nullptr;
  sqlite3_stmt* insert_change = nullptr;
  app::AlarmTracker alarms;
};

}  // namespace kv::bench
