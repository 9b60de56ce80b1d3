// The alarm log, the rounds and the one writer of a history database, read back with SQLite
// itself and through the readers of kvhost history, plot and alarms.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "app/store/alarm_log.h"
#include "app/store/history_reader.h"
#include "app/store/record_store.h"
#include "tests/history/history_fixture.h"

namespace kv::test {
namespace {

// The tests store at kT plus a small offset and the helpers below subtract kT again, so expected
// texts read as offsets: 120 means two minutes after the first record.
constexpr std::int64_t kT = 1715936587;  // 2024-05-17T09:03:07Z

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// A null result means the open was refused, with the reason in error. Nothing is asserted here,
// because some tests want the refusal and check its text.
std::unique_ptr<app::RecordStore> open_store(const std::string& file, std::string& error) {
  return app::open_record_store(file, app::StoreAccess::store, {}, error);
}

// The high-temperature alarm of ahu-1 over six records a minute apart: off, off, raised,
// raised, cleared, raised.
constexpr bool kHighTemperature[] = {false, false, true, true, false, true};

// Stores the pattern at offsets 0, 60, 120, 180, 240 and 300. The alarm flag differs from the
// record before at 120, 240 and 300, which gives the three entries of kLoggedChanges; the repeat
// at 180 must log nothing.
void store_alarm_pattern(app::RecordStore& store) {
  for (std::size_t i = 0; i < std::size(kHighTemperature); ++i) {
    const KV7120PD9HX2_Data_t record = measured_record(230, 500, kHighTemperature[i]);
    // store() returns the failure, if there was one, so a false result means the record was
    // accepted.
    EXPECT_FALSE(store.store("ahu-1", 1, at(kT + 60 * static_cast<std::int64_t>(i)), record.bytes,
                             kRecordSize));
  }
  // A second unit without alarms, stored last though its time lies between the first two records
  // of ahu-1. It must show up in the units table and add nothing to the alarm log.
  const KV7120PD9HX2_Data_t quiet = measured_record(300, 500);
  EXPECT_FALSE(store.store("ahu-2", 2, at(kT + 30), quiet.bytes, kRecordSize));
}

// Each entry is unit, alarm, 1 for raised or 0 for cleared, and seconds after kT. The SQL and the
// reader callback both build this same form, so one list serves for both.
const std::vector<std::string> kLoggedChanges{"ahu-1|high_temperature_alarm|1|120",
                                              "ahu-1|high_temperature_alarm|0|240",
                                              "ahu-1|high_temperature_alarm|1|300"};

// Reads the changes through kvhost's own reader instead of SQL. The checks are EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<std::string> changes_read(const std::string& file, const app::HistoryRange& range) {
  app::HistoryReader reader;
  EXPECT_FALSE(reader.open(file));
  app::AlarmLog log(reader);
  std::vector<std::string> changes;
  EXPECT_FALSE(log.changes(range, [&](const app::LoggedChange& change) {
    changes.push_back(change.unit + "|" + change.alarm + "|" + (change.raised ? "1" : "0") + "|" +
                      std::to_string(change.time - kT));
    return true;
  }));
  return changes;
}

// Lists the alarms raised just before the given time, each with the offset at which it was raised.
// The bound is exclusive: asked for kT + 240, the clearing at 240 does not count yet and the alarm
// still stands.
std::vector<std::string> raised_read(const std::string& file, std::int64_t before) {
  app::HistoryReader reader;
  EXPECT_FALSE(reader.open(file));
  app::AlarmLog log(reader);
  std::vector<app::RaisedAlarm> raised;
  EXPECT_FALSE(log.raised("", before, raised));
  std::vector<std::string> texts;
  for (const app::RaisedAlarm& alarm : raised) {
    texts.push_back(alarm.unit + "|" + alarm.alarm + "|" + std::to_string(alarm.since - kT));
  }
  return texts;
}

// Checks one file both by SQL and through the readers. It runs on a log written along with the
// records and on one built from an older database, so both ways must end in the same rows.
void expect_the_pattern_logged(const std::string& file) {
  EXPECT_EQ(query_column(file, "SELECT unit || '|' || alarm || '|' || raised || '|' || (time - " +
                                   std::to_string(kT) + ") FROM alarms ORDER BY rowid"),
            kLoggedChanges);
  EXPECT_EQ(changes_read(file, {}), kLoggedChanges);
  // The end of a range is exclusive as well: from 200 up to 300 only the clearing at 240 fits, and
  // the change at exactly 300 stays out.
  EXPECT_EQ(changes_read(file, {"ahu-1", kT + 200, kT + 300}),
            std::vector<std::string>{kLoggedChanges[1]});
  // No change can be later than this, so it asks for the state after the last record. The alarm
  // counts from 300, not from 120, because the clearing at 240 ended the first spell.
  constexpr std::int64_t kNow = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(raised_read(file, kNow), std::vector<std::string>{"ahu-1|high_temperature_alarm|300"});
  EXPECT_EQ(raised_read(file, kT + 240),
            std::vector<std::string>{"ahu-1|high_temperature_alarm|120"});
  EXPECT_TRUE(raised_read(file, kT + 100).empty());
}

TEST(AlarmLog, OneRowPerChangeWrittenWithTheRecords) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  std::string error;
  {
    const std::unique_ptr<app::RecordStore> store = open_store(file, error);
    ASSERT_TRUE(store) << error;
    store_alarm_pattern(*store);
  }
  expect_the_pattern_logged(file);
  EXPECT_EQ(query_column(file, "SELECT unit || ' ' || (first_time - " + std::to_string(kT) +
                                   ") || ' ' || "
                                   "(last_time - " +
                                   std::to_string(kT) +
                                   ") || ' ' || records FROM units "
                                   "ORDER BY unit"),
            (std::vector<std::string>{"ahu-1 0 300 6", "ahu-2 30 30 1"}));
  // A new run goes on from what is raised: no change logged again.
  const std::unique_ptr<app::RecordStore> again = open_store(file, error);
  // The first store was closed by the end of its block. A database takes one writer at a time, so
  // this open would be refused while that store lived.
  ASSERT_TRUE(again) << error;
  const KV7120PD9HX2_Data_t still = measured_record(230, 500, true);
  EXPECT_FALSE(again->store("ahu-1", 1, at(kT + 360), still.bytes, kRecordSize));
  // Still three. Had the reopened store started with nothing raised, the raised record at 360
  // would have been logged as a fourth change.
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM alarms"), std::vector<std::string>{"3"});
}

// A database as the first layout left it: records only.
void write_first_layout(const std::string& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // Version 1 has neither an alarms nor a units table, so readers can only get the changes by
  // comparing successive records.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL;"
                         "CREATE TABLE records (unit TEXT NOT NULL, slave INTEGER NOT NULL, "
                         "time INTEGER NOT NULL, stamp TEXT, record BLOB NOT NULL);"
                         "CREATE INDEX records_by_unit_time ON records (unit, time);"
                         "CREATE INDEX records_by_time ON records (time);"
                         "PRAGMA application_id = 1263945777; PRAGMA user_version = 1;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?1, ?2, ?3, NULL, ?4)", -1, &insert,
                               nullptr),
            SQLITE_OK);
  // The reset comes first because SQLite refuses to bind to a statement that has been stepped and
  // not reset; on the first call it does no harm. SQLITE_TRANSIENT makes SQLite copy the blob,
  // since the record passed in is a temporary while the binding lasts until the next call. The
  // unit names are literals and need no copy.
  auto row = [&](const char* unit, int slave, std::int64_t time, const KV7120PD9HX2_Data_t& r) {
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, unit, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 2, slave);
    sqlite3_bind_int64(insert, 3, time);
    sqlite3_bind_blob(insert, 4, r.bytes, kRecordSize, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
  };
  // Must stay the same records, in the same order, as store_alarm_pattern, because both are
  // checked against kLoggedChanges.
  for (std::size_t i = 0; i < std::size(kHighTemperature); ++i) {
    row("ahu-1", 1, kT + 60 * static_cast<std::int64_t>(i),
        measured_record(230, 500, kHighTemperature[i]));
  }
  row("ahu-2", 2, kT + 30, measured_record(300, 500));
  // The statement has to go before the connection: sqlite3_close refuses with SQLITE_BUSY while
  // one is left.
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

TEST(AlarmLog, IsWorkedOutForAnOlderDatabaseAndThenBuiltOnce) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  write_first_layout(file);
  // Read as it is: from the records.
  EXPECT_EQ(changes_read(file, {}), kLoggedChanges);
  // These reads must come before the store is opened, as opening it upgrades the file and the path
  // through the bare records would no longer be tested.
  EXPECT_EQ(raised_read(file, kT + 240),
            std::vector<std::string>{"ahu-1|high_temperature_alarm|120"});
  std::string error;
  // Opening alone brings the file from version 1 to 3, with no record stored. The returned store
  // is a temporary and closes at the end of this check.
  ASSERT_TRUE(open_store(file, error)) << error;
  EXPECT_EQ(query_column(file, "PRAGMA user_version"), std::vector<std::string>{"3"});
  expect_the_pattern_logged(file);
  EXPECT_EQ(query_column(file, "SELECT unit || ' ' || records FROM units ORDER BY unit"),
            (std::vector<std::string>{"ahu-1 6", "ahu-2 1"}));
}

TEST(StoreRound, IsOneTransactionCommittedAtItsEnd) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  std::string error;
  const std::unique_ptr<app::RecordStore> store = open_store(file, error);
  ASSERT_TRUE(store) << error;
  store->begin_round();
  for (const char* unit : {"ahu-1", "ahu-2", "ahu-3"}) {
    const KV7120PD9HX2_Data_t record = measured_record(230, 500, true);
    EXPECT_FALSE(store->store(unit, 1, at(kT), record.bytes, kRecordSize));
  }
  // Read by file name while the store is still open, so only what has been committed is visible.
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM records"), std::vector<std::string>{"0"})
      << "nothing shows before the round ends";
  EXPECT_FALSE(store->end_round());
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM records"), std::vector<std::string>{"3"});
  // A unit whose very first record has the alarm raised counts as a change, hence one row for each
  // of the three units.
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM alarms"), std::vector<std::string>{"3"});
}

TEST(StoreRound, WhatAFullDiskLostIsToldRecordByRecord) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.refused << ")";
  const std::string file = disk.path + "/site.db";
  std::string error;
  const std::unique_ptr<app::RecordStore> store = open_store(file, error);
  ASSERT_TRUE(store) << error;
  const KV7120PD9HX2_Data_t record = measured_record(230, 500);
  // Stored before the disk fills up, so it is the 1 in the final count.
  EXPECT_FALSE(store->store("ahu-1", 1, at(kT), record.bytes, kRecordSize));
  disk.fill("filler");
  int told_stored = 0;
  int lost = 0;
  for (int round = 0; round < 20; ++round) {
    store->begin_round();
    for (const char* unit : {"ahu-1", "ahu-2", "ahu-3"}) {
      // Counts the records accepted at the time of the call. One refused here is not counted, so
      // it must not appear in the round's loss either, or the final sum would not match.
      told_stored += !store->store(unit, 1, at(kT + round), record.bytes, kRecordSize);
    }
    // Accepted records can still be lost when the round is committed. If all three were accepted
    // and the commit failed, told_stored and lost both grow by 3 and the round adds nothing to the
    // expected rows.
    if (const std::optional<app::RoundLoss> loss = store->end_round()) {
      lost += static_cast<int>(loss->units.size());
      EXPECT_NE(loss->failure.text.find("cannot store a record in " + file), std::string::npos);
    }
  }
  // 20 rounds of 3 units make 60 records. At least one must have failed, or the test would have
  // shown nothing about a full disk.
  EXPECT_LT(told_stored - lost, 60) << "the disk is full";
  ASSERT_EQ(unlink((disk.path + "/filler").c_str()), 0);
  EXPECT_EQ(query_column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM records"),
            std::vector<std::string>{std::to_string(1 + told_stored - lost)});
}

TEST(HistoryWriter, IsOnePerDatabase) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  std::string error;
  const std::unique_ptr<app::RecordStore> first = open_store(file, error);
  ASSERT_TRUE(first) << error;
  // The first store is still alive here, which is what makes the second open fail.
  EXPECT_FALSE(open_store(file, error));
  EXPECT_EQ(error, "history database " + file + ": in use by another kvhost");
  // Readers are welcome.
  app::HistoryReader reader;
  EXPECT_FALSE(reader.open(file));
}

TEST(HistoryWriter, NeverGoesThroughASymbolicLink) {
  ScratchDirectory folder;
  const std::string victim = folder / "victim.db";
  const std::string dangling = folder / "dangling.db";
  ASSERT_EQ(symlink(victim.c_str(), dangling.c_str()), 0);
  std::string error;
  EXPECT_FALSE(open_store(dangling, error));
  EXPECT_NE(error.find("a symbolic link, not a history database"), std::string::npos) << error;
  // lstat must fail: had the open followed the dangling link, SQLite could have created victim.db
  // at its end.
  struct stat info {};
  EXPECT_NE(lstat(victim.c_str(), &info), 0) << "the link's target was created";

  const std::string real = folder / "real.db";
  // Closed again at once, so the refusal below is due to the link and not to another writer
  // holding the database.
  ASSERT_TRUE(open_store(real, error)) << error;
  const std::string linked = folder / "linked.db";
  ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
  EXPECT_FALSE(open_store(linked, error));
  EXPECT_NE(error.find("a symbolic link"), std::string::npos) << error;
}

TEST(HistoryResume, TheNewestIntactRowWithOneLinePerDamagedNewerRow) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  std::string error;
  {
    const std::unique_ptr<app::RecordStore> store = open_store(file, error);
    ASSERT_TRUE(store) << error;
    for (unsigned i = 0; i < 4; ++i) {
      const KV7120PD9HX2_Data_t record = measured_record(200 + i, 500);
      EXPECT_FALSE(store->store("ahu-1", 1, at(kT + i), record.bytes, kRecordSize));
    }
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // Rows are numbered 1 to 4 in the order stored, with temperatures 200 to 203. Row 4 becomes too
  // short and row 3 one byte too long, which leaves row 2 as the newest intact one.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE records SET record = x'0102' WHERE rowid = 4;"
                         "UPDATE records SET record = zeroblob(658) WHERE rowid = 3;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::unique_ptr<app::RecordStore> store = open_store(file, error);
  ASSERT_TRUE(store) << error;
  const std::optional<app::NewestRecord> newest = store->newest("ahu-1", error);
  ASSERT_TRUE(newest) << error;
  const KV7120PD9HX2_Data_t second = measured_record(201, 500);
  EXPECT_EQ(newest->bytes, std::vector<unsigned char>(second.bytes, second.bytes + kRecordSize));
  // The skipped rows are told from the newest back, row 4 before row 3.
  ASSERT_EQ(newest->skipped.size(), 2u);
  EXPECT_NE(newest->skipped[0].find(", row 4 "), std::string::npos) << newest->skipped[0];
  EXPECT_NE(newest->skipped[0].find(": 2 bytes instead of 657"), std::string::npos);
  EXPECT_NE(newest->skipped[1].find(", row 3 "), std::string::npos) << newest->skipped[1];
  EXPECT_NE(newest->skipped[1].find(": 658 bytes instead of 657"), std::string::npos);
}

}  // namespace
}  // namespace kv::test
