#pragma once

#include <optional>
#include <string>

#include "app/store/sqlite_database.h"

namespace kv::app {

// The layout of a history database:
//   records        one row per stored record (unit, slave, time, stamp, the bytes); the row id
//                  is the order of storing
//   units          per unit: the earliest and latest time and the count of its records, kept by
//                  triggers on every insert and delete, so that a summary reads one row per unit
//   alarms         one row per change of an alarm of a unit (raised or cleared) and the record
//                  that showed it, written in the transaction of that record
//   raised_alarms  per unit, the alarms raised in its latest record and since when, kept by a
//                  trigger on the alarm log
// Version 1 had the records alone; a writer that opens one adds the rest and fills it from the
// records, once.
constexpr int kHistoryVersion = 2;

// Sets up a new database or checks an existing one: the schema, WAL, and that the file is a
// history database; `create`: a writer, which also brings an older layout up to date (saying
// so on `log` when that takes a while). The version found (or made) goes to `version`. The
// error or nothing.
std::optional<std::string> check_history_schema(sqlite::Database& database, bool create,
                                                int& version);

}  // namespace kv::app
