// kvhost as its users run it: separate processes, `kvhost simulate --pty` on one end of a
// pseudo-terminal and `kvhost poll` or `kvhost command` on the other.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using ::kv::test::PrintTo;  // found for the cases declared here

using namespace std::chrono_literals;

// Takes the view by value, so the caller's object keeps the member and only the copy loses it. Two
// views of the same readings from separate runs can still differ in this stamp, so whole views are
// compared only after it is taken out.
Json::Value without_update_time(Json::Value view) {
  view.removeMember("更新时间");
  return view;
}

// Standard output is meant to be read by another program, one JSON view per line, so the test
// splits the two streams: views are counted in `out`, while progress lines and the plug-in's own
// prints are looked for in `err`.
TEST(Poll, PrintsOneViewPerCycleAndKeepsThePlugInLinesOffStandardOutput) {
  SimulatorProcess simulator;
  ASSERT_FALSE(simulator.port.empty());
  // An interval of 0 starts the second cycle without a pause, which keeps the test short.
  const ProcessResult result = run(with_plugin({"poll", "--port", simulator.port, "--cycles", "2",
                                                "--interval", "0", "--timeout-ms", "3000"}));
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> views = lines_of(result.out);
  // Exactly two lines for two cycles. One stray line on standard output would already make it
  // three, so this checks for foreign output as well as for missing views.
  ASSERT_EQ(views.size(), 2u) << result.out;
  for (const std::string& text : views) {
    const Json::Value view = parse_view(text);
    EXPECT_EQ(view["室内温度"].asDouble(), 23.5);
    EXPECT_EQ(view["开关机"].asString(), "开机");
  }
  EXPECT_NE(result.err.find("cycle 1 completed in "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("cycle 2 completed in "), std::string::npos) << result.err;
  // This has to be found on standard error for the next check to mean anything: it proves the
  // plug-in did print, so its absence from standard output is not just silence.
  EXPECT_NE(result.err.find("rvSize is 0\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("rvSize"), std::string::npos);
}

// Runs the same single fault twice, first with no retry and then with one. `--drop 1` loses every
// answer it applies to, `--fault-address 700` ties it to the read at that register and
// `--fault-limit 1` ends it after one loss, so exactly one request goes unanswered in each half.
TEST(Poll, AnswerDroppedMidCycleCostsThatCycleUnlessRetried) {
  SimulatorProcess simulator({"--drop", "1", "--fault-address", "700", "--fault-limit", "1"});
  const ProcessResult result =
      run(with_plugin({"poll", "--port", simulator.port, "--cycles", "2", "--interval", "0",
                       "--retries", "0", "--timeout-ms", "800"}));
  // One failed cycle is enough for exit status 1, even though the cycle after it completes and
  // publishes its view.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(lines_of(result.out).size(), 1u) << "only the second cycle publishes";
  EXPECT_NE(result.err.find("SPModbus get error\n"), std::string::npos) << result.err;
  // The message gives the step, the register range (700..707 is eight registers), the timeout from
  // `--timeout-ms` and the number of attempts. With `--retries 0` there is only the first try,
  // hence "1 attempt". Adding or removing a read before this one in the cycle shifts the step
  // number 23.
  EXPECT_NE(result.err.find("cycle 1 failed at step 23 (holding registers 700..707): no "
                            "complete answer within 800 ms, 1 attempt"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("cycle 2 completed"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("SPModbus"), std::string::npos);

  // A fresh simulator is needed, because the first one has already used up its single fault and
  // would answer everything from here on.
  SimulatorProcess retried_simulator(
      {"--drop", "1", "--fault-address", "700", "--fault-limit", "1"});
  const ProcessResult retried =
      run(with_plugin({"poll", "--port", retried_simulator.port, "--cycles", "2", "--interval", "0",
                       "--retries", "1", "--timeout-ms", "800"}));
  // The retry asks again after the lost answer. The fault limit is then spent, so the second
  // attempt succeeds, both cycles publish and the plug-in never gets to print its error.
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_EQ(lines_of(retried.out).size(), 2u);
  EXPECT_EQ(retried.err.find("SPModbus get error"), std::string::npos) << retried.err;
}

// One process polls and writes a record, and a second one, sharing nothing with it but the folder,
// rebuilds the view from that record. Equal views show that the record holds everything the view
// depends on.
TEST(Poll, HistoryThenResumeGivesTheSameViewInANewProcess) {
  SimulatorProcess simulator;
  TemporaryFolder history;
  // The test does not create this subfolder itself, so the run with `--history` has to cope with a
  // folder that is not there yet.
  const std::string directory = history.path + "/records";
  const ProcessResult polled = run(with_plugin({"poll", "--port", simulator.port, "--cycles", "1",
                                                "--timeout-ms", "3000", "--history", directory}));
  ASSERT_EQ(polled.status, 0) << polled.err;

  const std::vector<std::string> stored = entry_names(directory);
  ASSERT_EQ(stored.size(), 1u) << "one record, no temporary file left";
  // Ten digits padded with zeros and a dash make 11 characters. Only this part is fixed: the rest
  // of the name is left out of the comparison. The padding makes names sort in the order of their
  // numbers.
  EXPECT_EQ(stored[0].substr(0, 11), "0000000001-");
  struct stat info {};
  ASSERT_EQ(stat((directory + "/" + stored[0]).c_str(), &info), 0);
  // Pins the size of a record in bytes. A change to what is stored or how it is laid out shows up
  // here, and it would also affect folders written before the change.
  EXPECT_EQ(info.st_size, 657);

  // With `--cycles 0` no cycle runs, so the single view printed below can come only from the
  // resumed record and not from a new reading of the simulator.
  const ProcessResult resumed = run(with_plugin({"poll", "--port", simulator.port, "--cycles", "0",
                                                 "--timeout-ms", "3000", "--resume", directory}));
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.err.find("resumed from " + directory + "/" + stored[0]), std::string::npos);
  const std::vector<std::string> views = lines_of(resumed.out);
  ASSERT_EQ(views.size(), 1u);
  // `at(0)` throws if the first run printed nothing, which fails the test instead of reading past
  // the end of an empty vector.
  EXPECT_EQ(without_update_time(parse_view(views[0])),
            without_update_time(parse_view(lines_of(polled.out).at(0))));
}

// No `--cycles` is given, so the process keeps polling until the signal ends it. Exit status 0 is
// required, as being told to stop is not an error.
TEST(Poll, StopsCleanlyOnSigterm) {
  SimulatorProcess simulator;
  Process poll(
      with_plugin({"poll", "--port", simulator.port, "--interval", "0.2", "--timeout-ms", "3000"}));
  // Waiting for the first view makes sure the process is past its start-up and inside the polling
  // loop. A signal sent straight after the start could arrive before the process is ready to
  // handle it.
  ASSERT_TRUE(poll.read_line(kStartTimeout)) << "a first view";
  poll.send_signal(SIGTERM);
  const ProcessResult result = poll.wait(20s);
  EXPECT_EQ(result.status, 0) << result.err;
}

// One row of a table: how the simulator is started, what is sent to it and what must come back.
// The rows tell three outcomes apart by exit status: 0 for confirmed, 1 for not confirmed and 4
// for rejected.
struct CommandLineCase {
  const char* name;
  // Flags that make the simulator misbehave. An empty list gives a unit that answers normally.
  std::vector<std::string> simulator;
  std::vector<std::string> action;
  int status;
  // The whole of standard output without its final newline, which the test adds before comparing.
  const char* printed;
};

// GoogleTest calls this to show a failing row by its name; without it the struct would be printed
// as raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const CommandLineCase kCommandLines[] = {
  {"on_confirmed",          {},                      {"on"},                            0, "confirmed"},
  {"registers_confirmed",   {},                      {"registers", "60", "1", "2"},     0, "confirmed"},
  {"signal_set_value",      {},                      {"signal", "150800340010", "55"},  0, "confirmed"},
  {"off_not_confirmed",     {"--wrong-echo", "1"},   {"off"},                           1, "not confirmed"},
  {"temperature_tenths",    {},                      {"temperature", "23.5"},           0, "confirmed"},
  {"humidity_tenths",       {},                      {"humidity", "55.5"},              0, "confirmed"},
  {"register_not_confirmed",{"--wrong-echo", "1"},   {"register", "40", "240"},         1, "not confirmed"},
  {"exception_rejected",    {"--exception", "1"},    {"register", "40", "240"},         4, "rejected"},
};
// clang-format on

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// Each row gets its own simulator, so a fault or a written register in one row cannot affect
// another. Standard output is compared as a whole and not searched, so any extra line from the
// plug-in fails the row.
TEST_P(CommandLine, PrintsTheOutcomeAndExitsWithItsStatus) {
  SimulatorProcess simulator(GetParam().simulator);
  std::vector<std::string> arguments{"command", "--port", simulator.port, "--timeout-ms", "3000"};
  // The action goes last, after the options of `command`, because its words are a subcommand with
  // arguments of its own.
  arguments.insert(arguments.end(), GetParam().action.begin(), GetParam().action.end());
  const ProcessResult result = run(with_plugin(arguments));
  EXPECT_EQ(result.status, GetParam().status) << result.err;
  EXPECT_EQ(result.out, std::string(GetParam().printed) + "\n");
}

// The prefix makes this suite `Command/CommandLine`, which keeps its tests apart from those of the
// plain `TEST(CommandLine, ...)` below.
INSTANTIATE_TEST_SUITE_P(Command, CommandLine, ::testing::ValuesIn(kCommandLines), CaseName());

// Found before anything is opened: a port that cannot be opened is never named.
TEST(CommandLine, UsageErrorsNameWhatIsValidBeforeTheLine) {
  // Each row pairs an action with text its message must contain. The limits follow from 16-bit
  // registers: a temperature is sent in tenths, so 6553.5 becomes 65535, the largest value that
  // fits, while 7000 would need 70000. Likewise, two values written from register 65535 would put
  // the second at 65536, which does not exist.
  const std::pair<std::vector<std::string>, const char*> kUsageErrors[] = {
      {{"signal", "123"}, "unknown signal id 123; the ids: 601500201001 (switch the unit on), "},
      {{"signal", "601500201002"}, "150800340010 (SETVALUE: humidity setting in %RH"},
      {{"signal", "601500201001", "1"}, "signal 601500201001 switches the unit"},
      {{"signal", "150800340010"}, "needs a SETVALUE (humidity setting in %RH, to a tenth)"},
      {{"signal", "6016A2101001", "abc"}, "SETVALUE must be a number such as 23.5, not abc"},
      {{"signal", "150800340010", "100.1"}, "SETVALUE must be 0.0 to 100.0, not 100.1"},
      {{"humidity", "100.1"}, "must be 0.0 to 100.0, not 100.1"},
      {{"humidity", "-1"}, ""},
      {{"temperature", "7000"}, "must be 0.0 to 6553.5, not 7000"},
      {{"registers", "65535", "1", "2"}, "past 65535"},
      {{"register", "40", "65536"}, ""},
  };
  for (const auto& [action, named] : kUsageErrors) {
    // This port does not exist, so any attempt to open it would end in an error that names it.
    // That is what lets the check for "ttyUSB9" below prove that the arguments were refused first.
    std::vector<std::string> arguments{"command", "--port", "/nonexistent/ttyUSB9"};
    arguments.insert(arguments.end(), action.begin(), action.end());
    const ProcessResult result = run(with_plugin(arguments));
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(action) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("ttyUSB9"), std::string::npos) << result.err;
  }
  // At the edges of the set points' ranges the command goes to the line.
  for (const char* set_point : {"humidity 100", "temperature 6553.5", "humidity 0"}) {
    // Splits at the first space: in "humidity 100" it is at index 8, which gives "humidity" and
    // "100" as separate arguments.
    const std::string text = set_point;
    const std::size_t space = text.find(' ');
    const ProcessResult result = run(with_plugin({"command", "--port", "/nonexistent/ttyUSB9",
                                                  text.substr(0, space), text.substr(space + 1)}));
    // The status is 2 here too, since a port that cannot be opened is a set-up error. Only the
    // port's name in the message shows that the value was accepted and the program went on to open
    // the line.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("ttyUSB9"), std::string::npos) << set_point << result.err;
  }
}

// The file names slave 5 while the simulator is left at its default address, 1. The first run
// therefore gets no answer, which proves the file's value was used, and the second reaches the
// unit because `--slave 1` overrides it.
TEST(SettingsFile, FillsWhatTheFlagsDoNotGive) {
  SimulatorProcess simulator;
  TemporaryFolder folder;
  // The port's path is spliced between two raw strings without escaping, which works as long as it
  // holds no quote or backslash. The short timeout and zero retries keep the run that gets no
  // answer to about a second.
  const std::string file =
      folder.file("settings.json", R"({"port": ")" + simulator.port +
                                       R"(", "slave": 5, "timeout-ms": 1000, "retries": 0,
                           "appSetting": {"b_mode": "2"}})");
  const ProcessResult other_slave = run(with_plugin({"command", "--settings", file, "on"}));
  // Status 3 stands for a command that got no answer, as opposed to 1 for one that was not
  // confirmed and 4 for one the unit rejected.
  EXPECT_EQ(other_slave.status, 3) << other_slave.err;
  const ProcessResult flag_wins =
      run(with_plugin({"command", "--settings", file, "--slave", "1", "on"}));
  EXPECT_EQ(flag_wins.status, 0) << flag_wins.err;
}

// One row of a table of start-up failures. The arguments are complete, so a row can leave out the
// plug-in or name a bad one, which a helper that adds it would prevent.
struct SetupErrorCase {
  const char* name;
  std::vector<std::string> arguments;  // after "kvhost"
  const char* named;                   // what the one line must name
};

void PrintTo(const SetupErrorCase& c, std::ostream* out) {
  *out << c.name;
}

// Called while the table below is being initialised, before any test runs. The folder is static so
// that it outlives the call and is still there when the tests start `kvhost`; being local to the
// function, it is also sure to be constructed before its first use.
std::string regular_file() {
  static TemporaryFolder folder;
  return folder.file("not-a-tty", "x");
}

// Keeps its folder alive for the same reason as `regular_file`. All rows share that one folder, so
// each needs a file name of its own: a second row using the same name would replace the first
// one's content before either test runs.
std::string settings_file(const char* name, const char* content) {
  static TemporaryFolder folder;
  return folder.file(name, content);
}

// clang-format off
const SetupErrorCase kSetupErrors[] = {
  {"missing_plugin",      {"poll", "--plugin", "/nonexistent/kv.so", "--port", "/dev/null"},
                          "/nonexistent/kv.so: cannot open shared object file"},
  {"no_get_providers",    {"poll", "--plugin", kNoProvidersPlugin, "--port", "/dev/null"},
                          "undefined symbol: get_providers"},
  {"unresolved_symbol",   {"command", "--plugin", kUnresolvedPlugin, "--port", "/dev/null", "on"},
                          "undefined symbol: kv_missing_symbol"},
  {"missing_port",        {"command", "--plugin", kPluginPath, "--port", "/dev/kv-no-such-port", "on"},
                          "cannot open serial port /dev/kv-no-such-port: No such file or directory"},
  {"port_not_a_tty",      {"command", "--plugin", kPluginPath, "--port", regular_file(), "on"},
                          "Inappropriate ioctl for device"},
  {"no_port",             {"poll", "--plugin", kPluginPath}, "no serial port"},
  {"missing_settings",    {"--settings", "/nonexistent/settings.json", "poll"},
                          "settings file /nonexistent/settings.json: cannot read it"},
  {"settings_not_json",   {"--settings", settings_file("broken.json", "{\"port\": "), "poll"},
                          "not valid JSON"},
  {"settings_not_object", {"--settings", settings_file("array.json", "[1, 2]"), "poll"},
                          "not a JSON object"},
  {"settings_wrong_type", {"--settings", settings_file("type.json", R"({"baud": "fast"})"), "poll"},
                          "\"baud\" must be an integer"},
  {"unsupported_baud",    {"poll", "--plugin", kPluginPath, "--port", "/dev/null", "--baud", "2000000"},
                          "--baud 2000000 is not a supported line speed (one of 110, 300,"},
  {"gateway_not_address", {"poll", "--plugin", kPluginPath, "--tcp", "localhost"},
                          "--tcp must be HOST:PORT"},
  {"two_lines",           {"poll", "--plugin", kPluginPath, "--port", "/dev/null", "--rtu-over-tcp", "127.0.0.1:502"},
                          "give one of --port, --tcp and --rtu-over-tcp"},
  {"gateway_refused",     {"command", "--plugin", kPluginPath, "--tcp", "127.0.0.1:1", "on"},
                          "cannot connect to Modbus TCP gateway 127.0.0.1:1: Connection refused"},
  {"control_not_socket",  {"poll", "--plugin", kPluginPath, "--port", "/dev/null", "--control", regular_file()},
                          "exists and is not a socket"},
  {"units_same_name",     {"--settings", settings_file("twins.json", R"({"units": [{"slave": 1, "name": "a"}, {"slave": 2, "name": "a"}]})"),
                           "poll", "--port", "/dev/null"},
                          "two units are named a"},
  {"unit_name_not_plain", {"--settings", settings_file("path.json", R"({"units": [{"slave": 1, "name": "../x"}]})"),
                           "poll", "--port", "/dev/null"},
                          "\"name\" must be 1 to 64 letters, digits, - or _"},
  {"command_to_several",  {"command", "--port", "/dev/null", "--slave", "1,2", "on"},
                          "a command goes to one unit: give --slave N; the units: slave-1 (--slave 1), slave-2 (--slave 2)"},
  {"read_from_several",   {"read", "--tcp", "127.0.0.1:1", "--slave", "2,1", "registers", "0", "1"},
                          "read goes to one unit: give --slave N"},
  {"write_to_several",    {"write", "--tcp", "127.0.0.1:1", "--slave", "1,2", "register", "40", "230"},
                          "write goes to one unit: give --slave N"},
  {"probe_several",       {"probe", "--plugin", kPluginPath, "--tcp", "127.0.0.1:1", "--slave", "1,2"},
                          "probe goes to one unit: give --slave N"},
  {"command_to_a_site",   {"--settings", settings_file("site.json", R"({"units": [{"slave": 1, "name": "crac-1"}, {"slave": 4, "name": "crac-4"}]})"),
                           "command", "--port", "/nonexistent/ttyUSB9", "on"},
                          "give --slave N; the units: crac-1 (--slave 1), crac-4 (--slave 4)"},
  {"slave_not_in_site",   {"--settings", settings_file("site2.json", R"({"units": [{"slave": 1, "name": "crac-1"}, {"slave": 4, "name": "crac-4"}]})"),
                           "command", "--port", "/nonexistent/ttyUSB9", "--slave", "2", "on"},
                          "--slave 2: no unit with that slave address in the settings file's \"units\"; the units: 1 (crac-1), 4 (crac-4)"},
  {"settings_unknown_key", {"--settings", settings_file("typo.json", R"({"baudrate": 19200, "slave_id": 2})"),
                           "command", "on"}, "unknown key \"baudrate\""},
  {"unknown_key_with_break", {"--settings", settings_file("break.json", "{\"baud\nrate\": 1}"), "command", "on"},
                          "unknown key \"baud\\nrate\""},
  {"unit_key_with_break", {"--settings", settings_file("unit-break.json", R"({"units": [{"slave": 1, "na\u000ame": "a"}]})"),
                           "poll", "--port", "/dev/null"},
                          "unknown key \"na\\nme\" (a unit takes"},
  {"site_with_break",     {"command", "--site", "site1\nkvhost: confirmed", "--slave", "crac-1", "off"},
                          "--site: a site's name: 1 to 64 letters, digits, - and _"},
  {"control_with_break",  {"command", "--control", "/run/kvhost/site1/control.sock\n", "--slave", "crac-1", "off"},
                          "--control must not hold a control character"},
  {"poller_control_with_escape", {"poll", "--plugin", kPluginPath, "--port", "/dev/null", "--control", "/tmp/\x1b[2Jsock"},
                          "--control must not hold a control character"},
};
// clang-format on

class SetupErrors : public ::testing::TestWithParam<SetupErrorCase> {};

// Whatever goes wrong during set-up, the user gets status 2, nothing on standard output and a
// single line that starts with the program's name.
TEST_P(SetupErrors, AreOneClearLineAndExitStatus2) {
  const ProcessResult result = run(kvhost(GetParam().arguments));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> lines = lines_of(result.err);
  // Some rows put a line break inside a key, a site name or a path. Echoed as it is, it would
  // split the message and let input pass for a line of its own, so a key such as "baud", newline,
  // "rate" must appear with a backslash and an n. This is an ASSERT because `lines[0]` is read
  // next.
  ASSERT_EQ(lines.size(), 1u) << result.err;
  // `rfind` with position 0 looks only at the very start of the line, so it returns 0 for a
  // matching prefix and `npos` otherwise.
  EXPECT_EQ(lines[0].rfind("kvhost: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().named), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Kvhost, SetupErrors, ::testing::ValuesIn(kSetupErrors), CaseName());

// One row per piece of help text that must appear for a given subcommand.
struct HelpCase {
  const char* name;
  std::vector<std::string> arguments;  // after "kvhost", before "--help"
  // Spaces at either end are part of the match. In "  --slave 1..247=1 " they make sure that
  // nothing is stuck to the front of the flag or the end of its value name.
  const char* shows;
};

void PrintTo(const HelpCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const HelpCase kHelpCases[] = {
  {"simulate_tcp",   {"simulate"},             "  --tcp HOST:PORT "},
  {"simulate_slave", {"simulate"},             "  --slave 1..247=1 "},
  {"simulate_share", {"simulate"},             "  --drop 0..1 "},
  {"read_address",   {"read"},                 "  ADDR 0..65535 REQUIRED"},
  {"read_table",     {"read"},                 "  TABLE {coils,discrete-inputs,input-registers,registers} REQUIRED"},
  {"temperature",    {"command", "temperature"}, "  CELSIUS NUMBER REQUIRED"},
  {"humidity",       {"command", "humidity"},    "  PERCENT NUMBER REQUIRED"},
  {"read_mbpoll",    {"read"},                 "kvhost read registers 700 4 is mbpoll -0 -r 700 -c 4"},
};
// clang-format on

class Help : public ::testing::TestWithParam<HelpCase> {};

// Value names an operator reads, never CLI11's TEXT:, INT: or FLOAT: before what a check says.
TEST_P(Help, ShowsReadableValueNames) {
  // The parameter is const, so the list is copied before `--help` is added. Coming last, the flag
  // belongs to the innermost subcommand, and `command temperature --help` shows the help for
  // `temperature`.
  std::vector<std::string> arguments = GetParam().arguments;
  arguments.push_back("--help");
  const ProcessResult help = run(kvhost(arguments));
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find(GetParam().shows), std::string::npos) << help.out;
  // Searches the whole help text and not just the option under test, so a new option with an
  // undescribed type fails every row of its subcommand.
  for (const char* generic : {"TEXT:", "INT:", "FLOAT:"}) {
    EXPECT_EQ(help.out.find(generic), std::string::npos) << generic << " in\n" << help.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Kvhost, Help, ::testing::ValuesIn(kHelpCases), CaseName());

TEST(Usage, AnArgumentIsNamedAsTheHelpShowsIt) {
  // `/dev/null` is not a terminal and would be refused if it were opened. Getting the range
  // message instead shows that the value is checked first.
  const ProcessResult hot = run(kvhost({"command", "--port", "/dev/null", "temperature", "7000"}));
  EXPECT_EQ(hot.status, 2);
  // The one parser's refusal, by the action's word as the help shows it (never CLI11's "V:").
  EXPECT_EQ(hot.err, "kvhost: temperature must be 0.0 to 6553.5, not 7000\n");
}

// Checks only the exit status, over many ways to get the command line wrong: no subcommand, an
// unknown flag, a missing action or value, a decimal comma, two flags that contradict each other,
// and a share above 1.
TEST(Usage, ErrorsExitWith2AndHelpWith0) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {},
           {"poll", "--no-such-flag"},
           {"command", "--port", "/dev/null"},
           {"command", "--port", "/dev/null", "temperature", "-1"},
           {"command", "--port", "/dev/null", "temperature", "23,5"},
           {"command", "--port", "/dev/null", "humidity", "abc"},
           {"command", "--port", "/dev/null", "--quiet", "--verbose", "on"},
           {"command", "--port", "/dev/null", "registers", "1"},
           {"simulate"},
           {"simulate", "--pty", "--drop", "2"},
       }) {
    // The arguments are printed on failure because the rows have no names to tell them apart.
    EXPECT_EQ(run(kvhost(arguments)).status, 2) << ::testing::PrintToString(arguments);
  }
  for (const char* command : {"poll", "command", "simulate", "demo"}) {
    const ProcessResult help = run(kvhost({command, "--help"}));
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << command;
  }
}

// Starts no simulator and passes no port: `demo` brings its own unit. It polls, sends three
// commands and polls again, so the settings of 24.0 and 55.0 in the summary show that the second
// cycle read back what the commands wrote.
TEST(Demo, SummarisesTheSimulatedUnitAfterItsCommands) {
  const ProcessResult result = run(with_plugin({"demo"}));
  EXPECT_EQ(result.status, 0) << result.err;
  for (const char* line :
       {"first cycle: completed", "switch the unit on: confirmed",
        "temperature setting 24: confirmed", "humidity setting 55: confirmed",
        "second cycle: completed", "indoor temperature (室内温度): 23.5 °C",
        "indoor humidity (室内湿度): 50.0 %", "temperature setting (温度设置): 24.0 °C",
        "humidity setting (湿度设置): 55.0 %", "unit on/off (开关机): 开机",
        "running state (运行状态): 运行", "alarms raised: 滤网堵塞"}) {
    // Each line is searched for on its own, so the test does not fix the order of the summary or
    // rule out further lines.
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  }
  EXPECT_EQ(result.out.find("rvSize"), std::string::npos);

  const ProcessResult json = run(with_plugin({"demo", "--json"}));
  EXPECT_EQ(json.status, 0) << json.err;
  const Json::Value view = parse_view(json.out);
  // The JSON view holds the settings in tenths, as the registers do, so 24.0 °C appears as 240 and
  // 55.0 % as 550. The summary above divides them by ten for the reader.
  EXPECT_EQ(view["温度设置"].asDouble(), 240.0);
  EXPECT_EQ(view["湿度设置"].asDouble(), 550.0);
}

}  // namespace
}  // namespace kv::test
