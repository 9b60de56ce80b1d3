// A poller's reload (SIGHUP) as its peers see it: a site of three units over Modbus TCP (one
// silent), its settings file changed while it runs. The outputs that changed are at their new
// places (the MQTT prefix at mosquitto, the metrics address at a scrape, the database at
// InfluxDB, with every cycle written to the one or the other), the interval is taken, the
// commands that come during a reload are performed, a second SIGHUP meanwhile is one more
// reading, and a file that `kvhost check` refuses is refused with check's own lines while the
// site runs on as it was; what only a restart changes (the line's timeout, the units) is named
// and kept.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/app/http_listener.h"
#include "tests/app/influx_server.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 40s;

// kvhost poll with `options` and the plug-in it finds itself (so that a file may name another),
// its standard error read line by line beside its standard output.
class Poller {
 public:
  explicit Poller(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"poll", "--site", "site-1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    for (const std::string& word : kvhost(arguments)) argv.push_back(word);
    process = std::make_unique<Process>(argv);
  }
  // Takes the lines that have come.
  void pump() {
    while (const std::optional<std::string> line = process->read_line(1ms)) lines.push_back(*line);
  }
  // Waits until `ready` holds, taking lines meanwhile; false after kWait.
  bool until(const std::function<bool()>& ready) {
    for (const auto end = std::chrono::steady_clock::now() + kWait;
         std::chrono::steady_clock::now() < end;) {
      pump();
      if (ready()) return true;
      if (const std::optional<std::string> line = process->read_line(50ms)) {
        lines.push_back(*line);
      }
    }
    return false;
  }
  // Waits for a line that ends with `text` (after its time); false after kWait.
  bool says(const std::string& text) {
    return until([&] { return count(text) > 0; });
  }
  int count(const std::string& text) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
    }));
  }
  void signal(int number) { process->send_signal(number); }
  // Stops it with SIGTERM: its exit status.
  int stop() {
    process->send_signal(SIGTERM);
    const ProcessResult result = process->wait(kWait);
    for (const std::string& line : lines_of(result.out)) lines.push_back(line);
    return result.status;
  }
  std::string all() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  std::vector<std::string> lines;

 private:
  std::unique_ptr<Process> process;
};

// A site of `units` on the simulator at `tcp`, its rounds twice a second.
Json::Value site_of(int tcp, int units) {
  Json::Value site;
  site["tcp"] = "127.0.0.1:" + std::to_string(tcp);
  site["interval"] = 0.5;
  site["timeout-ms"] = 300;
  site["retries"] = 0;
  for (int slave = 1; slave <= units; ++slave) {
    Json::Value unit;
    unit["slave"] = slave;
    unit["name"] = "crac-" + std::to_string(slave);
    site["units"].append(unit);
  }
  return site;
}

// "web-users" of one user, `name`, as `kvhost passwd` prints its entry.
Json::Value web_user(const std::string& name) {
  std::vector<std::string> argv{"/bin/sh", "-c", "printf 'a password of the test\\n' | \"$@\"",
                                "sh"};
  for (const std::string& word : kvhost({"passwd", name})) argv.push_back(word);
  const ProcessResult entry = run(argv);
  EXPECT_EQ(entry.status, 0) << entry.err;
  return json_of("{" + entry.out + "}");
}

// The settings file, its owner's alone as it holds the web users' hashes.
std::string written(const TemporaryFolder& folder, const Json::Value& site) {
  const std::string path =
      folder.file("site.json", Json::writeString(Json::StreamWriterBuilder(), site));
  EXPECT_EQ(chmod(path.c_str(), 0600), 0);
  return path;
}

bool is_last(Subscriber& subscriber, const std::string& topic, const std::string& payload) {
  const std::vector<std::string> payloads = subscriber.payloads(topic);
  return !payloads.empty() && payloads.back() == payload;
}

std::optional<std::string> metrics_at(int port) {
  return http_get(port, "/metrics");
}

bool scraped(int port, const std::string& part) {
  const std::optional<std::string> metrics = metrics_at(port);
  return metrics && metrics->find(part) != std::string::npos;
}

// The times of `unit`'s points in `database`, in milliseconds, as InfluxQL gives them.
std::vector<long long> times_of(InfluxServer& influx, const std::string& database,
                                const std::string& unit) {
  const Json::Value answer = influx.query(
      database, "SELECT indoor_temperature FROM kvhost WHERE unit = '" + unit + "'", "ms");
  std::vector<long long> times;
  for (const Json::Value& row : answer["results"][0]["series"][0]["values"]) {
    times.push_back(row[0].asInt64());
  }
  return times;
}

// The simulator's units, a broker watched by a client of the test, and a site of them whose
// settings file is in a folder of the test.
class Reload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Broker::available()) GTEST_SKIP() << "mosquitto is missing; scripts/deps.sh installs it";
  }
  // The simulator with `options`, the broker, and the site of the first `units` of them with
  // MQTT under `prefix`; a fatal failure naming the one that does not start.
  void start(const std::vector<std::string>& options, int units, const std::string& prefix) {
    simulator = std::make_unique<TcpSimulatorProcess>(options);
    ASSERT_GT(simulator->port, 0) << "the simulator did not start";
    mqtt = std::make_unique<WatchedBroker>("#");
    ASSERT_TRUE(mqtt->connected()) << "no connection to the broker at " << mqtt->broker.url();
    site = site_of(simulator->port, units);
    site["mqtt"] = mqtt->broker.url();
    site["mqtt-prefix"] = prefix;
  }
  Subscriber& subscriber() { return mqtt->subscriber; }

  std::unique_ptr<TcpSimulatorProcess> simulator;
  std::unique_ptr<WatchedBroker> mqtt;
  TemporaryFolder folder{"kvhost-reload"};
  Json::Value site;
};

TEST_F(Reload, TakesTheChangedOutputsAtTheirPeersWithoutLosingACycle) {
  if (!InfluxServer::available()) GTEST_SKIP() << "influxd is missing; scripts/deps.sh installs it";
  ASSERT_NO_FATAL_FAILURE(start({"--slaves", "1,2,3", "--silent", "3"}, 3, "site-a"));
  Subscriber& subscriber = this->subscriber();
  InfluxServer influx;
  ASSERT_TRUE(influx.start());
  ASSERT_TRUE(influx.create_database("site_a"));
  ASSERT_TRUE(influx.create_database("site_b"));
  const int first_metrics = free_port();
  const int second_metrics = free_port();
  site["metrics-listen"] = "127.0.0.1:" + std::to_string(first_metrics);
  site["influx"] = influx.write_url("site_a");
  const std::string settings = written(folder, site);
  Poller poll({"--settings", settings, "--format", "ndjson"});
  ASSERT_TRUE(poll.until([&] {
    return subscriber.payloads("site-a/site-1/crac-1/state").size() >= 2 &&
           is_last(subscriber, "site-a/site-1/crac-3/availability", "offline") &&
           scraped(first_metrics, "unit=\"crac-2\"");
  })) << poll.all();

  site["mqtt-prefix"] = "site-b";
  site["metrics-listen"] = "127.0.0.1:" + std::to_string(second_metrics);
  site["influx"] = influx.write_url("site_b");
  site["interval"] = 1;
  written(folder, site);
  poll.signal(SIGHUP);
  EXPECT_TRUE(poll.says("settings file " + settings +
                        " read again: \"mqtt-prefix\", \"metrics-listen\", \"influx\" and "
                        "\"interval\" taken; mqtt, metrics and influx started anew"))
      << poll.all();
  // The silent unit is offline at the new places too, without three more failed rounds.
  EXPECT_TRUE(poll.until([&] {
    return subscriber.payloads("site-b/site-1/crac-1/state").size() >= 3 &&
           is_last(subscriber, "site-b/site-1/crac-3/availability", "offline") &&
           scraped(second_metrics, "kvhost_unit_up{site=\"site-1\",unit=\"crac-3\"} 0");
  })) << poll.all();
  EXPECT_FALSE(metrics_at(first_metrics)) << "the old address is no longer served";
  // The old topics had their last words.
  EXPECT_TRUE(is_last(subscriber, "site-a/site-1/availability", "offline"));
  EXPECT_TRUE(is_last(subscriber, "site-a/site-1/crac-1/availability", "offline"));
  EXPECT_TRUE(is_last(subscriber, "site-b/site-1/availability", "online"));
  ASSERT_EQ(poll.stop(), 0) << poll.all();

  // Every cycle printed is in the one database or the other, none twice.
  for (const char* unit : {"crac-1", "crac-2"}) {
    SCOPED_TRACE(unit);
    const auto printed = std::count_if(poll.lines.begin(), poll.lines.end(), [&](const auto& line) {
      return line.rfind("{\"unit\":\"" + std::string(unit) + "\"", 0) == 0;
    });
    const std::vector<long long> before = times_of(influx, "site_a", unit);
    const std::vector<long long> after = times_of(influx, "site_b", unit);
    EXPECT_FALSE(before.empty());
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(static_cast<long>(before.size() + after.size()), printed);
    // The rounds' marks: half a second apart before, whole seconds after.
    for (std::size_t i = 1; i < before.size(); ++i) {
      EXPECT_EQ((before[i] - before[i - 1]) % 500, 0) << before[i];
    }
    for (const long long time : after) EXPECT_EQ(time % 1000, 0) << time;
  }
}

TEST_F(Reload, PerformsTheCommandsThatComeMeanwhileAndTakesASecondSighupAsOneMoreReading) {
  ASSERT_NO_FATAL_FAILURE(start({"--slaves", "1,2"}, 2, "p1"));
  Subscriber& subscriber = this->subscriber();
  const std::string control = folder / "poller.sock";
  site["control"] = control;
  const std::string settings = written(folder, site);
  Poller poll({"--settings", settings, "--format", "none"});
  ASSERT_TRUE(poll.until([&] { return !subscriber.payloads("p1/site-1/crac-2/state").empty(); }))
      << poll.all();

  // The old MQTT sink's last words wait for a broker that has stalled: the reload takes the
  // 0.7 s of the stop's deadline, and the commands come meanwhile.
  mqtt->broker.pause();
  site["mqtt-prefix"] = "p2";
  written(folder, site);
  poll.signal(SIGHUP);
  std::this_thread::sleep_for(100ms);
  poll.signal(SIGHUP);
  // Two, as many as one user may have unfinished at the socket.
  const std::vector<std::vector<std::string>> commands{{"--slave", "crac-1", "off"},
                                                       {"--slave", "crac-2", "temperature", "24"}};
  std::vector<std::unique_ptr<Process>> sent;
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> arguments{"command", "--control", control};
    arguments.insert(arguments.end(), command.begin(), command.end());
    sent.push_back(std::make_unique<Process>(kvhost(arguments)));
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const ProcessResult result = sent[i]->wait(kWait);
    EXPECT_EQ(result.status, 0) << i << ": " << result.err;
    EXPECT_EQ(result.out, "confirmed\n") << i << ": " << result.err;
  }
  mqtt->broker.resume();
  EXPECT_TRUE(poll.until([&] {
    return !subscriber.payloads("p2/site-1/crac-1/state").empty() &&
           !subscriber.payloads("p2/site-1/crac-2/state").empty();
  })) << poll.all();
  ASSERT_EQ(poll.stop(), 0) << poll.all();
  const std::string file = "settings file " + settings;
  EXPECT_EQ(poll.count(file + " read again: \"mqtt-prefix\" taken; mqtt started anew"), 1)
      << poll.all();
  EXPECT_LE(poll.count(file + " read again: nothing changed"), 1) << poll.all();
  for (const char* done : {"crac-1: command 102 through ", "crac-2: command 310 through "}) {
    EXPECT_EQ(std::count_if(poll.lines.begin(), poll.lines.end(),
                            [&](const std::string& line) {
                              return line.find(done + control + ": confirmed") != std::string::npos;
                            }),
              1)
        << done << "\n"
        << poll.all();
  }
}

struct RefusedCase {
  const char* name;
  const char* key;    // set in the running site's file
  Json::Value value;  // null: the file is `text` instead
  const char* text;
  const char* fault;  // check's line after "kvhost: ", with PATH for the file
};

// clang-format off
const RefusedCase kRefused[] = {
  {"out_of_range",   "timeout-ms", 0, nullptr, "settings file PATH: \"timeout-ms\" must be 1 to 600000"},
  {"misspelt_key",   "baudrate", 9600, nullptr, "settings file PATH: unknown key \"baudrate\""},
  {"output_value",   "mqtt", "http://127.0.0.1", nullptr,
   "settings file PATH: \"mqtt\" must be mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"http://127.0.0.1\""},
  {"no_plugin",      "plugin", "/no/such/plugin.so", nullptr,
   "cannot load plug-in: /no/such/plugin.so: cannot open shared object file: No such file or directory"},
  {"no_object",      nullptr, Json::Value(), "[]", "settings file PATH: not a JSON object"},
  {"half_written",   nullptr, Json::Value(), "{\"tcp\": \"127.0.0.1:", nullptr},
};
// clang-format on

TEST_F(Reload, RefusesWhatCheckRefusesAndKeepsWhatOnlyARestartChanges) {
  ASSERT_NO_FATAL_FAILURE(start({"--slaves", "1,2"}, 2, "p1"));
  Subscriber& subscriber = this->subscriber();
  // The metrics and the pages on one address, one server.
  const int served = free_port();
  site["metrics-listen"] = "127.0.0.1:" + std::to_string(served);
  site["web-listen"] = site["metrics-listen"];
  site["web-users"] = web_user("operator");
  const std::string settings = written(folder, site);
  Poller poll({"--settings", settings, "--format", "none"});
  ASSERT_TRUE(poll.until([&] { return !subscriber.payloads("p1/site-1/crac-2/state").empty(); }))
      << poll.all();

  for (const RefusedCase& refused : kRefused) {
    SCOPED_TRACE(refused.name);
    Json::Value changed = site;
    if (refused.key != nullptr) changed[refused.key] = refused.value;
    if (refused.text != nullptr) {
      folder.file("site.json", refused.text);
    } else {
      written(folder, changed);
    }
    // check's lines, each as the reload says it.
    const ProcessResult check = run(kvhost({"check", settings}), kWait);
    EXPECT_EQ(check.status, 2) << check.err;
    const std::vector<std::string> faults = lines_of(check.err);
    ASSERT_FALSE(faults.empty());
    if (refused.fault != nullptr) {
      std::string fault = refused.fault;
      if (fault.find("PATH") != std::string::npos) fault.replace(fault.find("PATH"), 4, settings);
      EXPECT_EQ(faults, std::vector<std::string>{"kvhost: " + fault});
    }
    poll.signal(SIGHUP);
    for (const std::string& fault : faults) {
      EXPECT_TRUE(poll.says("reload refused, the running settings kept: " + fault.substr(8)))
          << poll.all();
    }
  }
  // Refused as the start would refuse it, once checked: an address that another program holds,
  // a certificate that is none beside a key that is one. The new MQTT prefix with them is not
  // taken either.
  HttpListener holder;
  const std::string no_certificate = folder.file("no-certificate.pem", "nothing of PEM\n");
  const std::string certificates = folder / "certificates";
  ASSERT_EQ(mkdir(certificates.c_str(), 0700), 0);
  make_certificates(certificates, false);
  const std::vector<std::pair<std::map<std::string, Json::Value>, std::string>> at_start{
      {{{"metrics-listen", "127.0.0.1:" + std::to_string(holder.port())}},
       "\"metrics-listen\": cannot listen on 127.0.0.1:" + std::to_string(holder.port()) +
           ": address already in use"},
      {{{"web-cert", no_certificate}, {"web-key", certificates + "/server.key"}},
       "\"web-listen\": cannot use the certificate " + no_certificate + ": no start line"},
  };
  for (const auto& [changes, fault] : at_start) {
    Json::Value changed = site;
    changed["mqtt-prefix"] = "p9";
    for (const auto& [key, value] : changes) changed[key] = value;
    written(folder, changed);
    poll.signal(SIGHUP);
    EXPECT_TRUE(poll.says("reload refused, the running settings kept: settings file " + settings +
                          ": " + fault))
        << poll.all();
    // The server of the address serves on, the pages and the metrics.
    EXPECT_TRUE(scraped(served, "unit=\"crac-1\"")) << poll.all();
    const std::optional<HttpAnswer> login = http_request(served, "GET", "/login");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
  }
  // The site ran on as it was.
  const std::size_t states = subscriber.payloads("p1/site-1/crac-1/state").size();
  EXPECT_TRUE(poll.until([&] {
    return subscriber.payloads("p1/site-1/crac-1/state").size() > states;
  })) << poll.all();
  EXPECT_TRUE(subscriber.payloads("p9/site-1/crac-1/state").empty());

  // The line's timeout and the units only at a restart: the two units run on, on the new topics;
  // the pages, whose users changed, on a new server of their address beside the metrics.
  site["mqtt-prefix"] = "p2";
  site["web-viewers"] = web_user("onlooker");
  site["timeout-ms"] = 400;
  site["units"].resize(1);
  written(folder, site);
  poll.signal(SIGHUP);
  const std::string file = "settings file " + settings;
  EXPECT_TRUE(poll.says(file + ": a restart takes \"timeout-ms\" and \"units\"; the site keeps the "
                               "values it started with"))
      << poll.all();
  EXPECT_TRUE(poll.says(file + " read again: \"mqtt-prefix\" and \"web-viewers\" taken; mqtt and "
                               "web pages started anew"))
      << poll.all();
  EXPECT_TRUE(poll.until([&] {
    return !subscriber.payloads("p2/site-1/crac-1/state").empty() &&
           !subscriber.payloads("p2/site-1/crac-2/state").empty() &&
           scraped(served, "unit=\"crac-2\"");
  })) << poll.all();
  const std::optional<HttpAnswer> login = http_request(served, "GET", "/login");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_EQ(poll.stop(), 0) << poll.all();
}

TEST_F(Reload, WithoutASettingsFileHasNothingToReadAndTheSiteRunsOn) {
  ASSERT_NO_FATAL_FAILURE(start({"--slaves", "1"}, 1, "kvhost"));
  Poller poll({"--tcp", site["tcp"].asString(), "--interval", "0.3", "--mqtt", mqtt->broker.url(),
               "--format", "none"});
  ASSERT_TRUE(poll.until([&] {
    return !subscriber().payloads("kvhost/site-1/slave-1/state").empty();
  })) << poll.all();
  poll.signal(SIGHUP);
  EXPECT_TRUE(
      poll.says("reload refused, the running settings kept: no settings file to read "
                "again: poll was started without --settings"))
      << poll.all();
  const std::size_t states = subscriber().payloads("kvhost/site-1/slave-1/state").size();
  EXPECT_TRUE(poll.until([&] {
    return subscriber().payloads("kvhost/site-1/slave-1/state").size() > states;
  })) << poll.all();
  EXPECT_EQ(poll.stop(), 0) << poll.all();
}

}  // namespace
}  // namespace kv::test
