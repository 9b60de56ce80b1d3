#pragma once

#include <optional>
#include <string>

#include "app/store/sqlite_database.h"

namespace kv::app {

// The layout of a history database:
//   records        one row per record stored and not yet folded into a block (unit, slave, time,
//                  stamp, the bytes): each unit's newest; the row id is the order of storing
//   record_blocks  the older records of a unit, a block of them a row, compressed
//                  (record_block.h), with the first and last place in the order of storing and
//                  the earliest and latest time, so that ranges, retention and resume are
//                  lookups; retention takes a block's oldest records by moving `kept_from`
//   rollups        the folded records of a unit per minute and per hour (rollup.h), a row for
//                  the buckets of a run of blocks, with the places and times they cover
//   units          per unit: the earliest and latest time and the count of its records (rows
//                  and blocks), kept by triggers on every insert, update and delete, so that a
//                  summary reads one row per unit
//   alarms         one row per change of an alarm of a unit (raised or cleared) and the record
//                  that showed it, written in the transaction of that record
//   raised_alarms  per unit, the alarms raised in its latest record and since when, kept by a
//                  trigger on the alarm log
// Layout 1 had the records alone (a writer that opens one adds the alarm log and the units'
// figures and fills them from the records, once); layout 2 had every record as a row (a
// writer adds the blocks and roll-ups, and folds the rows over its next rounds, as
// `kvhost compact` does at once). Readers read each layout as it is.
constexpr int kHistoryVersion = 3;

// Sets up a new database or checks an existing one: the schema, WAL, and that the file is a
// history database; `create`: a writer, which also brings an older layout up to date (saying
// so on `log` when that takes a while). The version found (or made) goes to `version`. The
// error or nothing.
std::optional<std::string> check_history_schema(sqlite::Database& database, bool create,
                                                int& version);

}  // namespace kv::app
