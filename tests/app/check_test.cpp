// A site's settings as an integrator writes them: `kvhost check` names every fault of the file
// by its key and prints the site without opening any of it, and every command names a bad
// value as it was given, by the file's key or by the flag.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

TEST(Check, NamesEveryFaultOfTheFileByItsKey) {
  TemporaryFolder folder;
  const std::string file = folder.file("site.json", R"({
      "port": "/dev/ttyUSB0", "baudrate": 19200, "parity": "X", "timeout-ms": "fast",
      "retries": -1, "keep-days": 30, "mqtt": "mqtt://operator:s3cret@broker",
      "units": [{"slave": 1, "name": "crac-1"},
                {"slave": 1, "name": "crac-1", "retry": 2},
                {"slave": 300}]})");
  const std::string where = "kvhost: settings file " + file + ": ";
  const ProcessResult result = run(kvhost({"check", file}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(lines_of(result.err),
            (std::vector<std::string>{
                where + "unknown key \"baudrate\"",
                where + "\"timeout-ms\" must be an integer",
                where + "\"parity\" must be N, E or O",
                where + "\"retries\" must be 0 to 100",
                where + "\"keep-days\" and \"keep-records\" need \"history\" FILE.db",
                where + "\"units\" entry 2: unknown key \"retry\" (a unit takes \"slave\", "
                        "\"name\" and \"appSetting\")",
                where + "\"units\" entries 1 and 2: two units are named crac-1",
                where + "\"units\" entries 1 and 2: two units have slave address 1",
                where + "\"units\" entry 3: \"slave\" must be an integer from 1 to 247",
                where + "\"mqtt\" must not hold a user or password: they go in the settings "
                        "file as \"mqtt-username\" and \"mqtt-password\"",
            }));
  EXPECT_EQ(result.err.find("s3cret"), std::string::npos);
}

TEST(Check, PrintsTheSiteAndOpensNoneOfIt) {
  TemporaryFolder folder;
  // A port that is not there, a broker that does not answer, a history and sockets in folders
  // that do not exist: poll would open each, check opens none.
  const std::string file = folder.file("site.json", std::string(R"({"plugin": ")") + kPluginPath +
                                                        R"(",
      "site": "hall-3", "port": "/dev/kv-no-such-port", "baud": 19200, "parity": "E", "timeout-ms": 800,
      "retries": 2, "interval": 5, "mqtt": "mqtt://127.0.0.1:1", "mqtt-command": true,
      "mqtt-username": "site", "mqtt-password": "s3cret",
      "history": ")" + folder.path + R"(/var/history.db", "keep-days": 30,
      "control": ")" + folder.path + R"(/run/control.sock",
      "snmp-agentx": "unix:)" + folder.path + R"(/agentx/master", "snmp-writable": true,
      "units": [{"slave": 1, "name": "crac-1"}, {"slave": 2, "name": "crac-2"}, {"slave": 3}]})");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);  // it holds a password
  const ProcessResult result = run(kvhost({"check", file}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 15u) << result.out;
  EXPECT_EQ(lines[0].rfind(std::string("plug-in: ") + kPluginPath + " (soname kv7120pd9hx2.so", 0),
            0u)
      << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{
                "site: hall-3 (the settings)",
                "line: serial port /dev/kv-no-such-port, 19200 baud, 8E1, answers within 800 ms, "
                "2 retries",
                "units: crac-1 (slave 1), crac-2 (slave 2), slave-3 (slave 3)",
                "rounds: every 5 s, until stopped",
                "control socket: " + folder.path + "/run/control.sock",
                "standard output: one JSON object per cycle, naming its unit",
                "mqtt: broker 127.0.0.1:1, topics under kvhost/hall-3/, commands taken on "
                "kvhost/hall-3/NAME/set, user site, with a password",
                "metrics: none",
                "influx: none",
                "snmp: AgentX subagent of the master at unix:" + folder.path +
                    "/agentx/master, kvhost's MIB under 1.3.6.1.4.1.32473.7120, the set points "
                    "and on/off writable",
                "web pages: none",
                "history: " + folder.path + "/var/history.db",
                "retention: records more than 30 days old removed",
                "resume: none",
            }));
  EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(entry_names(folder.path), std::vector<std::string>{"site.json"});
}

// "set-point-limits": the limits of the site listed after its units (a set point left out
// keeps its widest range), every fault of the key on a line of its own.
TEST(Check, ListsTheSetPointLimitsAndNamesEachFaultOfThem) {
  TemporaryFolder folder;
  const std::string site = folder.file(
      "site.json",
      std::string(R"({"plugin": ")") + kPluginPath +
          R"(", "port": "/dev/kv-no-such-port", "set-point-limits": {"temperature": [16, 32.5]}})");
  const ProcessResult listed = run(kvhost({"check", site}));
  EXPECT_EQ(listed.status, 0) << listed.err;
  const std::vector<std::string> lines = lines_of(listed.out);
  ASSERT_EQ(lines.size(), 16u) << listed.out;
  EXPECT_EQ(lines[4], "set points: temperature 16.0 to 32.5 °C, humidity 0.0 to 100.0 %RH");

  const struct {
    const char* limits;
    std::vector<std::string> faults;  // after "kvhost: settings file FILE: "
  } cases[] = {
      {R"([16, 32])",
       {R"("set-point-limits" must be an object such as {"temperature": [16, 32], "humidity": [30, 70]})"}},
      {R"({"humidity": [70, 30], "pressure": [1, 2], "temperature": [16.25, 32]})",
       {R"("set-point-limits": "humidity" must be [LOW, HIGH] with LOW at most HIGH)",
        R"("set-point-limits": "pressure" is no set point (temperature, humidity))",
        R"("set-point-limits": "temperature" must be [LOW, HIGH], two numbers to a tenth)"}},
      {R"({"humidity": [30, 100.1], "temperature": [-1, 20]})",
       {R"("set-point-limits": "humidity" must lie within 0.0 to 100.0 %RH)",
        R"("set-point-limits": "temperature" must lie within 0.0 to 6553.5 °C)"}},
      {R"({"humidity": ["30", 70], "temperature": [16]})",
       {R"("set-point-limits": "humidity" must be [LOW, HIGH], two numbers to a tenth)",
        R"("set-point-limits": "temperature" must be [LOW, HIGH], two numbers to a tenth)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    const std::string file = folder.file(
        "bad.json", std::string(R"({"plugin": ")") + kPluginPath +
                        R"(", "port": "/dev/ttyUSB0", "set-point-limits": )" + c.limits + "}");
    const ProcessResult result = run(kvhost({"check", file}));
    EXPECT_EQ(result.status, 2);
    std::vector<std::string> expected;
    for (const std::string& fault : c.faults) {
      expected.push_back("kvhost: settings file " + file + ": " + fault);
    }
    EXPECT_EQ(lines_of(result.err), expected);
  }
}

TEST(Check, DescribesTheWebPagesAndWhoMayUseThem) {
  TemporaryFolder folder;
  // A hash made by `kvhost passwd op` (of "pw").
  const std::string hash =
      "$argon2id$v=19$m=19456,t=2,p=1$pyA8HSDZnNoV1SuFMTfnFA$CVB0Xr+bW88fnuXuldWCGmNo9eQAFKA/"
      "PkegzWSXpL0";
  // A key in the form kvhost reads (it is never used: check opens no server).
  const std::string key = folder.file(
      "site.key",
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n");
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  const std::string file = folder.file("site.json", R"({"port": "/dev/ttyUSB0",
      "web-listen": "8443", "metrics-listen": "127.0.0.1:8443",
      "web-cert": "/dev/null", "web-key": ")" + key + R"(",
      "web-users": {"op": ")" + hash + R"("},
      "web-viewers": {"desk": ")" + hash + R"(", "guest": ")" +
                                                        hash + R"("}})");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const ProcessResult result = run(kvhost({"check", file}));
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  for (const char* line : {"metrics: /metrics on 127.0.0.1:8443",
                           "web pages: https://127.0.0.1:8443/, 1 user who may command, 2 who "
                           "only look"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << result.out;
  }
  EXPECT_EQ(result.out.find("argon2id"), std::string::npos);
}

TEST(Check, WantsAFileAndAPlugInThatLoads) {
  TemporaryFolder folder;
  const std::string file =
      folder.file("site.json", R"({"plugin": "/nonexistent/kv.so", "port": "/dev/ttyUSB0"})");
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"check"},
           {"check", folder / "missing.json"},
           {"check", folder / "site\x1b[2J.json"},
           {"check", file},
       }) {
    const ProcessResult result = run(kvhost(arguments));
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
  }
}

// Without "site", the site is the service's instance (the unit hands it over in KVHOST_SITE),
// else the host's name up to its first dot; one that is no site's name is refused in one line.
TEST(Check, TheSiteIsTheServicesInstanceElseTheHostsName) {
  TemporaryFolder folder;
  const std::string file = folder.file("site.json", std::string(R"({"plugin": ")") + kPluginPath +
                                                        R"(", "port": "/dev/kv-no-such-port"})");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string short_host = std::string(host).substr(0, std::string(host).find('.'));
  const struct {
    std::vector<std::string> environment;
    int status;
    std::string line;  // the site's line, or the error
  } cases[] = {
      {{"KVHOST_SITE=hall-9"}, 0, "site: hall-9 (the service's instance)"},
      {{"-u", "KVHOST_SITE"}, 0, "site: " + short_host + " (the host's name)"},
      {{"KVHOST_SITE="}, 0, "site: " + short_host + " (the host's name)"},
      {{"KVHOST_SITE=hall\\x2d9"},
       2,
       "kvhost: the service's instance \"hall\\\\x2d9\" is no site name (a site's name: 1 to 64 "
       "letters, digits, - and _): give --site"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"/usr/bin/env"};
    arguments.insert(arguments.end(), c.environment.begin(), c.environment.end());
    for (const std::string& word : kvhost({"check", file})) arguments.push_back(word);
    const ProcessResult result = run(arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    const std::vector<std::string> lines = lines_of(c.status == 0 ? result.out : result.err);
    ASSERT_GE(lines.size(), c.status == 0 ? 2u : 1u) << result.out << result.err;
    EXPECT_EQ(lines[c.status == 0 ? 1 : 0], c.line);
  }
}

struct NamingCase {
  const char* name;
  const char* file;                // the settings file
  std::vector<std::string> flags;  // after "poll --port /dev/null"
  const char* error;               // the line, after "kvhost: ", with FILE for the file's path
};

void PrintTo(const NamingCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const NamingCase kNamings[] = {
  {"key_of_the_file",   R"({"timeout-ms": 0})",           {},                    "settings file FILE: \"timeout-ms\" must be 1 to 600000"},
  {"flag_over_the_key", R"({"timeout-ms": 500})",         {"--timeout-ms", "0"}, "--timeout-ms must be 1 to 600000"},
  {"baud_of_the_file",  R"({"baud": 2000000})",           {},                    "settings file FILE: \"baud\" 2000000 is not a supported line speed"},
  {"key_beside_a_flag", R"({"quiet": true})",             {"--verbose"},         "settings file FILE: \"quiet\" and --verbose exclude each other"},
  {"key_needs_another", R"({"keep-records": 10})",        {},                    "settings file FILE: \"keep-days\" and \"keep-records\" need \"history\" FILE.db"},
  {"flag_needs_another",R"({"port": "/dev/null"})",       {"--keep-days", "3"},  "--keep-days and --keep-records need --history FILE.db"},
  {"retention_of_a_folder", R"({"history": "/tmp", "keep-days": 3})", {},       "settings file FILE: \"keep-days\" and \"keep-records\" prune a history database (FILE.db), not the directory \"/tmp\""},
  {"broker_of_the_file",R"({"mqtt": "tcp://broker"})",    {},                    "settings file FILE: \"mqtt\" must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"tcp://broker\""},
  // The address of the metrics endpoint, named by the file's key.
  {"listen_of_the_file",R"({"metrics-listen": "localhost"})", {},              "settings file FILE: \"metrics-listen\" "},
  {"influx_of_the_file",R"({"influx": "ftp://db/write?db=site"})", {},        "settings file FILE: \"influx\" must be http[s]://HOST[:PORT]/write?db=NAME"},
  // The place and the reason of a file that is no JSON, on one line; a key given twice too.
  {"not_json",          R"({"port" "/dev/null"})",        {},                    "settings file FILE: not valid JSON: line 1, column 9: Missing ':' after object member name"},
  {"key_given_twice",   R"({"baud": 9600, "baud": 19200})", {},                  "settings file FILE: not valid JSON: line 1, column 16: Duplicate key: 'baud'"},
  {"broker_flag",       R"({})",                          {"--mqtt", "mqtt://broker:0"}, "--mqtt must have a port of 1 to 65535, not \"mqtt://broker:0\""},
  // A site's name is one topic level, one folder and one id as it is.
  {"site_of_the_file",  R"({"site": "hall 1"})",          {},                    "settings file FILE: \"site\" must be a site's name: 1 to 64 letters, digits, - and _"},
  {"site_flag",         R"({})",                          {"--site", "hall/1"},  "--site must be a site's name: 1 to 64 letters, digits, - and _"},
  {"site_with_a_dot",   R"({"site": "hall.1"})",          {},                    "settings file FILE: \"site\" must be a site's name"},
};
// clang-format on

class Naming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(Naming, AValueErrorNamesTheSettingAsItWasGiven) {
  TemporaryFolder folder;
  const std::string file = folder.file("site.json", GetParam().file);
  std::vector<std::string> arguments{"--settings", file, "poll", "--port", "/dev/null"};
  arguments.insert(arguments.end(), GetParam().flags.begin(), GetParam().flags.end());
  const ProcessResult result = run(kvhost(arguments));
  EXPECT_EQ(result.status, 2);
  std::string expected = std::string("kvhost: ") + GetParam().error;
  const std::size_t at = expected.find("FILE:");
  if (at != std::string::npos) expected.replace(at, 4, file);
  const std::vector<std::string> lines = lines_of(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, Naming, ::testing::ValuesIn(kNamings), CaseName());

}  // namespace
}  // namespace kv::test
