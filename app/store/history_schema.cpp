#include "app/store/history_schema.h"

#include <cstdint>
#include <cstring>

#include "app/base/log.h"
#include "app/store/alarm_tracker.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

// "KVH1": tells our databases from any other SQLite file.
constexpr std::int64_t kApplicationId = 0x4B564831;

// Layout 2: the records as rows, each unit's figures and the alarm log.
constexpr const char* kRowsSchema = R"sql(
CREATE TABLE IF NOT EXISTS records (
  unit   TEXT    NOT NULL,  -- the unit's name
  slave  INTEGER NOT NULL,  -- its slave address
  time   INTEGER NOT NULL,  -- when it was stored, UTC seconds
  stamp  TEXT,              -- the record's own stamp, local time: 2024-05-17T09:03:07
  record BLOB    NOT NULL   -- the record as the device handed it over
);
CREATE INDEX IF NOT EXISTS records_by_unit_time ON records (unit, time);
CREATE INDEX IF NOT EXISTS records_by_time ON records (time);
-- A unit's records in the order of storing (the row id follows the unit in every index).
CREATE INDEX IF NOT EXISTS records_by_unit ON records (unit);

CREATE TABLE IF NOT EXISTS units (
  unit       TEXT    PRIMARY KEY,
  first_time INTEGER NOT NULL,  -- the earliest and latest time of its records
  last_time  INTEGER NOT NULL,
  records    INTEGER NOT NULL   -- how many
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS units_after_insert AFTER INSERT ON records BEGIN
  INSERT INTO units (unit, first_time, last_time, records) VALUES (new.unit, new.time, new.time, 1)
  ON CONFLICT (unit) DO UPDATE SET first_time = min(first_time, new.time),
                                   last_time = max(last_time, new.time), records = records + 1;
END;

CREATE TABLE IF NOT EXISTS alarms (
  unit   TEXT    NOT NULL,  -- the unit's name
  alarm  TEXT    NOT NULL,  -- the alarm's point key (kvhost fields --format csv)
  raised INTEGER NOT NULL,  -- 1: raised, 0: cleared
  time   INTEGER NOT NULL,  -- the time of the record that showed the change, UTC seconds
  record INTEGER NOT NULL   -- that record's row id in records
);
CREATE INDEX IF NOT EXISTS alarms_by_unit_record ON alarms (unit, record);
CREATE INDEX IF NOT EXISTS alarms_by_time ON alarms (time);
CREATE TABLE IF NOT EXISTS raised_alarms (
  unit  TEXT    NOT NULL,
  alarm TEXT    NOT NULL,
  since INTEGER NOT NULL,  -- when it was raised, UTC seconds
  PRIMARY KEY (unit, alarm)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS raised_alarms_after_change AFTER INSERT ON alarms BEGIN
  INSERT OR REPLACE INTO raised_alarms (unit, alarm, since)
    SELECT new.unit, new.alarm, new.time WHERE new.raised = 1;
  DELETE FROM raised_alarms WHERE new.raised = 0 AND unit = new.unit AND alarm = new.alarm;
END;
)sql";

// Layout 3: the folded blocks of records and the roll-ups; the units' figures count the
// records of both (blocks_schema() adds the triggers that keep them).
constexpr const char* kBlocksSchema = R"sql(
CREATE TABLE IF NOT EXISTS record_blocks (
  first_row  INTEGER PRIMARY KEY,  -- the place in the order of storing of its first record
  unit       TEXT    NOT NULL,
  last_row   INTEGER NOT NULL,     -- and of its last
  first_time INTEGER NOT NULL,     -- the earliest and latest time of the records it still holds
  last_time  INTEGER NOT NULL,
  records    INTEGER NOT NULL,     -- how many it still holds
  kept_from  INTEGER NOT NULL,     -- the place of the first of them: retention took those before
  data       BLOB    NOT NULL      -- the records, compressed (record_block.h)
);
CREATE INDEX IF NOT EXISTS record_blocks_by_unit ON record_blocks (unit);
CREATE INDEX IF NOT EXISTS record_blocks_by_unit_time
  ON record_blocks (unit, first_time, last_time);
CREATE INDEX IF NOT EXISTS record_blocks_by_time ON record_blocks (first_time, last_time);
CREATE INDEX IF NOT EXISTS record_blocks_by_last_row ON record_blocks (last_row);

CREATE TABLE IF NOT EXISTS rollups (
  unit       TEXT    NOT NULL,
  seconds    INTEGER NOT NULL,  -- the length of its buckets: 60 or 3600
  first_row  INTEGER NOT NULL,  -- the unit's records rolled up: from this place in the order
  last_row   INTEGER NOT NULL,  -- of storing to this one
  first_time INTEGER NOT NULL,  -- the start of its first and of its last bucket
  last_time  INTEGER NOT NULL,
  buckets    BLOB    NOT NULL   -- compressed (rollup.h)
);
CREATE INDEX IF NOT EXISTS rollups_by_unit ON rollups (unit, seconds, first_row);
CREATE INDEX IF NOT EXISTS rollups_by_unit_time ON rollups (unit, seconds, first_time, last_time);

)sql";

// The update of a unit's figures after `table` changed: its count by `count`; its earliest
// (latest) time looked up again in the rows and the blocks when the row that changed held it.
std::string unit_figures_trigger(const char* name, const char* event, const char* table,
                                 const char* count, const char* old_first, const char* old_last,
                                 bool remove_empty) {
  const auto again = [](const char* end, const char* row_end, const char* block_end) {
    return std::string("coalesce((SELECT ") + end + "(t) FROM (SELECT " + end + "(" + row_end +
           ") AS t FROM records WHERE unit = old.unit UNION ALL SELECT " + end + "(" + block_end +
           ") FROM record_blocks WHERE unit = old.unit))";
  };
  return std::string("CREATE TRIGGER ") + name + " AFTER " + event + " ON " + table +
         " BEGIN UPDATE units SET records = records " + count + ", first_time = CASE WHEN " +
         old_first + " <= first_time THEN " + again("min", "time", "first_time") +
         ", first_time) ELSE first_time END, last_time = CASE WHEN " + old_last +
         " >= last_time THEN " + again("max", "time", "last_time") +
         ", last_time) ELSE last_time END WHERE unit = old.unit;" +
         (remove_empty ? " DELETE FROM units WHERE unit = old.unit AND records <= 0;" : "") +
         " END;";
}

// Layout 3's tables and the triggers of the units' figures: layout 2's trigger on deleting a
// row is replaced by one that looks in the blocks too; retention takes a block's oldest
// records (an update of `records`) or the whole block (a delete).
const std::string& blocks_schema() {
  static const std::string schema =
      std::string(kBlocksSchema) +
      "DROP TRIGGER IF EXISTS units_after_delete;"
      "DROP TRIGGER IF EXISTS units_after_block_update;"
      "DROP TRIGGER IF EXISTS units_after_block_delete;"
      "CREATE TRIGGER IF NOT EXISTS units_after_block_insert AFTER INSERT ON record_blocks BEGIN "
      "INSERT INTO units (unit, first_time, last_time, records) "
      "VALUES (new.unit, new.first_time, new.last_time, new.records) "
      "ON CONFLICT (unit) DO UPDATE SET first_time = min(first_time, new.first_time), "
      "last_time = max(last_time, new.last_time), records = records + new.records; END;" +
      unit_figures_trigger("units_after_delete", "DELETE", "records", "- 1", "old.time", "old.time",
                           true) +
      unit_figures_trigger("units_after_block_update", "UPDATE OF records", "record_blocks",
                           "- old.records + new.records", "old.first_time", "old.last_time",
                           false) +
      unit_figures_trigger("units_after_block_delete", "DELETE", "record_blocks", "- old.records",
                           "old.first_time", "old.last_time", true);
  return schema;
}

// WAL, synced at checkpoints; the journal, which the writer keeps for readers when it closes,
// emptied at each checkpoint rather than left at its largest.
constexpr const char* kWriterPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 0;";

// A reader or a second connection holds the database for a moment at most.
constexpr int kBusyTimeoutMs = 1000;
// Bringing a database of more records than this up to date is said on standard error.
constexpr std::int64_t kSayUpdateFrom = 100000;

// A failure returns 0, which is also a valid value, so the caller has to look at `error`. It is
// not cleared here and must come in empty.
std::int64_t pragma_integer(sqlite::Database& database, const char* sql, std::string& error) {
  sqlite::Statement statement(database, sql);
  if (statement.step() != sqlite::Statement::Step::row) {
    error = statement.error_text();
    return 0;
  }
  return statement.integer(0);
}

// The alarm log of every record already stored, in the order of storing.
std::optional<std::string> fill_alarm_log(sqlite::Database& database) {
  sqlite::Statement records(database,
                            "SELECT rowid, unit, time, record FROM records ORDER BY rowid");
  sqlite::Statement insert(database,
                           "INSERT INTO alarms (unit, alarm, raised, time, record) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!records.prepared() || !insert.prepared()) return database.error_text();
  AlarmTracker tracker;
  DeviceModel::Record record{};
  for (;;) {
    const sqlite::Statement::Step step = records.step();
    if (step == sqlite::Statement::Step::done) return std::nullopt;
    if (step == sqlite::Statement::Step::failed) return records.error_text();
    const std::vector<unsigned char> bytes = records.blob(3);
    if (bytes.size() != DeviceModel::record_size) continue;
    std::memcpy(record.bytes, bytes.data(), DeviceModel::record_size);
    const std::string unit = records.text(1);
    for (const AlarmChange& change : tracker.changes(unit, records.integer(2), record)) {
      insert.reset();
      insert.bind(1, unit).bind(2, std::string(change.alarm->key));
      insert.bind(3, std::int64_t{change.raised}).bind(4, change.time).bind(5, records.integer(0));
      if (insert.step() != sqlite::Statement::Step::done) return insert.error_text();
    }
  }
}

// Layout 1 to 2: the figures of each unit and the alarm log, from the records.
std::optional<std::string> add_alarm_log(sqlite::Database& database) {
  std::string error;
  const std::int64_t rows = pragma_integer(database, "SELECT count(*) FROM records", error);
  if (!error.empty()) return error;
  if (rows >= kSayUpdateFrom) {
    Log().info("history: adding the alarm log and the figures of each unit to a database of " +
               std::to_string(rows) + " records (once)");
  }
  if (std::optional<std::string> failed = database.execute(kRowsSchema)) return failed;
  if (std::optional<std::string> failed = database.execute(
          "DELETE FROM units; DELETE FROM alarms; DELETE FROM raised_alarms;"
          "INSERT INTO units (unit, first_time, last_time, records) "
          "SELECT unit, min(time), max(time), count(*) FROM records GROUP BY unit")) {
    return failed;
  }
  return fill_alarm_log(database);
}

// From `version` (0: a new database) to the present layout, in one transaction. The records
// of an earlier layout stay rows: the writer folds them into blocks over its next rounds.
std::optional<std::string> bring_up_to_date(sqlite::Database& database, int version) {
  if (std::optional<std::string> failed = database.execute("BEGIN IMMEDIATE")) return failed;
  std::optional<std::string> failed;
  if (version == 0) failed = database.execute(kRowsSchema);
  if (version == 1) failed = add_alarm_log(database);
  if (!failed) failed = database.execute(blocks_schema().c_str());
  const std::string mark = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                           "; PRAGMA user_version = " + std::to_string(kHistoryVersion);
  if (!failed) failed = database.execute(mark.c_str());
  if (!failed) failed = database.execute("COMMIT");
  if (failed) database.execute("ROLLBACK");
  return failed;
}

}  // namespace

std::optional<std::string> check_history_schema(sqlite::Database& database, bool create,
                                                int& version) {
  database.set_busy_timeout(kBusyTimeoutMs);
  std::string error;
  const std::int64_t id = pragma_integer(database, "PRAGMA application_id", error);
  if (!error.empty()) return error;
  if (id == kApplicationId) {
    version = static_cast<int>(pragma_integer(database, "PRAGMA user_version", error));
    if (!error.empty()) return error;
    if (version > kHistoryVersion && create) {
      return "written by a newer kvhost (layout " + std::to_string(version) + ")";
    }
    if (!create) return std::nullopt;
    if (std::optional<std::string> failed = database.execute(kWriterPragmas)) return failed;
    if (version == kHistoryVersion) return std::nullopt;
    const int found = version;
    version = kHistoryVersion;
    return bring_up_to_date(database, found);
  }
  const std::int64_t tables = pragma_integer(database, "SELECT count(*) FROM sqlite_master", error);
  if (!error.empty()) return error;
  if (id != 0 || tables != 0) return std::string("not a kvhost history database");
  if (!create) return std::string("an empty database");
  if (std::optional<std::string> failed = database.execute(kWriterPragmas)) return failed;
  version = kHistoryVersion;
  return bring_up_to_date(database, 0);
}

}  // namespace kv::app
