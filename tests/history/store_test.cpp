// The history database and the directory layout behind one store, read back with SQLite
// itself; the time arguments of kvhost history and plot.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "app/history/point_columns.h"
#include "app/history/time_argument.h"
#include "app/store/record_store.h"
#include "tests/history/history_fixture.h"

namespace kv::test {
namespace {

using app::open_record_store;
using app::RecordStore;
using app::Retention;
using app::StoreAccess;

// The comma expression sets the zone while the file's globals are initialised, before a test runs.
// The dates without a zone in kTimes are read as local time, so their expected seconds hold only
// in UTC.
const bool kUtc = (setenv("TZ", "UTC", 1), tzset(), true);

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// Retention is written as days, then records, and 0 leaves that limit off. EXPECT is used because
// an ASSERT can return only from a void function.
std::unique_ptr<RecordStore> open_database(const std::string& path, Retention retention = {}) {
  std::string error;
  std::unique_ptr<RecordStore> store =
      open_record_store(path, StoreAccess::store, retention, error);
  EXPECT_TRUE(store) << error;
  return store;
}

void store(RecordStore& history, const std::string& unit, std::int64_t seconds,
           const KV7120PD9HX2_Data_t& record) {
  const std::optional<app::StoreFailure> failure =
      history.store(unit, 7, at(seconds), record.bytes, sizeof record.bytes);
  // The message is built only when the expectation fails, that is when failure holds a value, so
  // an empty optional is not dereferenced here.
  EXPECT_FALSE(failure) << failure->text;
}

constexpr std::int64_t kStart = 1715936587;  // 2024-05-17T09:03:07Z

TEST(HistoryDatabase, HoldsOneRowPerRecordWithUnitSlaveTimesAndTheBytes) {
  ASSERT_TRUE(kUtc);
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  const KV7120PD9HX2_Data_t record = measured_record(231, 455);
  // The temporary store is destroyed at the end of this statement, so the queries below read the
  // file after its writer is gone.
  store(*open_database(file), "ahu-1", kStart, record);

  EXPECT_EQ(query_column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(query_column(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(query_column(file,
                         "SELECT unit || '|' || slave || '|' || time || '|' || stamp || "
                         "'|' || length(record) FROM records"),
            std::vector<std::string>{"ahu-1|7|1715936587|2024-05-17T09:03:07|657"});
  const std::vector<std::string> hex = query_column(file, "SELECT hex(record) FROM records");
  ASSERT_EQ(hex.size(), 1u);
  // Offset 237 in bytes is digit 474 in hex, and eight digits cover two registers: 231 is 0x00E7
  // and gives E700, 455 is 0x01C7 and gives C701.
  EXPECT_EQ(hex[0].substr(237 * 2, 8), "E700C701") << "231 and 455, low byte first";
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The limit of three counts per unit, not over the table: five records of ahu-1 leave offsets 20,
// 30 and 40, and the four of ahu-2 stored after them leave 10, 20 and 30 without costing ahu-1 a
// row.
TEST(HistoryDatabase, KeepRecordsKeepsTheNewestOfEachUnit) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  {
    const std::unique_ptr<RecordStore> history = open_database(file, Retention{0, 3});
    for (int i = 0; i < 5; ++i)
      store(*history, "ahu-1", kStart + i * 10, measured_record(200 + i, 500));
    for (int i = 0; i < 4; ++i)
      store(*history, "ahu-2", kStart + i * 10, measured_record(300 + i, 500));
  }
  EXPECT_EQ(query_column(file,
                         "SELECT unit || ' ' || group_concat(time - 1715936587, ',') "
                         "FROM (SELECT * FROM records ORDER BY time) GROUP BY unit ORDER BY unit"),
            (std::vector<std::string>{"ahu-1 20,30,40", "ahu-2 10,20,30"}));

  std::string error;
  const std::unique_ptr<RecordStore> reopened = open_database(file);
  const std::optional<app::NewestRecord> newest = reopened->newest("ahu-2", error);
  ASSERT_TRUE(newest) << error;
  const KV7120PD9HX2_Data_t last = measured_record(303, 500);
  EXPECT_EQ(newest->bytes, std::vector<unsigned char>(last.bytes, last.bytes + kRecordSize));
  EXPECT_FALSE(reopened->newest("ahu-3", error));
  EXPECT_NE(error.find("no stored record of unit ahu-3"), std::string::npos) << error;
}

TEST(HistoryDatabase, KeepDaysRemovesWhatIsOlderThanThatBeforeTheNewest) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  {
    const std::unique_ptr<RecordStore> history = open_database(file, Retention{1, 0});
    // The last record lies at 86520, so one day before it is offset 120: 0 is older and goes,
    // 43200 is younger and stays.
    for (const std::int64_t offset : {0, 43200, 86400 + 60, 86400 + 120}) {
      store(*history, "ahu-1", kStart + offset, measured_record(230, 500));
    }
  }
  EXPECT_EQ(query_column(file, "SELECT time - 1715936587 FROM records ORDER BY time"),
            (std::vector<std::string>{"43200", "86460", "86520"}));
}

TEST(HistoryDatabase, PruningABacklogGoesOnOverTheNextCyclesAndEndsExact) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  {
    // No limit here, so all 1500 rows stay until the second store, opened with a limit of ten,
    // finds them as a backlog.
    const std::unique_ptr<RecordStore> history = open_database(file);
    for (int i = 0; i < 1500; ++i) store(*history, "ahu-1", kStart + i, measured_record(230, 500));
  }
  // Each store prunes for a bounded time only: a slow machine needs more than one cycle.
  const std::unique_ptr<RecordStore> pruned = open_database(file, Retention{0, 10});
  std::int64_t time = kStart + 2000;
  store(*pruned, "ahu-1", time, measured_record(230, 500));
  // This store makes 1501 rows, so 1301 or fewer left means that at least 200 went in one cycle.
  EXPECT_LE(std::stoi(query_column(file, "SELECT count(*) FROM records").at(0)), 1301)
      << "at least one batch went";
  // Each turn adds a row as well as pruning. The bound of 100 ends the loop if pruning stalls, and
  // the exact check below then fails.
  for (int cycle = 0;
       cycle < 100 && query_column(file, "SELECT count(*) FROM records").at(0) != "10"; ++cycle) {
    store(*pruned, "ahu-1", ++time, measured_record(230, 500));
  }
  // The ten newest: the records added from 2000 on, and the last of the backlog before them.
  const std::int64_t added = time - (kStart + 2000) + 1;
  // With three added, time is at offset 2002 and seven of the backlog remain, so the smallest
  // offset is 1500 - 7 = 1493. With twelve added, time is at 2011 and the smallest is 2002.
  const std::string newest_ten =
      std::to_string(added >= 10 ? time - 9 - kStart : 1500 - (10 - added));
  EXPECT_EQ(query_column(file, "SELECT count(*) || ' ' || min(time - 1715936587) FROM records"),
            std::vector<std::string>{"10 " + newest_ten});
}

struct LayoutCase {
  const char* name;
  const char* path;  // in a scratch directory; "file.txt" is made beforehand
  Retention retention;
  bool opens;
  bool database;  // a database file (else a directory) exists afterwards
  const char* error;
};

// clang-format off
const LayoutCase kLayouts[] = {
  {"db_suffix_is_a_database",     "site.db",     {},     true,  true,  ""},
  {"other_name_is_a_directory",   "records",     {},     true,  false, ""},
  {"existing_file_is_read_as_db", "file.txt",    {},     false, true,  "file is not a database"},
  {"foreign_database_refused",    "foreign.db",  {},     false, true,  "not a kvhost history database"},
  {"directory_cannot_prune",      "records",     {0, 5}, false, false, "--keep-records prune a history database"},
};
// clang-format on

class StoreLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StoreLayout, IsChosenByTheArgument) {
  ScratchDirectory folder;
  std::ofstream(folder / "file.txt") << "some notes\n";
  sqlite3* foreign = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "foreign.db").c_str(), &foreign), SQLITE_OK);
  // SQLite writes a new file only once something is stored in it, so the table is what makes
  // foreign.db a valid database. It must be refused for its contents, file.txt already for its
  // format.
  sqlite3_exec(foreign, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(foreign);

  const std::string path = folder / GetParam().path;
  std::string error;
  const std::unique_ptr<RecordStore> opened =
      open_record_store(path, StoreAccess::store, GetParam().retention, error);
  EXPECT_EQ(static_cast<bool>(opened), GetParam().opens) << error;
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
  struct stat info {};
  if (GetParam().opens) {
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(S_ISDIR(info.st_mode), !GetParam().database);
  }
}

INSTANTIATE_TEST_SUITE_P(History, StoreLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& param) { return std::string(param.param.name); });

struct TimeCase {
  const char* text;
  // An empty optional marks text that must be refused. A zone offset is subtracted to reach UTC:
  // 09:03:07+08:00 is 28800 s before 09:03:07Z, and 09:03:07-01:30 is 5400 s after it.
  std::optional<std::int64_t> seconds;
};

// A fixed now, handed to the parser as an argument, makes the relative forms exact: -30m is
// 1800000000 - 1800.
constexpr std::int64_t kNow = 1800000000;

// clang-format off
const TimeCase kTimes[] = {
  {"2024-05-17T09:03:07Z",      1715936587},
  {"2024-05-17T09:03:07+08:00", 1715907787},
  {"2024-05-17T17:03:07+0800",  1715936587},
  {"2024-05-17T09:03:07-01:30", 1715936587 + 5400},
  {"2024-05-17",                1715904000},  // local time, UTC in this test
  {"2024-05-17 09:03",          1715936580},
  {"2024-05-17T09:03:07",       1715936587},
  {"now",                       kNow},
  {"-24h",                      kNow - 86400},
  {"-7d",                       kNow - 7 * 86400},
  {"-90s",                      kNow - 90},
  {"-30m",                      kNow - 1800},
  {"-2w",                       kNow - 14 * 86400},
  {"yesterday",                 std::nullopt},
  {"2024-13-01",                std::nullopt},
  {"2024-02-30",                std::nullopt},
  {"2024-05-17T25:00",          std::nullopt},
  {"2024-05-17T09:03:07+08",    1715907787},
  {"2024-05-17T09:03:07 junk",  std::nullopt},
  {"-5x",                       std::nullopt},
  {"-h",                        std::nullopt},
  {"",                          std::nullopt},
};
// clang-format on

TEST(TimeArgument, ReadsIsoAndRelativeForms) {
  ASSERT_TRUE(kUtc);
  for (const TimeCase& c : kTimes) {
    std::string error;
    EXPECT_EQ(app::parse_time_argument(c.text, kNow, error), c.seconds) << c.text;
    // The error string is new for each case, so a message must come with every refusal and with no
    // accepted text.
    EXPECT_EQ(error.empty(), c.seconds.has_value()) << c.text;
  }
}

TEST(TableNumbers, AreTheShortestTextOfTheirValue) {
  // The quotient is a float, which as a double is about 23.10000038; the expected text is the
  // shortest that gives the same float. One third is a full double and keeps sixteen digits.
  EXPECT_EQ(app::number_text(static_cast<double>(231.0f / 10.0f)), "23.1");
  EXPECT_EQ(app::number_text(23.5), "23.5");
  EXPECT_EQ(app::number_text(65535), "65535");
  EXPECT_EQ(app::number_text(0.1), "0.1");
  EXPECT_EQ(app::number_text(1.0 / 3.0), "0.3333333333333333");
  // A comma or a quote puts the field in quotes, with inner quotes doubled; the Chinese character
  // passes unchanged.
  EXPECT_EQ(app::csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(app::csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(app::csv_field("开"), "开");
}

}  // namespace
}  // namespace kv::test
