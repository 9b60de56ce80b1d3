// The site's set-point limits hold from every origin: the command line, the control socket,
// MQTT and the web page, each refused beyond the limits and its words read by one rule (a
// comma as the decimal point). What reached the unit is the simulator's register log: the
// temperature set point is holding register 40, the humidity set point 39, both in tenths.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/web/passwords.h"
#include "sim/background_simulator.h"
#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/support/host/http_client.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 20s;
constexpr const char* kLimits = R"({"temperature": [16, 32], "humidity": [30, 70]})";
constexpr int kTemperatureRegister = 40;
constexpr int kHumidityRegister = 39;

// The answer to `request` on a connection of its own: status line, headers and body.
std::string http(int port, const std::string& request) {
  TcpClient client(port);
  if (!client.send(request)) return {};
  return client.read_to_end(kWait).value_or("");
}

std::string post(int port, const std::string& path, const std::string& headers,
                 const std::string& body) {
  return http(port, "POST " + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + headers +
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The hexadecimal digits that follow `before` in `text`, or empty.
std::string hex_after(const std::string& text, const std::string& before) {
  const std::size_t start = text.find(before);
  if (start == std::string::npos) return {};
  const std::size_t from = start + before.size();
  return text.substr(from, text.find_first_not_of("0123456789abcdef", from) - from);
}

// An operator logged in to the pages: the session's cookie and its CSRF token.
struct PageSession {
  PageSession(int web_port, const std::string& user, const std::string& password) : port(web_port) {
    const std::string login =
        post(port, "/login", "", "username=" + user + "&password=" + password);
    cookie = "Cookie: kvhost_session=" + hex_after(login, "Set-Cookie: kvhost_session=") + "\r\n";
    const std::string page =
        http(port, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + cookie + "\r\n");
    csrf = hex_after(page, "name=\"csrf\" value=\"");
  }
  // POST /api/command as the unit page sends it: the answer's status line and body.
  std::string command(const std::string& form) const {
    return post(port, "/api/command", cookie + "X-CSRF-Token: " + csrf + "\r\n", form);
  }
  int port;
  std::string cookie;
  std::string csrf;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(SetPointLimits, HoldFromEveryOriginAndOnlyWhatTheyAllowReachesTheUnit) {
  if (!Broker::available()) GTEST_SKIP() << "mosquitto is missing; scripts/deps.sh installs it";
  Broker broker;
  Subscriber subscriber(broker.port, "kvhost/#");
  ASSERT_TRUE(subscriber.connected(kStartTimeout));
  sim::BackgroundSimulator simulator({}, sim::Transport::modbus_tcp);
  const std::string gateway = "127.0.0.1:" + std::to_string(simulator.tcp_port());
  TemporaryFolder folder;
  const std::string limits_only =
      folder.file("limits.json", std::string(R"({"tcp": ")") + gateway +
                                     R"(", "set-point-limits": )" + kLimits + "}");

  // The command line on the line itself, before the poller takes it.
  const auto command = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> line{"--settings", limits_only, "command", "--plugin", kPluginPath};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return run(kvhost(line), kWait);
  };
  const ProcessResult too_dry = command({"humidity", "75"});
  EXPECT_EQ(too_dry.status, 2);
  EXPECT_EQ(lines_of(too_dry.err),
            std::vector<std::string>{"kvhost: humidity must be 30.0 to 70.0, not 75"});
  const ProcessResult through_signal = command({"signal", "6016A2101001", "12"});
  EXPECT_EQ(through_signal.status, 2);
  EXPECT_TRUE(has(through_signal.err, "SETVALUE must be 16.0 to 32.0, not 12"))
      << through_signal.err;
  const ProcessResult cool = command({"temperature", "17"});
  EXPECT_EQ(cool.status, 0) << cool.err;
  EXPECT_EQ(cool.out, "confirmed\n");

  // The poller of the site, with every origin of commands.
  const int web_port = free_port();
  const int metrics_port = free_port();
  const std::string socket = folder / "control.sock";
  const std::string site = folder.file("site.json", std::string(R"({"site": "site-1", "tcp": ")") +
                                                        gateway +
                                                        R"(", "interval": 0.5,
        "timeout-ms": 3000, "format": "none", "control": ")" +
                                                        socket + R"(",
        "mqtt": ")" + broker.url() + R"(", "mqtt-command": true,
        "web-listen": "127.0.0.1:)" + std::to_string(web_port) +
                                                        R"(",
        "metrics-listen": "127.0.0.1:)" + std::to_string(metrics_port) +
                                                        R"(",
        "web-users": {"operator": ")" + app::hash_password("plant-room").value_or("") +
                                                        R"("},
        "set-point-limits": )" + kLimits + "}");
  Process poller(kvhost({"--settings", site, "poll", "--plugin", kPluginPath}));
  const auto drain = [&] { poller.read_line(1ms); };
  ASSERT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/state", 1), kWait, drain));

  // The limits as the metrics tell them.
  const std::optional<std::string> metrics = http_get(metrics_port, "/metrics");
  ASSERT_TRUE(metrics);
  for (const char* line : {"kvhost_temperature_set_point_min_celsius{site=\"site-1\"} 16\n",
                           "kvhost_temperature_set_point_max_celsius{site=\"site-1\"} 32\n",
                           "kvhost_humidity_set_point_min_ratio{site=\"site-1\"} 0.3\n",
                           "kvhost_humidity_set_point_max_ratio{site=\"site-1\"} 0.7\n"}) {
    EXPECT_TRUE(has(*metrics, line)) << line;
  }

  // MQTT: 150 % and 40 °C are refused, a text with a comma is read; a unit the site does not
  // have is refused too.
  for (const char* payload :
       {R"({"action":"humidity","value":150})", R"({"action":"temperature","value":40})",
        R"({"action":"humidity","value":"45,5"})"}) {
    subscriber.publish("kvhost/site-1/slave-1/set", payload);
  }
  subscriber.publish("kvhost/site-1/crac-9/set", R"({"action":"humidity","value":45})");
  ASSERT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/slave-1/set/result", 3), kWait, drain));
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/slave-1/set/result"),
            (std::vector<std::string>{"rejected", "rejected", "confirmed"}));
  ASSERT_TRUE(subscriber.wait_for(count_on("kvhost/site-1/crac-9/set/result", 1), kWait, drain));
  EXPECT_EQ(subscriber.payloads("kvhost/site-1/crac-9/set/result"),
            std::vector<std::string>{"rejected"});

  // The control socket: the client holds what it is given to the registers only, the poller
  // to the site's limits.
  const auto through_socket = [&](const std::vector<std::string>& action) {
    std::vector<std::string> line{"command", "--control", socket, "--slave", "1"};
    line.insert(line.end(), action.begin(), action.end());
    return run(kvhost(line), kWait);
  };
  const ProcessResult too_wet = through_socket({"humidity", "80"});
  EXPECT_EQ(too_wet.status, 2);
  EXPECT_TRUE(has(too_wet.err,
                  "the poller refused the command: not a request: humidity must be "
                  "30.0 to 70.0, not 80.0"))
      << too_wet.err;
  const ProcessResult warm = through_socket({"temperature", "21,5"});
  EXPECT_EQ(warm.status, 0) << warm.err;
  EXPECT_EQ(warm.out, "confirmed\n");

  // The web page: what was typed, read by the same rule.
  const PageSession page(web_port, "operator", "plant-room");
  ASSERT_FALSE(page.csrf.empty());
  const std::string beyond = page.command("unit=slave-1&command=humidity&value=75");
  EXPECT_EQ(beyond.rfind("HTTP/1.1 400 ", 0), 0u) << beyond;
  EXPECT_TRUE(has(beyond, "humidity must be 30.0 to 70.0, not 75")) << beyond;
  const std::string typed = page.command("unit=slave-1&command=temperature&value=24%2C5");
  EXPECT_EQ(typed.rfind("HTTP/1.1 200 ", 0), 0u) << typed;
  EXPECT_TRUE(has(typed, R"({"outcome":"confirmed"})")) << typed;

  poller.send_signal(SIGTERM);
  const ProcessResult ended = poller.wait(kWait);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_TRUE(has(ended.err, "MQTT set message on \"kvhost/site-1/crac-9/set\" refused"))
      << ended.err;
  simulator.stop();
  std::vector<std::pair<int, int>> written;
  for (const sim::RegisterWrite& write : simulator.unit().register_writes()) {
    written.emplace_back(write.address, write.value);
  }
  EXPECT_EQ(written, (std::vector<std::pair<int, int>>{{kTemperatureRegister, 170},
                                                       {kHumidityRegister, 455},
                                                       {kTemperatureRegister, 215},
                                                       {kTemperatureRegister, 245}}));
}

}  // namespace
}  // namespace kv::test
