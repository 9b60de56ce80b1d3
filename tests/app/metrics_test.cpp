// kvhost's Prometheus endpoint, scraped over loopback and checked with promtool, and its
// InfluxDB line protocol, parsed here.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "app/sinks/influx_format.h"
#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/app/http_listener.h"
#include "tests/support/host/http_client.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/records.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPromtool = "/usr/bin/promtool";

std::vector<std::string> poll_arguments(const std::string& port,
                                        const std::vector<std::string>& options) {
  std::vector<std::string> arguments{"poll",         "--plugin", kPluginPath, "--port", port,
                                     "--timeout-ms", "3000",     "--site",    "site-1"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return kvhost(arguments);
}

// Standard output to /dev/null, standard error through a pipe.
std::vector<std::string> quietly(const std::vector<std::string>& argv) {
  // The shell takes the first argument as $0 and the rest as $@, so the words reach kvhost without
  // being split again. exec replaces the shell, so that a SIGTERM sent to the process arrives at
  // kvhost itself.
  std::vector<std::string> arguments{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null"};
  arguments.insert(arguments.end(), argv.begin(), argv.end());
  return arguments;
}

// A simulator process for the length of a test: its first output line names the port, and the
// destructor stops it and waits, so that it does not outlive the test.
class Simulator {
 public:
  Simulator() : process(kvhost({"simulate", "--pty"})) {
    port = process.read_line(20s).value_or("");
  }
  ~Simulator() {
    process.send_signal(SIGTERM);
    process.wait(20s);
  }
  std::string port;

 private:
  Process process;
};

// Scrapes until the body holds `wanted`, with 300 tries 100 ms apart, so at least 30 s before it
// gives up. A scrape without a body, as while kvhost is still starting, is just one more try. The
// matching body itself is returned, so that later checks look at the same moment.
std::optional<std::string> scrape_when(int port, const std::string& wanted) {
  for (int i = 0; i < 300; ++i) {
    const std::optional<std::string> body = http_get(port, "/metrics");
    if (body && body->find(wanted) != std::string::npos) return body;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

TEST(Metrics, AnExceptionIsCountedApartFromTimeoutsAndNotRetried) {
  // Block 23 (holding registers 700..707) answered once with exception 2, then the unit as it is.
  SimulatorProcess simulator({"--exception", "1", "--exception-code", "2", "--fault-address", "700",
                              "--fault-limit", "1"});
  const int port = free_port();
  Process poll(quietly(
      poll_arguments(simulator.port, {"--metrics-listen", "127.0.0.1:" + std::to_string(port),
                                      "--interval", "0.2", "--retries", "2"})));
  const std::optional<std::string> body = scrape_when(
      port, "kvhost_cycles_total{site=\"site-1\",outcome=\"completed\",unit=\"slave-1\"} 1\n");
  ASSERT_TRUE(body) << poll.wait(5s).err;
  EXPECT_NE(
      body->find("kvhost_cycles_total{site=\"site-1\",outcome=\"failed\",unit=\"slave-1\"} 1\n"),
      std::string::npos)
      << *body;
  EXPECT_NE(body->find("kvhost_exchange_failures_total{site=\"site-1\",reason=\"exception\"} 1\n"),
            std::string::npos)
      << "one attempt, never retried\n"
      << *body;
  EXPECT_NE(body->find("kvhost_exchange_failures_total{site=\"site-1\",reason=\"timeout\"} 0\n"),
            std::string::npos)
      << *body;
  poll.send_signal(SIGTERM);
  poll.wait(20s);
}

// The metrics and the web pages on one address, given two ways: one server answers /metrics
// with the figures and every other path with the pages.
TEST(Metrics, ShareTheAddressOfTheWebPages) {
  SimulatorProcess simulator;
  const int port = free_port();
  TemporaryFolder folder;
  // A hash made by `kvhost passwd op` (of "pw").
  const std::string file = folder.file(
      "site.json",
      R"({"web-users": {"op": "$argon2id$v=19$m=19456,t=2,p=1$pyA8HSDZnNoV1SuFMTfnFA$CVB0Xr+bW88fnuXuldWCGmNo9eQAFKA/PkegzWSXpL0"}})");
  chmod(file.c_str(), 0600);
  Process polling(quietly(poll_arguments(
      simulator.port, {"--settings", file, "--web-listen", std::to_string(port), "--metrics-listen",
                       "127.0.0.1:" + std::to_string(port), "--interval", "0.2"})));
  const std::optional<std::string> body = scrape_when(
      port, "kvhost_cycles_total{site=\"site-1\",outcome=\"completed\",unit=\"slave-1\"} ");
  ASSERT_TRUE(body) << polling.wait(5s).err;
  const std::optional<std::string> page = http_answer(port, "/", 5s);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rfind("HTTP/1.1 303", 0), 0u) << *page;  // to the login page
  EXPECT_NE(page->find("Location: /login"), std::string::npos) << *page;
  polling.send_signal(SIGTERM);
  EXPECT_EQ(polling.wait(20s).status, 0);
}

// Block 23 (holding registers 700..707) is answered three times with the next transaction id:
// both attempts of the first cycle, then the first of the second, whose retry is answered as it
// should be. Each such answer is discarded and counted on its own; its attempt is a timeout.
TEST(Metrics, StaleAnswersAreCountedOnTheirOwnWhilePollingGoesOn) {
  TcpSimulatorProcess simulator({"--corrupt", "1", "--fault-address", "700", "--fault-limit", "3"});
  ASSERT_EQ(simulator.address.rfind("127.0.0.1:", 0), 0u) << simulator.address;
  const int port = free_port();
  Process poll(
      quietly(kvhost({"poll", "--plugin", kPluginPath, "--tcp", simulator.address, "--timeout-ms",
                      "3000", "--retries", "1", "--interval", "0.2", "--site", "site-1",
                      "--metrics-listen", "127.0.0.1:" + std::to_string(port)})));
  std::optional<std::string> body = scrape_when(
      port, "kvhost_cycles_total{site=\"site-1\",outcome=\"failed\",unit=\"slave-1\"} 1\n");
  ASSERT_TRUE(body) << poll.wait(5s).err;
  EXPECT_NE(body->find("kvhost_stale_answers_total{site=\"site-1\"} 2\n"), std::string::npos)
      << *body;
  EXPECT_NE(body->find("kvhost_exchange_failures_total{site=\"site-1\",reason=\"timeout\"} 2\n"),
            std::string::npos)
      << *body;
  EXPECT_EQ(body->find("reason=\"stale"), std::string::npos) << "no reason of failed attempts";

  // The next cycles complete, and the count stays where the last stale answer left it.
  body = scrape_when(
      port, "kvhost_cycles_total{site=\"site-1\",outcome=\"completed\",unit=\"slave-1\"} ");
  ASSERT_TRUE(body) << poll.wait(5s).err;
  EXPECT_NE(body->find("kvhost_stale_answers_total{site=\"site-1\"} 3\n"), std::string::npos)
      << *body;
  EXPECT_NE(body->find("kvhost_exchange_failures_total{site=\"site-1\",reason=\"timeout\"} 3\n"),
            std::string::npos)
      << *body;
  poll.send_signal(SIGTERM);
  poll.wait(20s);
}

// The version that the package's changelog names first: "kv7120pd9hx2 (1.0.0) unstable; ...".
std::string packaged_version() {
  std::ifstream changelog(std::string(kSourceDir) + "/cmake/package/changelog");
  std::string line;
  std::getline(changelog, line);
  const std::size_t open = line.find('(');
  const std::size_t close = line.find(')');
  return open < close && close != std::string::npos ? line.substr(open + 1, close - open - 1) : "";
}

TEST(Metrics, ScrapePassesPromtoolAndShowsTheSimulatedUnit) {
  Simulator simulator;
  ASSERT_FALSE(simulator.port.empty());
  const int port = free_port();
  // One cycle, then a long wait in which the figures stand still.
  Process poll(quietly(poll_arguments(
      simulator.port,
      {"--metrics-listen", "127.0.0.1:" + std::to_string(port), "--interval", "600"})));
  const std::optional<std::string> body = scrape_when(
      port, "kvhost_cycles_total{site=\"site-1\",outcome=\"completed\",unit=\"slave-1\"} 1\n");
  ASSERT_TRUE(body) << poll.wait(5s).err;

  for (const char* line : {
           "kvhost_indoor_temperature_celsius{site=\"site-1\",unit=\"slave-1\"} 23.5\n",
           "kvhost_indoor_humidity_ratio{site=\"site-1\",unit=\"slave-1\"} 0.5\n",
           "kvhost_outdoor_temperature_celsius{site=\"site-1\",unit=\"slave-1\"} 31.5\n",
           "kvhost_suction_pressure_1_pascals{site=\"site-1\",unit=\"slave-1\"} 650000\n",
           "kvhost_suction_pressure_2_pascals{site=\"site-1\",unit=\"slave-1\"} 625000\n",
           "kvhost_motor_current_amperes{site=\"site-1\",unit=\"slave-1\"} 8.5\n",
           "kvhost_frequency_hertz{site=\"site-1\",unit=\"slave-1\"} 45\n",
           "kvhost_temperature_set_point_celsius{site=\"site-1\",unit=\"slave-1\"} 23\n",
           "kvhost_humidity_set_point_ratio{site=\"site-1\",unit=\"slave-1\"} 0.5\n",
           // What a command may set: without limits of the site, all the register holds.
           "kvhost_temperature_set_point_min_celsius{site=\"site-1\"} 0\n",
           "kvhost_temperature_set_point_max_celsius{site=\"site-1\"} 6553.5\n",
           "kvhost_humidity_set_point_max_ratio{site=\"site-1\"} 1\n",
           "kvhost_setting{site=\"site-1\",key=\"network_address\",unit=\"slave-1\"} 1\n",
           "kvhost_setting{site=\"site-1\",key=\"cooling_stage_1_on_point\",unit=\"slave-1\"} "
           "24.5\n",
           "kvhost_alarm{site=\"site-1\",alarm=\"filter_clogged\",unit=\"slave-1\"} 1\n",
           "kvhost_alarm{site=\"site-1\",alarm=\"high_temperature_alarm\",unit=\"slave-1\"} 0\n",
           "kvhost_unit_up{site=\"site-1\",unit=\"slave-1\"} 1\n",
           "kvhost_exchange_failures_total{site=\"site-1\",reason=\"timeout\"} 0\n",
           "kvhost_stale_answers_total{site=\"site-1\"} 0\n",
           "# TYPE kvhost_stale_answers_total counter\n",
           "# TYPE kvhost_cycle_seconds histogram\n",
           "# HELP kvhost_indoor_temperature_celsius indoor temperature, in degrees Celsius "
           "(the unit's \"室内温度\")\n",
           "# HELP kvhost_indoor_humidity_ratio indoor humidity, as a ratio, 0 to 1 (the unit "
           "shows %) (the unit's \"室内湿度\")\n",
       }) {
    EXPECT_NE(body->find(line), std::string::npos) << line;
  }
  // Texts by their code, the words of the codes in HELP: the simulated unit is on, its
  // supply-air fan and compressor 1 run, compressor 2 does not, nothing is manual; a text that
  // is a setting is a sample of kvhost_setting (mode switch: 0 constant temperature and
  // humidity), and an alarm is kvhost_alarm alone.
  for (const char* line : {
           "kvhost_unit_on_off{site=\"site-1\",unit=\"slave-1\"} 1\n",
           "kvhost_supply_air_fan{site=\"site-1\",unit=\"slave-1\"} 1\n",
           "kvhost_compressor_1{site=\"site-1\",unit=\"slave-1\"} 1\n",
           "kvhost_compressor_2{site=\"site-1\",unit=\"slave-1\"} 0\n",
           "kvhost_manual_automatic{site=\"site-1\",unit=\"slave-1\"} 0\n",
           "kvhost_setting{site=\"site-1\",key=\"mode_switch\",unit=\"slave-1\"} 0\n",
           "# HELP kvhost_unit_on_off unit on/off: 0 off, 1 on, other invalid (the unit's "
           "\"开关机\")\n",
           "# TYPE kvhost_unit_on_off gauge\n",
       }) {
    EXPECT_NE(body->find(line), std::string::npos) << line;
  }
  EXPECT_EQ(body->find("kvhost_filter_clogged{"), std::string::npos) << "alarms are kvhost_alarm";
  EXPECT_EQ(body->find("kvhost_update_time"), std::string::npos) << "the stamp is no number";
  EXPECT_EQ(body->find("kvhost_network_address"), std::string::npos) << "settings are no gauges";
  EXPECT_EQ(body->find("kvhost_restore_factory_settings"), std::string::npos);
  // Every HELP text names a unit of measure, says that there is none, or what each code means.
  for (const std::string& line : lines_of(*body)) {
    if (line.rfind("# HELP kvhost_", 0) != 0 || line.find("(the unit's") == std::string::npos) {
      continue;
    }
    EXPECT_TRUE(line.find(" in ") != std::string::npos || line.find(" as ") != std::string::npos ||
                line.find(": 0 ") != std::string::npos)
        << line;
  }
  EXPECT_NE(body->find("kvhost_exchanges_total{site=\"site-1\"} 48\n"), std::string::npos)
      << "48 exchanges in a cycle";
  const std::string version = packaged_version();
  ASSERT_FALSE(version.empty());
  EXPECT_NE(
      body->find("# TYPE kvhost_build_info gauge\nkvhost_build_info{site=\"site-1\",version=\"" +
                 version + "\"} 1\n"),
      std::string::npos)
      << *body;
  // Buckets from a cycle over Modbus TCP (milliseconds) to a slow serial line's (a minute).
  for (const char* bound : {"0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25",
                            "0.5", "1", "2.5", "5", "10", "30", "60", "+Inf"}) {
    EXPECT_NE(body->find("kvhost_cycle_seconds_bucket{site=\"site-1\",unit=\"slave-1\",le=\"" +
                         std::string(bound) + "\"} "),
              std::string::npos)
        << bound;
  }

  // As Prometheus asks for it: the same text, gzipped, which the gzip tool reads.
  const std::optional<HttpAnswer> gzipped =
      http_request(port, "GET", "/metrics", "", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(gzipped);
  EXPECT_EQ(gzipped->status, 200);
  EXPECT_NE(gzipped->head.find("\r\nContent-Encoding: gzip"), std::string::npos) << gzipped->head;
  EXPECT_LT(gzipped->body.size(), body->size() / 4) << "compressed";
  {
    TemporaryFolder folder;
    const ProcessResult unpacked =
        run({"/bin/gzip", "-dc", folder.file("metrics.gz", gzipped->body)});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, *body);
  }
  const std::optional<HttpAnswer> refused =
      http_request(port, "GET", "/metrics", "", "Accept-Encoding: gzip;q=0, identity\r\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->head.find("Content-Encoding"), std::string::npos) << refused->head;
  EXPECT_EQ(refused->body, *body);

  if (access(kPromtool, X_OK) != 0) {
    GTEST_SKIP()
        << "promtool (Debian's prometheus package) is missing; scripts/deps.sh installs it";
  }
  char name[] = "/tmp/kvhost-metrics-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(name) << *body;
  const ProcessResult checked =
      run({"/bin/sh", "-c", std::string(kPromtool) + " check metrics < " + name});
  std::remove(name);
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out + checked.err, "") << "promtool has nothing to say";
  poll.send_signal(SIGTERM);
  EXPECT_EQ(poll.wait(20s).status, 0);
}

// A unit that never completed a cycle has no series for what never happened: no time of a
// last cycle, no histogram of durations, no values; only that it is not up.
TEST(Metrics, AUnitThatNeverCompletedHasNoSeriesOfCycles) {
  Simulator simulator;  // slave 1 only
  ASSERT_FALSE(simulator.port.empty());
  const int port = free_port();
  Process poll(quietly(
      kvhost({"poll", "--plugin", kPluginPath, "--port", simulator.port, "--timeout-ms", "200",
              "--retries", "0", "--slave", "1,2", "--site", "site-1", "--metrics-listen",
              "127.0.0.1:" + std::to_string(port), "--interval", "600"})));
  const std::optional<std::string> body = scrape_when(
      port, "kvhost_cycles_total{site=\"site-1\",outcome=\"failed\",unit=\"slave-2\"} 1\n");
  ASSERT_TRUE(body) << poll.wait(5s).err;
  EXPECT_NE(body->find("kvhost_unit_up{site=\"site-1\",unit=\"slave-2\"} 0\n"), std::string::npos)
      << *body;
  EXPECT_NE(body->find("kvhost_last_cycle_timestamp_seconds{site=\"site-1\",unit=\"slave-1\"} "),
            std::string::npos);
  EXPECT_NE(body->find("kvhost_cycle_seconds_count{site=\"site-1\",unit=\"slave-1\"} 1\n"),
            std::string::npos);
  for (const char* never :
       {"kvhost_last_cycle_timestamp_seconds{site=\"site-1\",unit=\"slave-2\"}",
        "kvhost_cycle_seconds_bucket{site=\"site-1\",unit=\"slave-2\"",
        "kvhost_cycle_seconds_count{site=\"site-1\",unit=\"slave-2\"}",
        "kvhost_indoor_temperature_celsius{site=\"site-1\",unit=\"slave-2\"}"}) {
    EXPECT_EQ(body->find(never), std::string::npos) << never;
  }
  poll.send_signal(SIGTERM);
  poll.wait(20s);
}

TEST(Metrics, AnAddressThatCannotBeUsedIsOneClearLine) {
  const HeldPort taken;
  const std::string in_use = "127.0.0.1:" + std::to_string(taken.port);

  // No port at all, port 0, a port above 65535, an IPv6 address without brackets, and a port in
  // use.
  for (const std::string& listen :
       {std::string("nonsense"), std::string("127.0.0.1:0"), std::string("127.0.0.1:70000"),
        std::string("::1:9100"), in_use}) {
    // --cycles 1 keeps the run short should an address be accepted. /dev/null is no serial line,
    // but the complaint has to be about the metrics address alone.
    const ProcessResult result =
        run(poll_arguments("/dev/null", {"--metrics-listen", listen, "--cycles", "1"}));
    EXPECT_EQ(result.status, 2) << listen << ": " << result.err;
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("metrics"), std::string::npos) << result.err;
  }
}

// Whatever other clients do, a scrape is answered at once, over IPv6 too, and a stop does not
// wait for any of them.
TEST(Metrics, IdleAndDrippingClientsNeitherHoldAScrapeNorTheStop) {
  Simulator simulator;
  ASSERT_FALSE(simulator.port.empty());
  const int port = free_port();
  Process poll(quietly(poll_arguments(
      simulator.port, {"--metrics-listen", "[::1]:" + std::to_string(port), "--interval", "600"})));
  const std::string completed =
      "kvhost_cycles_total{site=\"site-1\",outcome=\"completed\",unit=\"slave-1\"} 1\n";
  bool scraped = false;
  for (int i = 0; i < 300 && !scraped; ++i) {
    const std::optional<std::string> body = body_if_ok(http_answer(port, "/metrics", 5s, true));
    scraped = body && body->find(completed) != std::string::npos;
    if (!scraped) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(scraped) << poll.wait(5s).err;

  std::vector<std::unique_ptr<TcpClient>> others;
  for (int i = 0; i < 12; ++i) {
    others.push_back(std::make_unique<TcpClient>(port, true));
    if (i >= 10) others.back()->send("GET /metrics HTTP/1.1\r\nHo");  // and never more
  }
  const auto asked = std::chrono::steady_clock::now();
  const std::optional<std::string> body = body_if_ok(http_answer(port, "/metrics", 5s, true));
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("kvhost_unit_up{site=\"site-1\",unit=\"slave-1\"} 1\n"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);

  const auto signalled = std::chrono::steady_clock::now();
  poll.send_signal(SIGTERM);
  EXPECT_EQ(poll.wait(20s).status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, *kEmulator[0] != '\0' ? 3s : 1s);
}

// A line of InfluxDB line protocol split as its grammar says: measurement and tags, fields,
// time, separated by unescaped blanks; commas between tags and fields, "=" in each pair.
struct ParsedLine {
  std::string measurement;
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> fields;
  std::string time;
};

// A backslash and the character after it are copied as a pair, so an escaped separator does not
// split: a\,b,c gives a\,b and c. Quotes have no meaning here, which fits lines without text
// fields.
std::vector<std::string> split_unescaped(const std::string& text, char separator) {
  std::vector<std::string> parts{""};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back() += text.substr(i, 2);
      ++i;
    } else if (text[i] == separator) {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  return parts;
}

std::optional<ParsedLine> parse_line_protocol(const std::string& line) {
  const std::vector<std::string> sections = split_unescaped(line, ' ');
  if (sections.size() != 3) return std::nullopt;
  ParsedLine parsed;
  const std::vector<std::string> series = split_unescaped(sections[0], ',');
  parsed.measurement = series[0];
  for (std::size_t i = 1; i < series.size(); ++i) {
    // Cuts at the first equals sign, so a later one stays in the value: unit=a\=b gives unit and
    // a\=b.
    const std::size_t equals = series[i].find('=');
    if (equals == std::string::npos) return std::nullopt;
    parsed.tags[series[i].substr(0, equals)] = series[i].substr(equals + 1);
  }
  for (const std::string& pair : split_unescaped(sections[1], ',')) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) return std::nullopt;
    parsed.fields[pair.substr(0, equals)] = pair.substr(equals + 1);
  }
  parsed.time = sections[2];
  // Digits only: an empty, negative or fractional time is refused, so std::stoll below gets a
  // plain number.
  if (parsed.time.empty() || parsed.time.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return parsed;
}

TEST(Influx, ACycleIsOneLineWithTheSimulatedValues) {
  Simulator simulator;
  const auto before = std::chrono::system_clock::now();
  const ProcessResult result = run(
      poll_arguments(simulator.port, {"--format", "influx", "--cycles", "1", "--interval", "0"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 1u);
  const std::optional<ParsedLine> line = parse_line_protocol(lines[0]);
  ASSERT_TRUE(line) << lines[0];
  EXPECT_EQ(line->measurement, "kvhost");
  EXPECT_EQ(line->tags,
            (std::map<std::string, std::string>{{"site", "site-1"}, {"unit", "slave-1"}}));
  EXPECT_EQ(line->fields.at("indoor_temperature"), "23.5");
  EXPECT_EQ(line->fields.at("indoor_humidity"), "50");
  EXPECT_EQ(line->fields.at("suction_pressure_2"), "6.25");
  EXPECT_EQ(line->fields.at("temperature_set_point"), "23");  // register 40 holds 230 tenths
  // Alarms as their flag, and as 0 or 1 in a field of their own.
  EXPECT_EQ(line->fields.at("filter_clogged"), "true");
  EXPECT_EQ(line->fields.at("filter_clogged_raised"), "1i");
  EXPECT_EQ(line->fields.at("high_temperature_alarm"), "false");
  EXPECT_EQ(line->fields.at("high_temperature_alarm_raised"), "0i");
  // Texts by their code: the simulated unit is on (0 off, 1 on), its supply-air fan and
  // compressor 1 run, compressor 2 does not, it cools by its compressors (a choice).
  EXPECT_EQ(line->fields.at("unit_on_off"), "1i");
  EXPECT_EQ(line->fields.at("run_indication"), "1i");
  EXPECT_EQ(line->fields.at("supply_air_fan"), "1i");
  EXPECT_EQ(line->fields.at("compressor_1"), "1i");
  EXPECT_EQ(line->fields.at("compressor_2"), "0i");
  EXPECT_EQ(line->fields.at("manual_automatic"), "0i");  // 0 automatic, 1 manual
  EXPECT_EQ(line->fields.count("update_time"), 0u) << "the stamp is no field";
  const long long nanoseconds = std::stoll(line->time);
  const long long start =
      std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
  EXPECT_GE(nanoseconds, start);
  EXPECT_LT(nanoseconds, start + 120'000'000'000LL);
}

TEST(Influx, TagsAreEscapedAndNumbersInTheirUnit) {
  KV7120PD9HX2_Data_t record = record_with({{56 + 79, 1}});  // coil 79: high temperature alarm
  put_u16(record, 237, 231);                                 // indoor temperature, tenths
  put_u16(record, 255, 1);                                   // suction pressure 2, hundredths
  const std::string line =
      app::influx_line("hall 1", "room 1,a=b", record, std::chrono::system_clock::time_point{});
  const std::optional<ParsedLine> parsed = parse_line_protocol(line);
  ASSERT_TRUE(parsed) << line;
  EXPECT_EQ(parsed->tags.at("site"), "hall\\ 1");
  EXPECT_EQ(parsed->tags.at("unit"), "room\\ 1\\,a\\=b");
  EXPECT_EQ(parsed->fields.at("indoor_temperature"), "23.1");
  EXPECT_EQ(parsed->fields.at("suction_pressure_2"), "0.01");
  EXPECT_EQ(parsed->fields.at("high_temperature_alarm"), "true");
  EXPECT_EQ(parsed->time, "0");
}

// A register's value in its unit, its decimal digits without trailing zeros, at the edges of
// the digits: tenths, hundredths and whole numbers.
TEST(Influx, NumbersAreTheRegistersDecimalsInTheirUnit) {
  const struct {
    unsigned value;
    const char* tenths;
    const char* hundredths;
    const char* whole;
  } cases[] = {
      {0, "0", "0", "0"},
      {1, "0.1", "0.01", "1"},
      {9, "0.9", "0.09", "9"},
      {10, "1", "0.1", "10"},
      {99, "9.9", "0.99", "99"},
      {100, "10", "1", "100"},
      {101, "10.1", "1.01", "101"},
      {230, "23", "2.3", "230"},
      {231, "23.1", "2.31", "231"},
      {1000, "100", "10", "1000"},
      {65535, "6553.5", "655.35", "65535"},
  };
  for (const auto& c : cases) {
    KV7120PD9HX2_Data_t record = record_with({});
    put_u16(record, 237, c.value);  // indoor temperature, tenths
    put_u16(record, 255, c.value);  // suction pressure 2, hundredths
    put_u16(record, 301, c.value);  // network address, a whole number
    const std::optional<ParsedLine> parsed = parse_line_protocol(
        app::influx_line("site-1", "crac-1", record, std::chrono::system_clock::time_point{}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->fields.at("indoor_temperature"), c.tenths) << c.value;
    EXPECT_EQ(parsed->fields.at("suction_pressure_2"), c.hundredths) << c.value;
    EXPECT_EQ(parsed->fields.at("network_address"), c.whole) << c.value;
  }
}

}  // namespace
}  // namespace kv::test
