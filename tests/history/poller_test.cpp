// kvhost poll writing a history database or a record folder while the clock is wrong (run
// under faketime), beside a second poller, and read by a user who may not write its folder:
// separate processes against the simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <tuple>

#include "sim/background_simulator.h"
#include "tests/history/history_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

const bool kUtc = (setenv("TZ", "UTC", 1), tzset(), true);
constexpr const char* kFaketime = "/usr/bin/faketime";
constexpr const char* kSetpriv = "/usr/bin/setpriv";

int count_lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines_of(text)) count += line.find(part) != std::string::npos;
  return count;
}

// kvhost poll on the simulator, the clock moved by `offset` ("-1d", "+400d"; "" for none).
ProcessResult poll(const sim::BackgroundSimulator& simulator, const std::string& offset,
                   const std::vector<std::string>& options) {
  std::vector<std::string> arguments{"--interval", "0", "--timeout-ms", "3000"};
  if (simulator.tcp_port() != 0) {
    arguments.insert(arguments.end(),
                     {"--tcp", "127.0.0.1:" + std::to_string(simulator.tcp_port())});
  } else {
    arguments.insert(arguments.end(), {"--port", simulator.port()});
  }
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<std::string> command = poll_command(arguments);
  if (!offset.empty()) {
    // faketime preloads its library: a kvhost built with AddressSanitizer is told to accept it.
    const char* asan_options = getenv("ASAN_OPTIONS");
    const std::string asan =
        std::string("ASAN_OPTIONS=") + (asan_options != nullptr ? asan_options : "") +
        (asan_options != nullptr && *asan_options != '\0' ? ":" : "") + "verify_asan_link_order=0";
    command.insert(command.begin(), {"/usr/bin/env", asan, kFaketime, "-f", offset});
  }
  return run(command);
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

struct PollRun {
  const char* offset;
  std::vector<std::string> options;  // after --history or --resume PATH
  bool resume;                       // --resume PATH --cycles 0 instead of --history PATH
};

struct ClockStepCase {
  const char* name;
  const char* history;  // in a scratch folder
  std::vector<PollRun> runs;
  // Of the database: the rows kept, those of them dated a day or more back, those dated
  // 300 days or more ahead. Of the folder: the record files.
  int kept;
  int back;
  int ahead;
  const char* resumed;  // the last run resumed from this (after "resumed from PATH")
};

void PrintTo(const ClockStepCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const ClockStepCase kClockSteps[] = {
  // Booted before the clock was set: the records just stored are the newest, whatever their
  // dates say.
  {"database_a_day_back", "site.db",
   {{"", {"--cycles", "6"}, false}, {"-1d", {"--cycles", "3", "--keep-records", "6"}, false},
    {"-1d", {}, true}},
   6, 3, 0, ", unit slave-1, stored "},
  // 400 days ahead: --keep-days 30 ages nothing; back on time, the records stored since are
  // the newest and the ones dated ahead are kept.
  {"database_400_days_ahead", "site.db",
   {{"", {"--cycles", "3"}, false}, {"+400d", {"--cycles", "3", "--keep-days", "30"}, false},
    {"", {"--cycles", "2", "--keep-days", "30"}, false}, {"", {}, true}},
   8, 0, 3, ", unit slave-1, stored TODAY"},
  {"folder_a_day_back", "records",
   {{"", {"--cycles", "2"}, false}, {"-1d", {"--cycles", "2"}, false}, {"", {}, true}},
   4, 0, 0, "/0000000004-"},
  {"folder_400_days_ahead", "records",
   {{"", {"--cycles", "2"}, false}, {"+400d", {"--cycles", "2"}, false},
    {"", {"--cycles", "1"}, false}, {"", {}, true}},
   5, 0, 0, "/0000000005-"},
};
// clang-format on

// Each case on a serial line and over Modbus TCP.
class ClockStep : public ::testing::TestWithParam<std::tuple<ClockStepCase, sim::Transport>> {};

TEST_P(ClockStep, LosesNothingAndResumesTheLastStored) {
  ASSERT_TRUE(kUtc);
  if (access(kFaketime, X_OK) != 0) GTEST_SKIP() << "no " << kFaketime << " (Debian: faketime)";
  const ClockStepCase& step_case = std::get<0>(GetParam());
  sim::BackgroundSimulator simulator({}, std::get<1>(GetParam()));
  ScratchDirectory folder;
  const std::string history = folder / step_case.history;
  ProcessResult last;
  for (const PollRun& step : step_case.runs) {
    std::vector<std::string> options{step.resume ? "--resume" : "--history", history};
    if (step.resume) options.insert(options.end(), {"--cycles", "0"});
    options.insert(options.end(), step.options.begin(), step.options.end());
    last = poll(simulator, step.offset, options);
    ASSERT_EQ(last.status, 0) << step.offset << "\n" << last.err;
  }
  std::string resumed = step_case.resumed;
  const std::size_t marker = resumed.find("TODAY");
  if (marker != std::string::npos) resumed.replace(marker, 5, today());
  EXPECT_NE(last.err.find("resumed from " + history + resumed), std::string::npos) << last.err;
  if (std::string(step_case.history) != "site.db") {
    int files = 0;
    for (const std::string& name : entry_names(history))
      files += name.find(".rec") != std::string::npos;
    EXPECT_EQ(files, step_case.kept);
    return;
  }
  const std::string now = std::to_string(std::time(nullptr));
  EXPECT_EQ(query_column(history, "SELECT count(*) FROM records"),
            std::vector<std::string>{std::to_string(step_case.kept)});
  EXPECT_EQ(query_column(history, "SELECT count(*) FROM records WHERE time < " + now + " - 43200"),
            std::vector<std::string>{std::to_string(step_case.back)});
  EXPECT_EQ(
      query_column(history, "SELECT count(*) FROM records WHERE time > " + now + " + 300 * 86400"),
      std::vector<std::string>{std::to_string(step_case.ahead)});
}

INSTANTIATE_TEST_SUITE_P(History, ClockStep,
                         ::testing::Combine(::testing::ValuesIn(kClockSteps),
                                            ::testing::Values(sim::Transport::pty,
                                                              sim::Transport::modbus_tcp)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) == sim::Transport::pty ? "_serial"
                                                                                   : "_tcp");
                         });

TEST(HistoryDatabase, ASecondPollerIsRefused) {
  sim::BackgroundSimulator simulator({});
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  Process first(poll_command({"--port", simulator.port(), "--interval", "0.2", "--history", file}));
  ASSERT_TRUE(first.read_line(20s)) << first.wait(1s).err;
  // A line of its own, so that only the database is shared.
  sim::BackgroundSimulator other({});
  const ProcessResult second = poll(other, "", {"--cycles", "1", "--history", file});
  EXPECT_EQ(second.status, 2) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(lines_of(second.err), std::vector<std::string>{"kvhost: history database " + file +
                                                           ": in use by another kvhost"});
  first.send_signal(SIGTERM);
  EXPECT_EQ(first.wait(20s).status, 0);
}

// `command` under the service's UMask=0077.
std::vector<std::string> with_umask_0077(const std::vector<std::string>& command) {
  std::vector<std::string> shell{"/bin/sh", "-c", "umask 0077 && exec \"$@\"", "sh"};
  shell.insert(shell.end(), command.begin(), command.end());
  return shell;
}

// `arguments` of kvhost run as nobody, with the supplementary group `group` (none: "").
ProcessResult as_reader(const std::string& group, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{kSetpriv, "--reuid=nobody", "--regid=nogroup",
                                   group.empty() ? "--clear-groups" : "--groups=" + group};
  const std::vector<std::string> reader = kvhost(arguments);
  command.insert(command.end(), reader.begin(), reader.end());
  return run(command);
}

// The three readers, as nobody in the writer's group, who may read the database but not write
// its folder.
void expect_readers_work(const std::string& file, const std::string& group,
                         const std::string& charts, const char* when) {
  const ProcessResult summary = as_reader(group, {"history", file, "--summary"});
  EXPECT_EQ(summary.status, 0) << when << ": " << summary.err;
  EXPECT_EQ(count_lines_with(summary.out, "slave-1,"), 1) << when << ": " << summary.out;
  // The simulator's unit has its filter clogged.
  const ProcessResult raised = as_reader(group, {"alarms", file, "--open"});
  EXPECT_EQ(raised.status, 0) << when << ": " << raised.err;
  EXPECT_EQ(count_lines_with(raised.out, "slave-1,filter_clogged,"), 1) << when << raised.out;
  const ProcessResult plotted = as_reader(group, {"plot", file, "--points", "indoor_temperature",
                                                  "--from", "-1h", "-o", charts + "/t.svg"});
  EXPECT_EQ(plotted.status, 0) << when << ": " << plotted.err;
}

// Written under UMask=0077 as the service writes it: the database and its -wal and -shm are
// 0640, read by the writer's group and nobody else.
TEST(HistoryReaders, WorkForTheWritersGroupWhateverTheUmaskWhileAndAfterThePollerRuns) {
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0) {
    GTEST_SKIP() << "needs root and " << kSetpriv << " to read as nobody";
  }
  sim::BackgroundSimulator simulator({});
  ScratchDirectory folder;
  chmod(folder.path.c_str(), 0755);  // root's: nobody may enter and read, not write
  const std::string charts = folder / "charts";
  mkdir(charts.c_str(), 0777);
  chmod(charts.c_str(), 0777);
  const std::string file = folder / "site.db";
  const std::vector<std::string> poller_command = with_umask_0077(poll_command(
      {"--port", simulator.port(), "--interval", "0.2", "--history", file, "--cycles", "1"}));
  ASSERT_EQ(run(poller_command).status, 0);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    ASSERT_EQ(stat((file + suffix).c_str(), &info), 0) << suffix;
    EXPECT_EQ(info.st_mode & 07777, 0640u) << file << suffix;
  }
  const std::string group = std::to_string(getegid());

  std::vector<std::string> endless = poller_command;
  endless.resize(endless.size() - 2);  // without --cycles 1
  Process poller(endless);
  ASSERT_TRUE(poller.read_line(20s)) << poller.wait(1s).err;
  expect_readers_work(file, group, charts, "while the poller runs");
  poller.send_signal(SIGTERM);
  ASSERT_EQ(poller.wait(20s).status, 0);
  expect_readers_work(file, group, charts, "after the poller stopped");

  // Outside the group: one line naming the file and the permission.
  const ProcessResult stranger = as_reader("", {"history", file, "--summary"});
  EXPECT_EQ(stranger.status, 2) << stranger.err;
  EXPECT_EQ(lines_of(stranger.err),
            std::vector<std::string>{"kvhost: history database " + file +
                                     ": unable to open database file: " + file +
                                     ": permission denied (mode 0640, user 0, group " + group +
                                     "): reading it needs that permission for this user or one "
                                     "of its groups"});
}

struct PlantedLinkCase {
  const char* name;
  const char* suffix;  // of the database's name
};

void PrintTo(const PlantedLinkCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const PlantedLinkCase kPlantedLinks[] = {
  {"shm", "-shm"},
  {"wal", "-wal"},
};
// clang-format on

class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {};

// A link put in the place of one of the database's files is named, to the writer and to the
// readers, and nothing is written through it.
TEST_P(PlantedLink, IsNamedAndNotWrittenThrough) {
  // Over Modbus TCP: no line in doubt to wait out after each start.
  sim::BackgroundSimulator simulator({}, sim::Transport::modbus_tcp);
  ScratchDirectory folder;
  const std::string file = folder / "site.db";
  ASSERT_EQ(poll(simulator, "", {"--cycles", "1", "--history", file}).status, 0);
  const std::string link = file + GetParam().suffix;
  const std::string target = folder / "elsewhere";
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string named = link +
                            " is a symbolic link: kvhost opens the files of a database "
                            "only as themselves; remove the link";

  const ProcessResult writer = poll(simulator, "", {"--cycles", "1", "--history", file});
  EXPECT_NE(writer.status, 0) << writer.err;
  EXPECT_NE(writer.err.find(named), std::string::npos) << writer.err;
  const ProcessResult reader = run(kvhost({"history", file, "--summary"}));
  EXPECT_EQ(reader.status, 2) << reader.err;
  EXPECT_NE(reader.err.find(named), std::string::npos) << reader.err;
  struct stat info {};
  EXPECT_NE(lstat(target.c_str(), &info), 0) << "nothing written through the link";
}

INSTANTIATE_TEST_SUITE_P(HistoryDatabase, PlantedLink, ::testing::ValuesIn(kPlantedLinks),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kv::test
