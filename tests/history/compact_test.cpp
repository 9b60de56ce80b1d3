// A database of kvhost 1.0 (layout 2, or the first layout) converted in place: by kvhost
// compact at once, killed at any moment or not, and by a poller over its rounds; every reader
// gives the same before and after, and every record is there as SQLite and libzstd read it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "sim/background_simulator.h"
#include "tests/history/history_fixture.h"
#include "tests/support/host/process.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

const bool kUtc = (setenv("TZ", "UTC", 1), tzset(), true);
constexpr std::int64_t kT = 1715936587;  // 2024-05-17T09:03:07Z

// Every record, by the order of storing: unit, slave, time and bytes.
const std::string kDump =
    "SELECT unit || ' ' || slave || ' ' || time || ' ' || hex(record) FROM records ORDER BY rowid";

void sql(const std::string& file, const char* statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

struct OldLayout {
  const char* name;
  // Run on a layout-2 database to make it the layout in question.
  const char* make;
  const char* user_version;
};

void PrintTo(const OldLayout& c, std::ostream* out) {
  *out << c.name;
}

const OldLayout kOldLayouts[] = {
    {"layout_2", "", "2"},
    // The first layout: the records and two indexes, nothing else.
    {"layout_1",
     "DROP TABLE units; DROP TABLE alarms; DROP TABLE raised_alarms; DROP INDEX records_by_unit;"
     "PRAGMA user_version = 1;",
     "1"},
};

class CompactOldLayout : public ::testing::TestWithParam<OldLayout> {};

TEST_P(CompactOldLayout, ConvertsInPlaceAndEveryReaderGivesTheSame) {
  ASSERT_TRUE(kUtc);
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  write_drifting(file, {"ahu-1", "ahu-2"}, 1500, kT, 10, true);
  sql(file, GetParam().make);
  ASSERT_EQ(query_column(file, "PRAGMA user_version"),
            std::vector<std::string>{GetParam().user_version});
  const std::vector<std::string> before =
      reader_outputs(file, "2024-05-17T12:00Z", "2024-05-17T12:05Z");
  const std::vector<std::string> dump = query_column(file, kDump);
  ASSERT_EQ(dump.size(), 3000u);

  const ProcessResult compacted = run(kvhost({"compact", file}));
  ASSERT_EQ(compacted.status, 0) << compacted.err;
  EXPECT_EQ(compacted.err, "") << "progress only on a terminal";
  // "FILE: 2,748,416 bytes before, 135,168 after"
  const std::vector<std::string> told = lines_of(compacted.out);
  ASSERT_EQ(told.size(), 1u) << compacted.out;
  const std::string prefix = file + ": ";
  ASSERT_EQ(told[0].rfind(prefix, 0), 0u) << told[0];
  const auto number = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    return std::stoll(text);
  };
  const std::size_t before_at = told[0].find(" bytes before, ");
  ASSERT_NE(before_at, std::string::npos) << told[0];
  const long long bytes_before = number(told[0].substr(prefix.size(), before_at - prefix.size()));
  const long long bytes_after =
      number(told[0].substr(before_at + 15, told[0].size() - before_at - 21));
  EXPECT_EQ(told[0].substr(told[0].size() - 6), " after");
  EXPECT_GT(bytes_before, 5 * bytes_after) << told[0];

  EXPECT_EQ(query_column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(query_column(file, "PRAGMA user_version"), std::vector<std::string>{"3"});
  EXPECT_EQ(query_column(file, "SELECT unit || ' ' || count(*) FROM main.records GROUP BY unit"),
            (std::vector<std::string>{"ahu-1 220", "ahu-2 220"}));
  EXPECT_EQ(query_column(file, kDump), dump);
  EXPECT_EQ(reader_outputs(file, "2024-05-17T12:00Z", "2024-05-17T12:05Z"), before);
}

INSTANTIATE_TEST_SUITE_P(History, CompactOldLayout, ::testing::ValuesIn(kOldLayouts),
                         [](const auto& param) { return std::string(param.param.name); });

// Killed again and again while it converts: each time the database reads whole, every record
// in it as before; run once more, it finishes.
TEST(Compact, AKillAtAnyMomentLeavesADatabaseEveryReaderReadsWhole) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  write_drifting(file, {"ahu-1"}, 5000, kT, 10, true);
  const std::vector<std::string> dump = query_column(file, kDump);
  const ProcessResult csv = run(kvhost({"history", file, "--points", "indoor_temperature"}));
  ASSERT_EQ(csv.status, 0) << csv.err;
  // How long it takes whole here, on a copy: the kills land across that time.
  std::filesystem::copy_file(file, folder / "probe.db");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(kvhost({"compact", folder / "probe.db"})).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  const auto blocks = [&] {
    return query_column(file, "SELECT count(*) FROM record_blocks").at(0);
  };
  const auto check_whole = [&](const std::string& when) {
    EXPECT_EQ(query_column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(query_column(file, kDump), dump) << when;
    const ProcessResult read = run(kvhost({"history", file, "--points", "indoor_temperature"}));
    EXPECT_EQ(read.out, csv.out) << when << ": " << read.err;
  };
  // Once as soon as the first block is folded, so that one kill surely lands mid-way however
  // loaded the machine is; then at moments across its time.
  {
    Process compact(kvhost({"compact", file}));
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (blocks() == "0" && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    compact.send_signal(SIGKILL);
    compact.wait(30s);
    const std::string folded = blocks();
    EXPECT_NE(folded, "0") << "no block folded in 30 s";
    EXPECT_NE(folded, "19") << "all folded before the kill";
    check_whole("killed after " + folded + " blocks");
  }
  for (const double share : {0.3, 0.7}) {
    Process compact(kvhost({"compact", file}));
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::milliseconds>(whole * share));
    compact.send_signal(SIGKILL);
    compact.wait(30s);
    check_whole("killed at " + std::to_string(share) + " of its time");
  }
  const ProcessResult finished = run(kvhost({"compact", file}));
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM main.records"),
            std::vector<std::string>{"136"});
  EXPECT_EQ(query_column(file, kDump), dump);
}

struct CompactUsageCase {
  const char* name;
  const char* path;  // in the scratch folder; "site.db" is a history database
  const char* named;
};

const CompactUsageCase kCompactUsage[] = {
    {"missing", "none.db", "no history database "},
    {"a_directory", "records", "is a directory of record files"},
    {"not_a_history", "notes.db", "not a kvhost history database"},
};

void PrintTo(const CompactUsageCase& c, std::ostream* out) {
  *out << c.name;
}

class CompactUsage : public ::testing::TestWithParam<CompactUsageCase> {};

TEST_P(CompactUsage, IsOneLineAndExitStatus2) {
  ScratchDirectory folder;
  mkdir((folder / "records").c_str(), 0700);
  sql(folder / "notes.db", "CREATE TABLE notes (text TEXT)");
  const ProcessResult result = run(kvhost({"compact", folder / GetParam().path}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_NE(result.err.find(GetParam().named), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(History, CompactUsage, ::testing::ValuesIn(kCompactUsage),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Compact, IsRefusedWhileAPollerWritesTheDatabase) {
  sim::BackgroundSimulator simulator({});
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  Process poller(
      poll_command({"--port", simulator.port(), "--interval", "0.2", "--history", file}));
  ASSERT_TRUE(poller.read_line(20s)) << poller.wait(1s).err;
  const ProcessResult result = run(kvhost({"compact", file}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(lines_of(result.err), std::vector<std::string>{"kvhost: history database " + file +
                                                           ": in use by another kvhost"});
  poller.send_signal(SIGTERM);
  EXPECT_EQ(poller.wait(20s).status, 0);
}

// A poller opened on a database of 1.0 folds its rows within each round's budget, whatever is
// killed when: the records of 1.0 stay, the new ones are added.
TEST(PollerOnAnOlderDatabase, FoldsItsRowsOverTheRoundsAndAKillLosesNothing) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  write_drifting(file, {"slave-1"}, 6000, kT, 10, true);
  const std::vector<std::string> dump = query_column(file, kDump);
  sim::BackgroundSimulator simulator({}, sim::Transport::modbus_tcp);
  const std::string tcp = "127.0.0.1:" + std::to_string(simulator.tcp_port());
  Process poll(
      poll_command({"--tcp", tcp, "--interval", "0", "--cycles", "500", "--history", file}));
  for (int view = 0; view < 8; ++view) ASSERT_TRUE(poll.read_line(30s)) << poll.wait(1s).err;
  poll.send_signal(SIGKILL);
  const ProcessResult killed = poll.wait(30s);
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  EXPECT_EQ(query_column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  std::vector<std::string> now = query_column(file, kDump);
  ASSERT_GE(now.size(), dump.size() + 8);
  now.resize(dump.size());
  EXPECT_EQ(now, dump) << "the records of 1.0 as they were";
  EXPECT_NE(query_column(file, "SELECT count(*) FROM record_blocks"), std::vector<std::string>{"0"})
      << "some folded within the rounds";
  // A later run goes on folding; none of it is lost.
  const ProcessResult again =
      run(poll_command({"--tcp", tcp, "--interval", "0", "--cycles", "3", "--history", file}));
  EXPECT_EQ(again.status, 0) << again.err;
  now = query_column(file, kDump);
  now.resize(dump.size());
  EXPECT_EQ(now, dump);
}

}  // namespace
}  // namespace kv::test
