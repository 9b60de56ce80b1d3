// kvhost stops within moments of SIGTERM or SIGINT, and with success, whatever its MQTT broker
// does (it answers, it takes the connection and never reads, it cannot be reached) and whatever
// its units do (one of them never answers), also when a reload (SIGHUP) has just built its MQTT
// output anew: the broker that answers is told "offline" for kvhost and every unit, and the
// unit that never answered was said offline while kvhost ran.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/app/app_fixture.h"
#include "tests/app/broker.h"
#include "tests/support/host/loopback.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Message = Subscriber::Message;

// Far above the second a stop takes, with room for a loaded machine and an emulator.
constexpr auto kPromptStop = 3s;
constexpr auto kMessageTimeout = 30s;

// A loopback listener that takes every connection and never reads from it: a broker that
// has stalled.
class StalledListener {
 public:
  StalledListener() {
    int bound = 0;
    listener = loopback_listener(16, bound);
    if (listener < 0) return;
    port = bound;
    taker = std::thread([this] {
      const auto until = std::chrono::steady_clock::now() + 120s;  // a bound, never reached
      while (!done && std::chrono::steady_clock::now() < until) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 50) == 1) {
          const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          if (connection >= 0) taken.push_back(connection);
        }
      }
    });
  }
  ~StalledListener() {
    done = true;
    if (taker.joinable()) taker.join();
    for (const int connection : taken) close(connection);
    if (listener >= 0) close(listener);
  }
  int port = 0;

 private:
  int listener = -1;
  std::atomic<bool> done{false};
  std::vector<int> taken;
  std::thread taker;
};

// A loopback listener whose queue is full and that never accepts: a connect to it waits for
// minutes, as to a broker that cannot be reached.
class FullListener {
 public:
  FullListener() {
    int bound = 0;
    listener = loopback_listener(0, bound);
    if (listener < 0) return;
    for (int i = 0; i < 3; ++i) fillers.push_back(loopback_connect(bound, true));
    port = bound;
  }
  ~FullListener() {
    for (const int filler : fillers) {
      if (filler >= 0) close(filler);
    }
    if (listener >= 0) close(listener);
  }
  int port = 0;

 private:
  int listener = -1;
  std::vector<int> fillers;
};

enum class BrokerKind { live, stalled, unreachable };

struct StopCase {
  const char* name;
  BrokerKind broker;
  int signal;
  // A SIGHUP before it, after the settings file changed an MQTT key: the old MQTT sink says
  // its last words and a new one connects.
  bool reloaded = false;
};

const StopCase kStops[] = {
    {"live_broker_sigterm", BrokerKind::live, SIGTERM},
    {"live_broker_sigterm_after_a_reload", BrokerKind::live, SIGTERM, true},
    {"stalled_broker_sigterm", BrokerKind::stalled, SIGTERM},
    {"stalled_broker_sigterm_during_a_reload", BrokerKind::stalled, SIGTERM, true},
    {"unreachable_broker_sigint", BrokerKind::unreachable, SIGINT},
};

class StopWithOutputs : public ::testing::TestWithParam<StopCase> {};

bool has(const std::vector<Message>& messages, const std::string& topic,
         const std::string& payload) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const Message& m) { return m.topic == topic && m.payload == payload; });
}

TEST_P(StopWithOutputs, IsACleanSuccessWithinMomentsWhateverTheBrokerAndTheUnits) {
  const BrokerKind kind = GetParam().broker;
  if (kind == BrokerKind::live && !Broker::available()) {
    GTEST_SKIP() << "Debian's mosquitto broker is missing; scripts/deps.sh installs it";
  }
  std::unique_ptr<Broker> broker;
  std::unique_ptr<Subscriber> subscriber;
  StalledListener stalled;
  FullListener full;
  int port = kind == BrokerKind::stalled ? stalled.port : full.port;
  if (kind == BrokerKind::live) {
    broker = std::make_unique<Broker>();
    port = broker->port;
    subscriber = std::make_unique<Subscriber>(port, "kvhost/#");
    ASSERT_TRUE(subscriber->connected(kStartTimeout));
  }
  ASSERT_NE(port, 0);

  sim::SimulatorOptions site;
  site.slaves = {1, 2, 3};
  site.silent = {3};
  sim::BackgroundSimulator simulator(site);
  TemporaryFolder folder("kvhost-stop-outputs");
  const std::string control = folder / "poller.sock";
  const std::string settings =
      folder.file("site.json", R"({"mqtt-discovery-prefix": "homeassistant"})");
  Process poll(kvhost({"--settings",
                       settings,
                       "poll",
                       "--plugin",
                       kPluginPath,
                       "--port",
                       simulator.port(),
                       "--slave",
                       "1,2,3",
                       "--timeout-ms",
                       "300",
                       "--retries",
                       "0",
                       "--interval",
                       "0.1",
                       "--format",
                       "ndjson",
                       "--control",
                       control,
                       "--metrics-listen",
                       std::to_string(free_port()),
                       "--mqtt",
                       "mqtt://127.0.0.1:" + std::to_string(port),
                       "--site",
                       "site-1"}));
  // Four rounds of the two units that answer: the silent one has failed three by then.
  for (int cycle = 0; cycle < 8; ++cycle) ASSERT_TRUE(poll.read_line(kStartTimeout)) << cycle;
  if (subscriber) {
    EXPECT_TRUE(subscriber->wait_for(
        [](const std::vector<Message>& got) {
          return has(got, "kvhost/site-1/slave-3/availability", "offline");
        },
        kMessageTimeout, [&] { poll.read_line(1ms); }))
        << "the unit that never answered is offline while kvhost runs";
    EXPECT_FALSE(has(subscriber->messages(), "kvhost/site-1/slave-3/availability", "online"));
  }

  if (GetParam().reloaded) {
    folder.file("site.json", R"({"mqtt-discovery-prefix": "ha"})");
    poll.send_signal(SIGHUP);
    if (subscriber) {
      // The new sink has connected: kvhost's "online" again, after the old sink's "offline".
      EXPECT_TRUE(subscriber->wait_for(
          [](const std::vector<Message>& got) {
            return std::count_if(got.begin(), got.end(), [](const Message& m) {
                     return m.topic == "kvhost/site-1/availability" && m.payload == "online";
                   }) == 2;
          },
          kMessageTimeout, [&] { poll.read_line(1ms); }));
    } else {
      // The old sink waits for the stalled broker's acknowledgement when the stop comes.
      std::this_thread::sleep_for(300ms);
    }
  }
  const auto signalled = std::chrono::steady_clock::now();
  poll.send_signal(GetParam().signal);
  const ProcessResult result = poll.wait(20s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_LT(took, kPromptStop) << result.err;
  if (GetParam().reloaded && subscriber) {
    EXPECT_NE(result.err.find(" read again: \"mqtt-discovery-prefix\" taken; mqtt started anew"),
              std::string::npos)
        << result.err;
  }
  struct stat info {};
  EXPECT_NE(stat(control.c_str(), &info), 0) << "the control socket is removed at the end";
  if (subscriber) {
    EXPECT_TRUE(subscriber->wait_for(
        [](const std::vector<Message>& got) {
          return has(got, "kvhost/site-1/availability", "offline") &&
                 has(got, "kvhost/site-1/slave-1/availability", "offline") &&
                 has(got, "kvhost/site-1/slave-2/availability", "offline");
        },
        kMessageTimeout))
        << "the last words reach the broker";
    EXPECT_EQ(subscriber->payloads("kvhost/site-1/availability").back(), "offline");
  }
}

INSTANTIATE_TEST_SUITE_P(Poll, StopWithOutputs, ::testing::ValuesIn(kStops), CaseName());

}  // namespace
}  // namespace kv::test
