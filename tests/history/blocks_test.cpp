// The compact form of a history database: records folded into blocks and rolled up, read back
// with SQLite and libzstd themselves (history_fixture.h), against the same records as kvhost
// 1.0 kept them (every record a row, read with SQL), and through kvhost's readers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>

#include "app/store/history_reader.h"
#include "app/store/record_block.h"
#include "app/store/record_store.h"
#include "bench/drifting_unit.h"
#include "sim/background_simulator.h"
#include "tests/history/history_fixture.h"
#include "tests/support/host/process.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

const bool kUtc = (setenv("TZ", "UTC", 1), tzset(), true);
constexpr std::int64_t kT = 1715936587;  // 2024-05-17T09:03:07Z
constexpr std::int64_t kDay = 86400;

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::unique_ptr<app::RecordStore> open_store(const std::string& file, app::Retention keep = {}) {
  std::string error;
  std::unique_ptr<app::RecordStore> store =
      app::open_record_store(file, app::StoreAccess::store, keep, error);
  EXPECT_TRUE(store) << error;
  return store;
}

std::vector<unsigned char> bytes_of(const KV7120PD9HX2_Data_t& record) {
  return std::vector<unsigned char>(record.bytes, record.bytes + kRecordSize);
}

struct BlockCase {
  const char* name;
  std::vector<app::BlockRecord> records;
};

// Records of a drifting unit `step` seconds apart, with their rows `stride` apart.
std::vector<app::BlockRecord> drifting(int count, int step, int stride) {
  bench::DriftingUnit unit(3, true);
  std::vector<app::BlockRecord> records;
  for (int i = 0; i < count; ++i) {
    records.push_back({100 + stride * i, kT + step * i, 1, bytes_of(unit.at(kT + step * i))});
  }
  return records;
}

std::vector<BlockCase> block_cases() {
  std::vector<BlockCase> cases{{"one_record", drifting(1, 10, 1)},
                               {"a_block_of_a_unit_among_three", drifting(256, 10, 3)}};
  // The clock stepped a day back halfway; the slave address changed; two records of other
  // lengths among them (they are kept as they came, and take no part in the differences).
  std::vector<app::BlockRecord> odd = drifting(100, 10, 1);
  for (std::size_t i = 50; i < odd.size(); ++i) odd[i].time -= kDay;
  odd[70].slave = 247;
  odd[20].bytes.assign(10, 0xAB);
  odd[80].bytes.assign(700, 0x5A);
  cases.push_back({"clock_back_another_slave_and_records_of_other_lengths", odd});
  return cases;
}

TEST(RecordBlock, GivesBackEveryRecordAsItWasStored) {
  for (const BlockCase& c : block_cases()) {
    const std::vector<unsigned char> block = app::encode_block(c.records);
    std::vector<app::BlockRecord> back;
    ASSERT_FALSE(app::decode_block(block.data(), block.size(), back)) << c.name;
    ASSERT_EQ(back.size(), c.records.size()) << c.name;
    for (std::size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].row, c.records[i].row) << c.name << " " << i;
      EXPECT_EQ(back[i].time, c.records[i].time) << c.name << " " << i;
      EXPECT_EQ(back[i].slave, c.records[i].slave) << c.name << " " << i;
      EXPECT_EQ(back[i].bytes, c.records[i].bytes) << c.name << " " << i;
    }
  }
}

TEST(RecordBlock, ADamagedBlockIsToldNotMisread) {
  const std::vector<unsigned char> block = app::encode_block(drifting(256, 10, 1));
  std::vector<unsigned char> flipped = block;
  flipped[flipped.size() / 2] ^= 0x10;
  const std::vector<unsigned char> cut(block.begin(), block.begin() + block.size() / 2);
  for (const std::vector<unsigned char>& damaged :
       {flipped, cut, std::vector<unsigned char>{}, std::vector<unsigned char>(40, 0)}) {
    std::vector<app::BlockRecord> back;
    EXPECT_TRUE(app::decode_block(damaged.data(), damaged.size(), back));
  }
}

// The same records in a database of kvhost and in one as kvhost 1.0 wrote it (rows alone):
// every reader gives the same, so the folded form changes nothing of what is read.
TEST(CompactForm, ReadsAsTheRowsOfTheSameRecordsDo) {
  ASSERT_TRUE(kUtc);
  ScratchDirectory folder;
  const std::string compact = folder / "compact.db";
  const std::string rows = folder / "rows.db";
  // 1,300 rounds of two units: five blocks each, and the rows after them.
  write_drifting(compact, {"ahu-1", "ahu-2"}, 1300, kT, 10, false);
  write_drifting(rows, {"ahu-1", "ahu-2"}, 1300, kT, 10, true);
  EXPECT_EQ(
      query_column(compact, "SELECT unit || ' ' || count(*) FROM record_blocks GROUP BY unit"),
      (std::vector<std::string>{"ahu-1 5", "ahu-2 5"}));
  EXPECT_EQ(query_column(compact, "SELECT count(*) FROM main.records"),
            std::vector<std::string>{"40"});
  // Every record as SQLite and libzstd read it, by the order of storing.
  const std::string dump =
      "SELECT unit || ' ' || slave || ' ' || time || ' ' || hex(record) FROM "
      "records ORDER BY rowid";
  EXPECT_EQ(query_column(compact, dump), query_column(rows, dump));
  EXPECT_EQ(reader_outputs(compact, "2024-05-17T10:00Z", "2024-05-17T10:05Z"),
            reader_outputs(rows, "2024-05-17T10:00Z", "2024-05-17T10:05Z"));
}

TEST(CompactForm, KeepsADriftingUnitInAFractionOfTheBytesOfItsRows) {
  ScratchDirectory folder;
  write_drifting(folder / "compact.db", {"ahu-1"}, 6000, kT, 10, false);
  write_drifting(folder / "rows.db", {"ahu-1"}, 6000, kT, 10, true);
  const auto size = [](const std::string& file) {
    return std::stoll(query_column(file, "PRAGMA page_count").at(0)) *
           std::stoll(query_column(file, "PRAGMA page_size").at(0));
  };
  // 6,000 records of one unit: about 880 bytes a record as rows; the blocks, their roll-ups, the
  // newest rows and the pages they leave free as they fold, under a tenth of that.
  EXPECT_GT(size(folder / "rows.db"), 6000 * 800);
  EXPECT_LT(size(folder / "compact.db"), size(folder / "rows.db") / 10);
}

// Records a minute apart, ten a round, one store object per run; the folded ones go by the
// order of storing as the rows do.
struct FoldedRetentionCase {
  const char* name;
  app::Retention retention;
  std::vector<std::pair<int, std::int64_t>> runs;  // per run: how many records, from when
  int kept;                                        // records left
  std::int64_t first_kept;                         // the time of the oldest of them
};

// clang-format off
const FoldedRetentionCase kFoldedRetentions[] = {
  // Exact across blocks: the oldest of the 400 newest is the 601st stored.
  {"keep_records_across_blocks", {0, 400, 0}, {{1000, kT}}, 400, kT + 600 * 60},
  // A day at a minute is 1,440 records: those older than a day before the storing clock go.
  {"keep_days_across_blocks", {1, 0, 0}, {{1800, kT}}, 1441, kT + 359 * 60},
  // The clock a day back in the second run: nothing of the first run ages by it.
  {"keep_days_with_the_clock_a_day_back", {1, 0, 0}, {{900, kT}, {900, kT - kDay}}, 1800,
   kT - kDay},
};
// clang-format on

class FoldedRetention : public ::testing::TestWithParam<FoldedRetentionCase> {};

TEST_P(FoldedRetention, TakesTheOldestRecordsOfBlocksByTheOrderOfStoring) {
  const FoldedRetentionCase& c = GetParam();
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  for (const auto& [count, from] : c.runs) {
    const std::unique_ptr<app::RecordStore> store = open_store(file, c.retention);
    for (int i = 0; i < count;) {
      store->begin_round();
      for (const int end = i + 10; i < end; ++i) {
        const KV7120PD9HX2_Data_t record = measured_record(200 + i % 50, 500, i % 7 == 0);
        EXPECT_FALSE(store->store("ahu-1", 1, at(from + 60 * i), record.bytes, kRecordSize));
      }
      EXPECT_FALSE(store->end_round());
    }
  }
  EXPECT_EQ(query_column(file, "SELECT count(*) || ' ' || min(time) FROM records"),
            std::vector<std::string>{std::to_string(c.kept) + " " + std::to_string(c.first_kept)});
  EXPECT_EQ(query_column(file, "SELECT records FROM units"),
            std::vector<std::string>{std::to_string(c.kept)});
  // What retention took was rolled up per minute and hour first.
  if (c.kept < 1800) {
    EXPECT_EQ(query_column(file, "SELECT count(DISTINCT seconds) FROM rollups WHERE first_row = 1"),
              std::vector<std::string>{"2"});
  }
}

INSTANTIATE_TEST_SUITE_P(History, FoldedRetention, ::testing::ValuesIn(kFoldedRetentions),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(RollupRetention, TakesTheRollupsOlderThanItsDays) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  {
    // A month at 10 minutes, 100 records a round: 17 blocks, of which 16 are rolled up.
    const std::unique_ptr<app::RecordStore> store = open_store(file);
    for (int i = 0; i < 4400;) {
      store->begin_round();
      for (const int end = i + 100; i < end; ++i) {
        const KV7120PD9HX2_Data_t record = measured_record(200 + i % 50, 500);
        EXPECT_FALSE(store->store("ahu-1", 1, at(kT + 600 * i), record.bytes, kRecordSize));
      }
      EXPECT_FALSE(store->end_round());
    }
  }
  ASSERT_EQ(query_column(file, "SELECT count(*) FROM rollups"), std::vector<std::string>{"1"});
  // Roll-ups kept a day: that of the first 28 days goes at the next record, the records stay
  // (the charts read them instead).
  const std::unique_ptr<app::RecordStore> store = open_store(file, {0, 0, 1});
  const KV7120PD9HX2_Data_t record = measured_record(230, 500);
  EXPECT_FALSE(store->store("ahu-1", 1, at(kT + 4400 * 600), record.bytes, kRecordSize));
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM rollups"), std::vector<std::string>{"0"});
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM records"), std::vector<std::string>{"4401"});
}

// Records at 10:00:00 to 10:00:50 and 10:01:00 (indoor temperature in tenths, high
// temperature alarm), the minute's figures written out by hand.
TEST(HistoryEvery, GivesEachMinutesLowestHighestMeanLastAndRaisedRecords) {
  ASSERT_TRUE(kUtc);
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  {
    const std::unique_ptr<app::RecordStore> store = open_store(file);
    const unsigned temperatures[] = {200, 230, 215, 205, 240, 220, 250};
    constexpr std::int64_t kTen = 1715940000;  // 2024-05-17T10:00:00Z
    for (std::int64_t i = 0; i < 7; ++i) {
      const KV7120PD9HX2_Data_t record =
          measured_record(temperatures[i], 500, i == 1 || i == 2 || i == 6);
      EXPECT_FALSE(store->store("ahu-1", 1, at(kTen + 10 * i), record.bytes, kRecordSize));
    }
  }
  const ProcessResult table = run(kvhost(
      {"history", file, "--every", "1m", "--points", "indoor_temperature,high_temperature_alarm"}));
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "time,unit,records,indoor_temperature_min,indoor_temperature_max,"
            "indoor_temperature_mean,indoor_temperature_last,high_temperature_alarm_raised\n"
            "2024-05-17T10:00:00+00:00,ahu-1,6,20,24,21.833333333333332,22,2\n"
            "2024-05-17T10:01:00+00:00,ahu-1,1,25,25,25,25,1\n");
  const ProcessResult hour = run(kvhost(
      {"history", file, "--every", "1h", "--points", "indoor_temperature", "--format", "ndjson"}));
  ASSERT_EQ(hour.status, 0) << hour.err;
  EXPECT_EQ(hour.out,
            "{\"time\":\"2024-05-17T10:00:00+00:00\",\"unit\":\"ahu-1\",\"records\":7,"
            "\"indoor_temperature\":{\"min\":20,\"max\":25,\"mean\":22.285714285714285,"
            "\"last\":25}}\n");
  const ProcessResult text =
      run(kvhost({"history", file, "--every", "1m", "--points", "update_time"}));
  EXPECT_EQ(text.status, 2);
  EXPECT_NE(text.err.find("point update_time is a text"), std::string::npos) << text.err;
}

// Readers' records after a place in the order of storing (what an output forwarding the
// history reads): across the blocks of two units and their rows, as SQL orders the rows.
TEST(HistoryReader, HandsOverTheRecordsAfterAPlaceInTheOrderOfStoring) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  write_drifting(file, {"ahu-1", "ahu-2"}, 700, kT, 10, false);
  app::HistoryReader reader;
  ASSERT_FALSE(reader.open(file));
  for (const auto& [after, count] :
       {std::pair<std::int64_t, int>{0, 5}, {511, 300}, {1020, 500}, {1395, 10}}) {
    std::vector<std::string> read;
    EXPECT_FALSE(
        reader.after(after, static_cast<std::size_t>(count), [&](const app::HistoryRow& row) {
          read.push_back(std::to_string(row.row) + " " + row.unit + " " + std::to_string(row.time));
        }));
    EXPECT_EQ(read, query_column(file,
                                 "SELECT rowid || ' ' || unit || ' ' || time FROM records "
                                 "WHERE rowid > " +
                                     std::to_string(after) + " ORDER BY rowid LIMIT " +
                                     std::to_string(count)))
        << after;
  }
}

// A block whose bytes were damaged: every reader passes over it with one line naming it, and
// resuming takes the newest intact record of an older block.
TEST(DamagedBlock, CostsOnlyItsOwnRecordsWithOneLine) {
  ASSERT_TRUE(kUtc);
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  write_drifting(file, {"ahu-1"}, 1000, kT, 10, false);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE record_blocks SET data = substr(data, 1, 200) || "
                         "zeroblob(20) || substr(data, 221) WHERE first_row = 257;"
                         "DELETE FROM records;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  const ProcessResult table = run(kvhost({"history", file, "--points", "indoor_temperature"}));
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(lines_of(table.out).size(), 1 + 768 - 256u);
  const std::vector<std::string> told = lines_of(as_kvhost_lines(table.err));
  ASSERT_EQ(told.size(), 1u) << table.err;
  EXPECT_NE(told[0].find("the block of unit ahu-1, rows 257 to 512 (stored 2024-05-17T09:45:47"),
            std::string::npos)
      << told[0];
  // The newest block damaged: resuming passes over it to the older one.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE record_blocks SET data = x'00' WHERE first_row = 513", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::unique_ptr<app::RecordStore> store = open_store(file);
  std::string error;
  const std::optional<app::NewestRecord> newest = store->newest("ahu-1", error);
  ASSERT_TRUE(newest) << error;
  ASSERT_EQ(newest->skipped.size(), 2u);
  EXPECT_NE(newest->skipped[0].find("the block of rows 513 to 768"), std::string::npos)
      << newest->skipped[0];
  bench::DriftingUnit unit(1, true);
  std::vector<unsigned char> expected;
  for (int i = 0; i < 256; ++i) expected = bytes_of(unit.at(kT + 10 * i));
  EXPECT_EQ(newest->bytes, expected) << "the newest record of the first block";
}

// The simulator's measurements move between cycles more than two seconds apart (a drifting
// unit moves on each whole second).
TEST(DriftingSimulator, RecordsThatDifferFromCycleToCycle) {
  sim::SimulatorOptions options;
  options.drift = true;
  sim::BackgroundSimulator simulator(options);
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  const ProcessResult polled = run(poll_command(
      {"--port", simulator.port(), "--cycles", "2", "--interval", "2.5", "--history", file}));
  ASSERT_EQ(polled.status, 0) << polled.err;
  const std::vector<std::string> records =
      query_column(file, "SELECT hex(substr(record, 1, 649)) FROM records ORDER BY rowid");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0], records[1]);
}

}  // namespace
}  // namespace kv::test
