// kvhost running a site, as separate processes: several units on one line, a silent unit,
// Modbus TCP and RTU-over-TCP gateways, one owner per serial port and commands through the
// running poller. Expected values are the simulator's documented state: temperature setting
// 230 (register 40) until written, indoor temperature 23.5.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Runs kvhost as real processes against a simulated site and judges them by exit status, standard
// output and standard error. Each test starts a simulator, takes the address it prints and passes
// it to poll or command runs. The polls' output lines are parsed into JSON cycles, which are then
// counted per slave or compared with the settings written before. Declaration order matters: the
// simulator comes first in a test, so it is destroyed last and outlives the pollers that use its
// line.
constexpr auto kStartTimeout = 20s;
constexpr auto kRunTimeout = 90s;

// `kvhost simulate` with `options`; its first line of output is where it listens (the
// pseudo-terminal's path, or HOST:PORT). Stopped with SIGTERM, after which it must have ended
// cleanly.
class SiteSimulator {
 public:
  explicit SiteSimulator(std::vector<std::string> options) {
    options.insert(options.begin(), "simulate");
    // Held by pointer because the argument list has to be completed before the process can start.
    // If no line comes within kStartTimeout, `where` stays empty and the constructor does not
    // fail, so a test has to check it where a clear message is wanted.
    process = std::make_unique<Process>(kvhost(options));
    where = process->read_line(kStartTimeout).value_or("");
  }
  // Also runs when an ASSERT leaves the test early, so no simulator is left behind. A simulator
  // that crashed or refused its options fails the test here through its exit status.
  ~SiteSimulator() {
    process->send_signal(SIGTERM);
    const ProcessResult result = process->wait(20s);
    EXPECT_EQ(result.status, 0) << result.err;
  }

  std::string where;

 private:
  std::unique_ptr<Process> process;
};

// The option goes in right after the subcommand: {"poll", "--port", P} becomes poll --plugin PATH
// --port P. `arguments` must therefore hold at least the subcommand, as begin() + 1 is not valid
// on an empty vector.
std::vector<std::string> with_plugin(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin() + 1, {"--plugin", kPluginPath});
  return kvhost(arguments);
}

// The search goes on one character after each hit, so overlapping hits count as well: "aa" is
// found twice in "aaa". The log phrases searched for here cannot overlap themselves.
int count_of(const std::string& text, const std::string& part) {
  int found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// ISO 8601 local time with its offset: 2026-12-18T16:20:00+01:00.
bool is_local_time(const std::string& text) {
  // In the shape, d stands for a digit and + for either sign; other characters must match exactly.
  // Only the form is checked, not the ranges of month or hour. A time ending in "Z" fails already
  // by its length.
  const std::string shape = "dddd-dd-ddTdd:dd:dd+dd:dd";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // isdigit is undefined for negative values, which a plain char can have for bytes above 127;
    // hence the cast.
    const bool fits = shape[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                      : shape[i] == '+' ? text[i] == '+' || text[i] == '-'
                                        : text[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The lines of `text` that hold `unit` (the local time comes first) and `part`.
int lines_with(const std::string& text, const std::string& unit, const std::string& part) {
  int found = 0;
  for (const std::string& line : lines_of(text)) {
    if (line.find(unit) != std::string::npos && line.find(part) != std::string::npos) ++found;
  }
  return found;
}

// The tagged lines of a poll, parsed, in order.
std::vector<Json::Value> tagged_cycles(const std::string& out) {
  std::vector<Json::Value> cycles;
  for (const std::string& line : lines_of(out)) cycles.push_back(parse_view(line));
  return cycles;
}

std::map<int, int> cycles_per_slave(const std::vector<Json::Value>& cycles) {
  // A slave without any cycle gets no entry, rather than a zero. Comparing the whole map with an
  // expected one thus also proves that a silent unit produced no view.
  std::map<int, int> count;
  for (const Json::Value& cycle : cycles) ++count[cycle["slave"].asInt()];
  return count;
}

// `line` is the option that names the connection with its value, such as --port and a path or
// --tcp and HOST:PORT. The function returns void because ASSERT_EQ requires it, and a failed
// ASSERT ends only this helper, not the test that called it. The command has ended on return, so
// the port is free for the next process.
void set_temperature(const std::vector<std::string>& line, int slave, const std::string& value) {
  std::vector<std::string> arguments{"command"};
  arguments.insert(arguments.end(), line.begin(), line.end());
  arguments.insert(arguments.end(), {"--slave", std::to_string(slave), "--timeout-ms", "1000",
                                     "temperature", value});
  const ProcessResult result = run(with_plugin(arguments));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "confirmed\n");
}

TEST(SitePoll, ThreeUnitsOnOneLineEachShowItsOwnUnit) {
  SiteSimulator simulator({"--pty", "--slaves", "1,2,3"});
  ASSERT_FALSE(simulator.where.empty());
  const std::vector<std::string> line{"--port", simulator.where};
  set_temperature(line, 1, "21");
  set_temperature(line, 2, "22");
  set_temperature(line, 3, "24");

  const ProcessResult result =
      run(with_plugin({"poll", "--port", simulator.where, "--slave", "1,2,3", "--cycles", "2",
                       "--interval", "0", "--timeout-ms", "3000"}),
          kRunTimeout);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<Json::Value> cycles = tagged_cycles(result.out);
  ASSERT_EQ(cycles.size(), 6u) << result.err;
  const std::map<int, double> set_point{{1, 210.0}, {2, 220.0}, {3, 240.0}};
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const int slave = static_cast<int>(i % 3) + 1;  // in turn, round after round
    EXPECT_EQ(cycles[i]["slave"].asInt(), slave);
    EXPECT_EQ(cycles[i]["unit"].asString(), "slave-" + std::to_string(slave));
    EXPECT_TRUE(is_local_time(cycles[i]["time"].asString())) << cycles[i]["time"].asString();
    EXPECT_EQ(cycles[i]["view"]["温度设置"].asDouble(), set_point.at(slave));
    EXPECT_EQ(cycles[i]["view"]["室内温度"].asDouble(), 23.5);
  }
  // The view as code 801 gives it, labels in \u escapes (which a JSON reader reads as the
  // UTF-8 labels above), the members in their order.
  EXPECT_NE(result.out.find(R"("\u6e29\u5ea6\u8bbe\u7f6e":)"), std::string::npos);
  EXPECT_EQ(result.out.find("\"温度设置\":"), std::string::npos);
  EXPECT_EQ(lines_of(result.out)[0].rfind("{\"unit\":\"slave-1\",\"slave\":1,\"time\":\"", 0), 0u);
  // One line a round, not one per unit's cycle (those come with --verbose).
  EXPECT_EQ(lines_with(result.err, "round 2: 3 of 3 units in ", " s"), 1) << result.err;
  EXPECT_EQ(count_of(result.err, ": cycle "), 0) << result.err;
}

TEST(SitePoll, UnitsOfTheSettingsFileHaveTheirNamesSettingsAndHistory) {
  SiteSimulator simulator({"--pty", "--slaves", "4,7"});
  // An array and not a pointer to a literal, because mkdtemp writes the folder's final name over
  // the X characters.
  char folder[] = "/tmp/kvhost-site-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string directory = folder;
  const std::string settings = directory + "/site.json";
  {
    // The block around the stream closes it, and so flushes the file, before kvhost reads the
    // settings.
    std::ofstream file(settings);
    file << R"({"port": ")" << simulator.where << R"(", "timeout-ms": 1000,
               "appSetting": {"b_mode": "1"},
               "units": [{"slave": 4, "name": "crac-a"},
                         {"slave": 7, "name": "crac_b", "appSetting": {"b_mode": "2"}}]})";
  }
  const ProcessResult result =
      run(with_plugin({"poll", "--settings", settings, "--cycles", "1", "--interval", "0",
                       "--history", directory + "/history"}),
          kRunTimeout);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<Json::Value> cycles = tagged_cycles(result.out);
  ASSERT_EQ(cycles.size(), 2u) << result.err;
  EXPECT_EQ(cycles[0]["unit"].asString(), "crac-a");
  EXPECT_EQ(cycles[1]["unit"].asString(), "crac_b");
  EXPECT_EQ(cycles[1]["slave"].asInt(), 7);
  for (const char* unit : {"crac-a", "crac_b"}) {
    struct stat info {};
    EXPECT_EQ(stat((directory + "/history/" + unit).c_str(), &info), 0) << unit;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << unit;
  }

  // Each unit resumes from its own folder.
  const ProcessResult resumed = run(with_plugin(
      {"poll", "--settings", settings, "--cycles", "0", "--resume", directory + "/history"}));
  // With --cycles 0 the two views come from the saved history. The --resume option is given the
  // parent folder here, and each unit finds the folder with its own name below it.
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  const std::vector<Json::Value> views = tagged_cycles(resumed.out);
  ASSERT_EQ(views.size(), 2u) << resumed.err;
  EXPECT_EQ(views[0]["unit"].asString(), "crac-a");
  EXPECT_EQ(views[1]["unit"].asString(), "crac_b");
  EXPECT_NE(resumed.err.find("crac_b: resumed from " + directory + "/history/crac_b/"),
            std::string::npos)
      << resumed.err;

  // --slave chooses among the units of the file; the one unit keeps its own history folder.
  const ProcessResult one =
      run(with_plugin({"poll", "--settings", settings, "--slave", "7", "--cycles", "0", "--format",
                       "ndjson", "--resume", directory + "/history/crac_b"}));
  // With a single unit chosen, --resume names that unit's own folder instead of the parent. The
  // ndjson format is asked for so that the line carries the unit's name, which tagged_cycles then
  // reads.
  EXPECT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(tagged_cycles(one.out).size(), 1u) << one.err;
  EXPECT_EQ(tagged_cycles(one.out)[0]["unit"].asString(), "crac_b");
  // Slave 5 is not in the file, and choosing it is a usage error with status 2, unlike status 1
  // for a poll whose cycles failed.
  EXPECT_EQ(run(with_plugin({"poll", "--settings", settings, "--slave", "5"})).status, 2);
  std::system(("rm -rf " + directory).c_str());
}

TEST(SitePoll, UnitsShareOneHistoryDatabaseEachUnderItsName) {
  SiteSimulator simulator({"--pty", "--slaves", "1,2"});
  // Only unit 2 is changed, so the resumed views must differ, 230.0 against 250.0. If the database
  // mixed up the units' records, one of the two checks below would fail.
  set_temperature({"--port", simulator.where}, 2, "25");
  char folder[] = "/tmp/kvhost-site-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string database = std::string(folder) + "/site.db";
  const ProcessResult polled =
      run(with_plugin({"poll", "--port", simulator.where, "--slave", "1,2", "--cycles", "2",
                       "--interval", "0", "--history", database}),
          kRunTimeout);
  EXPECT_EQ(polled.status, 0) << polled.err;
  const ProcessResult resumed = run(with_plugin({"poll", "--port", simulator.where, "--slave",
                                                 "1,2", "--cycles", "0", "--resume", database}));
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  const std::vector<Json::Value> views = tagged_cycles(resumed.out);
  ASSERT_EQ(views.size(), 2u) << resumed.err;
  EXPECT_EQ(views[0]["unit"].asString(), "slave-1");
  EXPECT_EQ(views[0]["view"]["温度设置"].asDouble(), 230.0);
  EXPECT_EQ(views[1]["unit"].asString(), "slave-2");
  EXPECT_EQ(views[1]["view"]["温度设置"].asDouble(), 250.0);
  std::system(("rm -rf " + std::string(folder)).c_str());
}

// Unit 2 never answers: units 1 and 3 complete every round, unit 2 costs one failed exchange
// a round, goes offline after 3 rounds and is then polled every 4th round (rounds 7, 11).
TEST(SitePoll, ASilentUnitNeverStarvesTheOthers) {
  SiteSimulator simulator({"--pty", "--slaves", "1,2,3", "--silent", "2"});
  const ProcessResult result =
      run(with_plugin({"poll", "--port", simulator.where, "--slave", "1,2,3", "--cycles", "12",
                       "--interval", "0", "--timeout-ms", "300", "--retries", "0", "--verbose"}),
          kRunTimeout);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(cycles_per_slave(tagged_cycles(result.out)), (std::map<int, int>{{1, 12}, {3, 12}}));
  EXPECT_EQ(count_of(result.err, "slave-2: cycle "), 5) << result.err;
  for (const char* round : {"1", "2", "3", "7", "11"}) {
    EXPECT_NE(result.err.find(std::string("slave-2: cycle ") + round +
                              " failed at step 11 (coils 128..143): no complete answer within "
                              "300 ms, 1 attempt"),
              std::string::npos)
        << round << "\n"
        << result.err;
  }
  EXPECT_EQ(count_of(result.err, "unit slave-2 (slave 2) is offline"), 1) << result.err;
  EXPECT_EQ(count_of(result.err, "answers again"), 0);
  // Each round in one line too, naming the unit that did not complete and why.
  for (const char* round : {"1", "3", "7", "11"}) {
    EXPECT_EQ(lines_with(result.err, std::string("round ") + round + ": 2 of 3 units in ",
                         " s; slave-2: no answer"),
              1)
        << round << "\n"
        << result.err;
  }
  for (const char* round : {"4", "6", "12"}) {
    EXPECT_EQ(lines_with(result.err, std::string("round ") + round + ": 2 of 3 units in ",
                         " s; slave-2: offline"),
              1)
        << round << "\n"
        << result.err;
  }
}

// Unit 2 leaves its first three requests unanswered: offline after round 3, its answer in
// round 7 brings it back at once.
TEST(SitePoll, AnOfflineUnitComesBackWithItsFirstAnswer) {
  SiteSimulator simulator(
      {"--pty", "--slaves", "1,2", "--drop", "1", "--fault-slave", "2", "--fault-limit", "3"});
  const ProcessResult result =
      run(with_plugin({"poll", "--port", simulator.where, "--slave", "1,2", "--cycles", "9",
                       "--interval", "0", "--timeout-ms", "300", "--retries", "0", "--verbose"}),
          kRunTimeout);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(cycles_per_slave(tagged_cycles(result.out)), (std::map<int, int>{{1, 9}, {2, 3}}));
  EXPECT_EQ(count_of(result.err, "unit slave-2 (slave 2) is offline"), 1) << result.err;
  EXPECT_EQ(count_of(result.err, "unit slave-2 (slave 2) answers again"), 1) << result.err;
  for (const char* round : {"7", "8", "9"}) {
    EXPECT_NE(result.err.find(std::string("slave-2: cycle ") + round + " completed"),
              std::string::npos)
        << round << "\n"
        << result.err;
  }
}

// `option` is given to the simulator as well as to poll and command, so both ends speak the same
// protocol. `line_name` is what kvhost must call the connection in its messages.
struct GatewayCase {
  const char* name;
  const char* option;
  const char* line_name;
};

// clang-format off
const GatewayCase kGateways[] = {
  {"modbus_tcp",   "--tcp",          "Modbus TCP gateway"},
  {"rtu_over_tcp", "--rtu-over-tcp", "RTU-over-TCP gateway"},
};
// clang-format on

class Gateway : public ::testing::TestWithParam<GatewayCase> {};

TEST_P(Gateway, PollsTheSiteAndTakesCommands) {
  const GatewayCase& gateway = GetParam();
  // Port 0 lets the system pick a free port, so parallel runs do not collide. The real number is
  // known only from the simulator's first line, which is why `where` is used from here on.
  SiteSimulator simulator({gateway.option, "127.0.0.1:0", "--slaves", "1,2,3", "--silent", "2"});
  ASSERT_EQ(simulator.where.rfind("127.0.0.1:", 0), 0u) << simulator.where;
  set_temperature({gateway.option, simulator.where}, 3, "26");
  const ProcessResult result =
      run(with_plugin({"poll", gateway.option, simulator.where, "--slave", "1,2,3", "--cycles", "4",
                       "--interval", "0", "--timeout-ms", "300", "--retries", "0"}),
          kRunTimeout);
  EXPECT_EQ(result.status, 1) << result.err;  // unit 2 is silent
  const std::vector<Json::Value> cycles = tagged_cycles(result.out);
  EXPECT_EQ(cycles_per_slave(cycles), (std::map<int, int>{{1, 4}, {3, 4}})) << result.err;
  for (const Json::Value& cycle : cycles) {
    // Unit 3 was set to 26 through the same gateway before the poll, and unit 1 keeps its initial
    // 230.
    EXPECT_EQ(cycle["view"]["温度设置"].asDouble(), cycle["slave"].asInt() == 3 ? 260.0 : 230.0);
  }
}

TEST_P(Gateway, AConnectionDroppedMidCycleIsReconnectedForTheNextRound) {
  const GatewayCase& gateway = GetParam();
  // The first unit's cycle is 48 answers: the connection ends within the second unit's.
  SiteSimulator simulator(
      {gateway.option, "127.0.0.1:0", "--slaves", "1,2", "--drop-connection-after", "60"});
  const ProcessResult result =
      run(with_plugin({"poll", gateway.option, simulator.where, "--slave", "1,2", "--cycles", "3",
                       "--interval", "0", "--timeout-ms", "3000", "--retries", "1", "--verbose"}),
          kRunTimeout);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(cycles_per_slave(tagged_cycles(result.out)), (std::map<int, int>{{1, 3}, {2, 2}}));
  EXPECT_NE(result.err.find("slave-2: cycle 1 failed at step 23"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(std::string(gateway.line_name) + " " + simulator.where),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("slave-2: cycle 2 completed"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(SitePoll, Gateway, ::testing::ValuesIn(kGateways), CaseName());

TEST(OneOwner, ASecondKvhostOnThePortIsRefusedAndTheFirstLosesNothing) {
  SiteSimulator simulator({"--pty"});
  // Six cycles with 0.3 s between them keep this poller alive while the two others are started and
  // refused.
  Process first(with_plugin({"poll", "--port", simulator.where, "--cycles", "6", "--interval",
                             "0.3", "--timeout-ms", "3000"}));
  // The first view proves that this process already holds the port; without the wait, a second
  // kvhost could get there first.
  ASSERT_TRUE(first.read_line(kStartTimeout)) << "a first view";
  for (const std::vector<std::string>& second : std::vector<std::vector<std::string>>{
           {"poll", "--port", simulator.where, "--cycles", "1"},
           {"command", "--port", simulator.where, "on"},
       }) {
    const ProcessResult refused = run(with_plugin(second));
    EXPECT_EQ(refused.status, 2) << refused.err;
    // Exactly one line: the refusal comes alone, with no further messages from a poll or command
    // that went on regardless.
    const std::vector<std::string> lines = lines_of(refused.err);
    ASSERT_EQ(lines.size(), 1u) << refused.err;
    EXPECT_NE(lines[0].find("serial port " + simulator.where + " is in use by process "),
              std::string::npos)
        << lines[0];
  }
  const ProcessResult result = first.wait(kRunTimeout);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count_of(result.err, " completed in "), 6) << result.err;
}

// A raw client of the control socket: sends `bytes` (as much as the poller takes) and returns
// what comes back before the poller closes the connection.
std::string raw_request(const std::string& path, const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is left out of the copy, so the path stays null-terminated
  // whatever its length.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return "cannot connect";
  }
  // Limits each blocking send and receive to 10 seconds, so a poller that neither reads nor
  // answers fails the test instead of hanging it.
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  for (std::size_t sent = 0; sent < bytes.size();) {
    // A send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing after
    // the poller has closed its end would raise SIGPIPE and kill the whole test process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the poller stopped reading: its answer is waiting
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[512];
  // Ends when the poller closes the connection (0) and also on an error or the timeout (-1).
  // Whatever arrived before that is returned.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  close(fd);
  return answer;
}

// A poller that runs until stop(), its output read all along on a thread of its own: a
// poller whose views nobody reads would stop polling, and the commands sent to it with it.
class RunningPoller {
 public:
  // The first line is read before the thread starts, so two threads never read the output at once.
  // The thread uses `this`, so the object has to stay where it is until stop() has joined it.
  explicit RunningPoller(const std::vector<std::string>& argv) : process(argv) {
    started = process.read_line(kStartTimeout).has_value();
    reader = std::thread([this] { result = process.wait(kRunTimeout); });
  }
  // Needed when an ASSERT leaves the test early: destroying a std::thread that was not joined
  // would terminate the test program.
  ~RunningPoller() { stop(); }

  // Asks the poller to stop (SIGTERM) and returns what it did.
  const ProcessResult& stop() {
    // The thread can be joined just once, which makes a second call, such as the destructor's,
    // simply return the same result. The signal has to come before join, which would otherwise
    // wait for the poller to end by itself. `result` is written by the thread and may be read only
    // after the join.
    if (reader.joinable()) {
      process.send_signal(SIGTERM);
      reader.join();
    }
    return result;
  }

  bool started = false;

 private:
  Process process;
  ProcessResult result;
  std::thread reader;
};

TEST(Control, CommandsReachTheUnitsThroughTheRunningPoller) {
  SiteSimulator simulator({"--pty", "--slaves", "1,2,3"});
  char folder[] = "/tmp/kvhost-control-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string socket_path = std::string(folder) + "/poller.sock";
  RunningPoller poll(
      with_plugin({"poll", "--port", simulator.where, "--slave", "1,2,3", "--interval", "0.1",
                   "--timeout-ms", "3000", "--control", socket_path, "--verbose"}));
  ASSERT_TRUE(poll.started) << "a first view";

  struct stat info {};
  ASSERT_EQ(stat(socket_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto command = [&](int slave, std::vector<std::string> action) {
    std::vector<std::string> arguments{"command", "--control", socket_path, "--slave",
                                       std::to_string(slave)};
    arguments.insert(arguments.end(), action.begin(), action.end());
    return run(kvhost(arguments));
  };
  for (const auto& [slave, setting] : std::map<int, const char*>{{1, "21"}, {2, "22"}, {3, "24"}}) {
    const ProcessResult result = command(slave, {"temperature", setting});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "confirmed\n");
  }
  // The socket named by a settings file, as an operator's own file would name it.
  const std::string operator_file = std::string(folder) + "/operator.json";
  std::ofstream(operator_file) << R"({"control": ")" << socket_path << R"("})";
  const ProcessResult from_file =
      run(kvhost({"--settings", operator_file, "command", "--slave", "1", "on"}));
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_file.out, "confirmed\n");
  unlink(operator_file.c_str());

  // Outside the unit's map: the unit answers exception 2, and the poller passes it on.
  const ProcessResult rejected = command(2, {"register", "5000", "1"});
  EXPECT_EQ(rejected.status, 4) << rejected.err;
  EXPECT_EQ(rejected.out, "rejected\n");
  const ProcessResult out_of_range = command(2, {"temperature", "7000"});
  EXPECT_EQ(out_of_range.status, 2) << "refused before it reaches the poller";
  const ProcessResult no_unit = command(9, {"on"});
  EXPECT_EQ(no_unit.status, 2);
  EXPECT_NE(no_unit.err.find("no unit with slave address 9"), std::string::npos) << no_unit.err;

  // Refused, each with its own answer, while polling goes on.
  EXPECT_NE(raw_request(socket_path, "garbage\n").find("\"error\":\"not a request"),
            std::string::npos);
  EXPECT_NE(raw_request(socket_path, std::string(1 << 20, 'x')).find("at most 65536 bytes"),
            std::string::npos);
  std::string deep;
  for (int level = 0; level < 40; ++level) deep += "{\"slave\":";
  deep += "1" + std::string(40, '}') + "\n";
  EXPECT_NE(raw_request(socket_path, deep).find("\"error\":\"not a request"), std::string::npos);
  if (geteuid() == 0) {
    // The socket's mode keeps other users out; with it opened up, the peer check still does.
    const ProcessResult denied =
        run(as_nobody(kvhost({"command", "--control", socket_path, "--slave", "1", "on"})));
    EXPECT_EQ(denied.status, 2) << denied.err;
    EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
    ASSERT_EQ(chmod(folder, 0755), 0);
    ASSERT_EQ(chmod(socket_path.c_str(), 0666), 0);
    const ProcessResult not_owner =
        run(as_nobody(kvhost({"command", "--control", socket_path, "--slave", "1", "on"})));
    EXPECT_EQ(not_owner.status, 2) << not_owner.err;
    EXPECT_EQ(not_owner.out, "");
    EXPECT_NE(not_owner.err.find("only the owner of the control socket"), std::string::npos)
        << not_owner.err;
  }

  // A few more rounds, so that every unit completes a cycle after its command.
  std::this_thread::sleep_for(1500ms);
  const ProcessResult& result = poll.stop();
  EXPECT_EQ(result.status, 0) << result.err;
  const int abandoned = count_of(result.err, "abandoned for a command");
  const int interrupted = lines_with(result.err, ": cycle ", " interrupted");
  EXPECT_EQ(count_of(result.err, " completed in "),
            count_of(result.err, ": cycle ") - abandoned - interrupted)
      << result.err;
  EXPECT_EQ(count_of(result.err, " failed "), 0) << result.err;
  // The three set points and the command through the operator's settings file.
  EXPECT_EQ(count_of(result.err, "through " + socket_path + ": confirmed"), 4);
  // The last view of each unit shows its new setting.
  std::map<int, double> last;
  for (const Json::Value& cycle : tagged_cycles(result.out)) {
    last[cycle["slave"].asInt()] = cycle["view"]["温度设置"].asDouble();
  }
  EXPECT_EQ(last, (std::map<int, double>{{1, 210.0}, {2, 220.0}, {3, 240.0}}));
  EXPECT_NE(stat(socket_path.c_str(), &info), 0) << "the socket is removed at the end";
  std::system(("rm -rf " + std::string(folder)).c_str());
}

// Unit 1 answers slowly, which keeps the poller inside its cycle nearly all the time: a
// command to it abandons that cycle, and the other unit's cycles all complete.
TEST(Control, ACommandAbandonsOnlyTheCycleOfItsOwnUnit) {
  SiteSimulator simulator({"--pty", "--slaves", "1,2", "--delay-ms", "8", "--fault-slave", "1"});
  char folder[] = "/tmp/kvhost-control-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string socket_path = std::string(folder) + "/poller.sock";
  RunningPoller poll(
      with_plugin({"poll", "--port", simulator.where, "--slave", "1,2", "--interval", "0",
                   "--timeout-ms", "3000", "--control", socket_path, "--verbose"}));
  ASSERT_TRUE(poll.started) << "a first view";
  for (const char* setting : {"25", "26", "27"}) {
    // Into the slow cycle: unit 2's takes a few milliseconds, unit 1's some 400.
    std::this_thread::sleep_for(100ms);
    const ProcessResult result =
        run(kvhost({"command", "--control", socket_path, "--slave", "1", "temperature", setting}));
    EXPECT_EQ(result.status, 0) << result.err;
  }
  // Long enough for unit 1 to complete a cycle after the last command.
  std::this_thread::sleep_for(2000ms);
  const ProcessResult& result = poll.stop();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count_of(result.err, " failed "), 0) << result.err;
  EXPECT_EQ(count_of(result.err, "slave-2: command"), 0);
  const int abandoned = count_of(result.err, " abandoned for a command");
  EXPECT_GE(abandoned, 1) << result.err;
  EXPECT_EQ(lines_with(result.err, "slave-1: cycle ", " abandoned "), abandoned);
  EXPECT_EQ(lines_with(result.err, "slave-2: cycle ", " abandoned "), 0);
  EXPECT_GE(lines_with(result.err, "slave-2: cycle ", " completed in "), 2);
  const std::vector<Json::Value> cycles = tagged_cycles(result.out);
  std::map<int, double> last;
  for (const Json::Value& cycle : cycles) {
    last[cycle["slave"].asInt()] = cycle["view"]["温度设置"].asDouble();
  }
  EXPECT_EQ(last, (std::map<int, double>{{1, 270.0}, {2, 230.0}}));
  std::system(("rm -rf " + std::string(folder)).c_str());
}

}  // namespace
}  // namespace kv::test
