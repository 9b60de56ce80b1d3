// kvhost writing its cycles into InfluxDB: into Debian's InfluxDB 1.x server, started by each
// test on free loopback ports and read back with InfluxQL; a database that is away at the
// start and comes later; one that takes the connection and never answers; and the requests of
// the 2.x API (for which Debian has no server) against a small listener of the test. Expected
// values are the simulator's documented state: indoor 23.5 °C and 50.0 %, outdoor 31.5 °C,
// suction pressure 1 6.5 bar, a clogged filter and no high-temperature alarm.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/app/http_listener.h"
#include "tests/app/influx_server.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunTimeout = 90s;
constexpr auto kDeliveryTimeout = 40s;
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kToken = "tok-5e3c2a91";

#define SKIP_WITHOUT_INFLUXDB()                                                \
  if (!InfluxServer::available()) {                                            \
    GTEST_SKIP() << "Debian's InfluxDB server (/usr/bin/influxd) is missing; " \
                    "scripts/deps.sh installs it";                             \
  }

struct Folder : TemporaryFolder {
  Folder() : TemporaryFolder("kvhost-influx-test") { chmod(path.c_str(), 0755); }
};

// A settings file that only its owner may read: nobody's when the test runs as root, since
// kvhost then runs as nobody.
std::string settings_file(const Folder& folder, const std::string& content) {
  const std::string path = folder.file("site.json", content);
  chmod(path.c_str(), 0600);
  if (geteuid() == 0 && chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown failed";
  return path;
}

// kvhost as the service runs it: as nobody when the test may, with nothing on standard output.
std::vector<std::string> as_the_service(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  if (geteuid() == 0 && access(kSetpriv, X_OK) == 0) {
    argv = {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  }
  const std::vector<std::string> command = with_plugin(arguments);
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// A poller that runs until stopped, its standard error read line by line (standard output
// goes to /dev/null).
class RunningPoller {
 public:
  explicit RunningPoller(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null"};
    for (const std::string& word : as_the_service(arguments)) argv.push_back(word);
    process = std::make_unique<Process>(argv);
  }
  // Reads lines until one holds `part`; false after `timeout`.
  bool wait_for_line(const std::string& part, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      const std::optional<std::string> line = process->read_line(100ms);
      if (!line) continue;
      lines.push_back(*line);
      if (line->find(part) != std::string::npos) return true;
    }
    return false;
  }
  // Stops it with SIGTERM; the time it took to end.
  std::chrono::milliseconds stop() {
    const auto start = std::chrono::steady_clock::now();
    process->send_signal(SIGTERM);
    result = process->wait(20s);
    const auto took = std::chrono::steady_clock::now() - start;
    for (const std::string& line : lines_of(result.out)) lines.push_back(line);
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
  }
  int count_lines_with(const std::string& part, const std::string& also = "") const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos && l.find(also) != std::string::npos;
    }));
  }
  std::string all() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  std::vector<std::string> lines;
  ProcessResult result;

 private:
  std::unique_ptr<Process> process;
};

// The series of a query's answer, by the "unit" tag: each row of values by column name.
using Rows = std::vector<std::map<std::string, Json::Value>>;
std::map<std::string, Rows> series_by_unit(const Json::Value& answer) {
  std::map<std::string, Rows> series;
  for (const Json::Value& one : answer["results"][0]["series"]) {
    Rows& rows = series[one["tags"]["unit"].asString()];
    for (const Json::Value& values : one["values"]) {
      std::map<std::string, Json::Value> row;
      for (Json::ArrayIndex i = 0; i < one["columns"].size(); ++i) {
        row[one["columns"][i].asString()] = values[i];
      }
      rows.push_back(row);
    }
  }
  return series;
}

const char* const kChecked =
    "SELECT indoor_temperature, indoor_humidity, outdoor_temperature, suction_pressure_1, "
    "filter_clogged, high_temperature_alarm FROM kvhost GROUP BY unit";

void expect_simulated_state(const Rows& rows, const std::string& unit) {
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("indoor_temperature").asDouble(), 23.5) << unit;
    EXPECT_EQ(row.at("indoor_humidity").asDouble(), 50.0) << unit;
    EXPECT_EQ(row.at("outdoor_temperature").asDouble(), 31.5) << unit;
    EXPECT_EQ(row.at("suction_pressure_1").asDouble(), 6.5) << unit;
    EXPECT_EQ(row.at("filter_clogged").asBool(), true) << unit;
    EXPECT_EQ(row.at("high_temperature_alarm").asBool(), false) << unit;
  }
}

// The number of rows of each unit in the database.
std::map<std::string, std::size_t> rows_per_unit(InfluxServer& server) {
  std::map<std::string, std::size_t> count;
  for (const auto& [unit, rows] : series_by_unit(server.query("site", kChecked))) {
    count[unit] = rows.size();
  }
  return count;
}

// With the history beside it, as a site runs them.
// With the history beside it, as a site runs them.
TEST(InfluxDb, TheRoundsOfASiteAreReadBackWithInfluxQL) {
  SKIP_WITHOUT_INFLUXDB();
  InfluxServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.create_database("site"));
  SimulatorProcess simulator({"--slaves", "1,2"});
  ASSERT_FALSE(simulator.port.empty());
  chmod(simulator.port.c_str(), 0666);
  Folder folder;
  const std::string settings =
      settings_file(folder, "{\"influx\": \"" + server.write_url("site") +
                                "\", \"influx-token\": \"" + kToken + "\", \"format\": \"none\"}");
  const std::string history = folder / "history";
  ASSERT_EQ(mkdir(history.c_str(), 0700), 0);
  if (geteuid() == 0 && chown(history.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";

  const ProcessResult result = run(
      as_the_service({"poll", "--settings", settings, "--port", simulator.port, "--slave", "1,2",
                      "--cycles", "3", "--interval", "0.2", "--history", history + "/site.db"}),
      kRunTimeout);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "") << "--format none";
  EXPECT_EQ(result.err.find(kToken), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("InfluxDB"), std::string::npos) << result.err;

  const std::map<std::string, Rows> series = series_by_unit(server.query("site", kChecked));
  ASSERT_EQ(series.size(), 2u) << server.query("site", kChecked).toStyledString();
  for (const auto& [unit, rows] : series) {
    EXPECT_EQ(rows.size(), 3u) << unit << ": a row per completed cycle";
    expect_simulated_state(rows, unit);
  }
  EXPECT_EQ(series.count("slave-1") + series.count("slave-2"), 2u);
  // Each round at a mark of the 0.2 s grid, both units at the round's time.
  const std::map<std::string, Rows> times = series_by_unit(server.query("site", kChecked, "ms"));
  ASSERT_EQ(times.size(), 2u);
  const Rows& first = times.at("slave-1");
  const Rows& second = times.at("slave-2");
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].at("time").asInt64(), second[i].at("time").asInt64()) << i;
    if (i == 0) continue;
    const std::int64_t step = first[i].at("time").asInt64() - first[i - 1].at("time").asInt64();
    EXPECT_TRUE(step > 0 && step % 200 == 0) << "a step of " << step << " ms";
  }
  const ProcessResult stored = run(kvhost(
      {"history", history + "/site.db", "--unit", "slave-2", "--points", "indoor_temperature"}));
  EXPECT_EQ(lines_of(stored.out).size(), 4u) << "a header and a row per cycle: " << stored.out;
}

TEST(InfluxDb, LinesWaitWhileTheDatabaseIsAwayAndArriveOnceItAnswers) {
  SKIP_WITHOUT_INFLUXDB();
  InfluxServer server;  // not started yet
  SimulatorProcess simulator({"--slaves", "1,2"});
  chmod(simulator.port.c_str(), 0666);
  RunningPoller poller({"poll", "--port", simulator.port, "--slave", "1,2", "--interval", "0.3",
                        "--format", "none", "--influx", server.write_url("site"), "--verbose"});
  ASSERT_TRUE(poller.wait_for_line("InfluxDB at http://127.0.0.1:", 30s)) << poller.all();
  ASSERT_TRUE(poller.wait_for_line("slave-2: cycle 3 completed", 30s)) << poller.all();

  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.create_database("site"));
  // The rounds polled while it was away come in; then more.
  const auto until = std::chrono::steady_clock::now() + kDeliveryTimeout;
  std::map<std::string, std::size_t> rows;
  while (std::chrono::steady_clock::now() < until) {
    rows = rows_per_unit(server);
    if (rows["slave-1"] >= 4 && rows["slave-2"] >= 4) break;
    poller.wait_for_line("completed", 200ms);
  }
  ASSERT_GE(rows["slave-2"], 4u) << poller.all();
  poller.stop();
  EXPECT_EQ(poller.result.status, 0) << poller.all();

  // Every completed cycle is in the database, those of the time it was away too.
  const std::map<std::string, Rows> series = series_by_unit(server.query("site", kChecked));
  for (const std::string unit : {"slave-1", "slave-2"}) {
    const int completed = poller.count_lines_with(unit + ": cycle ", " completed in ");
    EXPECT_EQ(series.at(unit).size(), static_cast<std::size_t>(completed)) << poller.all();
    expect_simulated_state(series.at(unit), unit);
  }
  EXPECT_EQ(poller.count_lines_with(": cannot write ("), 1) << poller.all();
  EXPECT_EQ(poller.count_lines_with(" written again"), 1) << poller.all();
  EXPECT_EQ(poller.count_lines_with(" not written"), 0) << poller.all();
}

// Each unit's times in a history database, read with SQLite itself: {unit: {UTC seconds}}; and
// the place of the newest record and the cursor of every output, by output.
struct StoredTimes {
  std::map<std::string, std::set<std::int64_t>> times;
  std::size_t records = 0;
  std::int64_t newest = 0;
  std::map<std::string, std::int64_t> cursors;
};
StoredTimes stored_times(const std::string& path) {
  StoredTimes stored;
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(database);
    return stored;
  }
  const auto each = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
    }
    sqlite3_finalize(statement);
  };
  each("SELECT unit, time FROM records", [&](sqlite3_stmt* row) {
    stored.times[reinterpret_cast<const char*>(sqlite3_column_text(row, 0))].insert(
        sqlite3_column_int64(row, 1));
    ++stored.records;
  });
  each("SELECT max(rowid) FROM records",
       [&](sqlite3_stmt* row) { stored.newest = sqlite3_column_int64(row, 0); });
  each("SELECT output, place FROM output_cursors", [&](sqlite3_stmt* row) {
    stored.cursors[reinterpret_cast<const char*>(sqlite3_column_text(row, 0))] =
        sqlite3_column_int64(row, 1);
  });
  sqlite3_close(database);
  return stored;
}

// Each unit's point times in the database, UTC seconds.
std::map<std::string, std::multiset<std::int64_t>> point_times(InfluxServer& server) {
  std::map<std::string, std::multiset<std::int64_t>> times;
  const Json::Value answer =
      server.query("site", "SELECT indoor_temperature FROM kvhost GROUP BY unit", "s");
  for (const auto& [unit, rows] : series_by_unit(answer)) {
    for (const auto& row : rows) times[unit].insert(row.at("time").asInt64());
  }
  return times;
}

// With a history database, the database is fed from the history: the rounds polled while it is
// away, and across a restart of kvhost meanwhile, are in it once it is back, each record once,
// at its round's second, and the cursor in the history stands at the newest record.
TEST(InfluxDb, FedFromTheHistoryAnOutageAndARestartLoseNothing) {
  SKIP_WITHOUT_INFLUXDB();
  InfluxServer server;
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.create_database("site"));
  SimulatorProcess simulator({"--slaves", "1,2"});
  chmod(simulator.port.c_str(), 0666);
  Folder folder;
  const std::string history = folder / "history";
  ASSERT_EQ(mkdir(history.c_str(), 0700), 0);
  if (geteuid() == 0 && chown(history.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
  const std::string database = history + "/site.db";
  const int metrics = free_port();
  const std::vector<std::string> poll{"poll",
                                      "--port",
                                      simulator.port,
                                      "--slave",
                                      "1,2",
                                      "--site",
                                      "hall-5",
                                      "--interval",
                                      "1",
                                      "--format",
                                      "none",
                                      "--history",
                                      database,
                                      "--influx",
                                      server.write_url("site"),
                                      "--verbose",
                                      "--metrics-listen",
                                      "127.0.0.1:" + std::to_string(metrics)};
  auto poller = std::make_unique<RunningPoller>(poll);
  ASSERT_TRUE(poller->wait_for_line("slave-2: cycle 2 completed", 30s)) << poller->all();
  const auto until = std::chrono::steady_clock::now() + kDeliveryTimeout;
  while (point_times(server)["slave-2"].size() < 2 && std::chrono::steady_clock::now() < until) {
    poller->wait_for_line("completed", 200ms);
  }
  ASSERT_GE(point_times(server)["slave-2"].size(), 2u) << poller->all();

  // Away for a while, and kvhost restarted meanwhile: what it polled waits in the history.
  server.stop();
  ASSERT_TRUE(poller->wait_for_line("slave-2: cycle 5 completed", 30s)) << poller->all();
  poller->stop();
  EXPECT_EQ(poller->result.status, 0) << poller->all();
  EXPECT_EQ(poller->count_lines_with("of the history not written yet",
                                     "; they go out from the history at the next start"),
            1)
      << poller->all();
  EXPECT_EQ(poller->count_lines_with(" dropped"), 0) << poller->all();
  poller = std::make_unique<RunningPoller>(poll);
  ASSERT_TRUE(poller->wait_for_line("slave-2: cycle 3 completed", 30s)) << poller->all();
  // The metrics say how far behind the database is, and that the history keeps every record.
  const std::optional<std::string> away = http_get(metrics, "/metrics");
  ASSERT_TRUE(away);
  const auto figure = [](const std::string& text, const std::string& series) {
    const std::size_t at = text.find(series + " ");
    return at == std::string::npos ? -1.0 : std::stod(text.substr(at + series.size() + 1));
  };
  EXPECT_GE(figure(*away, R"(kvhost_output_behind_lines{site="hall-5",output="influx"})"), 6)
      << "the rounds since the database went away: " << *away;
  EXPECT_GE(figure(*away, R"(kvhost_output_behind_seconds{site="hall-5",output="influx"})"), 3);
  EXPECT_EQ(
      figure(*away, R"(kvhost_history_records_not_stored_total{site="hall-5",unit="slave-1"})"), 0);
  EXPECT_GT(figure(*away,
                   R"(kvhost_history_last_stored_timestamp_seconds{site="hall-5",unit="slave-2"})"),
            1.7e9);

  // Back: every record of the history goes in, once.
  ASSERT_TRUE(server.start());
  const auto back = std::chrono::steady_clock::now() + kDeliveryTimeout;
  for (bool done = false; !done && std::chrono::steady_clock::now() < back;) {
    poller->wait_for_line("completed", 200ms);
    const StoredTimes stored = stored_times(database);
    const std::map<std::string, std::multiset<std::int64_t>> written = point_times(server);
    done = stored.newest > 0 && stored.cursors.size() == 1 &&
           stored.cursors.begin()->second == stored.newest && written.count("slave-2") != 0 &&
           stored.times.count("slave-2") != 0 &&
           written.at("slave-2").size() == stored.times.at("slave-2").size();
  }
  poller->stop();
  EXPECT_EQ(poller->result.status, 0) << poller->all();
  const StoredTimes stored = stored_times(database);
  const std::map<std::string, std::multiset<std::int64_t>> written = point_times(server);
  ASSERT_EQ(written.size(), 2u) << poller->all();
  std::size_t points = 0;
  for (const auto& [unit, times] : written) {
    const std::set<std::int64_t>& kept = stored.times.at(unit);
    EXPECT_EQ(std::set<std::int64_t>(times.begin(), times.end()), kept) << unit;
    points += times.size();
  }
  EXPECT_EQ(points, stored.records) << "a point for each record stored, none twice\n"
                                    << poller->all() << testing::PrintToString(stored.times);
  EXPECT_GE(stored.records, 2u * (5 + 3)) << "the rounds of both runs";
  EXPECT_EQ(
      stored.cursors,
      (std::map<std::string, std::int64_t>{{"influx " + server.write_url("site"), stored.newest}}));
  // Texts and alarms as numbers, the site as a tag.
  const Json::Value numbers =
      server.query("site",
                   "SELECT unit_on_off, filter_clogged_raised FROM kvhost WHERE site = 'hall-5' "
                   "GROUP BY unit");
  for (const auto& [unit, rows] : series_by_unit(numbers)) {
    ASSERT_FALSE(rows.empty()) << unit;
    EXPECT_EQ(rows.back().at("unit_on_off").asInt(), 1) << unit;
    EXPECT_EQ(rows.back().at("filter_clogged_raised").asInt(), 1) << unit;
  }
}

TEST(InfluxDb, ADatabaseThatNeverAnswersHoldsUpNeitherPollingNorTheStop) {
  HttpListener stalled(HttpListener::Mode::stall);
  SimulatorProcess simulator;
  chmod(simulator.port.c_str(), 0666);
  RunningPoller poller({"poll", "--port", simulator.port, "--interval", "0.2", "--format", "none",
                        "--influx",
                        "http://127.0.0.1:" + std::to_string(stalled.port()) + "/write?db=site"});
  // Rounds go on at their interval while the first request waits for its answer.
  ASSERT_TRUE(poller.wait_for_line("cycle 5 completed", 30s)) << poller.all();
  const std::chrono::milliseconds took = poller.stop();
  EXPECT_EQ(poller.result.status, 0) << poller.all();
  EXPECT_LT(took, *kEmulator[0] != '\0' ? 3000ms : 1000ms) << poller.all();
  EXPECT_EQ(poller.count_lines_with(" not written"), 1) << poller.all();
}

// The body of a request, decompressed by the gzip tool; its lines.
std::vector<std::string> gunzipped_lines(const Folder& folder, const std::string& body) {
  const std::string path = folder.file("body.gz", body);
  const ProcessResult result = run({"/bin/gzip", "-dc", path});
  EXPECT_EQ(result.status, 0) << result.err;
  return lines_of(result.out);
}

// A settings file writing to the 2.x API of a listener at `port` with `token`.
std::string v2_settings(const Folder& folder, int port, const std::string& token) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/api/v2/write?org=acme&bucket=crac";
  return settings_file(folder, "{\"site\": \"hall-2\", \"influx\": \"" + url +
                                   "\", \"influx-token\": \"" + token + "\"}");
}

struct AnswerCase {
  const char* name;
  int status;
  const char* body;
  std::size_t requests;  // after two rounds, 0.5 s apart: within the first back-off (1 s)
  const char* said;      // on standard error, once; empty for nothing
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const AnswerCase kAnswers[] = {
  {"written",     204, "",                                   2, ""},
  {"refused",     400, R"({"error":"partial write"})",       2, "refused 2 lines: HTTP 400: {\"error\":\"partial write\"}"},
  {"unavailable", 503, R"({"error":"overloaded"})",          1, "cannot write (HTTP 503: {\"error\":\"overloaded\"})"},
};
// clang-format on

class InfluxApi : public ::testing::TestWithParam<AnswerCase> {};

// The 2.x API: a POST per round to /api/v2/write with the organisation, the bucket and the
// time unit, the token from the settings file, the lines of every unit of the round gzipped.
TEST_P(InfluxApi, ARoundIsOnePostWithTheTokenAndTheLinesGzipped) {
  const AnswerCase& c = GetParam();
  HttpListener listener(HttpListener::Mode::answer, c.status, c.body);
  SimulatorProcess simulator({"--slaves", "1,2"});
  chmod(simulator.port.c_str(), 0666);
  Folder folder;
  const std::string settings = v2_settings(folder, listener.port(), kToken);
  const ProcessResult result =
      run(as_the_service({"poll", "--settings", settings, "--port", simulator.port, "--slave",
                          "1,2", "--cycles", "2", "--interval", "0.5", "--format", "none"}),
          kRunTimeout);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find(kToken), std::string::npos) << result.err;
  if (*c.said != '\0') {
    std::size_t said = 0;
    for (const std::string& line : lines_of(result.err))
      said += line.find(c.said) != std::string::npos;
    EXPECT_EQ(said, 1u) << result.err;
  }

  const std::vector<HttpListener::Request> requests = listener.requests();
  ASSERT_EQ(requests.size(), c.requests) << result.err;
  std::vector<long long> times;  // of each round, in milliseconds
  for (const HttpListener::Request& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v2/write?org=acme&bucket=crac&precision=ms")
        << "--interval 0.5";
    EXPECT_EQ(request.headers.at("authorization"), std::string("Token ") + kToken);
    EXPECT_EQ(request.headers.at("content-encoding"), "gzip");
    const std::vector<std::string> lines = gunzipped_lines(folder, request.body);
    ASSERT_EQ(lines.size(), 2u) << "a line for each unit of the round";
    const auto time_of = [](const std::string& line) {
      return std::stoll(line.substr(line.rfind(' ') + 1));
    };
    EXPECT_EQ(time_of(lines[0]), time_of(lines[1])) << "the round's time";
    times.push_back(time_of(lines[0]));
    EXPECT_EQ(lines[0].rfind("kvhost,site=hall-2,unit=slave-1 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("kvhost,site=hall-2,unit=slave-2 ", 0), 0u) << lines[1];
    for (const std::string& line : lines) {
      EXPECT_NE(line.find(",indoor_temperature=23.5,"), std::string::npos) << line;
      EXPECT_NE(line.find(",filter_clogged=true,"), std::string::npos) << line;
    }
  }
  if (times.size() == 2) {
    EXPECT_EQ(times[1] - times[0], 500) << "the next mark of the grid";
  }
}

INSTANTIATE_TEST_SUITE_P(InfluxDb, InfluxApi, ::testing::ValuesIn(kAnswers), CaseName());

struct EchoCase {
  const char* name;
  const char* body;  // the server's answer, quoting kvhost's request (HttpListener's marks)
};

void PrintTo(const EchoCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const EchoCase kEchoes[] = {
  {"as_sent",         R"({"code":"unauthorized","request":"{authorization}"})"},
  {"json_escaped",    R"({"code":"unauthorized","request":"{authorization_json}"})"},
  {"percent_encoded", "unauthorized: {authorization_percent}"},
};
// clang-format on

class InfluxEcho : public ::testing::TestWithParam<EchoCase> {};

// A server whose error quotes the request it was sent, headers and all: the line kvhost says
// of it keeps the answer, never the token in any of the forms it is quoted in.
TEST_P(InfluxEcho, AnAnswerQuotingTheRequestNeverShowsTheToken) {
  // Characters that the encodings change: "/" escaped in JSON, "+", "/" and "=" encoded.
  const std::string token = "kv/5e3c+2a91==";
  HttpListener listener(HttpListener::Mode::echo, 401, GetParam().body);
  SimulatorProcess simulator;
  Folder folder;
  const std::string settings = v2_settings(folder, listener.port(), token);
  const ProcessResult result =
      run(with_plugin({"poll", "--settings", settings, "--port", simulator.port, "--cycles", "1",
                       "--format", "none"}),
          kRunTimeout);
  ASSERT_TRUE(listener.wait_for(1, 1s)) << result.err;
  EXPECT_NE(result.err.find("HTTP 401: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("[secret]"), std::string::npos) << result.err;
  for (const std::string& form : {token, std::string("kv\\/5e3c+2a91=="),
                                  std::string("kv%2F5e3c%2B2a91%3D%3D"), std::string("5e3c")}) {
    EXPECT_EQ(result.err.find(form), std::string::npos) << form << " in\n" << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(InfluxDb, InfluxEcho, ::testing::ValuesIn(kEchoes), CaseName());

struct UrlCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* said;  // in the one line of the setup error
};

TEST(InfluxDb, AnUnusableTargetIsASetupError) {
  // clang-format off
  const UrlCase cases[] = {
    {"another scheme",   {"--influx", "ftp://127.0.0.1/write?db=site"},            "--influx must be"},
    {"no database",      {"--influx", "http://127.0.0.1:8086/write"},              "needs db=NAME"},
    {"no bucket",        {"--influx", "http://127.0.0.1/api/v2/write?org=acme"},   "needs org=ORG"},
    {"a password",       {"--influx", "http://u:secret@127.0.0.1/write?db=site"},  "settings file"},
    {"the query path",   {"--influx", "http://127.0.0.1/query?db=site"},           "--influx must be"},
    {"a token flag",     {"--influx", "http://127.0.0.1/write?db=site", "--influx-token", "x"}, "influx-token"},
  };
  // clang-format on
  for (const UrlCase& c : cases) {
    std::vector<std::string> arguments{"poll", "--port", "/dev/null", "--cycles", "1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = run(with_plugin(arguments));
    EXPECT_EQ(result.status, 2) << c.name << ": " << result.err;
    EXPECT_EQ(lines_of(result.err).size(), 1u) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << c.name << ": " << result.err;
  }
}

TEST(InfluxDb, ATokenOthersMayReadIsSaidWithoutShowingIt) {
  Folder folder;
  const std::string settings = folder.file(
      "site.json", "{\"influx\": \"http://127.0.0.1:1/write?db=site\", \"influx-token\": \"" +
                       std::string(kToken) + "\"}");
  chmod(settings.c_str(), 0644);
  const ProcessResult result =
      run(with_plugin({"poll", "--settings", settings, "--port", "/nonexistent", "--cycles", "1"}));
  EXPECT_NE(result.err.find("holds the InfluxDB token and others may read it"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find(kToken), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kv::test
