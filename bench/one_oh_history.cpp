/*
 * Builds a new SQLite database from a fixed schema and fills it through two insert statements that
 * are prepared once and reused for each record. `create` has to succeed first, since the other
 * methods work on the connection and statements it leaves behind. A caller then brackets its
 * `store` calls with `begin_round` and `end_round`, so that a whole round reaches the file in one
 * commit. `store` itself inserts into `records` and `alarms` only; the schema's triggers derive
 * `units` and `raised_alarms` from those rows.
 */
#include "bench/one_oh_history.h"

#include <sqlite3.h>

#include <cstdio>

namespace kv::bench {
namespace {

// The layout as 1.0 made it, word for word.
constexpr const char* kLayoutTwo = R"sql(
PRAGMA journal_mode = WAL;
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
CREATE TRIGGER IF NOT EXISTS units_after_delete AFTER DELETE ON records BEGIN
  UPDATE units SET
    records = records - 1,
    first_time = CASE WHEN old.time <= first_time THEN coalesce(
      (SELECT min(time) FROM records WHERE unit = old.unit), first_time) ELSE first_time END,
    last_time = CASE WHEN old.time >= last_time THEN coalesce(
      (SELECT max(time) FROM records WHERE unit = old.unit), last_time) ELSE last_time END
  WHERE unit = old.unit;
  DELETE FROM units WHERE unit = old.unit AND records <= 0;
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

// "KVH1", and layout 2; the writer's settings of 1.0.
constexpr const char* kMark =
    "PRAGMA application_id = 1263945777; PRAGMA user_version = 2; PRAGMA synchronous = NORMAL; "
    "PRAGMA journal_size_limit = 0;";

}  // namespace

// The steps run in this order because preparing an insert compiles it against tables that must
// already exist. The first failing step ends the chain, and the half-built object cleans up after
// itself in its destructor.
std::unique_ptr<OneOhHistory> OneOhHistory::create(const std::string& file, std::string& error) {
  std::unique_ptr<OneOhHistory> history(new OneOhHistory());
  // `CREATE ... IF NOT EXISTS` would keep the rows of an earlier run, so the old file goes first.
  // The result is ignored: a missing file is the normal case.
  std::remove(file.c_str());
  if (sqlite3_open(file.c_str(), &history->db) != SQLITE_OK ||
      sqlite3_exec(history->db, kLayoutTwo, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(history->db, kMark, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(history->db,
                         "INSERT INTO records (unit, slave, time, stamp, record) VALUES (?1, "
                         "?2, ?3, ?4, ?5)",
                         -1, &history->insert_record, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(history->db,
                         "INSERT INTO alarms (unit, alarm, raised, time, record) VALUES (?1, ?2, "
                         "?3, ?4, ?5)",
                         -1, &history->insert_change, nullptr) != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before `history` is destroyed on
    // return. It also works after a failed open.
    error = file + ": " + sqlite3_errmsg(history->db);
    return nullptr;
  }
  return history;
}

OneOhHistory::~OneOhHistory() {
  // Statements go before the connection, because `sqlite3_close` refuses to close while one is
  // still open. After a failed `create` some pointers are still null, which these calls accept as
  // no-ops.
  sqlite3_finalize(insert_record);
  sqlite3_finalize(insert_change);
  sqlite3_close(db);
}

void OneOhHistory::begin_round() {
  // IMMEDIATE takes the write lock here instead of at the round's first insert.
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
}

std::optional<std::string> OneOhHistory::end_round() {
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::string(sqlite3_errmsg(db));
  }
  return std::nullopt;
}

std::optional<std::string> OneOhHistory::store(const std::string& unit, int slave,
                                               std::int64_t time,
                                               const KV7120PD9HX2_Data_t& record) {
  const unsigned char* stamp = record.bytes + kStampOffset;
  char text[32];
  // The year is stored low byte first: 0xE8, 0x07 gives 2024. Even with every byte at its maximum
  // the text is 25 characters and the terminator, so it fits in `text`.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u",
                static_cast<unsigned>(stamp[0] | (stamp[1] << 8)), stamp[2], stamp[3], stamp[4],
                stamp[5], stamp[6]);
  // As 1.0 did: a record and its alarm rows together or not at all.
  sqlite3_exec(db, "SAVEPOINT record", nullptr, nullptr, nullptr);
  // A statement that has been stepped must be reset before it takes new values. Its old bindings
  // survive the reset, so all five are set again.
  sqlite3_reset(insert_record);
  sqlite3_bind_text(insert_record, 1, unit.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert_record, 2, slave);
  sqlite3_bind_int64(insert_record, 3, time);
  sqlite3_bind_text(insert_record, 4, text, -1, SQLITE_TRANSIENT);
  // The length is given explicitly because a record may contain zero bytes.
  sqlite3_bind_blob(insert_record, 5, record.bytes, kRecordSize, SQLITE_TRANSIENT);
  if (sqlite3_step(insert_record) != SQLITE_DONE) return std::string(sqlite3_errmsg(db));
  // Read before the alarm inserts, which would replace it with their own row ids. The trigger on
  // `records` doesn't disturb it.
  const sqlite3_int64 row = sqlite3_last_insert_rowid(db);
  // The tracker is a member and so lasts from one call to the next. Each change becomes a row
  // pointing at `row`, and the trigger on `alarms` adds the alarm to `raised_alarms` for 1 or
  // removes it for 0.
  for (const app::AlarmChange& change : alarms.changes(unit, time, record)) {
    sqlite3_reset(insert_change);
    sqlite3_bind_text(insert_change, 1, unit.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_change, 2, change.alarm->key, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert_change, 3, change.raised ? 1 : 0);
    sqlite3_bind_int64(insert_change, 4, change.time);
    sqlite3_bind_int64(insert_change, 5, row);
    if (sqlite3_step(insert_change) != SQLITE_DONE) return std::string(sqlite3_errmsg(db));
  }
  // Inside a round this only merges the record into the open transaction, and `end_round` commits
  // it. Without a round the savepoint is the outermost transaction, and this release commits.
  sqlite3_exec(db, "RELEASE record", nullptr, nullptr, nullptr);
  return std::nullopt;
}

}  // namespace kv::bench
