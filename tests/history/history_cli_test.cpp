// kvhost poll --history FILE.db against the simulator, crashes and a full disk included, and
// the records coming out again through kvhost history and kvhost plot: separate processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include <jsoncpp/json/reader.h>

#include "app/store/record_store.h"
#include "sim/background_simulator.h"
#include "tests/history/history_fixture.h"
#include "tests/support/host/process.h"
#include "view/render.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Drives kvhost as child processes and judges it from outside, by exit status, output and what
// lands on disk. The polling tests start a simulator, let poll store records, disturb some runs
// with a SIGKILL or a filled disk, and compare what the poller told with the rows found. The
// export, chart and alarm tests mostly start from a history made by site_history and check the
// printed table or the drawn chart. Children inherit this process's environment, so TZ is set here
// before any test runs, and PATH is changed around single runs and put back.
const bool kUtc = (setenv("TZ", "UTC", 1), tzset(), true);
constexpr std::int64_t kStart = 1715936587;  // 2024-05-17T09:03:07Z

// Gives a simulator with a single unit at this address. Polling address 1 stores records under the
// unit name slave-1, which the tests below rely on.
sim::SimulatorOptions slave(int address) {
  sim::SimulatorOptions options;
  options.slaves = {address};
  return options;
}

// Counts lines, not occurrences: the comparison adds 0 or 1, so a line holding the part twice
// still counts once.
int count_lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines_of(text)) count += line.find(part) != std::string::npos;
  return count;
}

// Expects one JSON document, so output of several lines must be split first. A parse failure marks
// the test failed but still returns, and the caller goes on with whatever value was filled in.
Json::Value parsed(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// Every record in the database, as SQLite itself reads it.
std::vector<std::vector<unsigned char>> stored_records(const std::string& file) {
  std::vector<std::vector<unsigned char>> records;
  sqlite3* connection = nullptr;
  sqlite3_stmt* statement = nullptr;
  // If the open or the prepare fails, the statement stays null and the result is empty. The
  // clean-up below still runs, as SQLite accepts null in both finalize and close, and the caller
  // notices through the row count.
  if ((connection = open_every_record(file)) != nullptr &&
      sqlite3_prepare_v2(connection, "SELECT record FROM records ORDER BY rowid", -1, &statement,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      // SQLite owns this buffer and may reuse it at the next step, so the bytes are copied into a
      // vector of their own before the loop goes on.
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0));
      records.emplace_back(data, data + sqlite3_column_bytes(statement, 0));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(connection);
  return records;
}

// Every row a whole record of the simulator's unit, and the database sound.
void expect_sound_history(const std::string& file, std::size_t rows) {
  // Looks at the file's structure first and the contents after: a database can pass the integrity
  // check and still hold wrong or missing records.
  EXPECT_EQ(query_column(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const std::vector<std::vector<unsigned char>> records = stored_records(file);
  EXPECT_EQ(records.size(), rows);
  for (const std::vector<unsigned char>& bytes : records) {
    // Has to stay ahead of the copy, which takes kRecordSize bytes whatever the blob holds. ASSERT
    // leaves the function here, so a short record is not read past its end.
    ASSERT_EQ(bytes.size(), kRecordSize);
    KV7120PD9HX2_Data_t record{};
    std::memcpy(record.bytes, bytes.data(), kRecordSize);
    Json::Value view;
    view::render(record, view);
    // The simulator's unit has fixed readings, so a half-written or zeroed record shows up as
    // another value. Both 23.5 and 50.0 are exact in binary, so plain equality is enough.
    EXPECT_EQ(view["室内温度"].asDouble(), 23.5);
    EXPECT_EQ(view["室内湿度"].asDouble(), 50.0);
  }
}

// What a killed run leaves to compare with the database: its collected output and exit status, and
// the count taken from that output.
struct KilledPoll {
  ProcessResult result;
  int completed = 0;  // the cycles that its standard error says completed
};

// 200 cycles asked for, SIGKILL once 100 views came, after `before_kill`.
KilledPoll kill_mid_run(const std::string& port, const std::string& file,
                        const std::function<void(Process&)>& before_kill) {
  // With no pause between cycles the poller is busy nearly all the time, so a kill may land inside
  // a write. The 5 s timeout matters when the unit falls silent: it outlasts the 1.5 s of quiet
  // that the caller waits for, so the cycle under way is still open at the kill.
  Process poll(poll_command({"--port", port, "--cycles", "200", "--interval", "0", "--timeout-ms",
                             "5000", "--history", file}));
  for (int view = 0; view < 100; ++view) {
    if (!poll.read_line(30s)) {
      // ASSERT cannot be used in a function that returns a value. The failure is recorded and the
      // loop left, so that the child is still killed and waited for below.
      ADD_FAILURE() << "no view " << view;
      break;
    }
  }
  before_kill(poll);
  poll.send_signal(SIGKILL);
  KilledPoll killed{poll.wait(30s), 0};
  // A death by signal is reported in the shell's way, 128 plus the signal number, here 128 + 9 =
  // 137. Any other status means that the poller ended by itself before the kill.
  EXPECT_EQ(killed.result.status, 128 + SIGKILL) << killed.result.err;
  killed.completed = count_lines_with(killed.result.err, " completed in ");
  // The two bounds prove that the kill fell inside the run: 100 views were read before it, and 200
  // completed cycles would mean that nothing was left to interrupt.
  EXPECT_GE(killed.completed, 100);
  EXPECT_LT(killed.completed, 200) << "killed in the middle of the run";
  return killed;
}

TEST(HistoryCrash, KillNineWhileAUnitIsSilentKeepsExactlyTheCompletedCycles) {
  sim::BackgroundSimulator simulator(slave(1));
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  // The unit falls silent: the cycle under way waits for an answer, every cycle before it has
  // told its line; then the kill.
  const KilledPoll killed = kill_mid_run(simulator.port(), file, [&](Process& poll) {
    // The order matters: once the simulator has stopped no new cycle can complete, and the loop
    // then drains the views already on their way until 1.5 s pass without one. Only after that
    // does the caller kill.
    simulator.stop();
    while (poll.read_line(1500ms)) {
    }
  });
  // Equality is exact here because the poller was waiting for an answer when killed, not between
  // storing a record and telling its line.
  expect_sound_history(file, static_cast<std::size_t>(killed.completed));
}

TEST(HistoryCrash, KillNineAtFullSpeedLeavesASoundDatabase) {
  sim::BackgroundSimulator simulator(slave(1));
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  const KilledPoll killed = kill_mid_run(simulator.port(), file, [](Process&) {});
  // The kill lands anywhere, inside a write too. A cycle's record is stored at its end, just
  // before its line: a kill in between leaves one row more than the lines tell, never less.
  const std::size_t rows = stored_records(file).size();
  EXPECT_TRUE(rows == static_cast<std::size_t>(killed.completed) ||
              rows == static_cast<std::size_t>(killed.completed) + 1)
      << rows << " rows, " << killed.completed << " cycles completed";
  // The row count was just read from the same file, so it adds little here; what this call adds is
  // the integrity check and the content of each record.
  expect_sound_history(file, rows);
}

// Counts the stored records of a directory history, one .rec file each. The length test leaves out
// a file named just ".rec", and a directory that cannot be opened counts as 0.
int record_files_in(const std::string& directory) {
  int count = 0;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      count += name.size() > 4 && name.compare(name.size() - 4, 4, ".rec") == 0;
    }
    closedir(dir);
  }
  return count;
}

// One case for each kind of history that poll can write: a database file and a directory of record
// files. They fail with different words, SQLite's own message or the system's text for ENOSPC.
struct FullDiskCase {
  const char* name;
  const char* history;  // on the small disk
  const char* reason;   // how the failure line ends
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const FullDiskCase& c, std::ostream* out) {
  *out << c.name;
}

const FullDiskCase kFullDisks[] = {
    {"database", "site.db", ": database or disk is full"},
    {"directory", "records", ": No space left on device"},
};

class HistoryDiskFull : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(HistoryDiskFull, PollingGoesOnWithOneLineAndStoringResumesWhenSpaceIsBack) {
  SmallDisk disk;
  // Skips when the mount was refused, so the test stays usable without root; the reason is kept in
  // the skip message.
  if (!disk.mounted) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.refused
                 << "): the full-disk case needs root and a mount namespace that allows it";
  }
  sim::BackgroundSimulator simulator(slave(1));
  const std::string history = disk.path + "/" + GetParam().history;
  constexpr int kCycles = 24;
  Process poll(poll_command({"--port", simulator.port(), "--cycles", std::to_string(kCycles),
                             "--interval", "0.1", "--timeout-ms", "3000", "--history", history}));
  // Three cycles are published while there is still room, so the history exists and has been
  // written before the disk fills.
  for (int view = 0; view < 3; ++view) ASSERT_TRUE(poll.read_line(30s));
  disk.fill("filler");
  // Six more views have to arrive while the disk is full, which shows that a failed store does not
  // hold back publishing and leaves time for at least one record to be lost.
  for (int view = 0; view < 6; ++view) ASSERT_TRUE(poll.read_line(30s)) << "polling goes on";
  // Removing the filler is what gives the space back. Without it the check for resumed storing
  // further down could not hold, so the test stops here on failure.
  ASSERT_EQ(std::remove((disk.path + "/filler").c_str()), 0);
  // Waits for the remaining cycles to run; the output collected here holds the views not yet taken
  // by read_line.
  const ProcessResult result = poll.wait(60s);

  EXPECT_EQ(result.status, 1) << "some records asked for were not stored\n" << result.err;
  // Nine views were already read, 3 before the disk was filled and 6 after, so 24 - 9 = 15 are
  // left in the collected output.
  EXPECT_EQ(count_lines_with(result.out, "{"), kCycles - 9) << "every cycle published its view";
  // The number of lost records depends on timing, so it is taken from the cycle lines and then
  // held against the poller's final count and against what is on disk.
  const int lost = count_lines_with(result.err, ", not stored");
  EXPECT_EQ(count_lines_with(result.err, " completed in "), kCycles);
  EXPECT_GE(lost, 1) << result.err;
  // One line naming the reason, then the count at the end.
  std::vector<std::string> told;
  for (const std::string& line : lines_of(as_kvhost_lines(result.err))) {
    if (line.rfind("kvhost: history: ", 0) == 0) told.push_back(line);
  }
  // Exactly two lines however many records were lost: the reason is told once, not again for each
  // failed cycle, and the total comes at the end.
  ASSERT_EQ(told.size(), 2u) << result.err;
  EXPECT_EQ(told[0].rfind("kvhost: history: cannot store a record in " + history + ": ", 0), 0u)
      << told[0];
  EXPECT_EQ(told[0].substr(told[0].size() - std::strlen(GetParam().reason)), GetParam().reason);
  // With 7 records lost, for example, the line must read "7 of 24 records not stored".
  EXPECT_EQ(told[1], "kvhost: history: " + std::to_string(lost) + " of " + std::to_string(kCycles) +
                         " records not stored");
  std::string last_cycle;
  for (const std::string& line : lines_of(result.err)) {
    // Each match overwrites the one before, so the loop ends with the line of the last cycle,
    // which ran after the space came back.
    if (line.find(" completed in ") != std::string::npos) last_cycle = line;
  }
  EXPECT_EQ(last_cycle.find("not stored"), std::string::npos) << "storing resumed: " << last_cycle;
  if (std::string(GetParam().history) == "site.db") {
    EXPECT_EQ(query_column(history, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The rows must be the cycles asked for less those reported lost: with 7 lost, 24 - 7 = 17.
    // One more or one less means that a cycle line told something untrue.
    EXPECT_EQ(query_column(history, "SELECT count(*) FROM records"),
              std::vector<std::string>{std::to_string(kCycles - lost)});
  } else {
    EXPECT_EQ(record_files_in(history), kCycles - lost);
  }
}

INSTANTIATE_TEST_SUITE_P(History, HistoryDiskFull, ::testing::ValuesIn(kFullDisks),
                         [](const auto& param) { return std::string(param.param.name); });

// A site of three units: each round's line says which records were not stored, as each
// unit's cycle line would.
TEST(HistorySite, TheRoundLineSaysWhatWasNotStoredOnAFullDisk) {
  SmallDisk disk;
  if (!disk.mounted) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.refused
                 << "): the full-disk case needs root and a mount namespace that allows it";
  }
  sim::SimulatorOptions three;
  three.slaves = {1, 2, 3};
  sim::BackgroundSimulator simulator(three);
  const std::string history = disk.path + "/site.db";
  // Three units give three views a round, one line each in ndjson. The 6 views read first are
  // therefore two rounds with room on the disk, and the 9 after the filling are three rounds
  // without.
  Process poll(
      poll_command({"--port", simulator.port(), "--slave", "1,2,3", "--cycles", "12", "--interval",
                    "0.1", "--timeout-ms", "3000", "--format", "ndjson", "--history", history}));
  for (int view = 0; view < 6; ++view) ASSERT_TRUE(poll.read_line(30s));
  disk.fill("filler");
  for (int view = 0; view < 9; ++view) ASSERT_TRUE(poll.read_line(30s)) << "polling goes on";
  ASSERT_EQ(std::remove((disk.path + "/filler").c_str()), 0);
  const ProcessResult result = poll.wait(60s);
  EXPECT_EQ(result.status, 1) << result.err;
  int rounds = 0;
  int unstored = 0;
  std::string last;
  for (const std::string& line : lines_of(result.err)) {
    // Picks out the round lines in which all three units answered. Counting 12 of them further
    // down shows that the full disk cost no unit its answer in any round.
    if (line.find(": 3 of 3 units in ") == std::string::npos) continue;
    ++rounds;
    last = line;
    // Matches just the rounds that lost all three records. A round that lost one or two would not
    // be counted here, and the row count below would then disagree.
    if (line.find("; not stored: slave-1, slave-2, slave-3") != std::string::npos) ++unstored;
  }
  EXPECT_EQ(rounds, 12) << result.err;
  EXPECT_GE(unstored, 1) << result.err;
  // With 4 rounds not stored, for example, 3 * (12 - 4) = 24 rows must be there.
  EXPECT_EQ(query_column(history, "SELECT count(*) FROM records"),
            std::vector<std::string>{std::to_string(3 * (12 - unstored))})
      << "each round said not stored lost its three records, and only those";
  EXPECT_EQ(last.find("not stored"), std::string::npos) << "storing resumed: " << last;
}

TEST(HistoryRetention, KeepRecordsPrunesEachUnitToItsCount) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  {
    // The inner block ends this simulator before the next one starts; the database file carries
    // the history from one run to the next.
    sim::BackgroundSimulator one(slave(1));
    const ProcessResult first = run(poll_command(
        {"--port", one.port(), "--cycles", "5", "--interval", "0", "--history", file}));
    ASSERT_EQ(first.status, 0) << first.err;
  }
  {
    sim::BackgroundSimulator two(slave(2));
    const ProcessResult second =
        run(poll_command({"--port", two.port(), "--slave", "2", "--cycles", "6", "--interval", "0",
                          "--history", file, "--keep-records", "3"}));
    ASSERT_EQ(second.status, 0) << second.err;
  }
  // The second run polled slave-2 alone, so its limit of 3 cut the 6 new records of slave-2 and
  // left the 5 of slave-1 as they were.
  EXPECT_EQ(query_column(file, "SELECT unit || ' ' || count(*) FROM records GROUP BY unit"),
            (std::vector<std::string>{"slave-1 5", "slave-2 3"}));
  {
    // Now slave-1 has 5 + 1 = 6 records and a limit of 2, so 2 stay. The 3 of slave-2 must remain
    // although the limit is lower, as that unit is not polled in this run.
    sim::BackgroundSimulator one(slave(1));
    const ProcessResult third =
        run(poll_command({"--port", one.port(), "--cycles", "1", "--interval", "0", "--history",
                          file, "--keep-records", "2"}));
    ASSERT_EQ(third.status, 0) << third.err;
  }
  const ProcessResult summary = run(kvhost({"history", file, "--summary"}));
  ASSERT_EQ(summary.status, 0) << summary.err;
  const std::vector<std::string> lines = lines_of(summary.out);
  ASSERT_EQ(lines.size(), 3u) << summary.out;
  EXPECT_EQ(lines[0], "unit,first,last,records");
  EXPECT_EQ(lines[1].substr(0, 8), "slave-1,");
  // The comma belongs to the comparison: it makes the whole last field 2, where a bare "2" would
  // also match 12.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), ",2");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 2), ",3");

  // Pruning applies to a database alone. The combination is refused from the arguments, so no
  // simulator is needed and the port can be /dev/null.
  const ProcessResult directory_pruning = run(
      poll_command({"--port", "/dev/null", "--history", folder / "records", "--keep-days", "3"}));
  EXPECT_EQ(directory_pruning.status, 2);
  EXPECT_NE(directory_pruning.err.find("prune a history database (FILE.db)"), std::string::npos)
      << directory_pruning.err;
}

TEST(HistoryExport, TimeRangeGivesExactlyTheRowsInsideIt) {
  // The expected times below are written with +00:00, which holds only when the child runs in UTC.
  // Asserting the constant ties this test to the TZ setting.
  ASSERT_TRUE(kUtc);
  ScratchDirectory folder;
  const std::string file = site_history(folder);
  // The bounds are given in two zones on purpose of the check: 17:08:07+08:00 is 09:08:07Z. The
  // row at exactly 09:05:07 is included, while the expected output has none at 09:08:07, so the
  // range takes its start and leaves out its end.
  const ProcessResult unit =
      run(kvhost({"history", file, "--unit", "ahu-1", "--from", "2024-05-17T09:05:07Z", "--to",
                  "2024-05-17T17:08:07+08:00", "--points", "indoor_temperature,indoor_humidity"}));
  ASSERT_EQ(unit.status, 0) << unit.err;
  EXPECT_EQ(unit.out,
            "time,unit,indoor_temperature,indoor_humidity\n"
            "2024-05-17T09:05:07+00:00,ahu-1,20.2,42\n"
            "2024-05-17T09:06:07+00:00,ahu-1,20.3,43\n"
            "2024-05-17T09:07:07+00:00,ahu-1,20.4,44\n");

  // Times without a zone are read as local time, which is UTC here. Without --unit the records of
  // both units come merged by time, so the 09:05:37 row of ahu-2 falls between two rows of ahu-1.
  const ProcessResult every_unit =
      run(kvhost({"history", file, "--from", "2024-05-17 09:05", "--to", "2024-05-17 09:08",
                  "--points", "indoor_temperature", "--format", "ndjson"}));
  ASSERT_EQ(every_unit.status, 0) << every_unit.err;
  const std::vector<std::string> rows = lines_of(every_unit.out);
  // Stops the test on another row count, as the loop below indexes the expected list by row.
  ASSERT_EQ(rows.size(), 5u) << every_unit.out;
  const std::vector<std::pair<const char*, double>> expected{
      {"ahu-1", 20.2}, {"ahu-2", 30.0}, {"ahu-1", 20.3}, {"ahu-1", 20.4}, {"ahu-2", 30.0}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json::Value row = parsed(rows[i]);
    EXPECT_EQ(row["unit"].asString(), expected[i].first) << rows[i];
    EXPECT_EQ(row["indoor_temperature"].asDouble(), expected[i].second) << rows[i];
  }
  EXPECT_EQ(parsed(rows[1])["time"].asString(), "2024-05-17T09:05:37+00:00");
}

TEST(HistoryExport, CsvOfARecordHoldsTheValuesOfItsView) {
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  {
    sim::BackgroundSimulator simulator(slave(1));
    const ProcessResult polled =
        run(poll_command({"--port", simulator.port(), "--cycles", "1", "--history", file}));
    ASSERT_EQ(polled.status, 0) << polled.err;
  }
  const ProcessResult table = run(kvhost(
      {"history", file, "--points",
       "indoor_temperature,indoor_humidity,outdoor_temperature,run_indication,update_time"}));
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = lines_of(table.out);
  ASSERT_EQ(lines.size(), 2u) << table.out;
  EXPECT_EQ(lines[0],
            "time,unit,indoor_temperature,indoor_humidity,outdoor_temperature,run_indication,"
            "update_time");
  const ProcessResult views = run(kvhost({"history", file, "--format", "view"}));
  ASSERT_EQ(views.status, 0) << views.err;
  // The whole output can be parsed as one document because a single cycle was stored and so a
  // single view comes out.
  const Json::Value view = parsed(views.out);
  // The simulator's unit: indoor 23.5 °C and 50.0 %, outdoor 31.5 °C, running.
  EXPECT_EQ(view["室内温度"].asDouble(), 23.5);
  EXPECT_EQ(view["室内湿度"].asDouble(), 50.0);
  EXPECT_EQ(view["室外温度"].asDouble(), 31.5);
  EXPECT_EQ(view["运行指示"].asString(), "开");
  // Joins the fields as the CSV must show them: 50.0 is printed as 50, and the update time, which
  // differs from run to run, is taken from the view. The leading comma makes the comparison start
  // at a field boundary.
  const std::string values = ",slave-1,23.5,50,31.5,开," + view["更新时间"].asString();
  // Guards the subtraction below: on a shorter line the unsigned difference would wrap round and
  // substr would throw.
  ASSERT_GT(lines[1].size(), values.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - values.size()), values) << lines[1];
}

TEST(HistoryResume, HandsTheUnitsNewestRecordToTheDevice) {
  sim::BackgroundSimulator simulator(slave(1));
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  const ProcessResult polled = run(poll_command(
      {"--port", simulator.port(), "--cycles", "2", "--interval", "0", "--history", file}));
  ASSERT_EQ(polled.status, 0) << polled.err;
  // With 0 cycles nothing is read from the unit, so the values in the printed view must come from
  // the stored record.
  const ProcessResult resumed =
      run(poll_command({"--port", simulator.port(), "--cycles", "0", "--resume", file}));
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("resumed from " + file + ", unit slave-1, stored "), std::string::npos)
      << resumed.err;
  Json::Value view = parsed(resumed.out);
  EXPECT_EQ(view["室内温度"].asDouble(), 23.5);
  EXPECT_EQ(query_column(file, "SELECT count(*) FROM records"), std::vector<std::string>{"2"})
      << "resuming alone stores nothing";

  // The database holds records of slave-1 alone. Asking for slave-2 must say that there is nothing
  // to resume, not hand over another unit's record.
  const ProcessResult other_unit = run(poll_command(
      {"--port", simulator.port(), "--slave", "2", "--cycles", "0", "--resume", file}));
  EXPECT_NE(other_unit.err.find("nothing to resume: no stored record of unit slave-2"),
            std::string::npos)
      << other_unit.err;
}

// One command line that must be refused, with a part of the message expected for it. The same "DB"
// placeholder may stand in the message, where the test puts in the real path.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;  // after "kvhost"; "DB" is the site's database
  const char* named;
};

// clang-format off
const UsageCase kUsageErrors[] = {
  {"unknown_point",   {"history", "DB", "--points", "indoor_temperature,no_such_point"}, "no point \"no_such_point\""},
  {"bad_time",        {"history", "DB", "--from", "yesterday"},                           "\"yesterday\" is not a time"},
  {"missing_db",      {"history", "/nonexistent/site.db"},                                "no history database /nonexistent/site.db"},
  {"a_directory",     {"history", "/tmp"},                                                "is a directory of record files"},
  {"plot_suffix",     {"plot", "DB", "--points", "indoor_temperature", "-o", "t.pdf"},    "ending in .svg or .png"},
  {"plot_text_point", {"plot", "DB", "--points", "update_time", "-o", "t.svg"},           "point update_time is a text"},
  {"alarms_open_from", {"alarms", "DB", "--open", "--from", "-1d"},                       "--from does not apply"},
  {"alarms_bad_time", {"alarms", "DB", "--to", "soon"},                                    "\"soon\" is not a time"},
  {"plot_two_units",  {"plot", "DB", "--points", "indoor_temperature", "--from", "2024-05-17", "-o", "t.svg"},
                      "several units in that time range (ahu-1, ahu-2): choose one with --unit"},
  {"history_no_unit", {"history", "DB", "--unit", "slave-9"},                              "no record of a unit named slave-9 in DB; its units: ahu-1, ahu-2"},
  {"plot_no_unit",    {"plot", "DB", "--unit", "slave-9", "--points", "indoor_temperature", "-o", "t.svg"},
                      "no record of a unit named slave-9 in DB; its units: ahu-1, ahu-2"},
  {"alarms_no_unit",  {"alarms", "DB", "--unit", "slave-9"},                               "no record of a unit named slave-9 in DB; its units: ahu-1, ahu-2"},
  {"unit_line_break", {"history", "DB", "--unit", "ahu-1\nahu-2"},                         "--unit: a unit's name holds no control character"},
};
// clang-format on

void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.name;
}

class HistoryUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(HistoryUsage, IsOneLineAndExitStatus2) {
  ScratchDirectory folder;
  const std::string file = site_history(folder);
  std::vector<std::string> arguments = GetParam().arguments;
  // Puts real paths in place of the placeholders. Chart names are moved into the scratch folder as
  // well, so a command that wrote a chart after all would not leave it in the working directory.
  for (std::string& argument : arguments) {
    if (argument == "DB") argument = file;
    if (argument == "t.svg" || argument == "t.pdf") argument = folder / argument;
  }
  const ProcessResult result = run(kvhost(arguments));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
  std::string named = GetParam().named;
  // Searches with the leading space so that the two letters match as a word, then skips that space
  // and replaces 2 characters: "in DB; its units" becomes "in " plus the path plus "; its units".
  if (const std::size_t at = named.find(" DB"); at != std::string::npos)
    named.replace(at + 1, 2, file);
  EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Kvhost, HistoryUsage, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& param) { return std::string(param.param.name); });

// Reads the file byte for byte, as the PNG check needs. A file that cannot be opened gives an
// empty string, which the callers' comparisons then catch.
std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Each plotted group of the SVG as "title|title...: paths", as Python's XML parser reads it.
constexpr const char* kSvgGroups = R"py(
import sys, xml.etree.ElementTree as tree
svg = '{http://www.w3.org/2000/svg}'
for group in tree.parse(sys.argv[1]).getroot().iter(svg + 'g'):
    if group.get('id', '').startswith('gnuplot_plot_'):
        texts = [t.text for t in group.iter(svg + 'text')]
        print('|'.join(texts) + ': ' + str(len(list(group.iter(svg + 'path')))))
)py";

// The y axis labels of the SVG (texts turned a quarter), in the order drawn.
constexpr const char* kSvgAxes = R"py(
import sys, xml.etree.ElementTree as tree
svg = '{http://www.w3.org/2000/svg}'
for group in tree.parse(sys.argv[1]).getroot().iter(svg + 'g'):
    if 'rotate(270)' in group.get('transform', ''):
        for text in group.iter(svg + 'text'):
            if text.text and text.text.strip() not in ('', 'local time'):
                print(text.text.strip())
)py";

// PATH with an fc-list of our own in front, answering whether a Chinese font is installed.
class FontList {
 public:
  // Changes PATH for the whole process, so an object must be made before the child is started and
  // live until it has ended. The folder is a member and so exists before this body runs.
  explicit FontList(bool chinese) {
    const std::string script = folder / "fc-list";
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // on disk before it is made executable and run.
    std::ofstream(script) << "#!/bin/sh\nexit " << (chinese ? 0 : 1) << "\n";
    chmod(script.c_str(), 0755);
    saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
    // The folder goes in front so that this fc-list is found first, while the saved rest keeps
    // gnuplot and other programs reachable.
    setenv("PATH", (folder.path + ":" + saved).c_str(), 1);
  }
  // The destructor body runs before the members are destroyed, so PATH stops naming the folder
  // before the folder object goes.
  ~FontList() { setenv("PATH", saved.c_str(), 1); }

 private:
  ScratchDirectory folder;
  std::string saved;
};

struct LegendCase {
  const char* name;
  bool chinese_font;
  std::vector<std::string> groups;  // each legend and its paths
};

void PrintTo(const LegendCase& c, std::ostream* out) {
  *out << c.name;
}

// The strings are what the kSvgGroups script prints: the texts of a group, then its number of
// paths. Each measured point is one line and so one path, while the alarm's entry has 0 paths, as
// it is shown by shading.
const LegendCase kLegends[] = {
    {"english",
     false,
     {"indoor temperature (°C): 1", "indoor humidity (%): 1",
      "alarm raised: high temperature alarm: 0"}},
    {"with_the_units_labels",
     true,
     {"indoor temperature 室内温度 (°C): 1", "indoor humidity 室内湿度 (%): 1",
      "alarm raised: high temperature alarm: 0"}},
};

class PlotLegend : public ::testing::TestWithParam<LegendCase> {};

TEST_P(PlotLegend, NamesEachLineAndTheAlarmsAndTheChartItsUnitAndRange) {
  ASSERT_TRUE(kUtc);
  ScratchDirectory folder;
  const std::string file = site_history(folder);
  const std::string chart = folder / "trend.svg";
  // Settles the answer about fonts whatever this machine has installed; it decides whether the
  // legend carries the Chinese label as well.
  const FontList fonts(GetParam().chinese_font);
  const ProcessResult plotted =
      run(kvhost({"plot", file, "--unit", "ahu-1", "--from", "2024-05-17", "--points",
                  "indoor_temperature,indoor_humidity", "-o", chart}));
  ASSERT_EQ(plotted.status, 0) << plotted.err;
  EXPECT_EQ(plotted.err, "") << "nothing of gnuplot's on the terminal";
  const ProcessResult parsed_svg = run({"/usr/bin/python3", "-c", kSvgGroups, chart});
  ASSERT_EQ(parsed_svg.status, 0) << parsed_svg.err;
  EXPECT_EQ(lines_of(parsed_svg.out), GetParam().groups);
  const std::string svg = file_text(chart);
  // The title is expected to start at 09:03, the time of the first record, although --from names
  // midnight: it tells the span of the records, not the range asked for.
  EXPECT_NE(svg.find("rgb(246, 198, 198)"), std::string::npos) << "the shade";
  EXPECT_NE(svg.find("<title>ahu-1: 2024-05-17 09:03 to 2024-05-17 09:12</title>"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Plot, PlotLegend, ::testing::ValuesIn(kLegends),
                         [](const auto& param) { return std::string(param.param.name); });

// Three days of one unit every 10 s (25,920 records): the indoor temperature flat at 23.5 °C
// but for one record of 40 °C, the humidity flat, the high-temperature alarm flapping with
// every other record.
std::string flapping_history(const ScratchDirectory& folder) {
  const std::string file = folder / "site.db";
  std::string error;
  const std::unique_ptr<app::RecordStore> history =
      app::open_record_store(file, app::StoreAccess::store, {}, error);
  EXPECT_TRUE(history) << error;
  // All the records are stored within one round, closed by end_round after the loop. Both store
  // and end_round give a value that tests false on success.
  history->begin_round();
  for (unsigned i = 0; i < 3 * 8640; ++i) {
    // Readings are in tenths, so 235 is 23.5 °C and 400 is 40 °C. Odd records carry the alarm,
    // which makes 12,960 separate raisings; record 12345 is odd, so the spike falls on a raised
    // one.
    const KV7120PD9HX2_Data_t record = measured_record(i == 12345 ? 400 : 235, 500, i % 2 == 1);
    EXPECT_FALSE(history->store(
        "ahu-1", 1, std::chrono::system_clock::time_point(std::chrono::seconds(kStart + 10 * i)),
        record.bytes, kRecordSize));
  }
  EXPECT_FALSE(history->end_round());
  return file;
}

TEST(Plot, ALongFlappingRangeIsThinnedToTheChartKeepingItsSpike) {
  ScratchDirectory folder;
  const std::string file = flapping_history(folder);
  const std::string chart = folder / "trend.svg";
  // No --unit is needed as this database holds a single unit; with two units in the range the
  // command is refused, as the usage cases show.
  const ProcessResult plotted = run(kvhost({"plot", file, "--from", "2024-05-17", "--points",
                                            "indoor_temperature,indoor_humidity", "-o", chart}));
  ASSERT_EQ(plotted.status, 0) << plotted.err;
  EXPECT_EQ(plotted.err, "") << "a flat line gives no warning";
  const std::string svg = file_text(chart);
  // Two points over 25,920 records would be 51,840 positions if all were drawn; the limit on size
  // shows that they were thinned.
  EXPECT_LT(svg.size(), 1000000u);
  std::size_t shades = 0;
  // Counts each occurrence of the shade's colour by searching again from one character past the
  // last match.
  for (std::size_t at = svg.find("rgb(246, 198, 198)"); at != std::string::npos;
       at = svg.find("rgb(246, 198, 198)", at + 1)) {
    ++shades;
  }
  // The alarm is raised 12,960 times, so drawing each raising by itself would give thousands of
  // shades. At most 3 means that the neighbouring ones were merged.
  EXPECT_GE(shades, 2u);
  EXPECT_LE(shades, 3u) << "one span across the whole range, and its legend";
  // The y axis of the temperature reaches the spike.
  EXPECT_NE(svg.find("<text> 40</text>"), std::string::npos);
}

TEST(Plot, AThirdUnitOfMeasureGetsAPanelOfItsOwn) {
  ScratchDirectory folder;
  const std::string file = site_history(folder);
  const std::string chart = folder / "trend.svg";
  const FontList fonts(false);
  const ProcessResult plotted =
      run(kvhost({"plot", file, "--unit", "ahu-1", "--from", "2024-05-17", "--points",
                  "indoor_temperature,indoor_humidity,system_pressure_1", "-o", chart}));
  ASSERT_EQ(plotted.status, 0) << plotted.err;
  const ProcessResult parsed_svg = run({"/usr/bin/python3", "-c", kSvgAxes, chart});
  ASSERT_EQ(parsed_svg.status, 0) << parsed_svg.err;
  // The labels are compared in the order drawn, so this checks their places as well as that all
  // three are there.
  EXPECT_EQ(lines_of(parsed_svg.out), (std::vector<std::string>{"°C", "%", "bar"}));
}

TEST(Plot, OntoAFullDiskFailsAndLeavesNoFile) {
  SmallDisk disk;
  if (!disk.mounted) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.refused
                 << "): the full-disk case needs root and a mount namespace that allows it";
  }
  ScratchDirectory folder;
  // The history lies in its own folder, off the small disk, so reading it works and the write of
  // the chart is what fails.
  const std::string file = site_history(folder);
  disk.fill("filler");
  const std::string chart = disk.path + "/trend.svg";
  const ProcessResult plotted = run(kvhost({"plot", file, "--unit", "ahu-1", "--from", "2024-05-17",
                                            "--points", "indoor_temperature", "-o", chart}));
  // Status 1 tells a failure while working; the tests here expect 2 for a wrong command line or a
  // missing gnuplot.
  EXPECT_EQ(plotted.status, 1);
  EXPECT_EQ(
      lines_of(as_kvhost_lines(plotted.err)),
      std::vector<std::string>{"kvhost: cannot write " + chart + ": No space left on device"});
  DIR* dir = opendir(disk.path.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    // Compares by prefix, so a partly written chart is caught, and so is a temporary file whose
    // name begins with the chart's. The filler is still there and does not match.
    EXPECT_NE(std::string(entry->d_name).rfind("trend", 0), 0u) << "left behind: " << entry->d_name;
  }
  closedir(dir);
}

TEST(Plot, PngIsAPng) {
  ScratchDirectory folder;
  const std::string file = site_history(folder);
  const std::string chart = folder / "trend.png";
  const ProcessResult plotted = run(kvhost({"plot", file, "--unit", "ahu-2", "--from", "2024-05-17",
                                            "--points", "indoor_temperature", "-o", chart}));
  ASSERT_EQ(plotted.status, 0) << plotted.err;
  // These 8 bytes are the signature that opens a PNG file. The length is passed along so that
  // exactly 8 bytes are compared.
  EXPECT_EQ(file_text(chart).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(Plot, WithoutGnuplotIsOneLineAndExitStatus2) {
  ScratchDirectory folder;
  const std::string file = site_history(folder);
  const std::string chart = folder / "trend.svg";
  // Copied into a string of its own, since the pointer from getenv may no longer hold once setenv
  // has changed the variable.
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  const ProcessResult plotted = run(kvhost({"plot", file, "--unit", "ahu-1", "--from", "2024-05-17",
                                            "--points", "indoor_temperature", "-o", chart}));
  // Put back straight after the run and ahead of the assertions: a failing ASSERT returns from the
  // test and would leave the later tests without a usable PATH.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(plotted.status, 2);
  ASSERT_EQ(lines_of(plotted.err).size(), 1u) << plotted.err;
  EXPECT_NE(plotted.err.find("gnuplot is not installed"), std::string::npos) << plotted.err;
  // The refusal must come without traces: neither the chart nor a file named after it may be in
  // the folder, which still holds the history.
  DIR* dir = opendir(folder.path.c_str());
  ASSERT_NE(dir, nullptr);
  while (const dirent* entry = readdir(dir)) {
    EXPECT_NE(std::string(entry->d_name).rfind("trend", 0), 0u) << "left behind: " << entry->d_name;
  }
  closedir(dir);
}

TEST(Alarms, ListsEachChangeAndWhatIsRaised) {
  ASSERT_TRUE(kUtc);
  ScratchDirectory folder;
  const std::string file = site_history(folder);
  const ProcessResult changes = run(kvhost({"alarms", file, "--unit", "ahu-1"}));
  ASSERT_EQ(changes.status, 0) << changes.err;
  EXPECT_EQ(changes.out,
            "time,unit,alarm,label,change\n"
            "2024-05-17T09:06:07+00:00,ahu-1,high_temperature_alarm,高温报警,raised\n"
            "2024-05-17T09:09:07+00:00,ahu-1,high_temperature_alarm,高温报警,cleared\n");
  // 09:08:00 lies between the raising at 09:06:07 and the clearing at 09:09:07, so the alarm
  // counts as open and is listed with the time it was raised.
  const ProcessResult then =
      run(kvhost({"alarms", file, "--open", "--to", "2024-05-17T09:08:00Z"}));
  ASSERT_EQ(then.status, 0) << then.err;
  EXPECT_EQ(then.out,
            "unit,alarm,label,since\n"
            "ahu-1,high_temperature_alarm,高温报警,2024-05-17T09:06:07+00:00\n");
  // Without --to the state after the last record counts. The alarm was cleared by then, so the
  // header stands alone and the status is still 0.
  const ProcessResult now = run(kvhost({"alarms", file, "--open"}));
  ASSERT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(now.out, "unit,alarm,label,since\n");
  // A unit that has records but no alarm changes gives just the header, unlike an unknown unit,
  // which is refused in the usage cases.
  const ProcessResult none = run(kvhost({"alarms", file, "--unit", "ahu-2"}));
  EXPECT_EQ(none.out, "time,unit,alarm,label,change\n");
}

TEST(HistoryHelp, SaysHowToGetATableOut) {
  const ProcessResult help = run(kvhost({"history", "--help"}));
  EXPECT_EQ(help.status, 0);
  // Asked-for help goes to standard output with status 0. The last entry checks that the text
  // shows a time counted back from now, not just the option names.
  for (const char* part : {"--from", "--to", "--points", "--format", "--summary", "-24h"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace kv::test
